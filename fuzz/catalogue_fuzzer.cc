// Differential fuzzing of the catalogue's reader: any bytes are read both by
// client::CatalogueReply and by the Fields2Add message's own parser, and the two
// must agree on whether the bytes are a catalogue and, when they are, on
// every name and type in it.

#include <cstddef>
#include <cstdint>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include "client/catalogue.h"
#include "sorrelin.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  sorrelin::Fields2Add message;
  bool parsed;
  {
    google::protobuf::LogSilencer quiet;
    parsed = message.ParseFromString(bytes);
  }
  client::CatalogueReply catalogue;
  if (catalogue.Read(bytes) != parsed) __builtin_trap();
  if (!parsed) return 0;
  if (catalogue.size() != message.fields().size()) __builtin_trap();
  for (const auto& [name, type] : message.fields()) {
    std::optional<std::string_view> found = catalogue.Find(name);
    if (!found || *found != type) __builtin_trap();
  }
  return 0;
}
