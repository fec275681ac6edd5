// The page's connections, from accept to close. One thread accepts them and
// waits for each request's head (its request line and headers) without
// holding a serving thread; a head must come whole within a bound of time,
// bytes and lines, and only then goes to the pool of threads that answer.
// It caps the connections and the requests in flight, in all and for each
// peer (its address), and gives the few answers of its own that these caps
// call for (408, 429, 431, 503). It knows no more of HTTP than where a head
// ends: page_server.h answers the requests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace devcollector {

struct PageLimits {
  int threads = 16;  // the requests answered at once
  // Open connections, waiting or answered. A browser opens at most six to
  // one address; the rest are closed as they come.
  size_t connections = 256;
  size_t connections_per_peer = 128;
  // Requests handed to the threads, answered or waiting for one: beyond
  // them, 503 (in all) or 429 (one peer's).
  size_t in_flight = 64;
  size_t in_flight_per_peer = 48;
  // A head larger than this, or of more lines, is answered 431. chromium's
  // requests take some 700 bytes and 15 lines; the library takes a request
  // line of up to 8,192 bytes and answers 414 beyond.
  size_t head_bytes = 32 * 1024;
  size_t head_lines = 100;
  // From the moment a connection waits for a request (accepted, or its
  // last answer sent) to its head's end: a client that sends a line every
  // few seconds keeps nothing for long.
  std::chrono::milliseconds head_time{5000};
  // How long a read after the head, or a write, may wait for the socket: a
  // reader that stops reading loses its connection then. The send buffer is
  // kept small so that what waits for such a reader stays small too.
  std::chrono::milliseconds io_time{5000};
  int send_buffer_bytes = 256 * 1024;
  // The threads' niceness: the page takes what the record path leaves.
  // Four clients looping on a page of 2,000 records took TgLog on two
  // cores from 22,000 records a second to 10,000 at the threads' default.
  int nice = 19;
};

// One connection, as a serving thread has it: its socket, its peer, and
// the bytes read from it beyond what was answered (the next head, and
// perhaps more).
class PageConnection {
 public:
  PageConnection(int fd, std::string peer, std::chrono::milliseconds io_time);
  ~PageConnection();  // closes the socket
  PageConnection(const PageConnection&) = delete;
  PageConnection& operator=(const PageConnection&) = delete;

  int Fd() const { return fd_; }
  const std::string& Peer() const { return peer_; }

  // What is buffered first, then what the socket gives within io_time.
  // Returns the bytes read, 0 at the end, -1 on error or time out.
  long Read(char* into, size_t size);
  // Waits at most io_time for the socket to take anything, then sends what
  // it takes. Returns the bytes sent, or -1.
  long Write(const char* data, size_t size);
  // Whether the socket can take a write within io_time.
  bool Writable() const;
  bool Readable() const;  // something buffered, or to read within io_time

  // The head reader's side: bytes come into the buffer, and HeadEnd looks
  // at each of them once.
  std::string& Buffer() { return buffered_; }
  size_t& Scanned() { return scanned_; }
  size_t& Lines() { return lines_; }
  // The buffer with what was read dropped, for the next head.
  void Compact();

 private:
  int fd_;
  std::string peer_;
  std::chrono::milliseconds io_time_;
  std::string buffered_;
  size_t taken_ = 0;    // how much of the buffer was read
  size_t scanned_ = 0;  // how much of it HeadEnd looked at
  size_t lines_ = 0;    // the lines it counted there
};

// Answers one request whose head is at the start of the connection's
// buffer. Returns whether the connection may carry another one.
using PageServe = std::function<bool(PageConnection&)>;

class PageConnections {
 public:
  // `headers` are the lines ("Name: value\r\n" each) that every answer of
  // its own carries.
  PageConnections(PageLimits limits, std::string headers, PageServe serve);
  ~PageConnections();  // Stop()
  PageConnections(const PageConnections&) = delete;
  PageConnections& operator=(const PageConnections&) = delete;

  // Takes the listening sockets (non-blocking) and serves their
  // connections until Stop().
  void Start(std::vector<int> listeners);
  // Closes the listeners and the waiting connections, shuts down those
  // being answered (their reads and writes fail at once) and waits for
  // the threads.
  void Stop();

 private:
  struct Waiting {
    std::unique_ptr<PageConnection> connection;
    std::chrono::steady_clock::time_point deadline;
  };
  struct PeerCount {
    size_t connections = 0;
    size_t in_flight = 0;
  };

  void Accepting();
  void Serving();
  void Accept(int listener);
  // Reads what a waiting connection has; false once it is closed or handed on.
  bool ReadHead(Waiting& waiting);
  // Hands a connection whose head is whole to the threads, or refuses it.
  void Hand(std::unique_ptr<PageConnection> connection);
  void Wait(std::unique_ptr<PageConnection> connection);
  void Answer(PageConnection& connection, int status, const char* reason, const std::string& text);
  // Closes a connection and forgets it.
  void Close(std::unique_ptr<PageConnection> connection);

  const PageLimits limits_;
  const std::string headers_;
  const PageServe serve_;
  std::vector<int> listeners_;
  int epoll_ = -1;
  int wake_ = -1;  // an eventfd: connections to wait for again, or the stop
  std::atomic<bool> stopping_{false};

  std::mutex mu_;  // everything below
  std::condition_variable ready_;
  std::deque<std::unique_ptr<PageConnection>> heads_;     // for the threads
  std::vector<std::unique_ptr<PageConnection>> returns_;  // for the acceptor
  std::map<std::string, PeerCount> peers_;
  size_t connections_ = 0;
  size_t in_flight_ = 0;
  std::set<int> serving_;  // the sockets of connections being answered

  std::map<int, Waiting> waiting_;                       // the acceptor's own, as is the next
  std::chrono::steady_clock::time_point resting_until_;  // listeners left alone until then
  std::thread acceptor_;
  std::vector<std::thread> threads_;
};

// Where the head at the start of `bytes` ends (after its empty line), 0
// while it has not. `*scanned` is how much of `bytes` an earlier call
// looked at and `*lines` the head's lines it counted there; both move on,
// so that a head that comes a byte at a time is looked at once, not once a
// byte.
size_t HeadEnd(std::string_view bytes, size_t* scanned, size_t* lines);

}  // namespace devcollector
