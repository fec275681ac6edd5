#include "tests/support/texts.h"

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

}  // namespace testsupport
