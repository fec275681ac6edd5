// The channel to the collector: the life of the run's connection. It owns
// the target, the connection attempts (resolution, the connect to each
// address in turn, the collector's first SETTINGS, all within 20 seconds),
// the connectivity state, the socket with its HTTP/2 session, and a new
// connection after the collector has sent GOAWAY or gone. Everything happens
// on the caller's thread; this is the one place where the client waits on
// the socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "updater/connectivity.h"
#include "updater/dial.h"
#include "updater/grpc_call.h"
#include "updater/h2_session.h"
#include "updater/rpc_status.h"
#include "updater/target.h"

namespace updater {

using Clock = std::chrono::steady_clock;

class Channel {
 public:
  // A channel to `target` whose first attempt has begun, without waiting
  // for it. Null, with `*error` set, when the text names no address at all
  // (see ParseTarget).
  static std::unique_ptr<Channel> Open(std::string_view target, std::string* error);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The current state. Reading it does not advance the attempt.
  ConnectionState State() const;

  // One unary call of the method `path` with the encoded `request`. On a
  // standing connection it goes out at once; otherwise with the preface of
  // the connection that the attempt in progress (or a new one) makes,
  // without a wait for the collector's SETTINGS. Fails fast when there is
  // no connection to be had; waits without a deadline for the reply. A
  // call that the collector turned away unprocessed is made once more on a
  // new connection.
  UnaryReply Call(std::string_view path, std::string_view request);

 private:
  Channel() = default;

  // The attempt.
  void BeginAttempt();
  void ConnectToNextAddress();
  std::string AwaitConnect(const DialAddress& address);
  std::string StartConnection(int fd, GrpcCall* call);
  void FinishAttempt(GrpcCall* call);
  void FailAttempt();
  void KeepFirstError(std::string error);
  void KeepFirstDialError(const std::string& dial_error);

  // The standing connection.
  bool Pump(Clock::time_point deadline);
  bool Flush();
  void TakeEvents();
  void EndConnection(std::string reason);
  void CloseConnection();
  void DropEndedConnection();
  UnaryReply RunCall(GrpcCall* call);

  Target target_;
  ConnectionState state_ = ConnectionState::kIdle;

  // The attempt in progress.
  std::vector<DialAddress> addresses_;
  size_t next_address_ = 0;
  int connecting_fd_ = -1;
  Clock::time_point deadline_;          // the end of the attempt
  Clock::time_point address_deadline_;  // the end of the connect in progress
  std::string attempt_error_;           // the first failure of the attempt, as calls report it
  Status failure_;                      // what calls fail with after a failed attempt
  Clock::time_point retry_at_;          // the end of the retry pause

  // The connection, once its socket stands.
  int fd_ = -1;
  std::unique_ptr<H2Session> session_;
  bool settings_received_ = false;  // the collector's first SETTINGS has come
  bool draining_ = false;           // the collector sent GOAWAY: no new calls on it
  bool ended_ = false;              // the socket or the session has ended
  std::string output_;              // frames gathered for one write to the socket
  size_t output_sent_ = 0;          // of which the socket has taken this much
  std::vector<H2Event> events_;     // what the last bytes did
  GrpcCall* call_ = nullptr;        // the call in flight
};

}  // namespace updater
