// The channel to the collector: the life of the run's connection. It owns
// the target, the connection attempts (resolution, the connect to each
// address in turn, the collector's first SETTINGS, all within 20 seconds),
// the connectivity state with the pause after a failed attempt, and a new
// connection once the collector has sent GOAWAY or gone. It knows no call's
// rules: it finds the caller's call a connection, which carries it, and
// makes it once more on a new one when the collector turned it away
// unprocessed. Everything happens on the caller's thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/connection.h"
#include "client/connectivity.h"
#include "client/deadline.h"
#include "client/dial.h"
#include "client/grpc_call.h"
#include "client/rpc_status.h"
#include "client/target.h"

namespace client {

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

  // Carries `call`, named for the target's collector, to its end. On a
  // standing connection it goes out at
  // once; otherwise with the preface of the connection that the attempt in
  // progress (or a new one) makes, without a wait for the collector's
  // SETTINGS. Fails the call at once when there is no connection to be had;
  // waits without a deadline for the reply.
  void Run(GrpcCall* call);

 private:
  Channel() = default;

  void BeginAttempt();
  void ConnectToNextAddress();
  std::string AwaitConnect(const DialAddress& address);
  std::string StartConnection(int fd, GrpcCall* call);
  void FinishAttempt(GrpcCall* call);
  void FailAttempt();
  void KeepFirstError(std::string error);
  void KeepFirstDialError(const std::string& dial_error);
  void DropConnection();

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

  std::unique_ptr<Connection> connection_;  // READY: the connection that stands
};

}  // namespace client
