#include "collector/acceptor.h"

#include <netinet/in.h>
// Not <netinet/tcp.h>: its tcp_info lacks the bytes received.
#include <linux/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "collector/error_log.h"

namespace devcollector {

namespace {

// Whether `fd` is still the socket whose inode is `id`.
bool SameSocket(int fd, uint64_t id) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) && status.st_ino == id;
}

// Shuts down the connections that `connections` named: the library sees the
// end and closes the descriptor. Shut down rather than closed, since the
// library owns the number.
void ShutDown(const std::vector<int>& fds) {
  for (int fd : fds) shutdown(fd, SHUT_RDWR);
}

}  // namespace

uint64_t BytesReceived(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
    return 0;
  return info.tcpi_bytes_received;
}

size_t ConnectionCap(int limit, int in_use) {
  constexpr int kLeast = 16;
  int left = limit - in_use - kPageDescriptors - kSpareDescriptors - static_cast<int>(kMaxClosing);
  return std::min(kMaxConnections, static_cast<size_t>(std::max(kLeast, left)));
}

size_t ConnectionCapNow() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  int soft = limit.rlim_cur > INT32_MAX ? INT32_MAX : static_cast<int>(limit.rlim_cur);
  std::error_code error;
  int in_use = 0;
  for (std::filesystem::directory_iterator at("/proc/self/fd", error), end; !error && at != end;
       at.increment(error))
    ++in_use;
  return ConnectionCap(soft, in_use);
}

Acceptor::Acceptor(std::vector<int> listeners,
                   grpc::experimental::ExternalConnectionAcceptor* server,
                   ConnectionTable* connections)
    : listeners_(std::move(listeners)), server_(server), connections_(connections) {
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit_ = limit.rlim_cur > INT32_MAX ? INT32_MAX : static_cast<int>(limit.rlim_cur);
  thread_ = std::thread([this] { Run(); });
}

Acceptor::~Acceptor() {
  Stop();
  for (int fd : listeners_) close(fd);
  close(wake_);
}

void Acceptor::Stop() {
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void Acceptor::Run() {
  std::vector<pollfd> ready;
  for (;;) {
    // While short of descriptors, or while the library has yet to close the
    // connections it was told to, the listeners stay readable, their
    // connections waiting: look again after a pause instead.
    behind_ = connections_->Closing(SameSocket) >= kMaxClosing;
    bool wait = short_ || behind_;
    ready.clear();
    ready.push_back({wake_, POLLIN, 0});
    if (!wait)
      for (int fd : listeners_) ready.push_back({fd, POLLIN, 0});
    int n = poll(ready.data(), ready.size(), wait ? kAcceptRetryMillis : kSweepMillis);
    if (n < 0 && errno != EINTR) {
      Log("poll: " + std::string(std::strerror(errno)));
      return;
    }
    if (ready[0].revents != 0) {
      ReportClosed();
      return;
    }
    Sweep();
    if (behind_ && connections_->Closing(SameSocket) >= kMaxClosing) continue;
    int failure = 0;
    for (int fd : listeners_) {
      int error = AcceptAll(fd);
      if (error != 0) failure = error;
    }
    if (failure != 0 && !short_) {
      short_ = true;
      Log("accept: " + std::string(std::strerror(failure)) + "; new connections wait");
    }
  }
}

int Acceptor::AcceptAll(int listener) {
  for (;;) {
    if (connections_->Closing(SameSocket) >= kMaxClosing) return 0;
    int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return errno;
    }
    // Descriptors are handed out lowest first, so one this high means that
    // fewer than kSpareDescriptors are left. The least busy gRPC connection
    // makes room, so that a new client always gets in; only when none is
    // held (others hold the descriptors) is the new one closed.
    if (fd >= limit_ - kSpareDescriptors) {
      int least = connections_->CloseLeastBusy(SameSocket);
      if (least < 0) {
        Refuse(fd);
        continue;
      }
      shutdown(least, SHUT_RDWR);
    }
    Hand(listener, fd);
  }
}

void Acceptor::Refuse(int fd) {
  close(fd);
  if (refused_++ == 0) {
    short_ = true;
    Log("fewer than " + std::to_string(kSpareDescriptors) + " of " + std::to_string(limit_) +
        " descriptors left: closing new connections");
  }
}

void Acceptor::Hand(int listener, int fd) {
  if (short_) {
    short_ = false;
    Log("descriptors free again: taking new connections (" + std::to_string(refused_) +
        " closed meanwhile)");
    refused_ = 0;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  struct stat status {};
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && fstat(fd, &status) == 0)
    ShutDown(connections_->Add(fd, status.st_ino, PeerKeyOf(reinterpret_cast<sockaddr*>(&peer)),
                               ConnectionTable::Clock::now(), SameSocket));
  grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters connection;
  connection.listener_fd = listener;
  connection.fd = fd;
  server_->HandleNewConnection(&connection);
}

void Acceptor::Sweep() {
  auto now = ConnectionTable::Clock::now();
  if (now - last_sweep_ < std::chrono::milliseconds(kSweepMillis)) return;
  last_sweep_ = now;
  ShutDown(connections_->Sweep(now, SameSocket));
  ReportClosed();
}

void Acceptor::ReportClosed() {
  // At most a line a second of each, whatever the clients do.
  uint64_t idle = connections_->ClosedIdle(), over = connections_->ClosedOverCap();
  if (idle > reported_idle_) {
    Log("closed " + std::to_string(idle - reported_idle_) + " gRPC connection" +
        (idle - reported_idle_ == 1 ? "" : "s") + " that began no call within " +
        std::to_string(kFirstCallWithin.count()) + " s");
  }
  if (over > reported_over_cap_) {
    Log("closed " + std::to_string(over - reported_over_cap_) + " gRPC connection" +
        (over - reported_over_cap_ == 1 ? "" : "s") + ", the least busy, to hold no more than " +
        std::to_string(connections_->Cap()));
  }
  uint64_t short_of = connections_->ClosedForDescriptors();
  if (short_of > reported_short_) {
    Log("closed " + std::to_string(short_of - reported_short_) + " gRPC connection" +
        (short_of - reported_short_ == 1 ? "" : "s") +
        ", the least busy, for want of descriptors, to take new ones");
  }
  reported_idle_ = idle;
  reported_over_cap_ = over;
  reported_short_ = short_of;
}

}  // namespace devcollector
