// Whether the program is built with AddressSanitizer. Its runtime follows
// threads better than switched stacks, and it needs descriptors of its own
// (for the process maps, for its reports), so code and tests that depend on
// either ask here. BASE_ADDRESS_SANITIZER is for the preprocessor, where a
// choice must leave out code that the other build cannot have;
// kAddressSanitizer is the same answer for the compiler.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define BASE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BASE_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef BASE_ADDRESS_SANITIZER
#define BASE_ADDRESS_SANITIZER 0
#endif

namespace base {

inline constexpr bool kAddressSanitizer = BASE_ADDRESS_SANITIZER;

}  // namespace base
