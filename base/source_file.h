// Reading a file whole: open it, take its size, read it to its end within a
// limit. Each step fails on its own, with the system's error number, so that
// a caller can say which one failed. ReadFileWhole is the one way the tool,
// its tests and tools read a source file; FileReader gives the steps apart,
// for a caller that looks at the file between them.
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

// How reading a file whole went: the step that failed, if one did, and the
// size that the file system reported.
struct FileRead {
  enum Status {
    kOk,
    kOpenFailed,  // it could not be opened
    kStatFailed,  // its size could not be taken
    kTooLarge,    // its reported size is above what the caller takes
    kReadFailed,  // it could not be read
  };
  Status status = kOk;
  int error = 0;      // the system's error number of a step that failed
  int64_t size = -1;  // the reported size, once it was taken
};

// Reads the file at `path` whole into `text`, as the tool reads a source
// file: opens it read-only, takes its size, and reads it to its end, but
// never more than SourceReadLimit of that size. A file whose reported size
// is above `largest` is refused then, before any of it is read, so that a
// file too large to parse is neither read nor shown. `text` is empty after
// a failure before the reading and holds what was read after one during
// it. It keeps the room it took, up to that limit, for the next file read
// into it; a caller that keeps the text gives back the rest
// (shrink_to_fit).
FileRead ReadFileWhole(const std::string& path, std::string& text, int64_t largest = INT64_MAX);

// "OP PATH: TEXT" for a step that failed with the system's error number
// `read.error`, TEXT its ErrnoText: OP is "open", "stat" or "read". The path
// stands as it was given; "" for kOk and kTooLarge, whose text is the
// caller's.
std::string FileErrorText(std::string_view path, const FileRead& read);

}  // namespace base
