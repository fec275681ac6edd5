#include "collector/listener.h"

#include <netdb.h>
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
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "collector/error_log.h"

namespace devcollector {

namespace {

constexpr size_t kMaxPortDigits = 5;

bool ParsePort(const std::string& text, uint16_t* port) {
  if (text.empty() || text.size() > kMaxPortDigits) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

void SetPort(sockaddr* address, uint16_t port) {
  if (address->sa_family == AF_INET)
    reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(port);
  if (address->sa_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(port);
}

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

bool ParseListenAddress(const std::string& text, ListenAddress* address, std::string* error) {
  const std::string quoted = "\"" + text + "\"";
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *error = quoted + " is not HOST:PORT ([IPV6]:PORT for an IPv6 address)";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
      *error = quoted + " is not HOST:PORT: the port is missing";
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string::npos) {
      *error = quoted + " is not HOST:PORT: an IPv6 address goes in brackets, as in [::1]:7113";
      return false;
    }
  }
  if (host.empty()) {
    *error = quoted + " is not HOST:PORT: the host is missing";
    return false;
  }
  if (!ParsePort(port, &address->port)) {
    *error = quoted + " is not HOST:PORT: the port must be a number from 0 to 65535";
    return false;
  }
  address->host = host;
  return true;
}

bool OpenListeners(const ListenAddress& address, std::vector<int>* listeners, int* port,
                   std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int lookup =
      getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
  if (lookup != 0) {
    *error = gai_strerror(lookup);
    return false;
  }
  uint16_t bound = address.port;
  std::string failure;
  for (addrinfo* at = found; at != nullptr && failure.empty(); at = at->ai_next) {
    int fd = socket(at->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      if (errno == EAFNOSUPPORT) continue;
      failure = std::strerror(errno);
      break;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    SetPort(at->ai_addr, bound);
    if (bind(fd, at->ai_addr, at->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      int bind_error = errno;
      close(fd);
      if (bind_error == EADDRNOTAVAIL || bind_error == EAFNOSUPPORT) continue;
      failure = std::strerror(bind_error);
      break;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    bound = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    listeners->push_back(fd);
  }
  freeaddrinfo(found);
  if (failure.empty() && listeners->empty()) failure = "no address of this host can be used here";
  if (!failure.empty()) {
    for (int fd : *listeners) close(fd);
    listeners->clear();
    *error = failure;
    return false;
  }
  *port = bound;
  return true;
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
