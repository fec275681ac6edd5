// Whether the test program was built with the sanitizers, as base/sanitizers.h
// tells it. Their runtimes need descriptors of their own (for the process
// maps, for their reports), so tests that leave the process without any skip
// themselves then.
#pragma once

#include "base/sanitizers.h"

namespace testsupport {

inline constexpr bool kSanitized = base::kAddressSanitizer;

}  // namespace testsupport
