// The client side of the Sorrelin collector service: the one connection of a
// run and the two calls that the field updater makes, as gRPC calls over
// plaintext HTTP/2.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sorrelin.pb.h"
#include "updater/dial.h"
#include "updater/h2_connection.h"
#include "updater/rpc_status.h"
#include "updater/target.h"

namespace updater {

// The connectivity states of a connection, by their gRPC names.
enum class ConnectionState { kIdle, kConnecting, kReady, kTransientFailure, kShutdown };

// "IDLE", "CONNECTING", "READY", "TRANSIENT_FAILURE", "SHUTDOWN", or
// "INVALID_STATE" for anything else.
const char* ConnectionStateName(ConnectionState state);

// The connection to the collector. A connection attempt resolves the target,
// connects to its addresses in turn (each with a share of the time left) and
// waits for the collector's HTTP/2 settings, all within 20 seconds. The first attempt begins when
// the connection is opened; a call waits for it to end. After a failed attempt, calls fail at once
// until the retry pause is over. A connection that the collector closed or sent GOAWAY on is
// replaced by a new attempt at the next call.
struct Connection {
  Target target;
  ConnectionState state = ConnectionState::kIdle;

  // The attempt in progress.
  std::vector<DialAddress> addresses;
  size_t next_address = 0;
  int connecting_fd = -1;
  Clock::time_point deadline;          // the end of the attempt
  Clock::time_point address_deadline;  // the end of the connect in progress
  std::string attempt_error;           // the first failure of the attempt, as calls report it

  Status failure;              // what calls fail with after a failed attempt
  Clock::time_point retry_at;  // the end of the retry pause
  H2Connection http2;          // the connection once it stands

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();
};

// Opens a connection to `target` and begins the first attempt, without
// waiting for it. Returns null and sets `*error` when the text names no
// address at all (see ParseTarget).
std::unique_ptr<Connection> OpenConnection(const std::string& target, std::string* error);

// The connection's current state. Reading it does not advance the attempt.
ConnectionState GetConnectionState(const Connection& connection);

// One unary call of `path` with the encoded `request`, on a standing
// connection: the attempt in progress is waited for, a new one begun when
// there is none. Fails fast when there is no connection to be had.
UnaryReply Invoke(Connection& connection, const std::string& path, const std::string& request);

// A thin client of the Sorrelin service: each call fills a fresh reply and
// returns the call's status unchanged; a failed call leaves `*reply` alone.
struct SorrelinClient {
  Connection* connection;
  Status GetFields(const sorrelin::Dummy& request, sorrelin::Fields2Add* reply);
  Status Modify(const sorrelin::Fields2Add& request, sorrelin::NotModified* reply);
};

SorrelinClient NewSorrelinClient(Connection& connection);

}  // namespace updater
