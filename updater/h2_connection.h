// One HTTP/2 connection to the collector over a connected nonblocking
// socket, carrying one unary gRPC call at a time. Everything happens on the
// caller's thread: the functions below exchange bytes with the collector
// until what they wait for has happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/rpc_status.h"

struct nghttp2_session;

namespace updater {

using Clock = std::chrono::steady_clock;

struct H2Call;

struct H2Connection {
  int fd = -1;
  nghttp2_session* session = nullptr;
  bool settings_received = false;  // the collector's first SETTINGS has come
  bool draining = false;           // the collector sent GOAWAY: no new calls on it
  bool ended = false;              // the socket or the session has ended
  std::string end_reason;          // why it ended: "socket closed", "read: ...", a protocol fault
  std::string protocol_error;      // the last fault that nghttp2 found in what came
  H2Call* call = nullptr;          // the call in flight
  std::string output;              // frames gathered for one write to the socket
  size_t output_sent = 0;          // of which the socket has taken this much
};

struct UnaryReply {
  Status status;
  bool has_message = false;  // a whole reply message came
  std::string message;       // the reply message, without its prefix
  // The collector turned the call away before working on it (GOAWAY or
  // REFUSED_STREAM), so it may be made again on another connection.
  bool unprocessed = false;
};

// Takes over the connected socket `fd` and queues the client preface and
// settings. False (the socket closed) when the session cannot be made.
bool StartSession(H2Connection* connection, int fd);

// Exchanges bytes until the collector's SETTINGS have come (true), the
// deadline has passed or the connection has ended (false).
bool AwaitSettings(H2Connection* connection, Clock::time_point deadline);

// Takes in what the collector has already sent, without waiting: a GOAWAY,
// or the end of the connection.
void TakePending(H2Connection* connection);

// One unary call: `message` to the method `path`, then waits, without a
// deadline, for its reply, its failure or the end of the connection.
UnaryReply UnaryCall(H2Connection* connection, std::string_view authority, std::string_view path,
                     std::string_view message);

// Ends the session and closes the socket.
void CloseSession(H2Connection* connection);

}  // namespace updater
