// The connectivity states of the connection to the collector, by their gRPC
// names.
#pragma once

namespace client {

enum class ConnectionState { kIdle, kConnecting, kReady, kTransientFailure, kShutdown };

// "IDLE", "CONNECTING", "READY", "TRANSIENT_FAILURE", "SHUTDOWN", or
// "INVALID_STATE" for anything else.
const char* ConnectionStateName(ConnectionState state);

}  // namespace client
