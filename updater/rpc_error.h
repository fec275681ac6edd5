// Error texts of failed collector calls.
#pragma once

#include <string>
#include <string_view>

#include <grpcpp/support/status.h>

namespace updater {

// The name of a status code: "OK", "Canceled", ... "Unauthenticated", and
// "Code(N)" for any other number.
std::string statusCodeName(int code);

// `text` in double quotes, with a backslash before an inner double quote or
// backslash and escapes for what does not print: \a \b \f \n \r \t \v, \xNN
// for other ASCII control bytes and for bytes that are not valid UTF-8, and
// \uNNNN or \UNNNNNNNN for characters outside the letters, marks, numbers,
// punctuation, symbols and the ASCII space.
std::string quoteText(std::string_view text);

// The description of a failed call. A failure that the collector sent keeps
// its text. The gRPC library's own failures are respelt:
//   no connection (UNAVAILABLE):
//     connection error: desc = "transport: Error while dialing NETWORK-ERROR"
//     NETWORK-ERROR being "dial tcp 127.0.0.1:7113: connect: connection refused",
//     "dial tcp [::1]:7113: i/o timeout", "dial tcp: lookup HOST: REASON", ...
//   a reply over the limit (RESOURCE_EXHAUSTED):
//     grpc: received message larger than max (N vs. LIMIT)
//   a request over the limit (RESOURCE_EXHAUSTED):
//     trying to send message larger than max (N vs. LIMIT)
// Texts of any other shape are kept.
std::string rpcDescription(int code, std::string_view message);

// The network error inside a library failure message that says no connection
// could be made, or "" when `message` is not of that kind.
std::string networkError(std::string_view message);

}  // namespace updater
