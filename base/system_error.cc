#include "base/system_error.h"

#include <errno.h>
#include <string.h>

namespace base {

std::string ErrnoText(int error) {
  // Numbers whose texts in this form differ from the C library's messages.
  switch (error) {
    case EDOTDOT:
      return "RFS specific error";
    case ESTALE:
      return "stale NFS file handle";
    case EHWPOISON:
      return "errno " + std::to_string(error);
  }
  const char* text = error == 0 ? nullptr : strerrordesc_np(error);
  if (text == nullptr) return "errno " + std::to_string(error);
  std::string result = text;
  if (!result.empty() && result[0] >= 'A' && result[0] <= 'Z') result[0] += 'a' - 'A';
  return result;
}

}  // namespace base
