// The tool's standard output: its diagnostic lines, operands joined by
// single blanks and ended by a newline. Standard error is apart
// (WriteStandardError below), written after the lines before it.
//
// Standard output is written in large blocks: lines gather in one buffer,
// which is written when it is full, when the driver flushes it (before each
// wait on the collector and at exit) and before anything goes to standard
// error, so that the bytes of both streams and their order are as if each
// line had been written at once. A long line (a file's text, a large field
// table) goes out with what the buffer holds in one write, without being
// copied. On a terminal every line is written as it is made, for the person
// watching.
//
// Into a pipe, on a system that gives huge pages, a long line whose parts
// stay as they are for good is lent to the pipe rather than copied into it:
// the reader then copies it straight out of our pages, and the same bytes
// can go out again with the next line. The output keeps the store that such
// parts are sealed in, and decides which lines are lent.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "updater/sealed_text.h"

namespace updater {

class StandardOutput {
 public:
  // Lines for the descriptor `fd` (1 in the tool). A pipe's capacity is
  // raised to the system's limit (/proc/sys/fs/pipe-max-size), so that its
  // reader takes one block while the tool makes the next; when that fails
  // the pipe stays as it is.
  explicit StandardOutput(int fd = 1);
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;
  ~StandardOutput();

  void Line(std::initializer_list<std::string_view> operands);

  // A line of `parts` one after another, with nothing between them: a
  // line kept in pieces (the field table's) goes out without being joined.
  void LineOfParts(std::span<const std::string_view> parts);

  // The same for parts that stay as they are for good, which a long line
  // into a pipe lends rather than copies.
  void LendLine(std::span<const SealedBytes> parts);

  // The store to seal the parts of a line of `bytes` bytes in, when the
  // output would lend that line: null when it would copy it (a line shorter
  // than kLongLine, an output that is no pipe, no huge pages, or a system
  // that refused to lend). Nothing is mapped until a text is kept in it.
  SealedText* LendingStoreFor(size_t bytes);

  // Writes what the buffer holds.
  void Flush();

  // From now on, SIGTERM, SIGINT and SIGHUP (each unless it was ignored
  // when the process began) first write the complete lines that the buffer
  // holds, then end the process by the signal, as its default action does.
  // For the one output that a process has, standard output.
  void WriteLinesOnStopSignals();

  // How many bytes the buffer holds before it is written, and the length
  // from which a line is written without going through it (and a line of
  // sealed parts lent).
  static constexpr size_t kBufferSize = size_t{1} << 20;
  static constexpr size_t kLongLine = size_t{64} << 10;

 private:
  enum class Lending { kUnknown, kYes, kNo };

  // The line of `pieces`, with a blank between each two when `blanks`.
  void Put(std::span<const std::string_view> pieces, bool blanks, bool sealed);
  // Writes `iov`, lent when `lend`, and empties the buffer, whose lines
  // come first in `iov` when it held any.
  void Write(iovec* iov, size_t count, bool lend);
  // Whether lines of sealed parts go to the output by reference.
  bool Lends();
  static void OnStopSignal(int sig);

  int fd_;
  bool each_line_ = false;  // a terminal: no buffer
  bool pipe_ = false;
  Lending lending_ = Lending::kNo;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  SealedText store_;  // the parts of lent lines

  // What a stop signal may write: the buffer's complete lines, unless a
  // write is under way, whose bytes are out or going.
  std::atomic<size_t> committed_{0};
  std::atomic<bool> writing_{false};
};

// Writes all of `text` to `fd` at once, going on after partial writes and
// interruptions. An output whose reader has gone (EPIPE) ends the process by
// SIGPIPE, even when SIGPIPE is ignored or blocked; an output that fails
// otherwise (closed, full) loses the text silently. StandardOutput writes the
// same way.
void WriteText(int fd, std::string_view text);

// Writes `text` to standard error, the descriptor `error_fd` (2 in the
// tool), after the lines that `out` has taken so far, so that the two
// streams' bytes come in the order they were made.
void WriteStandardError(StandardOutput& out, std::string_view text, int error_fd = 2);

}  // namespace updater
