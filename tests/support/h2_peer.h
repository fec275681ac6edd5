// The scripted collector for tests of the client: an HTTP/2 server
// (nghttp2's server session) that answers each call as the test says, faults
// included: any headers, any DATA bytes, resets, GOAWAY, a connection closed
// in the middle, silence. H2Peer serves it on a loopback port or a Unix
// socket, on a thread of its own; H2PeerSession is one connection of it in
// memory, for tests that drive the client's layers without a socket.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The paths of the two calls that the client makes.
inline constexpr char kGetFields[] = "/sorrelin.Sorrelin/GetFields";
inline constexpr char kModify[] = "/sorrelin.Sorrelin/Modify";

struct PeerRequest;

// How the peer answers one call.
struct PeerReply {
  Headers headers = {{":status", "200"}, {"content-type", "application/grpc"}};
  std::string data;   // the DATA bytes, length prefixes included
  size_t filler = 0;  // this many more bytes of 'x' after `data`, made as they are sent
  Headers trailers = {{"grpc-status", "0"}};
  bool trailers_only = false;  // `headers` and `trailers` in one block that ends the stream
  bool end_with_data = false;  // the stream ends with the last DATA frame: no trailers
  int reset = -1;              // >= 0: after the data, RST_STREAM with this code
  int reset_after = -1;        // >= 0: once the stream has ended, RST_STREAM with this code
  bool close_after = false;    // once the stream has ended, the connection is closed
  bool stall = false;          // after the data, nothing more
  bool close = false;          // after the data, the connection is closed
  bool goaway = false;         // after the reply, GOAWAY (this stream was the last)
  bool refuse = false;         // instead of a reply: GOAWAY below this stream, then close

  // A reply of `message`, with its prefix, and the trailers of status OK.
  static PeerReply Message(const std::string& message);
  // A reply that fails with `code` and `text` (percent-encoded on the wire).
  static PeerReply Failure(int code, const std::string& text);
  // An empty message, and GOAWAY after it when the call is GetFields: a
  // collector that takes no more calls on the connection after the first.
  static PeerReply GoawayAfterGetFields(const PeerRequest& request);
};

struct PeerRequest {
  int connection = 0;  // 1 for the first connection the peer accepted, and so on
  std::string path;
  Headers headers;        // in the order they came, pseudo-headers included
  std::string body;       // as much of it as came
  int client_reset = -1;  // >= 0: the client reset the stream with this code
};

struct H2PeerState;
struct PeerConnection;

struct H2Peer {
  // Set before Start(). `answer` is asked on the peer's thread.
  std::function<PeerReply(const PeerRequest&)> answer = [](const PeerRequest&) {
    return PeerReply::Message("");
  };
  bool silent = false;  // accept connections but never speak
  bool http1 = false;   // answer what comes with an HTTP/1.1 400 response, then close
  // Answer a call once its headers have come, without reading its request:
  // no window updates are sent, so a request larger than the window stays
  // unsent, as with a server that answers before it reads.
  bool answer_early = false;
  uint32_t max_header_list = 0;  // > 0: SETTINGS_MAX_HEADER_LIST_SIZE
  bool ipv6 = false;             // listen on [::1] rather than 127.0.0.1
  std::string unix_path;         // listen on this Unix domain socket instead

  H2Peer();
  ~H2Peer();
  H2Peer(const H2Peer&) = delete;
  H2Peer& operator=(const H2Peer&) = delete;

  // Listens on an ephemeral loopback port, or on `unix_path`. Returns false
  // when it cannot (no IPv6 here, say).
  bool Start();
  void Stop();
  std::string Address() const;  // "127.0.0.1:PORT", "[::1]:PORT" or "unix:PATH"
  std::vector<PeerRequest> Requests() const;
  int Connections() const;
  // The bytes that connections of a silent or HTTP/1.1 peer sent it.
  std::string Heard() const;

 private:
  friend class H2PeerSession;
  std::unique_ptr<H2PeerState> state_;
};

// One connection of `peer`'s collector in memory, whether or not the peer
// has been started: what the client sent goes in, what the collector sends
// back comes out, and the calls it answers are recorded by the peer.
class H2PeerSession {
 public:
  explicit H2PeerSession(H2Peer& peer);
  ~H2PeerSession();
  H2PeerSession(const H2PeerSession&) = delete;
  H2PeerSession& operator=(const H2PeerSession&) = delete;

  // Takes bytes from the client. False once the collector has given up on
  // the connection (bytes that are not HTTP/2).
  bool Receive(std::string_view bytes);
  // Appends what is due to the client, up to about `limit` bytes.
  void Send(std::string* out, size_t limit);
  // The collector has something to send.
  bool WantsWrite() const;
  // The connection is over for the collector: it closed it after a reply,
  // or has nothing more to send or read.
  bool Over() const;

 private:
  std::unique_ptr<PeerConnection> connection_;
};

// The encoding of a Fields2Add whose Fields map holds `entries`, in the
// order given (a NotModified has the same shape).
std::string EncodeCatalogue(const std::vector<std::pair<std::string, std::string>>& entries);

// A length-delimited field of a message: its tag for field `number`, the
// length of `bytes` and the bytes, for replies written by hand.
std::string BytesField(int number, const std::string& bytes);

}  // namespace testsupport
