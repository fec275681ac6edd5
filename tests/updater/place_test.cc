// Places of declarations: lines and byte columns in the file's own bytes,
// whichever order they are asked for in.
#include "updater/place.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace updater {
namespace {

constexpr gosyntax::Pos kBase = 1000;

TEST(FilePlaces, LinesAndColumnsInAnyOrder) {
  const std::string src =
      "package p\n\ntype InfoA struct {\n\tID   int\n\tName string\n}\n//line x.go:90\nvar v\n";
  FilePlaces places("dir/a.go", {src, kBase});
  struct Ask {
    std::string_view at;  // the place of its first occurrence
    const char* want;
  } asks[] = {
      {"ID", "dir/a.go:4:2"},    {"int", "dir/a.go:4:7"},      // the same line again
      {"Name", "dir/a.go:5:2"},  {"package", "dir/a.go:1:1"},  // before the last one asked for
      {"InfoA", "dir/a.go:3:6"}, {"var", "dir/a.go:8:1"},      // a line directive changes nothing
      {"\n}", "dir/a.go:5:13"},
  };
  for (const Ask& ask : asks) {
    size_t offset = src.find(ask.at);
    ASSERT_NE(offset, std::string::npos) << ask.at;
    EXPECT_EQ(PlaceText(places.At(kBase + static_cast<gosyntax::Pos>(offset))), ask.want) << ask.at;
  }
  // The end of the file, and positions outside it.
  EXPECT_EQ(PlaceText(places.At(kBase + static_cast<gosyntax::Pos>(src.size()))), "dir/a.go:9:1");
  EXPECT_EQ(PlaceText(places.At(0)), "dir/a.go");
  EXPECT_EQ(PlaceText(places.At(kBase - 1)), "dir/a.go");
  EXPECT_EQ(PlaceText(places.At(kBase + static_cast<gosyntax::Pos>(src.size()) + 1)), "dir/a.go");
}

// A path may hold anything; a stop's trace shows it with what does not
// show escaped.
TEST(PlaceText, PathShowsEscaped) {
  const std::string src = "package p\n";
  FilePlaces places("dir\n::error::x\x1b]0;t\x07/a.go", {src, kBase});
  EXPECT_EQ(PlaceText(places.At(kBase)), "dir\\n::error::x\\x1b]0;t\\a/a.go:1:1");
  EXPECT_EQ(PlaceText(places.At(0)), "dir\\n::error::x\\x1b]0;t\\a/a.go");
}

}  // namespace
}  // namespace updater
