/*
 * Turns the outcome of a collector call into an error line, and quotes arbitrary bytes for
 * display. RpcErrorText takes its code name from StatusCodeName. QuoteText stands apart: it
 * decodes its input rune by rune and leaves to AppendHex what neither prints nor has a short
 * escape.
 */
#include "updater/rpc_status.h"

#include <cstdio>
#include <iterator>

#include "base/text.h"

namespace updater {

namespace {

// `format` must take one unsigned value; the longest result here, \U and eight digits, is 10
// characters, so the buffer also holds the terminator.
void AppendHex(std::string* out, const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out->append(buf);
}

}  // namespace

std::string StatusCodeName(uint32_t code) {
  static const char* const kNames[] = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  // The code is the index and, being unsigned, needs no lower bound: 16 gives "Unauthenticated",
  // 17 gives "Code(17)".
  if (code < std::size(kNames)) return kNames[code];
  return "Code(" + std::to_string(code) + ")";
}

std::string RpcErrorText(const Status& status) {
  return "rpc error: code = " + StatusCodeName(status.code) + " desc = " + status.message;
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    int width;
    int32_t c = base::DecodeRune(text.substr(i), &width);
    i += static_cast<size_t>(width);
    // A rune equal to kRuneError but wider than one byte was really in the text, so it goes on as
    // a character.
    if (c == base::kRuneError && width == 1) {
      // Not valid UTF-8: this one byte is escaped, decoding goes on after it.
      AppendHex(&out, "\\x%02x", static_cast<uint8_t>(text[start]));
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\a':
        out.append("\\a");
        continue;
      case '\b':
        out.append("\\b");
        continue;
      case '\f':
        out.append("\\f");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\v':
        out.append("\\v");
        continue;
    }
    if (base::IsPrint(c, base::kIcuUnicode)) {
      out.append(text.substr(start, i - start));
    } else if (c < 0x80) {
      AppendHex(&out, "\\x%02x", static_cast<unsigned>(c));
    } else if (c < 0x10000) {
      AppendHex(&out, "\\u%04x", static_cast<unsigned>(c));
    } else {
      AppendHex(&out, "\\U%08x", static_cast<unsigned>(c));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace updater
