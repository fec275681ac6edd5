// Diagnostic lines: operands joined by single blanks and ended by a newline.
//
// Standard output is written in large blocks: lines gather in one buffer,
// which is written when it is full, when the driver flushes it (before the
// Modify call and at exit) and before anything goes to standard error, so
// that the bytes of both streams and their order are as if each line had
// been written at once. A long line (a file's text, a large field table)
// goes out with what the buffer holds in one write, without being copied.
// Into a pipe, a long line whose parts stay as they are for good is lent to
// the pipe rather than copied into it: the reader then copies it straight
// out of our pages, and the same bytes can go out again with the next line.
// On a terminal every line is written as it is made, for the person
// watching.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace updater {

class Diagnostics {
 public:
  // Lines for the descriptor `fd` (standard output in the tool), or, when
  // `capture` is set, appended to `*capture` and nothing written. A pipe's
  // capacity is raised to the system's limit (/proc/sys/fs/pipe-max-size),
  // so that its reader takes one block while the tool makes the next; when
  // that fails the pipe stays as it is.
  explicit Diagnostics(int fd = 1, std::string* capture = nullptr);
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;
  ~Diagnostics();

  void Line(std::initializer_list<std::string_view> operands);

  // A line of `parts` one after another, with nothing between them: a
  // line kept in pieces (the field table's) goes out without being joined.
  // `sealed` says that the parts' bytes are never written again, even once
  // given up: constants, or texts of a base::SealedText.
  void LineOfParts(std::span<const std::string_view> parts, bool sealed = false);

  // Whether sealed parts of a long line are lent to the output (a pipe)
  // rather than copied into it: only then is sealing them worth its copy.
  bool LendsSealedParts() const { return lends_; }

  // Writes what the buffer holds.
  void Flush();

  // Writes `text` to the descriptor `error_fd` (standard error in the tool)
  // after the lines so far.
  void Error(std::string_view text, int error_fd = 2);

  // How many bytes the buffer holds before it is written, and the length
  // from which a line is written without going through it.
  static constexpr size_t kBufferSize = size_t{1} << 20;
  static constexpr size_t kLongLine = size_t{64} << 10;

 private:
  // The line of `pieces`, with a blank between each two when `blanks`.
  void Put(std::span<const std::string_view> pieces, bool blanks, bool sealed);

  int fd_;
  std::string* capture_;
  bool each_line_ = false;  // a terminal: no buffer
  bool lends_ = false;      // a pipe that takes bytes by reference
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

// Writes all of `text` to `fd` at once, going on after partial writes and
// interruptions. An output whose reader has gone (EPIPE) ends the process by
// SIGPIPE, even when SIGPIPE is ignored or blocked; an output that fails
// otherwise (closed, full) loses the text silently. Diagnostics writes the
// same way.
void WriteText(int fd, std::string_view text);

}  // namespace updater
