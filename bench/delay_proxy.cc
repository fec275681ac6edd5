// A TCP proxy that holds every chunk it reads for a while before passing it
// on, in order, each way: a collector across a network, on loopback. It also
// counts the round trips of each HTTP/2 connection that a client waited
// for: the client's flights (what it sends between two answers of the
// collector) that open the connection or a stream, its preface or a
// HEADERS frame. What a client sends at once on what came (an
// acknowledgement of SETTINGS or PING, a window update) is no round trip.
//
//   bench/delay_proxy TARGET_HOST:PORT [MILLISECONDS]
//
// Listens on a loopback port, prints "127.0.0.1:PORT" as its first line,
// then serves until its standard input closes, when it prints one line per
// connection: "connection N: R round trips, B bytes up, D bytes down".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
  Clock::time_point due;
  std::string bytes;
};

// One direction of a connection: what was read from `from`, held, and
// written to `to` once due.
struct Flow {
  int from = -1;
  int to = -1;
  std::deque<Chunk> held;
  size_t written = 0;  // of the first held chunk
  bool ended = false;  // `from` has closed
  size_t bytes = 0;
};

// Where the client's side of the HTTP/2 stream is: in its preface, in a
// frame's header or in its payload.
struct FrameScan {
  size_t preface_left = 24;
  unsigned char header[9] = {};
  size_t header_filled = 0;
  size_t payload_left = 0;

  // Reads `bytes` on; true when they hold the preface or a HEADERS frame.
  bool OpensSomething(const std::string& bytes) {
    bool opens = false;
    for (size_t at = 0; at < bytes.size();) {
      if (preface_left > 0) {
        size_t n = std::min(preface_left, bytes.size() - at);
        preface_left -= n;
        at += n;
        opens = true;
      } else if (payload_left > 0) {
        size_t n = std::min(payload_left, bytes.size() - at);
        payload_left -= n;
        at += n;
      } else {
        header[header_filled++] = static_cast<unsigned char>(bytes[at++]);
        if (header_filled < sizeof header) continue;
        header_filled = 0;
        payload_left = size_t{header[0]} << 16 | size_t{header[1]} << 8 | header[2];
        if (header[3] == 1) opens = true;  // HEADERS
      }
    }
    return opens;
  }
};

struct Connection {
  int number = 0;
  Flow up, down;  // client to collector, collector to client
  FrameScan scan;
  bool waited = true;  // the collector has spoken since the client's last round trip
  int round_trips = 0;
  bool over = false;
};

int Connect(const std::string& target) {
  size_t colon = target.rfind(':');
  if (colon == std::string::npos) return -1;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found;
  if (getaddrinfo(target.substr(0, colon).c_str(), target.substr(colon + 1).c_str(), &hints,
                  &found) != 0)
    return -1;
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

void NoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what `flow.from` has; true when something came, which is then the
// last chunk held.
bool Take(Flow& flow, Clock::duration delay) {
  char buffer[65536];
  ssize_t n = read(flow.from, buffer, sizeof buffer);
  if (n == 0) flow.ended = true;
  if (n <= 0) return false;
  flow.held.push_back({Clock::now() + delay, std::string(buffer, static_cast<size_t>(n))});
  flow.bytes += static_cast<size_t>(n);
  return true;
}

// Writes the chunks that are due; false when `flow.to` failed.
bool Pass(Flow& flow) {
  while (!flow.held.empty() && flow.held.front().due <= Clock::now()) {
    const std::string& bytes = flow.held.front().bytes;
    ssize_t n = write(flow.to, bytes.data() + flow.written, bytes.size() - flow.written);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    flow.written += static_cast<size_t>(n);
    if (flow.written < bytes.size()) return true;
    flow.held.pop_front();
    flow.written = 0;
  }
  if (flow.ended && flow.held.empty()) shutdown(flow.to, SHUT_WR);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: delay_proxy TARGET_HOST:PORT [MILLISECONDS]\n");
    return 2;
  }
  std::string target = argv[1];
  auto delay = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 25);

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("delay_proxy");
    return 1;
  }
  std::printf("127.0.0.1:%d\n", ntohs(address.sin_port));
  std::fflush(stdout);

  std::vector<std::unique_ptr<Connection>> connections;
  for (;;) {
    std::vector<pollfd> fds{{0, POLLIN, 0}, {listener, POLLIN, 0}};
    Clock::time_point next = Clock::time_point::max();
    Clock::time_point now = Clock::now();
    for (auto& c : connections) {
      // Each socket is read from by one flow and written to by the other:
      // POLLOUT only while a chunk is due and the socket has not taken it.
      for (Flow* flow : {&c->up, &c->down}) {
        Flow* into = flow == &c->up ? &c->down : &c->up;
        bool due = !into->held.empty() && into->held.front().due <= now;
        short events = static_cast<short>((flow->ended ? 0 : POLLIN) | (due ? POLLOUT : 0));
        fds.push_back({c->over ? -1 : flow->from, events, 0});
        if (!flow->held.empty() && flow->held.front().due > now)
          next = std::min(next, flow->held.front().due);
      }
    }
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      timeout = static_cast<int>(std::max<long>(left, 0));
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      char sink[256];
      if (read(0, sink, sizeof sink) <= 0) break;
    }
    if (fds[1].revents != 0) {
      int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      int collector = client >= 0 ? Connect(target) : -1;
      if (collector < 0) {
        if (client >= 0) close(client);
      } else {
        NoDelay(client);
        NoDelay(collector);
        auto c = std::make_unique<Connection>();
        c->number = static_cast<int>(connections.size()) + 1;
        c->up.from = c->down.to = client;
        c->up.to = c->down.from = collector;
        connections.push_back(std::move(c));
      }
    }
    size_t index = 2;
    for (auto& c : connections) {
      if (c->over) {
        index += 2;
        continue;
      }
      bool up_came =
          (fds[index++].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && Take(c->up, delay);
      bool down_came =
          (fds[index++].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && Take(c->down, delay);
      if (up_came && c->scan.OpensSomething(c->up.held.back().bytes) && c->waited) {
        ++c->round_trips;
        c->waited = false;
      }
      if (down_came) c->waited = true;
      if (!Pass(c->up) || !Pass(c->down) ||
          (c->up.ended && c->down.ended && c->up.held.empty() && c->down.held.empty())) {
        close(c->up.from);
        close(c->down.from);
        c->over = true;
      }
    }
  }
  for (auto& c : connections) {
    std::printf("connection %d: %d round trips, %zu bytes up, %zu bytes down\n", c->number,
                c->round_trips, c->up.bytes, c->down.bytes);
  }
  return 0;
}
