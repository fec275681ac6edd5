// The wire form of the messages of field names and types: the encoding of a
// map as the message's own encoder writes it, and entries read as places in
// the bytes they came in. What the reading accepts and refuses against the
// message's own parser is shown through the catalogue that keeps it
// (catalogue_test.cc) and by the catalogue fuzzer.
#include "client/fields_wire.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sorrelin.pb.h"
#include "tests/support/h2_peer.h"

namespace {

using client::FieldsEntry;
using testsupport::BytesField;
using Fields = std::map<std::string, std::string>;

std::string Entry(const std::string& name, const std::string& type) {
  return BytesField(1, BytesField(1, name) + BytesField(2, type));
}

TEST(EncodeFields, EncodedAsTheMessagesOwnEncoderWritesThem) {
  const Fields cases[] = {
      {},
      {{"ctxuser", "String"}},
      {{"", ""}, {"a", std::string(200, 't')}, {std::string(300, 'n'), "Int"}},
  };
  for (const Fields& additions : cases) {
    sorrelin::Fields2Add message;
    message.mutable_fields()->insert(additions.begin(), additions.end());
    std::string bytes = client::EncodeFields(additions);
    EXPECT_EQ(bytes.size(), client::EncodedFieldsSize(additions));
    EXPECT_EQ(bytes.size(), message.ByteSizeLong());
    sorrelin::Fields2Add decoded;
    ASSERT_TRUE(decoded.ParseFromString(bytes));
    Fields read(decoded.fields().begin(), decoded.fields().end());
    EXPECT_EQ(read, additions);
    // One entry has one order: the bytes themselves agree.
    if (additions.size() == 1) {
      EXPECT_EQ(bytes, message.SerializeAsString());
    }
  }
}

TEST(ReadFieldsEntries, EntriesArePlacesInTheBytesInTheOrderTheyCame) {
  const std::string bytes =
      Entry("ctxuser", "String") + BytesField(1, BytesField(2, "Int")) + Entry("ctxuser", "Bool");
  std::vector<FieldsEntry> entries;
  ASSERT_TRUE(client::ReadFieldsEntries(bytes, &entries));
  auto text = [&bytes](uint32_t at, uint32_t size) { return bytes.substr(at, size); };
  std::vector<std::pair<std::string, std::string>> read;
  for (const FieldsEntry& e : entries) {
    read.emplace_back(text(e.name_at, e.name_size), text(e.type_at, e.type_size));
  }
  EXPECT_EQ(read, (std::vector<std::pair<std::string, std::string>>{
                      {"ctxuser", "String"}, {"", "Int"}, {"ctxuser", "Bool"}}));
}

TEST(ReadFieldsEntries, BytesThatAreNoMessageAddNothing) {
  std::vector<FieldsEntry> entries = {{1, 2, 3, 4}};
  // Two whole entries, then one cut short.
  std::string bytes = Entry("a", "b") + Entry("c", "d") + Entry("abc", "Int").substr(0, 6);
  EXPECT_FALSE(client::ReadFieldsEntries(bytes, &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type_size, 4u);
  EXPECT_TRUE(client::ReadFieldsEntries(Entry("a", "b"), &entries));
  EXPECT_EQ(entries.size(), 2u);
}

}  // namespace
