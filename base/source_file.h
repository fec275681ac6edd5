// Reading a file whole: open it, take its size, read it to its end within a
// limit. Each step fails on its own, with the system's error number, so that
// a caller can say which one failed and look at the file between them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// How far past its reported size a source file is read at most.
constexpr uint64_t kPastSizeLimit = uint64_t{64} << 20;

// One file, read whole in three steps: Open, Stat, Read. A step that fails
// returns false with errno set. The file is closed when the reader goes.
class FileReader {
 public:
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // Opens `path` read-only. With `nonblocking`, opening a FIFO does not wait
  // for a writer.
  bool Open(const std::string& path, bool nonblocking = false);

  // Takes the size, the kind and the rest of the open file's status.
  bool Stat();
  int64_t Size() const { return info_.st_size; }  // as the file system reported it
  mode_t Mode() const { return info_.st_mode; }
  const struct stat& Info() const { return info_; }

  // Reads the file (opened, and its size taken) to its end into `text`, but
  // never more than `most` bytes. Once more bytes have come than the
  // reported size, only what can be read at once is taken: a pipe whose
  // writer keeps it open or goes on writing slowly cannot hold the reading.
  // Until then it waits as any reader does: a FIFO whose writer has written
  // nothing yet holds it until bytes come or the writer closes.
  bool Read(std::string& text, uint64_t most);

 private:
  int fd_ = -1;
  struct stat info_ {};
};

// The most that is read of a source file of reported `size`: the size and
// kPastSizeLimit more, so that a device without end or a file that keeps
// growing cannot fill the memory.
uint64_t SourceReadLimit(int64_t size);

// "OP PATH: TEXT", where TEXT is the ErrnoText of `error`.
std::string FileErrorText(std::string_view op, std::string_view path, int error);

// Reads the file at `path` whole as the tool reads a source file: opened
// read-only, read up to SourceReadLimit. Sets `*size` to its reported size.
// Returns false and sets `*error` to "open PATH: TEXT", "stat PATH: TEXT" or
// "read PATH: TEXT" when a step fails.
bool ReadFileWhole(const std::string& path, std::string& text, int64_t* size, std::string* error);

}  // namespace base
