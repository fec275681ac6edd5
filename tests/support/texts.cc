/*
 * Turns texts into forms that tests can compare, use as names or print. Each function makes one
 * pass over its input and returns a new string; those that look beyond ASCII step by the width
 * that base::DecodeRune reports.
 */
#include "tests/support/texts.h"

#include <algorithm>
#include <cstdio>

#include "base/quote.h"
#include "base/text.h"

namespace testsupport {

namespace {

bool IsLowerHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool IsWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '.';
}

}  // namespace

std::string MaskAddresses(std::string_view text, std::string_view mark) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    // "0xc000 " is masked, while "0x0" and "0x1F" stay: the first begins with 0, and in the second
    // the digits stop at F, which continues the word. On a mismatch only the "0" is copied and the
    // scan goes on from "x".
    if (text.substr(i, 2) == "0x" && i + 2 < text.size() && text[i + 2] != '0') {
      end = i + 2;
      while (end < text.size() && IsLowerHexDigit(text[end])) ++end;
      // A literal such as 0x1F or 0x1p4 goes on with more of a word.
      if (end == i + 2 || (end < text.size() && IsWordChar(text[end]))) end = i;
    }
    if (end > i) {
      out += mark;
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string EscapeLineBreaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string CaseName(std::string_view text) {
  constexpr size_t kMaxLength = 60;
  std::string name;
  while (!text.empty() && name.size() < kMaxLength) {
    unsigned char c = text[0];
    int width = 1;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      name += static_cast<char>(c);
    } else if (c >= 0x80) {
      char hex[16];
      // At least four digits, so U+00E9 gives u00E9.
      std::snprintf(hex, sizeof hex, "u%04X",
                    static_cast<unsigned>(base::DecodeRune(text, &width)));
      name += hex;
    } else {
      name += '_';
    }
    text.remove_prefix(width);
  }
  // The last character may run past the limit: 59 characters and u00E9 make 64, cut to 60.
  if (name.size() > kMaxLength) name.resize(kMaxLength);
  return name.empty() ? "empty" : name;
}

std::string ForgedLines(std::string_view log) {
  std::string forged;
  while (!log.empty()) {
    size_t end = log.find('\n');
    // Without a newline `end` is npos and the line is all that remains. In a CR LF ending the CR
    // stays in the line, which therefore counts as acting.
    std::string_view line = log.substr(0, end);
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    // A blank line gives npos, which substr would reject by throwing; min turns it into the line's
    // length.
    std::string_view start = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    bool acts = start.starts_with("::");
    for (std::string_view rest = line; !rest.empty() && !acts;) {
      int width;
      int32_t c = base::DecodeRune(rest, &width);
      // A byte that is not UTF-8 may be a C1 control of its own (0x9b, CSI).
      acts = (c < 0x20 && c != '\t') || (c >= 0x7f && c < 0xa0) ||
             (c == base::kRuneError && width == 1);
      rest.remove_prefix(static_cast<size_t>(width));
    }
    if (acts) forged += base::Quote(line) + "\n";
  }
  return forged;
}

}  // namespace testsupport
