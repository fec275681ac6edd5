// System error numbers as the tool's messages spell them.
#pragma once

#include <string>

namespace base {

// The text of a system error number in lower case, as the tool's messages
// use it: the C library's message with its first letter lowered ("no such
// file or directory"), a few older spellings kept, and "errno N" for a
// number without a text of its own.
std::string ErrnoText(int error);

}  // namespace base
