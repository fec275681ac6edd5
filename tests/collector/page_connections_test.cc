// Where a request's head ends, and how its lines are counted, whether it
// comes whole or a byte at a time.
#include "collector/page_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(HeadEnd, AfterTheEmptyLineAndNotBefore) {
  struct Case {
    std::string bytes;
    size_t end;
    size_t lines;
  } cases[] = {
      {"", 0, 0},
      {"GET / HTTP/1.1\r\n", 0, 1},
      {"GET / HTTP/1.1\r\nHost: a\r\n", 0, 2},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 27, 2},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next", 27, 2},  // the next request waits
      {"GET / HTTP/1.1\r\n\r\n", 18, 1},
      {"GET / HTTP/1.1\nHost: a\n\n", 0, 3},  // lines end with CRLF
      {std::string(10, 'x') + "\r\n" + std::string(200, '\n'), 0, 201},
  };
  for (const Case& c : cases) {
    size_t scanned = 0, lines = 0;
    EXPECT_EQ(devcollector::HeadEnd(c.bytes, &scanned, &lines), c.end) << c.bytes;
    EXPECT_EQ(lines, c.lines) << c.bytes;
    // The same bytes one at a time: the end found once, where it is.
    scanned = lines = 0;
    size_t end = 0;
    for (size_t n = 1; n <= c.bytes.size() && end == 0; ++n)
      end = devcollector::HeadEnd(std::string_view(c.bytes).substr(0, n), &scanned, &lines);
    EXPECT_EQ(end, c.end) << c.bytes;
    EXPECT_EQ(lines, c.lines) << c.bytes;
  }
}

}  // namespace

namespace {

using devcollector::PageConnection;
using devcollector::PageConnections;
using devcollector::PageLimits;

// A listening socket on a loopback port the system picks.
int Listener(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(listen(fd, 64), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  timeval wait{30, 0};  // a bound on a test that goes wrong, never reached
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

void Send(int fd, std::string_view text) {
  ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// What the connection gives until it ends.
std::string ReadToEnd(int fd) {
  std::string got;
  char chunk[4096];
  ssize_t n;
  while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) got.append(chunk, static_cast<size_t>(n));
  return got;
}

// Connections served by a callback that answers each head with its
// request line, and holds its thread while `hold` is set.
struct Served {
  explicit Served(PageLimits limits)
      : connections(limits, "X-Page: 1\r\n", [this](PageConnection& c) { return Serve(c); }) {
    connections.Start({Listener(&port)});
  }

  bool Serve(PageConnection& connection) {
    {
      std::unique_lock<std::mutex> lock(mu);
      ++serving;
      changed.notify_all();
      changed.wait(lock, [this] { return !hold; });
    }
    // The head, read as the library reads it, a byte at a time.
    std::string head;
    char c;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
      if (connection.Read(&c, 1) != 1) return false;
      head += c;
    }
    std::string line = head.substr(0, head.find("\r\n"));
    std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(line.size()) + "\r\n\r\n" + line;
    connection.Write(answer.data(), answer.size());
    return keep_alive;
  }

  void WaitServing(int n) {
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return serving >= n; }));
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu);
    hold = false;
    changed.notify_all();
  }

  int port = 0;
  std::mutex mu;
  std::condition_variable changed;
  bool hold = false;
  bool keep_alive = false;
  int serving = 0;
  PageConnections connections;
};

TEST(PageConnections, RequestsBeyondTheCapsAreAnsweredAtOnceWithTheHeadersGiven) {
  struct Case {
    const char* name;
    size_t in_flight, in_flight_per_peer;
    const char* status;
  } cases[] = {
      {"in all", 1, 5, "HTTP/1.1 503 "},
      {"from one address", 5, 1, "HTTP/1.1 429 "},
  };
  for (const Case& c : cases) {
    PageLimits limits;
    limits.threads = 2;
    limits.in_flight = c.in_flight;
    limits.in_flight_per_peer = c.in_flight_per_peer;
    Served served(limits);
    served.hold = true;
    int first = Connect(served.port);
    Send(first, "GET /first HTTP/1.1\r\n\r\n");
    served.WaitServing(1);
    int second = Connect(served.port);
    Send(second, "GET /second HTTP/1.1\r\n\r\n");
    std::string refused = ReadToEnd(second);
    EXPECT_EQ(refused.substr(0, 13), c.status) << c.name;
    EXPECT_NE(refused.find("\r\nX-Page: 1\r\n"), std::string::npos) << c.name;
    served.Release();
    EXPECT_NE(ReadToEnd(first).find("GET /first"), std::string::npos) << c.name;
    close(first);
    close(second);
  }
}

TEST(PageConnections, AHeadTooLargeIsRefusedAndOneThatIsSlowIsCut) {
  PageLimits limits;
  limits.head_lines = 10;
  limits.head_bytes = 1000;
  limits.head_time = std::chrono::milliseconds(300);
  Served served(limits);
  struct Case {
    std::string sent;
    std::string answer;  // its start; "" for a close without a word
  } cases[] = {
      {"GET / HTTP/1.1\r\nA: 1\r\nA: 1\r\nA: 1\r\nA: 1\r\nA: 1\r\nA: 1\r\nA: 1\r\nA: 1\r\nA: "
       "1\r\nA: "
       "1\r\nA: 1\r\n\r\n",
       "HTTP/1.1 431 "},
      {"GET /" + std::string(2000, 'a'), "HTTP/1.1 431 "},
      {"GET / HTTP/1.1\r\nA: 1\r\n", "HTTP/1.1 408 "},  // never ends
      {"", ""},                                         // says nothing: closed
  };
  for (const Case& c : cases) {
    int fd = Connect(served.port);
    if (!c.sent.empty()) Send(fd, c.sent);
    std::string got = ReadToEnd(fd);
    EXPECT_EQ(got.substr(0, c.answer.size()), c.answer) << c.sent.substr(0, 40);
    if (c.answer.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_NE(got.find("\r\nX-Page: 1\r\n"), std::string::npos);
    }
    close(fd);
  }
  std::lock_guard<std::mutex> lock(served.mu);
  EXPECT_EQ(served.serving, 0);  // nothing of these reached a thread
}

TEST(PageConnections, AKeptConnectionCarriesTheNextRequestAndTheCapOnConnectionsHolds) {
  PageLimits limits;
  limits.connections = 1;
  Served served(limits);
  served.keep_alive = true;
  int fd = Connect(served.port);
  // Two requests in one send: the second waits in the buffer for the first's end.
  Send(fd, "GET /one HTTP/1.1\r\n\r\nGET /two HTTP/1.1\r\n\r\n");
  served.WaitServing(2);
  // One connection is all it takes: another is closed as it comes.
  int other = Connect(served.port);
  EXPECT_EQ(ReadToEnd(other), "");
  close(other);
  shutdown(fd, SHUT_WR);
  std::string got = ReadToEnd(fd);
  EXPECT_NE(got.find("GET /one"), std::string::npos);
  EXPECT_NE(got.find("GET /two"), std::string::npos);
  close(fd);
}

}  // namespace
