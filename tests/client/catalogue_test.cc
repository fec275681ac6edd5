// Reading the GetFields reply as it lies: every byte string here is read by
// the catalogue and by the Fields2Add message's own parser, and the two must
// agree on whether it is a catalogue at all and on what it holds.
#include "client/catalogue.h"
#include "tests/support/catalogues.h"

#include <map>
#include <string>

#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include "sorrelin.pb.h"
#include "tests/support/h2_peer.h"

namespace {

using testsupport::BytesField;

// One map entry in wire form: an outer field 1 that wraps the name as field 1 and the type as
// field 2. Entry("a", "b") is 0A 06 0A 01 61 12 01 62, the 6 counting the two inner fields of
// three bytes each.
std::string Entry(const std::string& name, const std::string& type) {
  return BytesField(1, BytesField(1, name) + BytesField(2, type));
}

// What the message's parser makes of `bytes`: null when it refuses them.
std::unique_ptr<std::map<std::string, std::string>> Parsed(const std::string& bytes) {
  // Many of the inputs are malformed on purpose; the library's log lines about them are held back
  // while this object lives.
  google::protobuf::LogSilencer quiet;
  sorrelin::Fields2Add message;
  // Null is kept apart from an empty map: no bytes at all parse well and give a map without
  // entries, which the catalogue has to accept too.
  if (!message.ParseFromString(bytes)) return nullptr;
  // A copy, since the message and its fields end with this call.
  return std::make_unique<std::map<std::string, std::string>>(message.fields().begin(),
                                                              message.fields().end());
}

// The table holds no expected results: the message's parser supplies them for each row, so a new
// row needs only its bytes and a label.
TEST(CatalogueReply, ReadsWhatTheMessagesParserReads) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Most malformed rows break one rule and keep the rest whole. In "field number 0" the byte 01
  // means field 0 of eight bytes, and eight bytes do follow, so only the number is at fault. In
  // the entry that runs past the end, the length says 9 where 6 bytes are left.
  const Case cases[] = {
      {"nothing", ""},
      {"two entries", Entry("ctxuser", "String") + Entry("keyid", "Int")},
      {"a name given twice: the last type", Entry("a", "Int") + Entry("a", "String")},
      {"an entry without a type", BytesField(1, BytesField(1, "a"))},
      {"an entry without a name", BytesField(1, BytesField(2, "Int"))},
      {"an empty entry", BytesField(1, "")},
      {"type before name", BytesField(1, BytesField(2, "Int") + BytesField(1, "a"))},
      {"a name given twice in one entry",
       BytesField(1, BytesField(1, "a") + BytesField(1, "b") + BytesField(2, "T"))},
      {"unknown fields around and inside entries",
       "\x78\x01" + Entry("a", "String") + BytesField(2, "xyz") +
           BytesField(
               1, BytesField(1, "b") + "\x18\x05" + BytesField(2, "Int") + "\x25\x01\x02\x03\x04")},
      {"an unknown group", "\x1b\x08\x01\x1c" + Entry("a", "b")},
      {"a name that is not UTF-8", Entry("ctx\xff", "String")},
      {"a type that is not UTF-8", Entry("a", "\xc3")},
      {"UTF-8 of every length, and the last character there is",
       Entry("caf\xc3\xa9", "\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xef\xbf\xbd")},
      {"a long ASCII name with one character beyond it at the end",
       Entry(std::string(37, 'n') + "\xc3\xa9", "String")},
      {"a long ASCII name cut in the middle of a character",
       Entry(std::string(37, 'n') + "\xe2\x82", "T")},
      {"an overlong slash", Entry("\xc0\xaf", "T")},
      {"an overlong three-byte form", Entry("\xe0\x80\xaf", "T")},
      {"an overlong four-byte form", Entry("\xf0\x80\x80\xaf", "T")},
      {"a surrogate", Entry("\xed\xa0\x80", "T")},
      {"the last character before the surrogates", Entry("\xed\x9f\xbf", "T")},
      {"beyond U+10FFFF", Entry("\xf4\x90\x80\x80", "T")},
      {"a lead byte that no character has", Entry("a\xf5\x80\x80\x80", "T")},
      {"a continuation byte alone", Entry("\x80", "T")},
      {"a lead byte followed by ASCII", Entry("\xe2\x28\xa1", "T")},
      {"an unknown field that is not UTF-8 is not looked at",
       BytesField(2, "\xff") + Entry("a", "b")},
      {"an entry cut short", Entry("abc", "Int").substr(0, 6)},
      {"a length past the end", "\x0a\x05\x0a\x01"},
      {"an entry whose length runs past the end, its fields whole",
       Entry("a", "b") + "\x0a\x09" + BytesField(1, "c") + BytesField(2, "d")},
      {"field 1 with another wire type", std::string("\x08\x01", 2) + Entry("a", "b")},
      {"a name with another wire type",
       BytesField(1, std::string("\x08\x01", 2) + BytesField(2, "T"))},
      {"a tag of 0", std::string("\x00", 1)},
      {"field number 0", "\x01xxxxxxxx"},
      {"a tag in more than five bytes", "\x8a\x80\x80\x80\x80\x00" + BytesField(1, "")},
      {"a length in more than five bytes", "\x0a\x80\x80\x80\x80\x80\x00"},
      {"a tag in five bytes", "\xfa\xff\xff\xff\x0f\x00"},
      {"a tag of 0 inside an entry", BytesField(1, std::string("\x00", 1))},
      {"an end of group at the top", "\x0c"},
      {"an end of group inside an entry", BytesField(1, "\x0c")},
      {"a group that does not end", "\x1b\x08\x01"},
      {"wire type 6", "\x0e"},
      {"a varint that does not end", "\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
  };
  for (const Case& c : cases) {
    auto want = Parsed(c.bytes);
    // A new catalogue for each row, so that no entries carry over from the row before.
    client::CatalogueReply catalogue;
    ASSERT_EQ(catalogue.Read(c.bytes), want != nullptr) << c.what;
    if (want == nullptr) {
      // A refusal leaves nothing behind, even where a whole entry came before the fault, as
      // Entry("a", "b") does in one of the rows.
      EXPECT_EQ(catalogue.size(), 0u) << c.what;
      continue;
    }
    // With equal sizes and every wanted name found below, the catalogue can hold no name beyond
    // the parser's. A name given twice counts once.
    EXPECT_EQ(catalogue.size(), want->size()) << c.what;
    for (const auto& [name, type] : *want) {
      std::optional<std::string_view> found = catalogue.Find(name);
      // Asserted because reading an empty optional is undefined. An entry without a type must
      // still be found, with "" as its type.
      ASSERT_TRUE(found.has_value()) << c.what << ": " << name;
      EXPECT_EQ(*found, type) << c.what << ": " << name;
    }
  }
}

TEST(CatalogueReply, NamesAreLookedUpExactly) {
  client::CatalogueReply catalogue = testsupport::CatalogueOf({{"ctxuser", "String"}, {"", "Int"}});
  EXPECT_EQ(*catalogue.Find("ctxuser"), "String");
  // The empty name is a key like any other.
  EXPECT_EQ(*catalogue.Find(""), "Int");
  EXPECT_EQ(catalogue.Find("CtxUser"), std::nullopt);
  // A stored name does not answer for its own prefix.
  EXPECT_EQ(catalogue.Find("ctxuse"), std::nullopt);
  // A catalogue that has read nothing can still be asked, and finds nothing.
  EXPECT_EQ(client::CatalogueReply().Find("ctxuser"), std::nullopt);
}

TEST(CatalogueReply, ManyNamesAllFound) {
  std::string bytes;
  // Each type is the number in its name, so a lookup that lands on the wrong entry shows in the
  // type.
  for (int i = 0; i < 50000; ++i) bytes += Entry("name" + std::to_string(i), std::to_string(i));
  client::CatalogueReply catalogue;
  ASSERT_TRUE(catalogue.Read(bytes));
  ASSERT_EQ(catalogue.size(), 50000u);
  for (int i = 0; i < 50000; ++i) {
    std::optional<std::string_view> type = catalogue.Find("name" + std::to_string(i));
    ASSERT_TRUE(type.has_value()) << i;
    EXPECT_EQ(*type, std::to_string(i));
  }
  // One past the last name stored, which is name49999; it begins with the stored name5000.
  EXPECT_EQ(catalogue.Find("name50000"), std::nullopt);
}

}  // namespace
