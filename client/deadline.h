// The client's one clock, and a deadline on it as poll takes a timeout. The
// channel bounds its connection attempts with deadlines, and the connection
// its waits on the socket.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace client {

using Clock = std::chrono::steady_clock;

// Milliseconds for poll until `deadline`, rounded up so that poll does not
// wake before it: -1, no timeout, for Clock::time_point::max().
inline int PollTimeout(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
}

}  // namespace client
