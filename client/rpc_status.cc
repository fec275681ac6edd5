/*
 * Renders a call's status as text, the code's name coming from a table indexed by the code's
 * number.
 */
#include "client/rpc_status.h"

#include <iterator>

namespace client {

std::string StatusCodeName(uint32_t code) {
  // The position is the code, so the order must stay: entry 7 is PermissionDenied, and 17, one
  // past the end, becomes "Code(17)".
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

}  // namespace client
