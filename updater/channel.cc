#include "updater/channel.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "base/quote.h"
#include "base/system_error.h"

namespace updater {

namespace {

constexpr auto kAttemptTime = std::chrono::seconds(20);
constexpr auto kRetryPause = std::chrono::seconds(1);
constexpr auto kLeastShare = std::chrono::seconds(2);

// Flow-control window for the connection and for each stream: a whole reply
// of the largest size fits, so it comes without a wait for window updates.
constexpr uint32_t kWindowSize = 8 << 20;
// The most header bytes taken in one block of a reply.
constexpr uint32_t kMaxHeaderBytes = 16 << 20;
// The most bytes of frames gathered for one write.
constexpr size_t kLargestWrite = 256 << 10;

// Milliseconds for poll until `deadline`: -1 for no deadline at all.
int MillisUntil(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
}

}  // namespace

std::unique_ptr<Channel> Channel::Open(std::string_view target, std::string* error) {
  std::unique_ptr<Channel> channel(new Channel());
  if (!ParseTarget(target, &channel->target_, error)) return nullptr;
  channel->BeginAttempt();
  return channel;
}

Channel::~Channel() {
  if (connecting_fd_ >= 0) close(connecting_fd_);
  CloseConnection();
}

ConnectionState Channel::State() const {
  if (state_ == ConnectionState::kTransientFailure && Clock::now() >= retry_at_)
    return ConnectionState::kIdle;
  return state_;
}

UnaryReply Channel::Call(std::string_view path, std::string_view request) {
  for (int tries = 0;; ++tries) {
    DropEndedConnection();
    state_ = State();
    if (state_ == ConnectionState::kIdle) BeginAttempt();
    GrpcCall call;
    StartCall(&call, target_.authority, path, request);
    if (state_ == ConnectionState::kConnecting) {
      FinishAttempt(&call);
    } else if (state_ == ConnectionState::kReady && !SubmitCall(session_.get(), &call)) {
      return CallOutcome(&call, "");
    }
    if (state_ != ConnectionState::kReady) {
      UnaryReply failed;
      failed.status = failure_;
      return failed;
    }
    UnaryReply reply = RunCall(&call);
    if (ended_) {
      CloseConnection();
      state_ = ConnectionState::kIdle;
    }
    if (!reply.unprocessed || tries > 0) return reply;
    draining_ = true;
  }
}

// The attempt.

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
    int n = poll(&ready, 1, MillisUntil(address_deadline_));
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
  fd_ = fd;
  session_ = std::make_unique<H2Session>(kWindowSize, kMaxHeaderBytes);
  settings_received_ = draining_ = ended_ = false;
  output_.clear();
  output_sent_ = 0;
  if (!session_->Made()) {
    CloseConnection();
    return "transport: cannot start an HTTP/2 session";
  }
  // Until the collector's SETTINGS come, HTTP/2's defaults hold, and its
  // header-list limit is checked once they have.
  RewindCall(call);
  SubmitCall(session_.get(), call);
  call_ = call;
  while (!settings_received_ && !ended_) {
    if (!Pump(deadline_) && Clock::now() >= deadline_) break;
  }
  if (settings_received_ && !ended_) return "";
  call_ = nullptr;
  bool closed = ended_;
  CloseConnection();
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

// The standing connection.

// Writes what the session has queued: its frames gathered into one buffer,
// so that what goes together (preface and settings, headers and message)
// goes in one write. False when the connection has ended.
bool Channel::Flush() {
  for (;;) {
    if (output_sent_ == output_.size()) {
      output_.clear();
      output_sent_ = 0;
      if (!session_->Send(&output_, kLargestWrite)) {
        ended_ = true;
        return false;
      }
      if (output_.empty()) return true;
    }
    ssize_t n =
        send(fd_, output_.data() + output_sent_, output_.size() - output_sent_, MSG_NOSIGNAL);
    if (n >= 0) {
      output_sent_ += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return true;  // the rest when the socket takes more
    } else if (errno != EINTR) {
      ended_ = true;
      return false;
    }
  }
}

// Writes what is due, waits for the socket until `deadline`
// (Clock::time_point::max(): without end) and takes in what came. False
// when the deadline passed with nothing to do.
bool Channel::Pump(Clock::time_point deadline) {
  if (ended_ || !Flush()) return true;
  bool want_write = output_sent_ < output_.size() || session_->WantsWrite();
  if (!want_write && !session_->WantsRead()) {
    ended_ = true;  // the session has ended
    return true;
  }
  pollfd ready{fd_, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
  int n = poll(&ready, 1, MillisUntil(deadline));
  if (n < 0) {
    if (errno != EINTR) ended_ = true;
    return true;
  }
  if (n == 0) return false;
  if ((ready.revents & POLLNVAL) != 0) {
    ended_ = true;
    return true;
  }
  if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
  char input[65536];
  ssize_t got = recv(fd_, input, sizeof input, 0);
  if (got < 0) {
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) ended_ = true;
    return true;
  }
  if (got == 0) {
    ended_ = true;
    return true;
  }
  events_.clear();
  bool taken = session_->Receive({input, static_cast<size_t>(got)}, &events_);
  TakeEvents();
  if (!taken) ended_ = true;
  return true;
}

// Hands what the collector did to the connection and to the call in flight.
void Channel::TakeEvents() {
  for (const H2Event& event : events_) {
    if (event.kind == H2EventKind::kSettings) {
      settings_received_ = true;
      // A call sent before the SETTINGS may turn out to be over their limit.
      if (call_ != nullptr) CheckHeaderList(call_, session_->PeerHeaderListLimit());
    } else if (event.kind == H2EventKind::kGoaway) {
      draining_ = true;
    } else if (call_ != nullptr && event.stream == call_->stream) {
      TakeEvent(call_, event);
    }
  }
}

void Channel::CloseConnection() {
  session_.reset();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Drops a standing connection that can take no more calls: one that the
// collector has closed or sent GOAWAY on since the last call.
void Channel::DropEndedConnection() {
  if (state_ != ConnectionState::kReady) return;
  while (!draining_ && !ended_ && Pump(Clock::now())) {
  }
  if (ended_ || draining_) {
    CloseConnection();
    state_ = ConnectionState::kIdle;
  }
}

// Runs the call, whose stream is open on the standing connection, to its
// end.
UnaryReply Channel::RunCall(GrpcCall* call) {
  call_ = call;
  // A reply is complete once its trailers end the stream, whatever comes
  // after them and however much of the request is still unsent: a server
  // may answer before it has read the whole request.
  while (!CallFinished(*call) && !ended_) Pump(Clock::time_point::max());
  call_ = nullptr;
  if (!ended_) {
    StopCall(session_.get(), call);
    Flush();
    // A stream that outlives the call would read from it: the connection
    // then takes no more calls.
    if (session_->StreamOpen(call->stream)) draining_ = true;
  }
  return CallOutcome(call, session_->Fault());
}

}  // namespace updater
