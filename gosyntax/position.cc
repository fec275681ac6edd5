#include "gosyntax/position.h"

#include <algorithm>
#include <cstring>

namespace gosyntax {

std::string Position::String() const {
  std::string s = filename;
  if (IsValid()) {
    if (!s.empty()) s += ':';
    s += std::to_string(line);
    if (column != 0) {
      s += ':';
      s += std::to_string(column);
    }
  }
  if (s.empty()) return std::string(1, '-');
  return s;
}

const std::vector<int64_t>& SourceFile::Lines() const {
  if (!lines_.empty()) return lines_;
  lines_.push_back(0);
  const char* begin = text.data();
  const char* end = begin + std::min<int64_t>(size, static_cast<int64_t>(text.size()));
  for (const char* p = begin; p < end;) {
    const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (found == nullptr) break;
    p = static_cast<const char*>(found) + 1;
    if (p < end) lines_.push_back(p - begin);
  }
  return lines_;
}

void SourceFile::AddDirective(int64_t offset, std::string filename, int64_t line, int64_t column) {
  // The first directive is taken wherever it stands, even at the very end
  // of the file, where it still places the end-of-file position.
  if (directives.empty() || (directives.back().offset < offset && offset < size)) {
    directives.push_back(LineDirective{offset, std::move(filename), line, column});
  }
}

namespace {

// Index of the line holding `offset`: the last line start at or before it.
int LineIndex(const std::vector<int64_t>& lines, int64_t offset) {
  return static_cast<int>(std::upper_bound(lines.begin(), lines.end(), offset) - lines.begin()) - 1;
}

// a + b, wrapping around on overflow: directive numbers near the ends of the
// 64-bit range count on modulo 2^64.
int64_t WrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

Position SourceFile::RawPositionFor(Pos p) const {
  Position pos;
  int64_t offset = p - base;
  if (p == kNoPos || offset < 0 || offset > size) return pos;
  pos.filename = name;
  const std::vector<int64_t>& lines = Lines();
  int i = LineIndex(lines, offset);
  if (i >= 0) {
    pos.line = i + 1;
    pos.column = offset - lines[i] + 1;
  }
  return pos;
}

Position SourceFile::PositionFor(Pos p) const {
  Position pos = RawPositionFor(p);
  if (!pos.IsValid() || directives.empty()) return pos;
  int64_t offset = p - base;
  auto it = std::upper_bound(directives.begin(), directives.end(), offset,
                             [](int64_t o, const LineDirective& d) { return o < d.offset; });
  if (it == directives.begin()) return pos;
  const LineDirective& d = *(it - 1);
  pos.filename = d.filename;
  int i = LineIndex(Lines(), d.offset);
  if (i >= 0) {
    // Lines count on from the directive's line; the column is known only
    // while still on the directive's own line, and only if it gave one.
    int64_t distance = pos.line - (i + 1);
    pos.line = WrappingAdd(d.line, distance);
    if (d.column == 0) {
      pos.column = 0;
    } else if (distance == 0) {
      pos.column = WrappingAdd(d.column, offset - d.offset);
    }
  }
  return pos;
}

}  // namespace gosyntax
