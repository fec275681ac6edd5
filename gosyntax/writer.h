// Appending bytes to a string through a cursor, for the renderer and the
// shapes: each piece first makes room for its longest form, so that writing
// it is plain stores rather than a size check and a length update per byte.
// It knows bytes, numbers and sizes; what a rendering or a shape is made of
// is render.cc's and shape.cc's.
//
// While a Writer is open its string is longer than what has been written,
// by the room made ahead; when the Writer goes, the string is cut back to
// the cursor. Nothing else may touch the string meanwhile.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace gosyntax {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {
    size_t used = out_.size();
    out_.resize(used + kSlack);
    cur_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }
  ~Writer() { out_.resize(Used()); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The string's length as it will be cut back: the bytes it had before and
  // those written since.
  size_t Used() const { return static_cast<size_t>(cur_ - out_.data()); }

  // Makes room for `n` more bytes at the cursor.
  void Room(size_t n) {
    if (static_cast<size_t>(end_ - cur_) >= n) return;
    size_t used = Used();
    out_.resize(std::max(out_.size() * 2, used + n + kSlack));
    cur_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  void Char(char c) {
    Room(1);
    *cur_++ = c;
  }
  void Bytes(std::string_view s) {
    Room(s.size());
    std::memcpy(cur_, s.data(), s.size());
    cur_ += s.size();
  }
  // Decimal digits, with a minus sign when negative.
  void Decimal(int64_t v) {
    Room(kLongestNumber);
    cur_ = std::to_chars(cur_, cur_ + kLongestNumber, v).ptr;
  }
  // Lowercase hexadecimal digits without leading zeros or a prefix.
  void Hex(uint64_t v) {
    Room(kLongestNumber);
    cur_ = std::to_chars(cur_, cur_ + kLongestNumber, v, 16).ptr;
  }
  // Four bytes, the lowest first.
  void Uint32(uint32_t v) {
    Room(4);
    for (int shift = 0; shift < 32; shift += 8) *cur_++ = static_cast<char>(v >> shift);
  }

 private:
  // "-9223372036854775808" and 16 hexadecimal digits both fit.
  static constexpr size_t kLongestNumber = 24;
  // Room made ahead at the start, so that a rendering of a node or two
  // (most are under 40 bytes) never grows the string.
  static constexpr size_t kSlack = 128;

  std::string& out_;
  char* cur_;
  char* end_;
};

}  // namespace gosyntax
