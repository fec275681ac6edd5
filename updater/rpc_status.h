// The outcome of a call to the collector, and its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace updater {

// The gRPC status codes that the client itself gives.
enum StatusCode : uint32_t {
  kOk = 0,
  kCanceled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
};

struct Status {
  uint32_t code = kOk;
  std::string message;
  bool Ok() const { return code == kOk; }
};

// "OK", "Canceled", ... "Unauthenticated", and "Code(N)" for any other code.
std::string StatusCodeName(uint32_t code);

// "rpc error: code = NAME desc = MESSAGE".
std::string RpcErrorText(const Status& status);

// `text` in double quotes, with a backslash before an inner double quote or
// backslash and escapes for what does not print: \a \b \f \n \r \t \v, \xNN
// for other ASCII control bytes and for bytes that are not valid UTF-8, and
// \uNNNN or \UNNNNNNNN for characters outside the letters, marks, numbers,
// punctuation, symbols and the ASCII space.
std::string QuoteText(std::string_view text);

}  // namespace updater
