// The outcome of a call to the collector, and its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace client {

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
  kUnauthenticated = 16,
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

}  // namespace client
