/*
 * Moves bytes between sockets and H2PeerSession objects in one poll loop on a thread of its own.
 * Start() opens the listener and a wake pipe, then starts the thread; Stop() writes a byte to the
 * pipe, joins the thread and closes the descriptors. The lists of sockets are used by the loop
 * alone and need no lock. The requests, the bytes heard and the connection count are shared with
 * the test's thread, so they are read and written under the state's mutex.
 */
#include "tests/support/h2_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/support/h2_peer_state.h"

namespace testsupport {

// A connection on a socket: the session, and what is due to the client but
// not yet taken by the socket.
struct PeerSocket {
  int fd = -1;
  std::unique_ptr<H2PeerSession> session;
  std::string pending;
  size_t pending_sent = 0;
};

namespace {

// Takes in what came and sends what is due; false once the connection is over.
bool Serve(PeerSocket* socket, short events) {
  // Run passes 0 for a connection it has just accepted: nothing is read, but what the session has
  // queued goes out.
  if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
    uint8_t input[65536];
    ssize_t got = recv(socket->fd, input, sizeof input, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (got > 0 && !socket->session->Receive({reinterpret_cast<char*>(input), size_t(got)}))
      return false;
  }
  // Refills `pending` from the session only when the socket has taken all of it, until the session
  // has nothing due. If the socket takes 100 of 300 bytes, pending_sent becomes 100 and the next
  // send starts there.
  for (;;) {
    if (socket->pending_sent == socket->pending.size()) {
      socket->pending.clear();
      socket->pending_sent = 0;
      socket->session->Send(&socket->pending, 256 << 10);
      if (socket->pending.empty()) break;
    }
    ssize_t n = send(socket->fd, socket->pending.data() + socket->pending_sent,
                     socket->pending.size() - socket->pending_sent, MSG_NOSIGNAL);
    // The rest stays in `pending`; Unsent then makes Run poll for POLLOUT, which brings control
    // back here. Over() is not asked yet, as bytes are still to go.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n < 0) return false;
    socket->pending_sent += static_cast<size_t>(n);
  }
  return !socket->session->Over();
}

bool Unsent(const PeerSocket& socket) {
  return socket.pending_sent < socket.pending.size() || socket.session->WantsWrite();
}

void Close(PeerSocket* socket) {
  socket->session.reset();
  if (socket->fd >= 0) close(socket->fd);
  // The mark by which Run drops the connection from its list.
  socket->fd = -1;
}

}  // namespace

void H2PeerState::Run() {
  for (;;) {
    // Rebuilt on each pass, in an order the code below counts on: the wake pipe, the listener, the
    // connections, the silent sockets. With two connections and one silent socket, entries 2 and 3
    // are the connections and entry 4 is the silent one.
    std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
    for (auto& connection : connections) {
      short events = POLLIN;
      if (Unsent(*connection)) events |= POLLOUT;
      fds.push_back({connection->fd, events, 0});
    }
    for (int fd : silent_fds) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) break;
    // The connections polled, before any that is accepted below.
    size_t polled = connections.size();
    size_t silent_polled = silent_fds.size();
    size_t index = 2;
    for (size_t i = 0; i < polled; ++i, ++index) {
      PeerSocket* connection = connections[i].get();
      if (fds[index].revents != 0 && !Serve(connection, fds[index].revents)) Close(connection);
    }
    // Only after the loop, since erasing within it would break the match between connections[i]
    // and its poll entry.
    std::erase_if(connections, [](const auto& c) { return c->fd < 0; });
    if (fds[1].revents != 0) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        // A reply's frames go out at once, not held back for the client's
        // acknowledgement of the previous ones (a Unix socket refuses the
        // option, which changes nothing).
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (owner->silent || owner->http1) {
          std::lock_guard<std::mutex> lock(mu);
          // The session's constructor counts the other connections, so Connections() covers both
          // kinds.
          ++accepted;
          silent_fds.push_back(fd);
        } else {
          auto connection = std::make_unique<PeerSocket>();
          connection->fd = fd;
          connection->session = std::make_unique<H2PeerSession>(*owner);
          if (!Serve(connection.get(), 0)) Close(connection.get());
          connections.push_back(std::move(connection));
        }
      }
    }
    for (size_t i = 0; i < silent_polled; ++i, ++index) {
      if (fds[index].revents == 0) continue;
      char sink[4096];
      ssize_t got = read(silent_fds[i], sink, sizeof sink);
      if (got > 0) {
        std::lock_guard<std::mutex> lock(mu);
        heard.append(sink, static_cast<size_t>(got));
      }
      if (got > 0 && owner->http1) {
        // What an HTTP/1.1 server says to the client's preface.
        static const char kBadRequest[] =
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n";
        // The size less one leaves out the terminating zero. Setting `got` to 0 then leads into
        // the closing branch below.
        send(silent_fds[i], kBadRequest, sizeof kBadRequest - 1, MSG_NOSIGNAL);
        got = 0;
      }
      if (got == 0) {
        // The client has gone; keep the slot, stop watching it.
        close(silent_fds[i]);
        silent_fds.erase(silent_fds.begin() + static_cast<long>(i));
        // The erase has shifted the later sockets, so `i` and `index` no longer agree. Those still
        // readable are reported again by the next poll.
        break;
      }
    }
  }
  for (auto& connection : connections) Close(connection.get());
  connections.clear();
  for (int fd : silent_fds) close(fd);
  silent_fds.clear();
}

H2Peer::H2Peer() : state_(std::make_unique<H2PeerState>()) {
  state_->owner = this;
}

H2Peer::~H2Peer() {
  Stop();
}

bool H2Peer::Start() {
  H2PeerState& s = *state_;
  sockaddr_storage storage{};
  socklen_t len;
  int family;
  // A Unix path takes precedence over `ipv6`.
  if (!unix_path.empty()) {
    auto* un = reinterpret_cast<sockaddr_un*>(&storage);
    un->sun_family = family = AF_UNIX;
    std::snprintf(un->sun_path, sizeof un->sun_path, "%s", unix_path.c_str());
    len = sizeof *un;
    // A socket file left by an earlier run would make bind fail.
    unlink(unix_path.c_str());
  } else if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    len = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *in;
  }
  s.listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  // The port in the zeroed address is 0, so the system picks a free one; getsockname reads it back
  // for Address().
  if (s.listener < 0 || bind(s.listener, addr, len) != 0 || listen(s.listener, 64) != 0 ||
      getsockname(s.listener, addr, &len) != 0) {
    if (s.listener >= 0) close(s.listener);
    s.listener = -1;
    return false;
  }
  if (family == AF_INET) s.port = ntohs(reinterpret_cast<sockaddr_in*>(addr)->sin_port);
  if (family == AF_INET6) s.port = ntohs(reinterpret_cast<sockaddr_in6*>(addr)->sin6_port);
  if (pipe2(s.wake, O_CLOEXEC) != 0) {
    std::perror("h2 peer");
    std::abort();
  }
  // Last, because Run uses the listener and the pipe at once. It also reads the peer's settings
  // without a lock, so they must not change from here on.
  s.thread = std::thread([&s] { s.Run(); });
  return true;
}

void H2Peer::Stop() {
  H2PeerState& s = *state_;
  // Not joinable means never started, failed to start or already stopped: there is nothing to
  // undo.
  if (!s.thread.joinable()) return;
  char byte = 0;
  if (write(s.wake[1], &byte, 1) != 1) std::abort();
  s.thread.join();
  // Closed only after the join, so the loop cannot poll a descriptor that is already closed.
  close(s.listener);
  close(s.wake[0]);
  close(s.wake[1]);
}

std::string H2Peer::Address() const {
  if (!unix_path.empty()) return "unix:" + unix_path;
  std::string port = std::to_string(state_->port);
  return ipv6 ? "[::1]:" + port : "127.0.0.1:" + port;
}

std::vector<PeerRequest> H2Peer::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

std::string H2Peer::Heard() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->heard;
}

int H2Peer::Connections() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->accepted;
}

}  // namespace testsupport
