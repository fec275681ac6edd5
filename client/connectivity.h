// The connectivity states of the connection to the collector, by their gRPC
// names. gRPC's fifth state, SHUTDOWN, is left out: the tool never closes
// its connection before it ends.
#pragma once

namespace client {

enum class ConnectionState { kIdle, kConnecting, kReady, kTransientFailure };

// "IDLE", "CONNECTING", "READY", "TRANSIENT_FAILURE", or "INVALID_STATE" for
// anything else.
const char* ConnectionStateName(ConnectionState state);

}  // namespace client
