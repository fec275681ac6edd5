/*
 * Encodes the entries as a Fields2Add and has the reply read those bytes, so a test's catalogue
 * passes through the wire format.
 */
#include "tests/support/catalogues.h"

#include "sorrelin.pb.h"

namespace testsupport {

client::CatalogueReply CatalogueOf(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  sorrelin::Fields2Add message;
  for (const auto& [name, type] : entries) (*message.mutable_fields())[name] = type;
  client::CatalogueReply catalogue;
  catalogue.Read(message.SerializeAsString());
  return catalogue;
}

}  // namespace testsupport
