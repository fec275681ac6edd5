#include "updater/text_case.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace updater {
namespace {

// Calls `each(c, from, to)` for every character of `text`, where c is the
// code point, or negative for an ill-formed sequence, which spans the bytes
// [from, to).
template <class Each>
void forEachChar(std::string_view text, Each each) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t from = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    each(c, from, i);
  }
}

void appendChar(std::string& out, UChar32 c) {
  // c is a valid code point (read from the text or mapped from one) and the
  // buffer holds the longest encoding, so the append cannot fail.
  uint8_t buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, U8_MAX_LENGTH, c, error);
  (void)error;
  out.append(reinterpret_cast<const char*>(buf), n);
}

bool isSeparator(UChar32 c) {
  if (c < 0) return false;  // an ill-formed byte is neither letter nor space
  if (c < 0x80) {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '_');
  }
  return u_isUWhiteSpace(c);
}

}  // namespace

std::string lowerSimple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  forEachChar(text, [&](UChar32 c, int32_t from, int32_t to) {
    if (c < 0) {
      out.append(text.substr(from, to - from));
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    } else {
      appendChar(out, u_tolower(c));
    }
  });
  return out;
}

std::string titleWords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool wordStart = true;
  forEachChar(text, [&](UChar32 c, int32_t from, int32_t to) {
    if (c < 0) {
      out.append(text.substr(from, to - from));
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(wordStart && c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c));
    } else {
      appendChar(out, wordStart && u_isalpha(c) ? u_totitle(c) : c);
    }
    wordStart = isSeparator(c);
  });
  return out;
}

}  // namespace updater
