// Error texts: code names, quoting, and the library's failure texts respelt.
#include "updater/rpc_error.h"

#include <gtest/gtest.h>

#include "updater/collector_client.h"

namespace {

// Checks, without any network, how gRPC failures are turned into text. The first two tests cover
// the building blocks: the name of a status code and the quoting of arbitrary bytes. The other two
// share one table that pairs a code and a raw message with the full line expected for it. One
// compares that whole line, the other feeds the description through the respelling twice to show
// that the second pass leaves it alone. No test depends on another having run.
TEST(StatusCodeName, EveryCodeAndBeyond) {
  // The position in this array is the numeric status code, so the order matters: NotFound must sit
  // at index 5 and Unauthenticated at index 16. The last index must also agree with the bound of
  // the loop below.
  const char* const names[] = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  for (int code = 0; code <= 16; ++code) EXPECT_EQ(updater::statusCodeName(code), names[code]);
  // 17 is the first number past the named codes, so this catches a bounds check that is off by
  // one. The negative case below catches a check that tests only the upper end.
  EXPECT_EQ(updater::statusCodeName(17), "Code(17)");
  EXPECT_EQ(updater::statusCodeName(1000), "Code(1000)");
  EXPECT_EQ(updater::statusCodeName(-1), "Code(-1)");
}

// The expected text includes the surrounding quotes, so even an empty input gives two characters.
// A character that prints stays as its own bytes, while a quote, a backslash and whatever does not
// print become escapes.
TEST(QuoteText, EscapesWhatDoesNotPrint) {
  struct Case {
    // These are std::string and not C strings because one input holds a zero byte. That row passes
    // its length, 5, explicitly; without it the input would end at the zero and be just "nul".
    std::string in, out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text: 1.2.3.4:7113", R"("plain text: 1.2.3.4:7113")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b)", R"("a\\b")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space does not print
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"\xe2\x80\x8b", R"("\u200b")"},          // zero-width space (format)
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag (format)
      {"\xff", R"("\xff")"},                    // not UTF-8
      {"\xe2\x82", R"("\xe2\x82")"},            // cut-off sequence: one escape per byte
      {"\xc0\xaf", R"("\xc0\xaf")"},            // overlong encoding
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},    // encoded surrogate
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},     // U+FFFD itself prints
  };
  for (const Case& c : cases) EXPECT_EQ(updater::quoteText(c.in), c.out) << c.in;
}

// One row of the table that both RpcErrorText tests walk. The code is part of the input and not
// just a label: the same "Received message larger than max (... vs. ...)" form is respelt under
// RESOURCE_EXHAUSTED but kept under INTERNAL.
struct Translation {
  grpc::StatusCode code;
  std::string library;  // the text the gRPC library gives
  // The full line, from "rpc error: code = " onwards. For a message that is not respelt, this is
  // that prefix with the library text appended unchanged, including its line breaks and quotes. An
  // empty message therefore leaves a line that ends in "desc = " with the trailing space.
  std::string text;     // what the tool writes
};

// Library texts as gRPC 1.51 gives them (seen in experiments with the real
// library), and collector texts that must stay as they are.
const Translation kTranslations[] = {
    {grpc::StatusCode::UNAVAILABLE,
     "failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:7113: Failed to "
     "connect to remote host: Connection refused",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp 127.0.0.1:7113: connect: connection refused\""},
    {grpc::StatusCode::UNAVAILABLE,
     "failed to connect to all addresses; last error: UNKNOWN: ipv6:%5B::1%5D:7113: Failed to "
     "connect to remote host: Connection refused",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp [::1]:7113: connect: connection refused\""},
    // A connect() that fails at once has no "Failed to connect" prefix.
    {grpc::StatusCode::UNAVAILABLE,
     "failed to connect to all addresses; last error: UNKNOWN: ipv6:%5B::1%5D:7113: Network is "
     "unreachable",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp [::1]:7113: connect: network is unreachable\""},
    {grpc::StatusCode::UNAVAILABLE,
     "failed to connect to all addresses; last error: UNKNOWN: ipv4:10.1.2.3:7113: Failed to "
     "connect to remote host: Connection timed out",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp 10.1.2.3:7113: connect: connection timed out\""},
    // The 20 seconds of an attempt ran out before TCP connected.
    {grpc::StatusCode::UNAVAILABLE,
     "failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:41679: tcp "
     "handshaker shutdown",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp 127.0.0.1:41679: i/o timeout\""},
    // ... or after it connected, before the server spoke HTTP/2.
    {grpc::StatusCode::UNAVAILABLE,
     "failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:37481: connection "
     "attempt timed out before receiving SETTINGS frame",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp 127.0.0.1:37481: connection attempt timed out before receiving SETTINGS "
     "frame\""},
    {grpc::StatusCode::UNAVAILABLE,
     "failed to connect to all addresses; last error: UNAVAILABLE: ipv4:127.0.0.1:60839: Socket "
     "closed",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp 127.0.0.1:60839: socket closed\""},
    {grpc::StatusCode::UNAVAILABLE,
     "failed to connect to all addresses; last error: INTERNAL: ipv4:127.0.0.1:33921: Trying to "
     "connect an http1.x server",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp 127.0.0.1:33921: trying to connect an http1.x server\""},
    // Name lookups through the system resolver (getaddrinfo) ...
    {grpc::StatusCode::UNAVAILABLE,
     "DNS resolution failed for nonexistent.invalid:7113: UNKNOWN: Name or service not known",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp: lookup nonexistent.invalid: name or service not known\""},
    {grpc::StatusCode::UNAVAILABLE,
     "DNS resolution failed for collector.example:7113: UNKNOWN: Temporary failure in name "
     "resolution",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp: lookup collector.example: temporary failure in name resolution\""},
    {grpc::StatusCode::UNAVAILABLE,
     "DNS resolution failed for 127.0.0.1:nosuchservice: UNKNOWN: Servname not supported for "
     "ai_socktype",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp: lookup tcp/nosuchservice: servname not supported for ai_socktype\""},
    {grpc::StatusCode::UNAVAILABLE,
     "DNS resolution failed for [::1: UNKNOWN: unparseable host:port",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp: address [::1: unparseable host:port\""},
    // ... and through the library's own DNS client.
    {grpc::StatusCode::UNAVAILABLE,
     "DNS resolution failed for nonexistent.invalid:7113: C-ares status is not ARES_SUCCESS "
     "qtype=A name=nonexistent.invalid is_balancer=0: Domain name not found",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp: lookup nonexistent.invalid: domain name not found\""},
    {grpc::StatusCode::UNAVAILABLE,
     "DNS resolution failed for [fe80::1%eth0]:7113: C-ares status is not ARES_SUCCESS qtype=AAAA "
     "name=fe80::1%eth0 is_balancer=0: Misformatted domain name",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp: lookup fe80::1%eth0: misformatted domain name\""},
    // A host name with a quote in it is quoted as the inner text demands.
    {grpc::StatusCode::UNAVAILABLE,
     "DNS resolution failed for a\"b:1: C-ares status is not ARES_SUCCESS qtype=A name=a\"b "
     "is_balancer=0: Misformatted domain name",
     "rpc error: code = Unavailable desc = connection error: desc = \"transport: Error while "
     "dialing dial tcp: lookup a\\\"b: misformatted domain name\""},
    {grpc::StatusCode::RESOURCE_EXHAUSTED, "Received message larger than max (4194319 vs. 4194304)",
     "rpc error: code = ResourceExhausted desc = grpc: received message larger than max (4194319 "
     "vs. 4194304)"},
    {grpc::StatusCode::RESOURCE_EXHAUSTED, "Sent message larger than max (209 vs. 100)",
     "rpc error: code = ResourceExhausted desc = trying to send message larger than max (209 vs. "
     "100)"},
    // The collector's own errors keep code and text, also when they look
    // almost like the library's.
    {grpc::StatusCode::UNIMPLEMENTED, "", "rpc error: code = Unimplemented desc = "},
    {grpc::StatusCode::UNIMPLEMENTED, "unknown method GetFields for service sorrelin.Sorrelin",
     "rpc error: code = Unimplemented desc = unknown method GetFields for service "
     "sorrelin.Sorrelin"},
    {grpc::StatusCode::UNAVAILABLE, "collector is shutting down",
     "rpc error: code = Unavailable desc = collector is shutting down"},
    {grpc::StatusCode::RESOURCE_EXHAUSTED, "Received message larger than max, sorry",
     "rpc error: code = ResourceExhausted desc = Received message larger than max, sorry"},
    {grpc::StatusCode::INTERNAL, "Received message larger than max (1 vs. 0)",
     "rpc error: code = Internal desc = Received message larger than max (1 vs. 0)"},
    {grpc::StatusCode::PERMISSION_DENIED, "line one\nline \"two\"",
     "rpc error: code = PermissionDenied desc = line one\nline \"two\""},
    // A code beyond the table (still inside the range the enumeration holds).
    {static_cast<grpc::StatusCode>(20), "odd", "rpc error: code = Code(20) desc = odd"},
};

// Take the ipv6 row that ends in "Connection refused". The address ipv6:%5B::1%5D:7113 loses its
// scheme and its percent escapes and becomes [::1]:7113, the words "Failed to connect to remote
// host: " go, and the reason gets a small first letter after "connect: ". Reasons that do not come
// from connect() itself, such as "Socket closed", get no "connect: ". For failed lookups the port
// is dropped and the host alone is named, unless the service name was the part that failed.
TEST(RpcErrorText, LibraryFailuresRespeltCollectorErrorsKept) {
  // The library text doubles as the failure label, since the loop adds no trace of its own and the
  // code alone would not tell the many UNAVAILABLE rows apart.
  for (const Translation& t : kTranslations)
    EXPECT_EQ(updater::rpcErrorText(grpc::Status(t.code, t.library)), t.text) << t.library;
}

// This proves only that a second pass changes nothing; whether the first pass gave the right words
// is settled by the test above. A new row in the table is covered by both tests at once.
TEST(RpcErrorText, RespeltTextIsStable) {
  // Spelling a respelt description again changes nothing.
  for (const Translation& t : kTranslations) {
    // Both passes get the same code, because the respelling depends on it. For the oversized
    // message, the first pass gives "grpc: received message larger than max (4194319 vs.
    // 4194304)". A rule that looked for the phrase anywhere in the text, whatever the case of its
    // letters, would match again and put a second "grpc: " in front.
    std::string once = updater::rpcDescription(t.code, t.library);
    EXPECT_EQ(updater::rpcDescription(t.code, once), once) << t.library;
  }
}

}  // namespace
