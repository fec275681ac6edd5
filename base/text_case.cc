#include "base/text_case.h"

#include <unicode/uchar.h>

#include <cstdint>

#include "base/text.h"

namespace base {

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
namespace {

// Calls `each(r, bytes)` for every character of `text`: r is its code point,
// or negative for a byte that is not part of valid UTF-8, and `bytes` its
// encoding as it stands in the text.
template <class Each>
void ForEachChar(std::string_view text, Each each) {
  while (!text.empty()) {
    int width = 1;
    int32_t r = static_cast<uint8_t>(text[0]);
    if (r >= 0x80) {
      r = base::DecodeRune(text, &width);
      if (r == base::kRuneError && width == 1) r = -1;
    }
    each(r, text.substr(0, width));
    text.remove_prefix(width);
  }
}

bool IsSeparator(int32_t c) {
  if (c < 0) return false;  // an ill-formed byte is neither letter nor space
  if (c < 0x80) {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '_');
  }
  return u_isUWhiteSpace(c);
}

}  // namespace

std::string LowerSimple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendLowerSimple(out, text);
  return out;
}

namespace {

// Appends `text` lower-cased, each character beyond ASCII first mapped by
// `before` (the identity, or title case); bytes that are not UTF-8 as they
// are.
template <typename Map>
void AppendLowerAfter(std::string& out, std::string_view text, Map before) {
  ForEachChar(text, [&](int32_t c, std::string_view bytes) {
    if (c < 0) {
      out.append(bytes);
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    } else {
      base::AppendRune(out, u_tolower(before(c)));
    }
  });
}

}  // namespace

void AppendLowerSimple(std::string& out, std::string_view text) {
  AppendLowerAfter(out, text, [](int32_t c) { return c; });
}

void AppendLowerOfTitle(std::string& out, std::string_view text) {
  AppendLowerAfter(out, text, [](int32_t c) { return u_totitle(c); });
}

std::string TitleWords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool word_start = true;
  ForEachChar(text, [&](int32_t c, std::string_view bytes) {
    if (c < 0) {
      out.append(bytes);
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(word_start && c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c));
    } else {
      base::AppendRune(out, word_start && u_isalpha(c) ? u_totitle(c) : c);
    }
    word_start = IsSeparator(c);
  });
  return out;
}

}  // namespace base
