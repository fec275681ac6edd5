// The line writer: it keeps each caller's order, holds callers back only
// while its reader is behind, and survives a reader that goes.
#include "collector/line_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"

namespace {

using devcollector::LineWriter;
using testsupport::ScratchDir;

// The longest any test waits for what it expects to happen.
constexpr auto kPatience = std::chrono::seconds(60);

// Waits until `ready` holds, or kPatience has passed; returns whether it holds.
template <typename Ready>
bool WaitFor(Ready ready) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// A writer to a file; Lines() closes the writer and reads them.
struct FileLines {
  ScratchDir dir;
  int fd = open(dir.File("lines").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  LineWriter out{fd, "the lines"};

  ~FileLines() {
    out.Close();
    close(fd);
  }
  std::vector<std::string> Lines() {
    out.Close();
    std::vector<std::string> lines;
    std::stringstream text(dir.Read("lines"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
};

TEST(LineWriter, LinesFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  FileLines file;
  const int kThreads = 8, kLines = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&file, t] {
      for (int i = 0; i < kLines; ++i)
        file.out.Write(std::to_string(t) + " " + std::to_string(i) + "\n");
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int> next(kThreads, 0);
  std::vector<std::string> lines = file.Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    int t = 0, i = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &t, &i), 2) << line;
    ASSERT_EQ(i, next[static_cast<size_t>(t)]++) << line;
  }
}

TEST(LineWriter, AReaderThatFallsBehindHoldsWritersBackUntilTheWaitIsCalledOff) {
  signal(SIGPIPE, SIG_IGN);  // as the collector has it
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  const size_t pipe_bytes = static_cast<size_t>(fcntl(pipe_fds[1], F_GETPIPE_SZ));
  LineWriter out(pipe_fds[1], "the pipe");
  const std::string line(1000, 'x');
  const size_t lines = 4 * devcollector::kMaxWaitingBytes / line.size();
  std::atomic<size_t> written{0};
  std::thread writer([&] {
    for (size_t i = 0; i < lines; ++i) {
      out.Write(line + "\n");
      ++written;
    }
  });
  // Nothing reads: the writer is held once the pipe is full and the waiting
  // bytes are taken, with no more accepted than those, the batch the thread
  // is writing, and the pipe.
  const size_t line_bytes = line.size() + 1;
  const size_t held = pipe_bytes + 2 * (devcollector::kMaxWaitingBytes + line_bytes);
  ASSERT_TRUE(WaitFor([&] { return written * line_bytes >= devcollector::kMaxWaitingBytes; }));
  EXPECT_LE(written * line_bytes, held);
  EXPECT_LT(written.load(), lines);
  // The reader takes some: the writer goes on as soon as the thread has
  // room, never further ahead of the reader than that.
  std::vector<char> chunk(pipe_bytes);
  size_t read_bytes = 0;
  for (int round = 0; round < 2; ++round) {
    const size_t before = written;
    while (written == before) {
      ssize_t n = read(pipe_fds[0], chunk.data(), chunk.size());
      ASSERT_GT(n, 0);
      read_bytes += static_cast<size_t>(n);
      EXPECT_LE(written * line_bytes, read_bytes + held);
    }
  }
  // Called off: the writer runs to its end without anybody reading.
  out.StopWaiting();
  writer.join();
  EXPECT_EQ(written.load(), lines);
  // The descriptor still takes nothing, so the last lines cannot be written.
  EXPECT_FALSE(out.Close(std::chrono::milliseconds(100)));
  // The thread left behind ends on the broken pipe. The write end stays
  // open: the thread may still be writing to it.
  close(pipe_fds[0]);
}

TEST(LineWriter, AReaderThatGoesIsSaidOnceAndTheLinesAfterAreDropped) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  close(pipe_fds[0]);
  signal(SIGPIPE, SIG_IGN);  // as the collector has it
  testing::internal::CaptureStderr();
  {
    LineWriter out(pipe_fds[1], "the pipe");
    for (int i = 0; i < 1000; ++i) out.Write("line\n");
    EXPECT_TRUE(out.Close());
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "writing the pipe: Broken pipe; the lines from now on are dropped\n");
  close(pipe_fds[1]);
}

}  // namespace
