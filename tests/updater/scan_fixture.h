// Helpers for the tests of the scanner passes: parsing a small source the way
// the driver does (the file's first byte at gosyntax::FileBase), capturing the
// diagnostic lines, and comparing texts that hold positions and node
// addresses.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gosyntax/arena.h"
#include "gosyntax/ast.h"
#include "gosyntax/parser.h"
#include "gosyntax/position.h"
#include "tests/support/captured_output.h"
#include "tests/support/texts.h"
#include "updater/field.h"
#include "updater/logger_keys.h"
#include "updater/output.h"
#include "updater/records.h"
#include "updater/stop.h"

namespace updater {

// One parsed file, which holds the source and the tree; it stays where it
// was made, since the tree points into both.
struct Parsed {
  explicit Parsed(std::string text) : src(std::move(text)) {
    std::string error;
    file = gosyntax::ParseFile(arena, "test.go", src, &error);
    EXPECT_NE(file.tree, nullptr) << error << "\n" << src;
  }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  std::string src;
  gosyntax::Arena arena;
  gosyntax::ParsedFile file;

  // The position of the byte at `offset`.
  gosyntax::Pos PosAt(size_t offset) const {
    return gosyntax::FileBase(src.size()) + static_cast<gosyntax::Pos>(offset);
  }
  // The position of the first byte of the first occurrence of `needle`.
  gosyntax::Pos PosOf(std::string_view needle) const {
    size_t at = src.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    return PosAt(at);
  }
  // Where its declarations stand, in the file test.go.
  FilePlaces places() const { return FilePlaces("test.go", file.source); }
};

inline Parsed Parse(std::string src) {
  return Parsed(std::move(src));
}

// Replaces every "$K" (K decimal) in `pattern` by the number origin + K.
inline std::string WithPositions(std::string_view pattern, gosyntax::Pos origin) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '$') {
      out.push_back(pattern[i]);
      continue;
    }
    size_t j = i + 1;
    gosyntax::Pos k = 0;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') {
      k = k * 10 + (pattern[j] - '0');
      ++j;
    }
    out += std::to_string(origin + k);
    i = j - 1;
  }
  return out;
}

// `text` with every node address written as "0x…", as the tests' patterns
// write them.
inline std::string WithAddressesMasked(std::string_view text) {
  return testsupport::MaskAddresses(text, "0x…");
}

// The captured diagnostic lines, split at newlines (the last one ended).
inline std::vector<std::string> LinesOf(const std::string& captured) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < captured.size()) {
    size_t end = captured.find('\n', start);
    if (end == std::string::npos) end = captured.size();
    lines.push_back(captured.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Name and type of every entry, in key order, as "Name:Type".
inline std::vector<std::string> EntriesOf(const Fields& fields) {
  std::map<std::string, const updater::Field*> sorted;
  for (const auto& [key, entry] : fields.entries) {
    EXPECT_EQ(key, entry.field.Name);
    sorted[key] = &entry.field;
  }
  std::vector<std::string> out;
  for (const auto& [key, field] : sorted) out.push_back(field->Name + ":" + field->Type);
  return out;
}

// One run's field table and the diagnostic lines the passes wrote into it.
struct Scan {
  Fields fields;
  testsupport::CapturedOutput captured;

  void Records(const Parsed& p) { CollectRecords(p.file, p.places(), fields, captured.out()); }
  void Keys(const Parsed& p) { CollectLoggerKeys(p.file, p.places(), fields, captured.out()); }
  // Both passes, in the driver's order.
  void Both(const Parsed& p) {
    Records(p);
    Keys(p);
  }
  // The lines the passes wrote so far.
  std::string Captured() { return captured.Text(); }
  std::vector<std::string> Lines() { return LinesOf(Captured()); }
};

// Sources scanned in order into one table, and what that must give.
struct FilesRow {
  const char* what;
  std::vector<std::string> files;
  bool stops;                        // with "Conflict duplicate!"
  std::vector<std::string> entries;  // when it does not stop
};

// Scans each of `row.files` with `pass` into one table and checks the stop
// or the entries that the row expects.
inline void ExpectScanOutcome(const FilesRow& row, void (Scan::*pass)(const Parsed&)) {
  Scan scan;
  try {
    for (const std::string& src : row.files) {
      Parsed parsed = Parse(src);
      (scan.*pass)(parsed);
    }
    EXPECT_FALSE(row.stops) << "no stop";
    std::vector<std::string> entries = EntriesOf(scan.fields);
    for (std::string& entry : entries) entry = WithAddressesMasked(entry);
    EXPECT_EQ(entries, row.entries);
  } catch (const Stop& stop) {
    EXPECT_TRUE(row.stops) << stop.message;
    EXPECT_EQ(stop.message, "Conflict duplicate!");
  }
}

}  // namespace updater
