#include "client/channel.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "base/quote.h"
#include "base/system_error.h"

namespace client {

namespace {

constexpr auto kAttemptTime = std::chrono::seconds(20);
constexpr auto kRetryPause = std::chrono::seconds(1);
constexpr auto kLeastShare = std::chrono::seconds(2);

}  // namespace

std::unique_ptr<Channel> Channel::Open(std::string_view target, std::string* error) {
  std::unique_ptr<Channel> channel(new Channel());
  if (!ParseTarget(target, &channel->target_, error)) return nullptr;
  channel->BeginAttempt();
  return channel;
}

Channel::~Channel() {
  if (connecting_fd_ >= 0) close(connecting_fd_);
}

ConnectionState Channel::State() const {
  if (state_ == ConnectionState::kTransientFailure && Clock::now() >= retry_at_)
    return ConnectionState::kIdle;
  return state_;
}

void Channel::Run(GrpcCall* call) {
  call->SetAuthority(target_.authority);
  for (int tries = 0;; ++tries) {
    // A connection that the collector has closed or sent GOAWAY on since
    // the last call takes no more.
    if (state_ == ConnectionState::kReady) {
      connection_->CatchUp();
      if (!connection_->TakesCalls()) DropConnection();
    }
    state_ = State();
    if (state_ == ConnectionState::kIdle) BeginAttempt();
    if (state_ == ConnectionState::kConnecting) {
      FinishAttempt(call);
    } else if (state_ == ConnectionState::kReady) {
      connection_->Open(call);
    }
    if (state_ != ConnectionState::kReady) {
      call->Fail(failure_);
      return;
    }
    connection_->Finish(call);
    if (connection_->Ended()) DropConnection();
    if (!call->Unprocessed() || tries > 0) return;
    // Once more, on a new connection.
    if (connection_ != nullptr) DropConnection();
  }
}

void Channel::DropConnection() {
  connection_.reset();
  state_ = ConnectionState::kIdle;
}

void Channel::KeepFirstError(std::string error) {
  if (attempt_error_.empty()) attempt_error_ = std::move(error);
}

// A failure to reach the collector at all, as dial errors read.
void Channel::KeepFirstDialError(const std::string& dial_error) {
  KeepFirstError("connection error: desc = " +
                 base::Quote("transport: Error while dialing " + dial_error));
}

void Channel::BeginAttempt() {
  state_ = ConnectionState::kConnecting;
  deadline_ = Clock::now() + kAttemptTime;
  attempt_error_.clear();
  next_address_ = 0;
  std::string error;
  addresses_ = ResolveTarget(target_, &error);
  if (!error.empty()) KeepFirstDialError(error);
  ConnectToNextAddress();
}

// Starts connecting to the next address that takes a connect at all. Each
// address may take an equal share of what is left of the attempt, but at
// least two seconds, so that one that does not answer leaves time for the
// others.
void Channel::ConnectToNextAddress() {
  while (next_address_ < addresses_.size()) {
    std::string error;
    connecting_fd_ = BeginConnect(addresses_[next_address_], target_.network, &error);
    if (connecting_fd_ >= 0) {
      Clock::time_point now = Clock::now();
      Clock::duration share = (deadline_ - now) / (addresses_.size() - next_address_);
      address_deadline_ = std::min(deadline_, now + std::max<Clock::duration>(share, kLeastShare));
      return;
    }
    KeepFirstDialError(error);
    ++next_address_;
  }
}

// Waits for the connect in progress. "" once it stands, else the failure.
std::string Channel::AwaitConnect(const DialAddress& address) {
  for (;;) {
    pollfd ready{connecting_fd_, POLLOUT, 0};
    int n = poll(&ready, 1, PollTimeout(address_deadline_));
    if (n > 0) return FinishConnect(connecting_fd_, address, target_.network);
    if (n < 0 && errno != EINTR)
      return DialHead(address, target_.network) + "poll: " + base::ErrnoText(errno);
    if (Clock::now() >= address_deadline_)
      return DialHead(address, target_.network) + "i/o timeout";
  }
}

// Starts HTTP/2 on the socket that stands, with `call` sent in the same
// write as the client's preface and SETTINGS, and waits for the collector's
// SETTINGS. "" once they have come, else the failure. The collector was
// reached, so these are not dial failures: a peer that ends the connection
// before its settings (one that does not speak HTTP/2, say) closed it, and
// one that never sends them let the attempt run out.
std::string Channel::StartConnection(int fd, GrpcCall* call) {
  std::string error;
  connection_ = Connection::Start(fd, &error);
  if (connection_ == nullptr) return error;
  call->Rewind();
  connection_->Open(call);
  if (connection_->AwaitSettings(deadline_)) return "";
  bool closed = connection_->Ended();
  connection_.reset();
  return closed ? "connection closed" : "timed out waiting for server handshake";
}

// Runs the attempt in progress to its end, `call` going out on each
// connection as soon as it stands: READY, or TRANSIENT_FAILURE with the
// attempt's first failure. Addresses are tried in turn until one stands or
// the attempt's time is over.
void Channel::FinishAttempt(GrpcCall* call) {
  while (state_ == ConnectionState::kConnecting) {
    if (connecting_fd_ < 0) {
      FailAttempt();
      return;
    }
    const DialAddress& address = addresses_[next_address_];
    std::string error = AwaitConnect(address);
    int fd = connecting_fd_;
    connecting_fd_ = -1;
    if (!error.empty()) {
      close(fd);
      KeepFirstDialError(error);
    } else {
      error = StartConnection(fd, call);
      if (error.empty()) {
        state_ = ConnectionState::kReady;
        return;
      }
      KeepFirstError(std::move(error));
    }
    if (Clock::now() >= deadline_) {
      FailAttempt();
      return;
    }
    ++next_address_;
    ConnectToNextAddress();
  }
}

void Channel::FailAttempt() {
  if (connecting_fd_ >= 0) close(connecting_fd_);
  connecting_fd_ = -1;
  state_ = ConnectionState::kTransientFailure;
  retry_at_ = Clock::now() + kRetryPause;
  failure_ = {kUnavailable, attempt_error_};
}

}  // namespace client
