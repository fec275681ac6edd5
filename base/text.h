// UTF-8 and Unicode character classes as Go sees text: decoding that takes
// any malformed byte as U+FFFD one byte wide, the check for UTF-8 through
// and through, encoding, hexadecimal digits, the printable and graphic tests
// of a given Unicode version, the escape sequences of Go string and rune
// literals, and the value of a string literal.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

constexpr int32_t kRuneError = 0xFFFD;
constexpr int kMaxRuneBytes = 4;

// Decodes the character that `s` (not empty) begins with and sets `*width`
// to its length in bytes. Anything but the shortest encoding of a scalar
// value gives kRuneError with width 1, which an encoded U+FFFD never has.
int32_t DecodeRune(std::string_view s, int* width);

// Whether `s` is UTF-8 through and through: the shortest encodings of
// scalar values only, as Protocol Buffers demands of a string field.
bool IsValidUtf8(std::string_view s);

// The value of the hexadecimal digit `c`, in either case, or -1 when `c` is
// none. A decimal or octal digit has its own value.
int HexDigitValue(char c);

// Appends the UTF-8 encoding of `r`; that of U+FFFD for a surrogate or a
// value beyond U+10FFFF.
void AppendRune(std::string& out, int32_t r);

// A version of the Unicode standard. Character properties are taken from
// ICU; characters assigned after the version count as unassigned.
struct UnicodeVersion {
  int major;
  int minor;
};

// The Unicode version of the Go toolchain whose parser is the reference
// (Go 1.19).
constexpr UnicodeVersion kGoUnicode = {13, 0};

// The newest version there is: every character that the linked ICU assigns.
constexpr UnicodeVersion kIcuUnicode = {INT_MAX, 0};

// Whether `r` is a character assigned by Unicode `version` or earlier.
bool AssignedBy(int32_t r, UnicodeVersion version);

// Letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool IsPrint(int32_t r, UnicodeVersion version);
// The printable characters and every other space separator.
bool IsGraphic(int32_t r, UnicodeVersion version);

// One escape sequence of a Go literal, read from the text that follows its
// backslash.
struct Escape {
  enum Status {
    kOk,
    kNotTerminated,     // the text ends before the sequence does
    kUnknown,           // no escape begins with the first character
    kBadDigit,          // a character that is not a digit of the sequence
    kInvalidCodePoint,  // beyond U+10FFFF (or 255 in octal), or a surrogate
  };
  Status status = kOk;
  // The byte of an octal or \x escape, else the code point.
  uint32_t value = 0;
  bool is_byte = false;
  // Bytes read after the backslash; when the sequence is faulty (but for
  // kInvalidCodePoint), the offset of the offending or missing character.
  size_t length = 0;
};

// Reads the escape sequence at the start of `s`, where `quote` is the
// literal's quote character (which escapes itself).
Escape DecodeEscape(std::string_view s, char quote);

// The value of the Go string literal `literal`, quotes included, in `*out`:
// an interpreted one ("...") with its escapes decoded, a raw one (`...`)
// without its carriage returns. Returns false, `*out` then unspecified,
// when the literal is not a well-formed string literal.
bool UnquoteString(std::string_view literal, std::string* out);

}  // namespace base
