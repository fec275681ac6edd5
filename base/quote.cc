#include "base/quote.h"

#include <cstdint>
#include <cstdio>

#include "base/text.h"

namespace base {

namespace {

void AppendHex(std::string& out, const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out.append(buf);
}

// The two-character escape of `c`, or nullptr.
const char* ShortEscape(int32_t c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
  }
  return nullptr;
}

// How many bytes `text` begins with that stand for themselves: printable
// ASCII, which prints in every version of Unicode, but for the double quote
// and the backslash when `quoting`.
size_t PlainPrefix(std::string_view text, bool quoting) {
  size_t n = 0;
  while (n < text.size()) {
    char c = text[n];
    if (c < ' ' || c > '~' || (quoting && (c == '"' || c == '\\'))) break;
    ++n;
  }
  return n;
}

// Appends `text` with what does not print escaped. When `quoting`, the
// characters that stay are the printable ones (the ASCII space the only
// space among them), and the double quote and the backslash are escaped;
// else every graphic character stays, those two included.
void AppendEscaped(std::string& out, std::string_view text, bool quoting) {
  while (!text.empty()) {
    size_t plain = PlainPrefix(text, quoting);
    out.append(text.substr(0, plain));
    text.remove_prefix(plain);
    if (text.empty()) break;
    int width;
    int32_t c = DecodeRune(text, &width);
    std::string_view bytes = text.substr(0, static_cast<size_t>(width));
    text.remove_prefix(static_cast<size_t>(width));
    if (c == kRuneError && width == 1) {
      // Not valid UTF-8: this one byte is escaped, decoding goes on after it.
      AppendHex(out, "\\x%02x", static_cast<uint8_t>(bytes[0]));
    } else if (const char* escape = ShortEscape(c)) {
      out.append(escape);
    } else if (quoting ? IsPrint(c, kIcuUnicode) : IsGraphic(c, kIcuUnicode)) {
      out.append(bytes);
    } else if (c < 0x80) {
      AppendHex(out, "\\x%02x", static_cast<unsigned>(c));
    } else if (c < 0x10000) {
      AppendHex(out, "\\u%04x", static_cast<unsigned>(c));
    } else {
      AppendHex(out, "\\U%08x", static_cast<unsigned>(c));
    }
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  AppendEscaped(out, text, true);
  out.push_back('"');
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

void AppendEscapingControls(std::string& out, std::string_view text) {
  AppendEscaped(out, text, false);
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscapingControls(out, text);
  return out;
}

}  // namespace base
