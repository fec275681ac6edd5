#include "updater/collector_client.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include <google/protobuf/stubs/logging.h>

#include "updater/grpc_wire.h"

namespace updater {

namespace {

constexpr auto kAttemptTime = std::chrono::seconds(20);
constexpr auto kRetryPause = std::chrono::seconds(1);
constexpr auto kLeastShare = std::chrono::seconds(2);

void KeepFirstError(Connection& connection, std::string error) {
  if (connection.attempt_error.empty()) connection.attempt_error = std::move(error);
}

// A failure to reach the collector at all, as dial errors read.
void KeepFirstDialError(Connection& connection, const std::string& dial_error) {
  KeepFirstError(connection, "connection error: desc = " +
                                 QuoteText("transport: Error while dialing " + dial_error));
}

// Starts connecting to the next address that takes a connect at all. Each
// address may take an equal share of what is left of the attempt, but at
// least two seconds, so that one that does not answer leaves time for the
// others.
void ConnectToNextAddress(Connection& connection) {
  while (connection.next_address < connection.addresses.size()) {
    const DialAddress& address = connection.addresses[connection.next_address];
    std::string error;
    connection.connecting_fd = BeginConnect(address, connection.target.network, &error);
    if (connection.connecting_fd >= 0) {
      Clock::time_point now = Clock::now();
      Clock::duration share =
          (connection.deadline - now) / (connection.addresses.size() - connection.next_address);
      connection.address_deadline =
          std::min(connection.deadline, now + std::max<Clock::duration>(share, kLeastShare));
      return;
    }
    KeepFirstDialError(connection, error);
    ++connection.next_address;
  }
}

void BeginAttempt(Connection& connection) {
  connection.state = ConnectionState::kConnecting;
  connection.deadline = Clock::now() + kAttemptTime;
  connection.attempt_error.clear();
  connection.next_address = 0;
  std::string error;
  connection.addresses = ResolveTarget(connection.target, &error);
  if (!error.empty()) KeepFirstDialError(connection, error);
  ConnectToNextAddress(connection);
}

void FailAttempt(Connection& connection) {
  if (connection.connecting_fd >= 0) close(connection.connecting_fd);
  connection.connecting_fd = -1;
  connection.state = ConnectionState::kTransientFailure;
  connection.retry_at = Clock::now() + kRetryPause;
  connection.failure = {kUnavailable, connection.attempt_error};
}

int MillisUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<int64_t>(left, 0));
}

// Waits for the connect in progress. "" once it stands, else the failure.
std::string AwaitConnect(Connection& connection, const DialAddress& address) {
  Network network = connection.target.network;
  for (;;) {
    pollfd ready{connection.connecting_fd, POLLOUT, 0};
    int n = poll(&ready, 1, MillisUntil(connection.address_deadline));
    if (n > 0) return FinishConnect(connection.connecting_fd, address, network);
    if (n == 0 && Clock::now() >= connection.address_deadline)
      return DialHead(address, network) + "i/o timeout";
  }
}

// Starts HTTP/2 on the socket that stands and waits for the collector's
// settings. "" once they have come, else the failure. The collector was
// reached, so these are not dial failures: a peer that ends the connection
// before its settings (one that does not speak HTTP/2, say) closed it, and
// one that never sends them let the attempt run out.
std::string AwaitSettingsOn(Connection& connection, int fd) {
  if (!StartSession(&connection.http2, fd)) return "transport: cannot start an HTTP/2 session";
  if (AwaitSettings(&connection.http2, connection.deadline)) return "";
  bool closed = connection.http2.ended;
  CloseSession(&connection.http2);
  return closed ? "connection closed" : "timed out waiting for server handshake";
}

// Runs the attempt in progress to its end: READY, or TRANSIENT_FAILURE with
// the attempt's first failure. Addresses are tried in turn until one stands
// or the attempt's time is over.
void FinishAttempt(Connection& connection) {
  while (connection.state == ConnectionState::kConnecting) {
    if (connection.connecting_fd < 0) {
      FailAttempt(connection);
      return;
    }
    const DialAddress& address = connection.addresses[connection.next_address];
    std::string error = AwaitConnect(connection, address);
    int fd = connection.connecting_fd;
    connection.connecting_fd = -1;
    if (!error.empty()) {
      close(fd);
      KeepFirstDialError(connection, error);
    } else {
      error = AwaitSettingsOn(connection, fd);
      if (error.empty()) {
        connection.state = ConnectionState::kReady;
        return;
      }
      KeepFirstError(connection, std::move(error));
    }
    if (Clock::now() >= connection.deadline) {
      FailAttempt(connection);
      return;
    }
    ++connection.next_address;
    ConnectToNextAddress(connection);
  }
}

// Drops a standing connection that can take no more calls.
void DropEndedConnection(Connection& connection) {
  if (connection.state != ConnectionState::kReady) return;
  if (!connection.http2.draining) TakePending(&connection.http2);
  if (connection.http2.ended || connection.http2.draining) {
    CloseSession(&connection.http2);
    connection.state = ConnectionState::kIdle;
  }
}

// A reply that is not the message it should be.
Status NotAValidReply(const google::protobuf::MessageLite& reply) {
  return {kInternal, "grpc: the reply is not a valid " + reply.GetTypeName() + " message"};
}

// Makes the call and decodes its reply into `*reply`, which keeps its old
// contents when the call fails.
template <typename Reply>
Status Call(Connection& connection, const std::string& path, const std::string& request,
            Reply* reply) {
  UnaryReply answer = Invoke(connection, path, request);
  if (!answer.status.Ok()) return answer.status;
  Reply fresh;
  if (!answer.has_message) return NotAValidReply(fresh);
  // A reply that does not decode fails the call; the message library would
  // also log it on standard error, where only the failure itself belongs.
  google::protobuf::LogSilencer quiet;
  if (!fresh.ParseFromString(answer.message)) return NotAValidReply(fresh);
  *reply = std::move(fresh);
  return answer.status;
}

}  // namespace

const char* ConnectionStateName(ConnectionState state) {
  switch (state) {
    case ConnectionState::kIdle:
      return "IDLE";
    case ConnectionState::kConnecting:
      return "CONNECTING";
    case ConnectionState::kReady:
      return "READY";
    case ConnectionState::kTransientFailure:
      return "TRANSIENT_FAILURE";
    case ConnectionState::kShutdown:
      return "SHUTDOWN";
  }
  return "INVALID_STATE";
}

Connection::~Connection() {
  if (connecting_fd >= 0) close(connecting_fd);
  CloseSession(&http2);
}

std::unique_ptr<Connection> OpenConnection(const std::string& target, std::string* error) {
  auto connection = std::make_unique<Connection>();
  if (!ParseTarget(target, &connection->target, error)) return nullptr;
  BeginAttempt(*connection);
  return connection;
}

ConnectionState GetConnectionState(const Connection& connection) {
  if (connection.state == ConnectionState::kTransientFailure && Clock::now() >= connection.retry_at)
    return ConnectionState::kIdle;
  return connection.state;
}

UnaryReply Invoke(Connection& connection, const std::string& path, const std::string& request) {
  // A call that the collector turned away unprocessed is made once more, on
  // a new connection.
  for (int tries = 0;; ++tries) {
    DropEndedConnection(connection);
    connection.state = GetConnectionState(connection);
    if (connection.state == ConnectionState::kIdle) BeginAttempt(connection);
    FinishAttempt(connection);
    if (connection.state != ConnectionState::kReady) {
      UnaryReply failed;
      failed.status = connection.failure;
      return failed;
    }
    UnaryReply reply = UnaryCall(&connection.http2, connection.target.authority, path, request);
    if (connection.http2.ended) {
      CloseSession(&connection.http2);
      connection.state = ConnectionState::kIdle;
    }
    if (!reply.unprocessed || tries > 0) return reply;
    connection.http2.draining = true;
  }
}

SorrelinClient NewSorrelinClient(Connection& connection) {
  return SorrelinClient{&connection};
}

Status SorrelinClient::GetFields(const sorrelin::Dummy& request, sorrelin::Fields2Add* reply) {
  return Call(*connection, "/sorrelin.Sorrelin/GetFields", request.SerializeAsString(), reply);
}

Status SorrelinClient::Modify(const sorrelin::Fields2Add& request, sorrelin::NotModified* reply) {
  // The length prefix and the collector's limit allow no more.
  size_t size = request.ByteSizeLong();
  if (size > kMaxRequestSize) {
    return {kResourceExhausted, "trying to send message larger than max (" + std::to_string(size) +
                                    " vs. " + std::to_string(kMaxRequestSize) + ")"};
  }
  return Call(*connection, "/sorrelin.Sorrelin/Modify", request.SerializeAsString(), reply);
}

}  // namespace updater
