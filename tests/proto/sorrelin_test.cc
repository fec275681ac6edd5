// The generated schema of the Sorrelin service, checked through its
// descriptors, and the encodings that the collector and the tool rely on.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "sorrelin.grpc.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// The file descriptor is reached through one generated message; every message of the schema leads
// to the same one. The Schema tests start here, so they check what was compiled into the program,
// not a .proto file read from disk.
const FileDescriptor* Schema() {
  return sorrelin::Fields2Add::descriptor()->file();
}

// The syntax is read from a FileDescriptorProto copy. The zero counts pin the absence of imports,
// top-level enums, extensions and file options, so adding any of them fails here.
TEST(Schema, FileHasPackageAndNothingElse) {
  const FileDescriptor* file = Schema();
  EXPECT_EQ(file->name(), "sorrelin.proto");
  EXPECT_EQ(file->package(), "sorrelin");
  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  EXPECT_EQ(proto.syntax(), "proto3");
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
  EXPECT_EQ(file->options().ByteSizeLong(), 0u);
}

TEST(Schema, MessagesInDeclarationOrder) {
  const char* const names[] = {"Fields2Add", "NotModified", "Dummy", "Record", "SvcData", "Value"};
  const FileDescriptor* file = Schema();
  // An ASSERT, since message_type(i) must not be called with an index past the end. Map entry
  // types are nested in their messages and don't count among these six.
  ASSERT_EQ(file->message_type_count(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(file->message_type(i)->full_name(), std::string("sorrelin.") + names[i]);
    EXPECT_EQ(file->message_type(i)->options().ByteSizeLong(), 0u) << names[i];
  }
}

// One expected field. The rows of one message must stand in its declaration order and without
// gaps, because the test derives a field's index from how many rows of that message came before.
struct FieldRow {
  const char* message;
  int number;
  const char* name;
  FieldDescriptor::Type type;
  FieldDescriptor::Label label;
  const char* message_type;  // map entry or message value; "" otherwise
  bool is_map;
  const char* oneof;  // "" when not in a oneof
};

// A map is described as a repeated message field whose type is a generated entry message, hence
// TYPE_MESSAGE and LABEL_REPEATED on the four map rows. A singular proto3 field has LABEL_OPTIONAL
// even though it isn't declared `optional`.
const FieldRow kFields[] = {
    {"Fields2Add", 1, "Fields", FieldDescriptor::TYPE_MESSAGE, FieldDescriptor::LABEL_REPEATED,
     "sorrelin.Fields2Add.FieldsEntry", true, ""},
    {"NotModified", 1, "Columns", FieldDescriptor::TYPE_MESSAGE, FieldDescriptor::LABEL_REPEATED,
     "sorrelin.NotModified.ColumnsEntry", true, ""},
    {"Record", 1, "Level", FieldDescriptor::TYPE_STRING, FieldDescriptor::LABEL_OPTIONAL, "", false,
     ""},
    {"Record", 2, "TS", FieldDescriptor::TYPE_UINT64, FieldDescriptor::LABEL_OPTIONAL, "", false,
     ""},
    {"Record", 3, "Message", FieldDescriptor::TYPE_STRING, FieldDescriptor::LABEL_OPTIONAL, "",
     false, ""},
    {"Record", 4, "Module", FieldDescriptor::TYPE_STRING, FieldDescriptor::LABEL_REPEATED, "",
     false, ""},
    {"Record", 5, "Stacktrace", FieldDescriptor::TYPE_STRING, FieldDescriptor::LABEL_OPTIONAL, "",
     false, ""},
    {"Record", 6, "KeyFields", FieldDescriptor::TYPE_MESSAGE, FieldDescriptor::LABEL_REPEATED,
     "sorrelin.Record.KeyFieldsEntry", true, ""},
    {"Record", 7, "CtxFields", FieldDescriptor::TYPE_MESSAGE, FieldDescriptor::LABEL_REPEATED,
     "sorrelin.Record.CtxFieldsEntry", true, ""},
    {"Record", 8, "SvcFields", FieldDescriptor::TYPE_MESSAGE, FieldDescriptor::LABEL_OPTIONAL,
     "sorrelin.SvcData", false, ""},
    {"SvcData", 1, "BuildTime", FieldDescriptor::TYPE_UINT64, FieldDescriptor::LABEL_OPTIONAL, "",
     false, ""},
    {"SvcData", 2, "Version", FieldDescriptor::TYPE_STRING, FieldDescriptor::LABEL_OPTIONAL, "",
     false, ""},
    {"SvcData", 3, "Commit", FieldDescriptor::TYPE_STRING, FieldDescriptor::LABEL_OPTIONAL, "",
     false, ""},
    {"SvcData", 4, "File", FieldDescriptor::TYPE_STRING, FieldDescriptor::LABEL_OPTIONAL, "", false,
     ""},
    {"SvcData", 5, "Line", FieldDescriptor::TYPE_UINT64, FieldDescriptor::LABEL_OPTIONAL, "", false,
     ""},
    {"Value", 1, "Str", FieldDescriptor::TYPE_STRING, FieldDescriptor::LABEL_OPTIONAL, "", false,
     "Value"},
    {"Value", 2, "Num", FieldDescriptor::TYPE_INT64, FieldDescriptor::LABEL_OPTIONAL, "", false,
     "Value"},
    {"Value", 3, "Double", FieldDescriptor::TYPE_FLOAT, FieldDescriptor::LABEL_OPTIONAL, "", false,
     "Value"},
    {"Value", 4, "Flag", FieldDescriptor::TYPE_BOOL, FieldDescriptor::LABEL_OPTIONAL, "", false,
     "Value"},
};

// Walks the table once, pairing each row with the next field of its message, then compares the
// number of rows with the number of fields, so a missing, extra or moved field fails.
TEST(Schema, FieldsInNumberOrderWithTypesAndLabels) {
  std::map<std::string, int> counted;
  for (const FieldRow& row : kFields) {
    SCOPED_TRACE(std::string(row.message) + "." + row.name);
    const Descriptor* message = Schema()->FindMessageTypeByName(row.message);
    ASSERT_NE(message, nullptr);
    // A message's first row finds a fresh count of 0. The third Record row gets index 2 and must
    // therefore be field number 3, Message.
    int index = counted[row.message]++;
    ASSERT_LT(index, message->field_count());
    const FieldDescriptor* field = message->field(index);
    EXPECT_EQ(field->number(), row.number);
    EXPECT_EQ(field->name(), row.name);
    EXPECT_EQ(field->type(), row.type);
    EXPECT_EQ(field->label(), row.label);
    // The JSON name is derived from the field name by dropping underscores and capitalizing the
    // letter after each; these names have none, so the two stay equal unless a json_name is set.
    EXPECT_EQ(field->json_name(), field->name());
    EXPECT_EQ(field->is_map(), row.is_map);
    // message_type() is null for scalar fields, which the table writes as "".
    EXPECT_EQ(field->message_type() ? field->message_type()->full_name() : "", row.message_type);
    // The "real" variant leaves out the synthetic oneof that proto3 makes for an `optional` field.
    // Such a field would pass here and fail the presence check below.
    EXPECT_EQ(field->real_containing_oneof() ? field->real_containing_oneof()->name() : "",
              row.oneof);
    // Plain proto3 fields: no explicit presence, no options.
    bool singular_message = row.type == FieldDescriptor::TYPE_MESSAGE && !field->is_repeated();
    // SvcFields has presence as a singular message and Num as a oneof member; Level, a plain
    // scalar, and KeyFields, a map, have none.
    EXPECT_EQ(field->has_presence(), singular_message || *row.oneof != '\0');
    EXPECT_EQ(field->options().ByteSizeLong(), 0u);
  }
  // Catches a field added to the schema without a row: Record has eight rows, so a ninth field
  // fails here although each row still matched.
  for (const auto& [name, count] : counted)
    EXPECT_EQ(Schema()->FindMessageTypeByName(name)->field_count(), count) << name;
  // Dummy has no row, so the loops above never look at it.
  EXPECT_EQ(sorrelin::Dummy::descriptor()->field_count(), 0);
}

TEST(Schema, ValueHasOneOneofNamedValue) {
  const Descriptor* value = sorrelin::Value::descriptor();
  // oneof_decl_count() includes synthetic oneofs, so 1 also rules out an `optional` field in
  // Value.
  ASSERT_EQ(value->oneof_decl_count(), 1);
  EXPECT_EQ(value->oneof_decl(0)->name(), "Value");
  EXPECT_EQ(value->oneof_decl(0)->field_count(), 4);
}

TEST(Schema, MapEntriesAreStandard) {
  struct Entry {
    const char* full_name;
    FieldDescriptor::Type value_type;
    const char* value_message;
  };
  const Entry entries[] = {
      {"sorrelin.Fields2Add.FieldsEntry", FieldDescriptor::TYPE_STRING, ""},
      {"sorrelin.NotModified.ColumnsEntry", FieldDescriptor::TYPE_STRING, ""},
      {"sorrelin.Record.KeyFieldsEntry", FieldDescriptor::TYPE_MESSAGE, "sorrelin.Value"},
      {"sorrelin.Record.CtxFieldsEntry", FieldDescriptor::TYPE_MESSAGE, "sorrelin.Value"},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.full_name);
    // The pool looks types up by full name, package included, unlike the file's lookup, which
    // takes the name within the package.
    const Descriptor* entry = Schema()->pool()->FindMessageTypeByName(e.full_name);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->options().map_entry());
    ASSERT_EQ(entry->field_count(), 2);
    const FieldDescriptor* key = entry->field(0);
    const FieldDescriptor* value = entry->field(1);
    EXPECT_EQ(key->name(), "key");
    EXPECT_EQ(key->number(), 1);
    EXPECT_EQ(key->json_name(), "key");
    EXPECT_EQ(key->type(), FieldDescriptor::TYPE_STRING);
    EXPECT_EQ(key->label(), FieldDescriptor::LABEL_OPTIONAL);
    EXPECT_EQ(value->name(), "value");
    EXPECT_EQ(value->number(), 2);
    EXPECT_EQ(value->json_name(), "value");
    EXPECT_EQ(value->type(), e.value_type);
    EXPECT_EQ(value->label(), FieldDescriptor::LABEL_OPTIONAL);
    EXPECT_EQ(value->message_type() ? value->message_type()->full_name() : "", e.value_message);
  }
  // Only the map entries are nested messages.
  int nested = 0;
  // One entry each in Fields2Add and NotModified and two in Record make 4.
  for (int i = 0; i < Schema()->message_type_count(); ++i)
    nested += Schema()->message_type(i)->nested_type_count();
  EXPECT_EQ(nested, 4);
}

TEST(Schema, ServiceMethodsInOrder) {
  struct Method {
    const char* name;
    const char* input;
    const char* output;
    bool client_streaming;
  };
  // Valve is the one method whose client streams; the loop requires that none streams from the
  // server.
  const Method methods[] = {
      {"Valve", "sorrelin.Record", "sorrelin.Dummy", true},
      {"Modify", "sorrelin.Fields2Add", "sorrelin.NotModified", false},
      {"GetFields", "sorrelin.Dummy", "sorrelin.Fields2Add", false},
      {"TgLog", "sorrelin.Record", "sorrelin.Dummy", false},
  };
  ASSERT_EQ(Schema()->service_count(), 1);
  const google::protobuf::ServiceDescriptor* service = Schema()->service(0);
  EXPECT_EQ(service->full_name(), "sorrelin.Sorrelin");
  EXPECT_EQ(service->options().ByteSizeLong(), 0u);
  ASSERT_EQ(service->method_count(), 4);
  for (int i = 0; i < 4; ++i) {
    const google::protobuf::MethodDescriptor* method = service->method(i);
    SCOPED_TRACE(methods[i].name);
    EXPECT_EQ(method->name(), methods[i].name);
    EXPECT_EQ(method->input_type()->full_name(), methods[i].input);
    EXPECT_EQ(method->output_type()->full_name(), methods[i].output);
    EXPECT_EQ(method->client_streaming(), methods[i].client_streaming);
    EXPECT_FALSE(method->server_streaming());
    EXPECT_EQ(method->options().ByteSizeLong(), 0u);
    // The path a call puts on the wire.
    EXPECT_EQ("/" + service->full_name() + "/" + method->name(),
              std::string("/sorrelin.Sorrelin/") + methods[i].name);
  }
}

// Takes ints because values such as 0xFF would be a narrowing error in a list of signed char. Zero
// bytes are kept, where a string built from a literal would end at the first.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Members of a oneof have presence: a member that was set is written even when it holds zero,
// false or "", and a Value with nothing set is empty. A reader can thus tell 0 from no value.
TEST(Encoding, ValueMembersAreSentEvenAtTheirDefault) {
  sorrelin::Value none;
  EXPECT_EQ(none.SerializeAsString(), "");

  sorrelin::Value zero;
  zero.set_num(0);
  // A tag is the field number times 8 plus the wire type: Num is field 2 as a varint (0), so 2 * 8
  // + 0 = 0x10.
  EXPECT_EQ(zero.SerializeAsString(), Bytes({0x10, 0x00}));

  sorrelin::Value negative;
  negative.set_num(-1);  // plain int64: ten bytes of varint, no zig-zag
  // Nine bytes carry 7 bits each, 63 in all, and the last byte carries the 64th.
  EXPECT_EQ(negative.SerializeAsString(),
            Bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));

  sorrelin::Value flt;
  flt.set_double_(1.5f);  // 0x3FC00000, least significant byte first
  // Tag 0x1D is field 3 with wire type 5, four fixed bytes.
  EXPECT_EQ(flt.SerializeAsString(), Bytes({0x1D, 0x00, 0x00, 0xC0, 0x3F}));

  sorrelin::Value no;
  no.set_flag(false);
  EXPECT_EQ(no.SerializeAsString(), Bytes({0x20, 0x00}));

  sorrelin::Value empty;
  empty.set_str("");
  EXPECT_EQ(empty.SerializeAsString(), Bytes({0x0A, 0x00}));
}

TEST(Encoding, LastOneofMemberReadWins) {
  sorrelin::Value value;
  // The bytes hold Num = 5 and then Str = "x". Parsing the second member of the oneof clears the
  // first.
  ASSERT_TRUE(value.ParseFromString(Bytes({0x10, 0x05, 0x0A, 0x01, 'x'})));
  EXPECT_EQ(value.Value_case(), sorrelin::Value::kStr);
  EXPECT_EQ(value.str(), "x");
}

// Plain proto3 scalars at their default, empty maps and unset messages are not written.
TEST(Encoding, EmptyMessagesAreZeroBytes) {
  EXPECT_EQ(sorrelin::Fields2Add().SerializeAsString(), "");
  EXPECT_EQ(sorrelin::NotModified().SerializeAsString(), "");
  EXPECT_EQ(sorrelin::Dummy().SerializeAsString(), "");
  EXPECT_EQ(sorrelin::Record().SerializeAsString(), "");
}

TEST(Encoding, SetButEmptySvcDataIsAnEmptyField8) {
  sorrelin::Record record;
  // Calling the mutable accessor is enough to mark the message as present. It is sent as tag 0x42
  // (8 * 8 + 2) with length 0.
  record.mutable_svcfields();
  EXPECT_EQ(record.SerializeAsString(), Bytes({0x42, 0x00}));
}

TEST(Encoding, FieldsEntryIsKeyThenValue) {
  sorrelin::Fields2Add additions;
  (*additions.mutable_fields())["ctxage"] = "Int";
  // The entry's length 0x0D is 13: 2 + 6 bytes for the key and 2 + 3 for the value. A single entry
  // keeps the expected bytes independent of map order.
  EXPECT_EQ(additions.SerializeAsString(), Bytes({0x0A, 0x0D, 0x0A, 0x06, 'c', 't', 'x', 'a', 'g',
                                                  'e', 0x12, 0x03, 'I', 'n', 't'}));
}

TEST(Encoding, UnknownFieldsAreSkippedAndEntryOrderDoesNotMatter) {
  // Entry a->A, an unknown varint field 9, entry b->B; then the same entries
  // the other way round.
  std::string entry_a = Bytes({0x0A, 0x06, 0x0A, 0x01, 'a', 0x12, 0x01, 'A'});
  std::string entry_b = Bytes({0x0A, 0x06, 0x0A, 0x01, 'b', 0x12, 0x01, 'B'});
  sorrelin::Fields2Add one, two;
  // Tag 0x48 is field 9 as a varint, with value 7. Lying between the entries, it shows that
  // parsing resumes after it.
  ASSERT_TRUE(one.ParseFromString(entry_a + Bytes({0x48, 0x07}) + entry_b));
  ASSERT_TRUE(two.ParseFromString(entry_b + entry_a));
  ASSERT_EQ(one.fields().size(), 2u);
  EXPECT_EQ(one.fields().at("a"), "A");
  EXPECT_EQ(one.fields().at("b"), "B");
  using Catalogue = std::map<std::string, std::string>;
  // A protobuf map iterates in no specified order, so both are copied into sorted maps before they
  // are compared.
  EXPECT_EQ(Catalogue(one.fields().begin(), one.fields().end()),
            Catalogue(two.fields().begin(), two.fields().end()));
}

}  // namespace
