#include "client/connectivity.h"

namespace client {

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
  }
  return "INVALID_STATE";
}

}  // namespace client
