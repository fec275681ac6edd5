#include "client/connection.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace client {

namespace {

// Flow-control window for the connection and for each stream: a whole reply
// of the largest size fits, so it comes without a wait for window updates.
constexpr uint32_t kWindowSize = 8 << 20;
// The most header bytes taken in one block of a reply.
constexpr uint32_t kMaxHeaderBytes = 16 << 20;
// The most bytes of frames gathered for one write.
constexpr size_t kLargestWrite = 256 << 10;

}  // namespace

std::unique_ptr<Connection> Connection::Start(int fd, std::string* error) {
  auto session = std::make_unique<H2Session>(kWindowSize, kMaxHeaderBytes);
  if (!session->Made()) {
    close(fd);
    *error = "transport: cannot start an HTTP/2 session";
    return nullptr;
  }
  return std::unique_ptr<Connection>(new Connection(fd, std::move(session)));
}

Connection::Connection(int fd, std::unique_ptr<H2Session> session)
    : fd_(fd), session_(std::move(session)) {}

Connection::~Connection() {
  close(fd_);
}

void Connection::Open(GrpcCall* call) {
  call_ = call;
  stream_ = -1;
  // Until the collector's SETTINGS come, HTTP/2's default holds: no limit.
  // They may still bring one that the call is over (see TakeEvents).
  call->FeedSettings(session_->PeerHeaderListLimit());
  if (call->Finished()) return;
  std::string error;
  stream_ = session_->Submit(call->Headers(), call->Body(), &error);
  if (stream_ < 0) call->Fail({kInternal, "transport: " + error});
}

bool Connection::AwaitSettings(Clock::time_point deadline) {
  while (!settings_received_ && !ended_) {
    if (!Pump(deadline) && Clock::now() >= deadline) break;
  }
  return settings_received_ && !ended_;
}

void Connection::Finish(GrpcCall* call) {
  // A reply is complete once its trailers end the stream, whatever comes
  // after them and however much of the request is still unsent: a server
  // may answer before it has read the whole request.
  while (!call->Finished() && !ended_) Pump(Clock::time_point::max());
  call_ = nullptr;
  if (!ended_ && stream_ >= 0) {
    session_->Reset(stream_, call->StopCode());
    Flush();
    if (session_->StreamOpen(stream_)) draining_ = true;
  }
  stream_ = -1;
  call->FeedEnd(session_->Fault());
}

void Connection::CatchUp() {
  while (TakesCalls() && Pump(Clock::now())) {
  }
}

bool Connection::Flush() {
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

bool Connection::Pump(Clock::time_point deadline) {
  if (ended_ || !Flush()) return true;
  bool want_write = output_sent_ < output_.size() || session_->WantsWrite();
  if (!want_write && !session_->WantsRead()) {
    ended_ = true;  // the session has ended
    return true;
  }
  pollfd ready{fd_, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
  int n = poll(&ready, 1, PollTimeout(deadline));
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

// Hands what the collector did to the connection itself and to the call
// whose stream it was.
void Connection::TakeEvents() {
  for (const H2Event& event : events_) {
    if (event.kind == H2EventKind::kSettings) {
      settings_received_ = true;
      // A call that went out before the SETTINGS may be over their limit.
      if (call_ != nullptr) call_->FeedSettings(session_->PeerHeaderListLimit());
    } else if (event.kind == H2EventKind::kGoaway) {
      draining_ = true;
    } else if (call_ != nullptr && event.stream == stream_) {
      call_->Feed(event);
    }
  }
}

}  // namespace client
