// System error numbers as the tool's messages spell them.
#include "base/system_error.h"

#include <errno.h>

#include <gtest/gtest.h>

namespace {

TEST(ErrnoText, LowerCaseFormOfTheSystemTexts) {
  struct Case {
    int error;
    const char* text;
  } cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {EISDIR, "is a directory"},
      {ENOTDIR, "not a directory"},
      {EIO, "input/output error"},
      {ENAMETOOLONG, "file name too long"},
      {EMFILE, "too many open files"},
      {EREMOTEIO, "remote I/O error"},  // only the first letter is lowered
      {ESTALE, "stale NFS file handle"},
      {EDOTDOT, "RFS specific error"},
      {EHWPOISON, "errno 133"},
      {0, "errno 0"},
      {4000, "errno 4000"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::ErrnoText(c.error), c.text) << c.error;
}

}  // namespace
