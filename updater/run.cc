#include "updater/run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "gosyntax/arena.h"
#include "gosyntax/parser.h"
#include "updater/collector_client.h"
#include "updater/field.h"
#include "updater/logger_keys.h"
#include "updater/reconcile.h"
#include "updater/records.h"
#include "updater/stop.h"
#include "updater/system_error.h"

namespace updater {

namespace {

// How far past its reported size any file is read at most.
constexpr uint64_t kPastSizeLimit = uint64_t{64} << 20;

// The first buffer for a file whose size says nothing (pipes, devices).
constexpr size_t kUnknownSizeBuffer = size_t{64} << 10;

// Regular files larger than this are not read into one exact buffer up
// front; their buffer grows as the bytes come.
constexpr int64_t kLargestExactBuffer = int64_t{1} << 30;

struct OpenFile {
  int fd;
  ~OpenFile() { close(fd); }
};

[[noreturn]] void stopWithPathError(const char* op, const std::string& path, int error) {
  std::string message = op;
  message += ' ';
  message += path;
  message += ": ";
  message += ErrnoText(error);
  stopRun(std::move(message));
}

void setStep(Progress* progress, const char* step) {
  if (progress != nullptr) progress->step = step;
}

// Whether a read of the file would return at once, with bytes or its end.
// Regular files always would.
bool readableNow(int fd) {
  pollfd ready{fd, POLLIN, 0};
  for (;;) {
    int n = poll(&ready, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n != 0;
  }
}

}  // namespace

int64_t readSourceFile(const std::string& path, std::string& text, Progress* progress) {
  setStep(progress, "opening the file");
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) stopWithPathError("open", path, errno);
  OpenFile file{fd};

  setStep(progress, "taking the file's size");
  struct stat info;
  if (fstat(fd, &info) != 0) stopWithPathError("stat", path, errno);
  int64_t size = info.st_size;

  setStep(progress, "reading the file");
  uint64_t reported = size < 0 ? 0 : static_cast<uint64_t>(size);
  // No read goes beyond this, however much the file holds or keeps getting.
  const size_t most = static_cast<size_t>(reported + kPastSizeLimit);
  bool exact = S_ISREG(info.st_mode) && size >= 0 && size < kLargestExactBuffer;
  text.clear();
  // Room for all that may be read, taken at once: memory is only used as the
  // bytes come, and a file that grows while it is read is not copied to a
  // larger buffer, which would hold it twice.
  if (exact) text.reserve(most);
  // One byte more than the size, so that the end shows on the next read.
  text.resize(exact ? static_cast<size_t>(size) + 1 : kUnknownSizeBuffer);
  size_t filled = 0;
  for (;;) {
    // Past the size the check is bound to fail: take what is there and go.
    if (filled > reported && (filled >= most || !readableNow(fd))) break;
    if (filled == text.size()) text.resize(std::min(text.size() * 2, most));
    ssize_t n = read(fd, text.data() + filled, text.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (filled > reported) break;
        pollfd ready{fd, POLLIN, 0};
        poll(&ready, 1, -1);
        continue;
      }
      stopWithPathError("read", path, errno);
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  text.resize(filled);
  return size;
}

void runSequence(const Options& options, Diagnostics& out, Progress& progress) {
  std::string target = options.host.empty() ? std::string(kDefaultCollector) : options.host;
  progress.collector = target;

  progress.step = "opening the connection";
  std::string error;
  std::unique_ptr<Connection> connection = OpenConnection(target, &error);
  if (connection == nullptr) stopRun(error);
  out.line({ConnectionStateName(GetConnectionState(*connection))});

  progress.step = "the GetFields call";
  SorrelinClient client = NewSorrelinClient(*connection);
  sorrelin::Dummy request;
  sorrelin::Fields2Add reply;
  Status status = client.GetFields(request, &reply);
  out.line({ConnectionStateName(GetConnectionState(*connection))});
  if (!status.ok()) stopRun(RpcErrorText(status));
  Catalogue serverFields;
  serverFields.reserve(reply.fields().size());
  for (auto& [name, type] : *reply.mutable_fields()) serverFields.emplace(name, std::move(type));
  reply.Clear();

  Fields fields;
  TableLine tableLine;
  Additions toModify;
  progress.files = options.paths.size();
  std::string filetext;
  for (size_t i = 0; i < options.paths.size(); ++i) {
    const std::string& filename = options.paths[i];
    progress.file = i + 1;
    progress.path = filename;

    int64_t size = readSourceFile(filename, filetext, &progress);
    out.line({"TEST", filetext});
    progress.step = "the size check";
    if (static_cast<uint64_t>(size) != filetext.size()) {
      stopRun("file size (" + std::to_string(size) + ") does not match src len (" +
              std::to_string(filetext.size()) + ")");
    }

    // Each file has its own position set, in which the file is registered
    // twice: positions of its bytes start at size + 2.
    progress.step = "parsing";
    gosyntax::Arena arena;
    gosyntax::File* file = gosyntax::ParseFile(arena, filename, filetext, size + 2, &error);
    if (file == nullptr) stopRun(error);

    progress.step = "the record-type pass";
    collectRecords(*file, fields, out);
    progress.step = "the logger-call walk";
    collectLoggerKeys(*file, fields, out);
    progress.step = "writing the field table";
    UpdateTableLine(tableLine, fields);
    out.line({tableLine.text});
    progress.step = "the reconciliation";
    reconcile(fields, serverFields, toModify, filename);
  }
  progress.file = 0;
  progress.path.clear();

  progress.step = "the Modify call";
  sorrelin::Fields2Add additions;
  additions.mutable_fields()->insert(toModify.begin(), toModify.end());
  sorrelin::NotModified modified;
  status = client.Modify(additions, &modified);
  if (!status.ok()) stopRun(RpcErrorText(status));
  progress.step = "finishing";
}

std::string traceText(const Progress& progress) {
  std::string trace = "field-updater stopped in ";
  trace += progress.step;
  trace += '\n';
  if (progress.file != 0) {
    trace += "\tfile " + std::to_string(progress.file) + " of " + std::to_string(progress.files) +
             ": " + progress.path + '\n';
  } else if (progress.files != 0) {
    trace += "\tafter all " + std::to_string(progress.files) + " files\n";
  }
  if (!progress.collector.empty()) trace += "\tcollector: " + progress.collector + '\n';
  return trace;
}

}  // namespace updater
