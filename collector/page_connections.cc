/*
 * Moves each connection between two kinds of thread. The acceptor alone runs the epoll loop: it
 * takes sockets from the listeners, gathers a request's head while the connection sits in
 * waiting_, and passes it through Hand into heads_. A serving thread takes it from there, calls
 * serve_, and either closes it or puts it into returns_ and writes to wake_, so that the acceptor
 * waits for its next head. A unique_ptr travels this path, so a connection has one owner at a
 * time. The queues and counts are shared under mu_; answering and closing happen outside it.
 */
#include "collector/page_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace devcollector {

namespace {

using Clock = std::chrono::steady_clock;

// How long the listeners rest after an accept failed for want of
// descriptors or memory, as the gRPC side's acceptor does.
constexpr std::chrono::milliseconds kAcceptRest{100};

// The address of the socket's peer, without its port: what the caps count
// by.
std::string PeerAddress(int fd) {
  // Gives "" when the address cannot be read, so such peers share one count.
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "";
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
  }
  return text;
}

// Lowers the calling thread's priority (Linux gives each thread its own
// niceness); raising it again would take a privilege, and is never asked.
void SetNice(int nice) {
  if (nice != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

int PollFor(int fd, short events, std::chrono::milliseconds time) {
  pollfd one{fd, events, 0};
  int ready;
  do {
    ready = poll(&one, 1, static_cast<int>(time.count()));
  } while (ready < 0 && errno == EINTR);
  // A hang-up or an error counts as ready, so that the recv or send that follows meets it and
  // reports it at once, rather than the caller waiting out its time.
  return ready > 0 && (one.revents & (events | POLLHUP | POLLERR)) != 0 ? 1 : 0;
}

}  // namespace

size_t HeadEnd(std::string_view bytes, size_t* scanned, size_t* lines) {
  for (size_t i = *scanned; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    // Looks back into bytes of earlier calls, so an empty line split between two reads is still
    // found. In "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the newlines at 15 and 24 count two lines; the
    // one at 26 ends the head, so 27 is returned and the empty line itself is not counted.
    if (i >= 3 && bytes.compare(i - 3, 4, "\r\n\r\n") == 0) {
      *scanned = i + 1;
      return i + 1;
    }
    ++*lines;
  }
  *scanned = bytes.size();
  return 0;
}

PageConnection::PageConnection(int fd, std::string peer, std::chrono::milliseconds io_time)
    : fd_(fd), peer_(std::move(peer)), io_time_(io_time) {}

PageConnection::~PageConnection() {
  close(fd_);
}

long PageConnection::Read(char* into, size_t size) {
  // Gives only what is buffered, even when that is less than `size`: polling for the rest could
  // wait io_time for bytes the peer never meant to send.
  if (taken_ < buffered_.size()) {
    size_t n = std::min(size, buffered_.size() - taken_);
    std::memcpy(into, buffered_.data() + taken_, n);
    taken_ += n;
    return static_cast<long>(n);
  }
  if (PollFor(fd_, POLLIN, io_time_) == 0) return -1;
  ssize_t n;
  do {
    n = recv(fd_, into, size, 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<long>(n);
}

long PageConnection::Write(const char* data, size_t size) {
  if (PollFor(fd_, POLLOUT, io_time_) == 0) return -1;
  ssize_t n;
  do {
    n = send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // Poll may report room that send then does not find. 0 tells that apart from a broken
  // connection.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return n < 0 ? -1 : static_cast<long>(n);
}

bool PageConnection::Writable() const {
  return PollFor(fd_, POLLOUT, io_time_) != 0;
}

bool PageConnection::Readable() const {
  return taken_ < buffered_.size() || PollFor(fd_, POLLIN, io_time_) != 0;
}

// Runs between requests. What stays is the start of the next one, so the scan begins again at 0:
// of 700 bytes buffered with 500 read, 200 remain, and HeadEnd has looked at none of them as a
// head of their own.
void PageConnection::Compact() {
  buffered_.erase(0, taken_);
  taken_ = 0;
  scanned_ = 0;
  lines_ = 0;
}

PageConnections::PageConnections(PageLimits limits, std::string headers, PageServe serve)
    : limits_(limits), headers_(std::move(headers)), serve_(std::move(serve)) {}

PageConnections::~PageConnections() {
  Stop();
}

void PageConnections::Start(std::vector<int> listeners) {
  listeners_ = std::move(listeners);
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  for (int fd : listeners_) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  for (int i = 0; i < limits_.threads; ++i) {
    threads_.emplace_back([this] {
      // Called inside the new thread, since the niceness is set for the caller.
      SetNice(limits_.nice);
      Serving();
    });
  }
  acceptor_ = std::thread([this] {
    SetNice(limits_.nice);
    Accepting();
  });
}

void PageConnections::Stop() {
  // The first call does the work; the destructor's call after an explicit Stop() returns here.
  if (stopping_.exchange(true)) return;
  if (!acceptor_.joinable()) return;
  uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  acceptor_.join();
  {
    // stopping_ is already set, and a serving thread checks it under this lock before taking a
    // connection. So each connection being answered is in serving_ now, and no other can begin.
    // Without the shutdown, the joins below could wait on reads and writes for up to io_time each.
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : serving_) shutdown(fd, SHUT_RDWR);
  }
  // No thread misses this: having held mu_ after stopping_ was set, Stop() knows that a thread has
  // either yet to check the flag or is already waiting on ready_.
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  // Connections that no thread will take up now; destroying them closes their sockets.
  heads_.clear();
  returns_.clear();
  waiting_.clear();
  for (int fd : listeners_) close(fd);
  listeners_.clear();
  // Only after the joins, as a serving thread may write to wake_ until it ends.
  close(epoll_);
  close(wake_);
}

void PageConnections::Accepting() {
  std::vector<epoll_event> events(64);
  while (!stopping_.load()) {
    auto now = Clock::now();
    auto next = now + std::chrono::seconds(1);
    for (const auto& [fd, waiting] : waiting_) next = std::min(next, waiting.deadline);
    if (resting_until_ != Clock::time_point()) next = std::min(next, resting_until_);
    // The cast cuts off part of a millisecond, so one is added: with 0.4 ms left this waits 1 ms,
    // where 0 would spin until the deadline. A deadline already past gives a negative number,
    // which the max below raises to 1.
    int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1);
    int ready =
        epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), std::max(millis, 1));
    for (int i = 0; i < ready && !stopping_.load(); ++i) {
      int fd = events[i].data.fd;
      if (fd == wake_) {
        // Emptied before returns_ is taken. A connection pushed after the swap then still has its
        // own write to wake the loop; the other way round, this read could swallow that write.
        // Several writes may add up to one event, hence the swap of the whole list.
        uint64_t count;
        (void)!read(wake_, &count, sizeof count);
        std::vector<std::unique_ptr<PageConnection>> back;
        {
          std::lock_guard<std::mutex> lock(mu_);
          back.swap(returns_);
        }
        for (auto& connection : back) Wait(std::move(connection));
      } else if (std::find(listeners_.begin(), listeners_.end(), fd) != listeners_.end()) {
        Accept(fd);
      } else {
        auto at = waiting_.find(fd);
        if (at != waiting_.end() && !ReadHead(at->second)) waiting_.erase(at);
      }
    }
    now = Clock::now();
    // A default time_point means that no rest is on. Connections that queued during the rest are
    // reported as soon as the listeners are added again.
    if (resting_until_ != Clock::time_point() && resting_until_ <= now) {
      resting_until_ = Clock::time_point();
      for (int fd : listeners_) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
      }
    }
    // Runs after the events, so a head that arrived in this same round is read before its deadline
    // is judged.
    for (auto at = waiting_.begin(); at != waiting_.end();) {
      if (at->second.deadline > now) {
        ++at;
        continue;
      }
      // Moved out first, because erasing the entry would destroy the connection before it is
      // answered and uncounted.
      std::unique_ptr<PageConnection> connection = std::move(at->second.connection);
      at = waiting_.erase(at);
      epoll_ctl(epoll_, EPOLL_CTL_DEL, connection->Fd(), nullptr);
      // Part of a head came, and not the rest: say so. An idle connection
      // just closes, as a kept-alive one does.
      if (!connection->Buffer().empty())
        Answer(*connection, 408, "Request Timeout", "The request's head did not come in time.");
      Close(std::move(connection));
    }
  }
  for (auto& [fd, waiting] : waiting_) Close(std::move(waiting.connection));
  waiting_.clear();
}

void PageConnections::Accept(int listener) {
  // At most a round of connections an event, so that heads already
  // coming are read between them.
  for (int round = 0; round < 64; ++round) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
      // Out of descriptors or memory: the listener stays readable, and
      // would be tried again at once, forever. It rests a while instead.
      for (int each : listeners_) epoll_ctl(epoll_, EPOLL_CTL_DEL, each, nullptr);
      resting_until_ = Clock::now() + kAcceptRest;
      return;
    }
    // The connections left after a full round are not lost: epoll reports the listener again while
    // some are queued.
    if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // none left
    if (fd < 0) continue;  // that one went wrong (aborted, say); the next
    std::string peer = PeerAddress(fd);
    bool refuse = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      PeerCount& count = peers_[peer];
      refuse =
          connections_ >= limits_.connections || count.connections >= limits_.connections_per_peer;
      if (!refuse) {
        ++connections_;
        // Counted here, before the connection exists as an object; Close() takes both counts back.
        ++count.connections;
      } else if (count.connections == 0 && count.in_flight == 0) {
        // The lookup above made an entry for a peer that has nothing open. Dropping it keeps
        // refused addresses from piling up in the map.
        peers_.erase(peer);
      }
    }
    if (refuse) {
      close(fd);
      continue;
    }
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &limits_.send_buffer_bytes,
               sizeof limits_.send_buffer_bytes);
    Wait(std::make_unique<PageConnection>(fd, std::move(peer), limits_.io_time));
  }
}

void PageConnections::Wait(std::unique_ptr<PageConnection> connection) {
  connection->Compact();
  // The next head may have come along with the last request. It must go on directly, since epoll
  // reports only what is still in the socket and might stay silent.
  if (HeadEnd(connection->Buffer(), &connection->Scanned(), &connection->Lines()) != 0)
    return Hand(std::move(connection));
  int fd = connection->Fd();
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return Close(std::move(connection));
  // The deadline is set once and not moved by later bytes.
  waiting_[fd] = Waiting{std::move(connection), Clock::now() + limits_.head_time};
}

// Reads until the socket is empty, which needs it non-blocking. On false the connection has been
// moved out or closed, so the caller must erase the entry.
bool PageConnections::ReadHead(Waiting& waiting) {
  PageConnection& connection = *waiting.connection;
  std::string& buffer = connection.Buffer();
  char chunk[4096];
  for (;;) {
    ssize_t n = recv(connection.Fd(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, connection.Fd(), nullptr);
      Close(std::move(waiting.connection));
      return false;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    size_t end = HeadEnd(buffer, &connection.Scanned(), &connection.Lines());
    // Bytes beyond the head do not count against it: an end at 700 passes whatever follows. While
    // no end is found, the whole buffer is measured, which bounds what a client can make it hold.
    if ((end == 0 && buffer.size() > limits_.head_bytes) || end > limits_.head_bytes ||
        connection.Lines() > limits_.head_lines) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, connection.Fd(), nullptr);
      Answer(connection, 431, "Request Header Fields Too Large",
             "A request's head takes at most " + std::to_string(limits_.head_bytes) +
                 " bytes and " + std::to_string(limits_.head_lines) + " lines.");
      Close(std::move(waiting.connection));
      return false;
    }
    if (end != 0) {
      // Taken out of epoll before the hand-over, or the acceptor would be woken for bytes that the
      // serving thread is to read.
      epoll_ctl(epoll_, EPOLL_CTL_DEL, connection.Fd(), nullptr);
      Hand(std::move(waiting.connection));
      return false;
    }
  }
}

void PageConnections::Hand(std::unique_ptr<PageConnection> connection) {
  int status = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    PeerCount& count = peers_[connection->Peer()];
    // The total is checked first, so 503 wins when both caps are reached. By the default limits, a
    // peer with 48 requests in flight gets 429 for its next, while 16 places remain for others.
    if (in_flight_ >= limits_.in_flight) {
      status = 503;
    } else if (count.in_flight >= limits_.in_flight_per_peer) {
      status = 429;
    } else {
      ++in_flight_;
      ++count.in_flight;
      // Moved only when accepted; a refused connection stays here to be answered and closed,
      // outside the lock.
      heads_.push_back(std::move(connection));
    }
  }
  if (status == 0) {
    ready_.notify_one();
    return;
  }
  if (status == 503) {
    Answer(*connection, 503, "Service Unavailable", "The page is answering all it can; try again.");
  } else {
    Answer(*connection, 429, "Too Many Requests",
           "This address has as many requests in flight as it may; try again.");
  }
  Close(std::move(connection));
}

void PageConnections::Serving() {
  for (;;) {
    std::unique_ptr<PageConnection> connection;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [this] { return stopping_.load() || !heads_.empty(); });
      if (stopping_.load()) return;
      connection = std::move(heads_.front());
      heads_.pop_front();
      serving_.insert(connection->Fd());
    }
    bool again = serve_(*connection) && !stopping_.load();
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Must come before the socket is closed: its number could be reused at once, and Stop()
      // would then shut down a stranger. The peer's entry still exists, as this connection remains
      // counted in it.
      serving_.erase(connection->Fd());
      --in_flight_;
      --peers_[connection->Peer()].in_flight;
      // Queued before the write to wake_, so that the acceptor finds it when it wakes.
      if (again) returns_.push_back(std::move(connection));
    }
    if (again) {
      uint64_t one = 1;
      (void)!write(wake_, &one, sizeof one);
    } else {
      Close(std::move(connection));
    }
  }
}

// Runs on the acceptor's thread, so it sends once and never waits; waiting for one slow peer would
// hold up all the others. The caller closes the connection next, as the answer announces.
void PageConnections::Answer(PageConnection& connection, int status, const char* reason,
                             const std::string& text) {
  std::string body = text + "\n";
  std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers_ +
      "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  // A few hundred bytes on a connection that has sent nothing back yet:
  // the socket's buffer takes them whole, or the peer is gone.
  (void)!send(connection.Fd(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void PageConnections::Close(std::unique_ptr<PageConnection> connection) {
  if (connection == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    --connections_;
    auto at = peers_.find(connection->Peer());
    // The entry goes with the peer's last connection, once nothing of it is in flight; Serving()
    // lowers in_flight before it calls this.
    if (at != peers_.end() && --at->second.connections == 0 && at->second.in_flight == 0)
      peers_.erase(at);
  }
  connection.reset();
}

}  // namespace devcollector
