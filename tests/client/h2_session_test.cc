// The client's HTTP/2 session on its own: frames written here byte by byte
// go in, and what comes out is the events they stand for, in order.
#include "client/h2_session.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

namespace {

using client::H2Event;
using client::H2EventKind;
using client::H2Session;

constexpr size_t kAll = std::numeric_limits<size_t>::max();

// Frame types and flags as RFC 9113 numbers them.
enum : uint8_t { kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kGoaway = 7 };
enum : uint8_t { kEndStream = 1, kAck = 1, kEndHeaders = 4 };

std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
  size_t n = payload.size();
  std::string frame{static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8),
                    static_cast<char>(n),
                    static_cast<char>(type),
                    static_cast<char>(flags),
                    static_cast<char>(stream >> 24),
                    static_cast<char>(stream >> 16),
                    static_cast<char>(stream >> 8),
                    static_cast<char>(stream)};
  return frame + payload;
}

std::string Word(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A block of headers, HPACK-encoded by nghttp2's own encoder. Fields are
// taken as they are, so that a test can send what a client must refuse.
std::string Block(const std::vector<std::pair<std::string, std::string>>& fields) {
  nghttp2_hd_deflater* deflater;
  nghttp2_hd_deflate_new(&deflater, 4096);
  std::vector<nghttp2_nv> list;
  for (const auto& [name, value] : fields) {
    list.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                    value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  std::string out(nghttp2_hd_deflate_bound(deflater, list.data(), list.size()), '\0');
  ssize_t n = nghttp2_hd_deflate_hd(deflater, reinterpret_cast<uint8_t*>(out.data()), out.size(),
                                    list.data(), list.size());
  nghttp2_hd_deflate_del(deflater);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

const std::string kServerSettings = Frame(kSettings, 0, 0, "");

// The events as one line each: kind, stream, and what else they carry.
std::string Describe(const std::vector<H2Event>& events) {
  std::string out;
  for (const H2Event& e : events) {
    std::string line;
    switch (e.kind) {
      case H2EventKind::kSettings:
        line = "settings";
        break;
      case H2EventKind::kGoaway:
        line = "goaway last " + std::to_string(e.stream) + " " + client::Http2ErrorName(e.code);
        break;
      case H2EventKind::kHeader:
        line = "header " + std::to_string(e.stream) + (e.response ? " response " : " trailer ") +
               e.name + "=" + e.value;
        break;
      case H2EventKind::kHeadersEnd:
        line = "end " + std::to_string(e.stream) + (e.response ? " response" : " trailers") +
               (e.end_stream ? " end-stream" : "");
        break;
      case H2EventKind::kHeaderListTooLarge:
        line = "too-large " + std::to_string(e.stream);
        break;
      case H2EventKind::kInvalidHeader:
        line =
            "invalid " + std::to_string(e.stream) + (e.bad_name ? " name " : " value of ") + e.name;
        break;
      case H2EventKind::kMalformed:
        line = "malformed " + std::to_string(e.stream) + " " + e.text;
        break;
      case H2EventKind::kData:
        line = "data " + std::to_string(e.stream) + " " + std::string(e.data);
        break;
      case H2EventKind::kReset:
        line = "reset " + std::to_string(e.stream) + " " + client::Http2ErrorName(e.code);
        break;
      case H2EventKind::kClosed:
        line = "closed " + std::to_string(e.stream) + " " + client::Http2ErrorName(e.code);
        break;
    }
    out += line + "\n";
  }
  return out;
}

// A session with one request on stream 1, all of it sent.
struct Client {
  H2Session session{8 << 20, 16 << 20};
  client::H2Body body;
  std::string sent;

  explicit Client(std::string_view request = "hello") {
    body.parts[0] = request;
    std::string error;
    client::H2Fields fields = {
        {":method", "POST"}, {":scheme", "http"}, {":path", "/p"}, {":authority", "a:1"}};
    EXPECT_EQ(session.Submit(fields, &body, &error), 1) << error;
    EXPECT_TRUE(session.Send(&sent, kAll));
  }
};

const std::string kResponse =
    Frame(kHeaders, kEndHeaders, 1, Block({{":status", "200"}, {"content-type", "a/b"}}));
const std::string kTrailers =
    Frame(kHeaders, kEndHeaders | kEndStream, 1, Block({{"grpc-status", "0"}}));

TEST(H2Session, SendsThePrefaceSettingsAndTheRequest) {
  Client client;
  // The client preface, then SETTINGS: no push, the window, the header list.
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  ASSERT_EQ(client.sent.compare(0, preface.size(), preface), 0);
  std::string settings = std::string{0, 2} + Word(0) + std::string{0, 4} + Word(8 << 20) +
                         std::string{0, 6} + Word(16 << 20);
  EXPECT_EQ(
      client.sent.compare(preface.size(), 9 + settings.size(), Frame(kSettings, 0, 0, settings)),
      0);
  // The request's body ends the stream.
  EXPECT_NE(client.sent.find(Frame(kData, kEndStream, 1, "hello")), std::string::npos);
}

TEST(H2Session, FramesInAndEventsOut) {
  struct Case {
    const char* what;
    std::string bytes;  // after the server's SETTINGS
    std::string want;   // the events, after "settings"
  };
  const Case cases[] = {
      {"a whole reply", kResponse + Frame(kData, 0, 1, "abc") + kTrailers,
       "header 1 response :status=200\nheader 1 response content-type=a/b\nend 1 response\n"
       "data 1 abc\nheader 1 trailer grpc-status=0\nend 1 trailers end-stream\n"
       "closed 1 NO_ERROR\n"},
      {"trailers only",
       Frame(kHeaders, kEndHeaders | kEndStream, 1,
             Block({{":status", "200"}, {"grpc-status", "5"}})),
       "header 1 response :status=200\nheader 1 response grpc-status=5\n"
       "end 1 response end-stream\nclosed 1 NO_ERROR\n"},
      {"a reset", kResponse + Frame(kRstStream, 0, 1, Word(8)),
       "header 1 response :status=200\nheader 1 response content-type=a/b\nend 1 response\n"
       "reset 1 CANCEL\nclosed 1 CANCEL\n"},
      {"a complete reply, then a reset with NO_ERROR",
       kResponse + kTrailers + Frame(kRstStream, 0, 1, Word(0)),
       "header 1 response :status=200\nheader 1 response content-type=a/b\nend 1 response\n"
       "header 1 trailer grpc-status=0\nend 1 trailers end-stream\nclosed 1 NO_ERROR\n"
       "reset 1 NO_ERROR\n"},
      {"GOAWAY below the stream", Frame(kGoaway, 0, 0, Word(0) + Word(0)),
       "goaway last 0 NO_ERROR\nclosed 1 REFUSED_STREAM\n"},
      {"GOAWAY that takes the stream", Frame(kGoaway, 0, 0, Word(1) + Word(2)),
       "goaway last 1 INTERNAL_ERROR\n"},
      {"a name in capitals",
       Frame(kHeaders, kEndHeaders, 1, Block({{":status", "200"}, {"X-Big", "1"}})),
       "header 1 response :status=200\nmalformed 1 Invalid HTTP header field was received\n"},
      {"a value with an escape byte",
       Frame(kHeaders, kEndHeaders, 1, Block({{":status", "200"}, {"content-type", "a\x1b"}})),
       "header 1 response :status=200\ninvalid 1 value of content-type\n"
       "malformed 1 Invalid HTTP header field was received\n"},
      {"a response without :status", Frame(kHeaders, kEndHeaders, 1, Block({{"a", "b"}})),
       "header 1 response a=b\nmalformed 1 Violation in HTTP messaging rule\n"},
      {"a settings acknowledgement", Frame(kSettings, kAck, 0, ""), ""},
  };
  for (const Case& c : cases) {
    Client client;
    std::vector<H2Event> events;
    std::string bytes = kServerSettings + c.bytes;  // data events refer to them
    EXPECT_TRUE(client.session.Receive(bytes, &events)) << c.what;
    EXPECT_EQ(Describe(events), "settings\n" + c.want) << c.what;
  }
}

TEST(H2Session, BytesThatAreNotHttp2EndTheSession) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string fault;  // what the session says of it, if anything
  };
  const Case cases[] = {
      {"an HTTP/1.1 server's answer to the preface", "HTTP/1.1 400 Bad Request\r\n\r\n",
       "Remote peer returned unexpected data while we expected SETTINGS frame.  Perhaps, peer "
       "does not support HTTP/2 properly."},
      {"a frame larger than any allowed", kServerSettings + std::string(9, '\xff'), ""},
  };
  for (const Case& c : cases) {
    // The session says GOAWAY, and then wants nothing more.
    Client client;
    std::vector<H2Event> events;
    client.session.Receive(c.bytes, &events);
    EXPECT_NE(client.session.Fault().find(c.fault), std::string::npos)
        << c.what << ": " << client.session.Fault();
    std::string sent;
    ASSERT_TRUE(client.session.Send(&sent, kAll));
    EXPECT_EQ(sent.substr(3, 1), std::string(1, kGoaway)) << c.what;
    EXPECT_FALSE(client.session.WantsRead()) << c.what;
    EXPECT_FALSE(client.session.WantsWrite()) << c.what;
  }
}

TEST(H2Session, BlockLargerThanTheHeaderListLimitIsRefused) {
  H2Session session(8 << 20, 100);
  client::H2Body body;
  std::string error, sent;
  ASSERT_EQ(session.Submit(
                {{":method", "POST"}, {":scheme", "http"}, {":path", "/"}, {":authority", "a"}},
                &body, &error),
            1);
  ASSERT_TRUE(session.Send(&sent, kAll));
  std::vector<H2Event> events;
  // 40 + 32 bytes, then 70 + 32: the second field takes the list past 100.
  ASSERT_TRUE(session.Receive(
      kServerSettings + Frame(kHeaders, kEndHeaders, 1,
                              Block({{":status", "200"}, {"x-long", std::string(64, 'v')}})),
      &events));
  EXPECT_EQ(Describe(events), "settings\nheader 1 response :status=200\ntoo-large 1\n");
}

TEST(H2Session, DataEventsAreSlicesOfTheBytesGiven) {
  Client client;
  std::string bytes = kServerSettings + kResponse + Frame(kData, 0, 1, "payload");
  std::vector<H2Event> events;
  ASSERT_TRUE(client.session.Receive(bytes, &events));
  const H2Event& data = events.back();
  ASSERT_EQ(data.kind, H2EventKind::kData);
  EXPECT_EQ(data.data, "payload");
  EXPECT_GE(data.data.data(), bytes.data());
  EXPECT_LE(data.data.data() + data.data.size(), bytes.data() + bytes.size());
}

TEST(H2Session, ResetEndsAStreamThatIsStillOpen) {
  // The request is larger than the server's window, so part of it waits.
  std::string request(100000, 'r');
  Client client(request);
  EXPECT_TRUE(client.session.StreamOpen(1));
  client.session.Reset(1, 0);
  std::string sent;
  ASSERT_TRUE(client.session.Send(&sent, kAll));
  EXPECT_EQ(sent, Frame(kRstStream, 0, 1, Word(0)));
  EXPECT_FALSE(client.session.StreamOpen(1));
  client.session.Reset(1, 0);  // no second reset
  sent.clear();
  ASSERT_TRUE(client.session.Send(&sent, kAll));
  EXPECT_EQ(sent, "");
}

TEST(H2Session, PeerHeaderListLimitComesWithItsSettings) {
  Client client;
  EXPECT_EQ(client.session.PeerHeaderListLimit(), std::numeric_limits<uint32_t>::max());
  std::vector<H2Event> events;
  ASSERT_TRUE(
      client.session.Receive(Frame(kSettings, 0, 0, std::string{0, 6} + Word(100)), &events));
  EXPECT_EQ(client.session.PeerHeaderListLimit(), 100u);
}

TEST(Http2ErrorName, NamesAndUnknownCodes) {
  EXPECT_EQ(client::Http2ErrorName(0), "NO_ERROR");
  EXPECT_EQ(client::Http2ErrorName(7), "REFUSED_STREAM");
  EXPECT_EQ(client::Http2ErrorName(13), "HTTP_1_1_REQUIRED");
  EXPECT_EQ(client::Http2ErrorName(14), "unknown error code 0xe");
  EXPECT_EQ(client::Http2ErrorName(0x42), "unknown error code 0x42");
}

}  // namespace
