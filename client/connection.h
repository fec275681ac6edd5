// One HTTP/2 connection to the collector on a socket that stands: the
// socket, its HTTP/2 session, the frames gathered for the next write, and
// the call whose stream is open on it. It writes what the session has to
// send, waits on the socket until a deadline, gives the session what came,
// and hands the events of the call's stream to the call. It does not
// connect, retry or read gRPC: the channel makes connections and decides
// when to give one up, and the call reads its own stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/deadline.h"
#include "client/grpc_call.h"
#include "client/h2_session.h"

namespace client {

class Connection {
 public:
  // HTTP/2 on `fd`, a socket that stands and that the connection now owns,
  // with the client's preface and SETTINGS queued. Null, the socket closed
  // and `*error` set, when the session cannot be made.
  static std::unique_ptr<Connection> Start(int fd, std::string* error);
  ~Connection();  // closes the socket
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the stream of `call`, which goes out with the next write: before
  // the collector's SETTINGS, in the same write as the preface. The call
  // fails, with nothing sent, when its header list is over the collector's
  // limit as far as it is known, or when the session takes no more streams.
  void Open(GrpcCall* call);

  // Waits until the collector's first SETTINGS have come: true then; false
  // when the connection ends or `deadline` passes first.
  bool AwaitSettings(Clock::time_point deadline);

  // Runs the call opened last to its end: until its reply is complete, it
  // has failed or its stream is over, or the connection ends, without a
  // deadline. A stream still open is then ended as the call says, and the
  // call is told that the connection is done with it. A stream that cannot
  // be ended would read into a call that is over: the connection then takes
  // no more calls.
  void Finish(GrpcCall* call);

  // Takes in what the collector sent since, without waiting: a GOAWAY or
  // the end of the connection between two calls.
  void CatchUp();

  // Whether a new call may go out on it: the collector has sent no GOAWAY,
  // and neither the socket nor the session has ended.
  bool TakesCalls() const { return !draining_ && !ended_; }
  bool Ended() const { return ended_; }

 private:
  Connection(int fd, std::unique_ptr<H2Session> session);

  // Writes what is due, waits for the socket until `deadline`
  // (Clock::time_point::max(): without end) and takes in what came. False
  // when the deadline passed with nothing to do.
  bool Pump(Clock::time_point deadline);
  // Writes what the session has queued: its frames gathered into one
  // buffer, so that what goes together goes in one write. False when the
  // connection has ended.
  bool Flush();
  void TakeEvents();

  int fd_;
  std::unique_ptr<H2Session> session_;
  bool settings_received_ = false;  // the collector's first SETTINGS have come
  bool draining_ = false;           // no new calls on it
  bool ended_ = false;              // the socket or the session has ended
  std::string output_;              // frames gathered for one write to the socket
  size_t output_sent_ = 0;          // of which the socket has taken this much
  std::vector<H2Event> events_;     // what the last bytes did
  GrpcCall* call_ = nullptr;        // the call whose stream is open
  int32_t stream_ = -1;             // and its stream
};

}  // namespace client
