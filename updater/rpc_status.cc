#include "updater/rpc_status.h"

#include <cstdio>
#include <iterator>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace updater {

namespace {

// Letters, marks, numbers, punctuation and symbols print; of the spaces only
// the ASCII blank does.
bool IsPrintable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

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
  if (code < std::size(kNames)) return kNames[code];
  return "Code(" + std::to_string(code) + ")";
}

std::string RpcErrorText(const Status& status) {
  return "rpc error: code = " + StatusCodeName(status.code) + " desc = " + status.message;
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // Not valid UTF-8: this one byte is escaped, decoding goes on after it.
      AppendHex(&out, "\\x%02x", s[start]);
      i = start + 1;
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
    if (IsPrintable(c)) {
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
