// Whether the test program was built with the sanitizers. Their runtimes
// need descriptors of their own (for the process maps, for their reports),
// so tests that leave the process without any skip themselves then.
#pragma once

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace testsupport
