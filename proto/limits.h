// The size that the Sorrelin service's replies are held to, for both of its
// sides: the client refuses a longer reply, and the development collector
// refuses to start with, or to grow, a catalogue whose GetFields reply would
// be longer. Beside the schema, and none of the generated code's.
#pragma once

#include <cstddef>
#include <string>

namespace sorrelin {

// The largest reply taken, encoded, as the service's other clients take it
// by default: 4 MiB.
inline constexpr size_t kMaxReplyBytes = size_t{4} << 20;

// A GetFields reply of `size` bytes set against the limit, as the collector
// words it: "SIZE bytes as a GetFields reply, more than the 4194304 bytes
// (4 MiB) that a reply may take".
inline std::string ReplyTooLargeText(size_t size) {
  static_assert(kMaxReplyBytes == 4194304, "the text below names 4 MiB");
  return std::to_string(size) + " bytes as a GetFields reply, more than the " +
         std::to_string(kMaxReplyBytes) + " bytes (4 MiB) that a reply may take";
}

}  // namespace sorrelin
