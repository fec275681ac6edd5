/*
 * Turns bytes into code points and back, classes code points by ICU's properties, and reads
 * escapes and string literals. DecodeRune goes through ICU one character at a time, while
 * IsValidUtf8 checks a whole text against byte ranges of its own. UnquoteString walks a literal
 * and hands what follows each backslash to DecodeEscape, whose value it appends as a raw byte or
 * through AppendRune. Nothing is kept between calls.
 */
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

namespace base {

int32_t DecodeRune(std::string_view s, int* width) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  // ICU's macro works with 32-bit offsets; no character needs more than four bytes, so the cap
  // comes before the cast and a huge size cannot overflow it.
  int32_t n = static_cast<int32_t>(std::min<size_t>(s.size(), kMaxRuneBytes));
  int32_t i = 0;
  UChar32 r;
  U8_NEXT(p, i, n, r);
  // The macro may have moved i over several bytes of a broken sequence; the width is 1 all the
  // same, so that the caller goes on at the very next byte.
  if (r < 0) {
    *width = 1;
    return kRuneError;
  }
  *width = i;
  return r;
}

bool IsValidUtf8(std::string_view s) {
  // Names, types and record texts are ASCII but for the odd character, so a
  // run of ASCII goes eight bytes at a time: over a catalogue's names and
  // types (bench/text_bench.cc) that is 47 instructions a text against 93 a
  // byte at a time through ICU's decoder, and 66 against 354 over names of
  // 40 bytes.
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  size_t size = s.size();
  size_t i = 0;
  for (;;) {
    while (size - i >= 8) {
      uint64_t eight;
      std::memcpy(&eight, bytes + i, 8);
      // A byte beyond ASCII has its top bit set, so one mask tests all eight in either byte order;
      // the byte loop below then finds which one it was.
      if ((eight & 0x8080808080808080u) != 0) break;
      i += 8;
    }
    while (i < size && bytes[i] < 0x80) ++i;
    if (i == size) return true;
    // The length of the sequence, and the range of its second byte, which
    // rules out overlong forms, surrogates and what lies past U+10FFFF.
    unsigned char lead = bytes[i];
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The length is tested first, which keeps the reads here and below inside the text. E0 80 80
    // fails because 0x80 is under 0xA0 (overlong), ED A0 80 because 0xA0 is over 0x9F (a
    // surrogate).
    if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (size_t k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
}

void AppendRune(std::string& out, int32_t r) {
  if (r < 0x80 && r >= 0) {
    out += static_cast<char>(r);
    return;
  }
  // This must come before the encoding: U8_APPEND_UNSAFE checks nothing itself.
  if (r > 0x10FFFF || r < 0 || (r >= 0xD800 && r < 0xE000)) r = kRuneError;
  char bytes[kMaxRuneBytes];
  int32_t n = 0;
  U8_APPEND_UNSAFE(bytes, n, r);
  out.append(bytes, static_cast<size_t>(n));
}

bool AssignedBy(int32_t r, UnicodeVersion version) {
  UVersionInfo age;
  u_charAge(r, age);
  return age[0] < version.major || (age[0] == version.major && age[1] <= version.minor);
}

namespace {

constexpr uint32_t kPrintCategories =
    U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;

bool InCategories(int32_t r, uint32_t categories, UnicodeVersion version) {
  // The category is that of the linked ICU, and the age narrows it: a letter added in Unicode 14.0
  // does not count for version 13.0.
  return (U_GET_GC_MASK(r) & categories) != 0 && AssignedBy(r, version);
}

// The character that a one-letter escape such as \n stands for, or 0.
uint32_t SingleCharacterEscape(char c, char quote) {
  switch (c) {
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    case '\\':
      return '\\';
    default:
      // 0 can mean "none" because no one-letter escape yields NUL; that byte is written with
      // digits, as \000 or \x00.
      return c == quote ? static_cast<uint8_t>(c) : 0;
  }
}

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsPrint(int32_t r, UnicodeVersion version) {
  return r == ' ' || InCategories(r, kPrintCategories, version);
}

bool IsGraphic(int32_t r, UnicodeVersion version) {
  return InCategories(r, kPrintCategories | U_GC_ZS_MASK, version);
}

Escape DecodeEscape(std::string_view s, char quote) {
  Escape e;
  if (s.empty()) {
    e.status = Escape::kNotTerminated;
    return e;
  }
  int digits;
  uint32_t base, max;
  switch (s[0]) {
    case '0' ... '7':
      // The length stays 0 here, since the first character is already a digit; the lettered forms
      // start at 1 to step over their letter.
      digits = 3, base = 8, max = 255;
      e.is_byte = true;
      break;
    case 'x':
      digits = 2, base = 16, max = 255;
      e.is_byte = true;
      e.length = 1;
      break;
    case 'u':
      digits = 4, base = 16, max = 0x10FFFF;
      e.length = 1;
      break;
    case 'U':
      digits = 8, base = 16, max = 0x10FFFF;
      e.length = 1;
      break;
    default:
      e.value = SingleCharacterEscape(s[0], quote);
      if (e.value == 0) {
        e.status = Escape::kUnknown;
      } else {
        e.length = 1;
      }
      return e;
  }
  // The length is also the index of the next digit, so an early return leaves it at the character
  // at fault.
  for (; digits > 0; digits--, e.length++) {
    if (e.length >= s.size()) {
      e.status = Escape::kNotTerminated;
      return e;
    }
    int d = HexDigitValue(s[e.length]);
    if (d < 0 || static_cast<uint32_t>(d) >= base) {
      e.status = Escape::kBadDigit;
      return e;
    }
    // Eight hexadecimal digits just fill 32 bits, so this cannot wrap before the range check.
    // Octal 377 gives 255 and passes; 400 gives 256 and fails.
    e.value = e.value * base + d;
  }
  if (e.value > max || (e.value >= 0xD800 && e.value < 0xE000)) {
    e.status = Escape::kInvalidCodePoint;
  }
  return e;
}

bool UnquoteString(std::string_view literal, std::string* out) {
  out->clear();
  // A lone quote character would otherwise serve as both the opening and the closing one.
  if (literal.size() < 2) return false;
  char quote = literal.front();
  if (literal.back() != quote) return false;
  std::string_view body = literal.substr(1, literal.size() - 2);
  if (quote == '`') {
    if (body.find('`') != std::string_view::npos) return false;
    for (char c : body) {
      if (c != '\r') out->push_back(c);
    }
    return true;
  }
  if (quote != '"') return false;
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c == '"' || c == '\n') return false;
    if (c != '\\') {
      out->push_back(c);
      i++;
      continue;
    }
    Escape e = DecodeEscape(body.substr(i + 1), '"');
    if (e.status != Escape::kOk) return false;
    if (e.is_byte) {
      out->push_back(static_cast<char>(e.value));
    } else {
      AppendRune(*out, static_cast<int32_t>(e.value));
    }
    i += 1 + e.length;
  }
  return true;
}

}  // namespace base
