// Reading a source file: its bytes, its reported size, the texts of the
// failures, a file refused by its size, and files whose size says nothing
// about their content.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/source_file.h"
#include "tests/support/scratch_dir.h"

namespace {

// Reads `path` whole as the tool reads a source file; the size that the
// file system reported for it.
int64_t ReadWhole(const std::string& path, std::string& text) {
  base::FileRead read = base::ReadFileWhole(path, text);
  EXPECT_EQ(read.status, base::FileRead::kOk) << base::FileErrorText(path, read);
  return read.size;
}

// For a thread that writes to a FIFO whose reader may be gone: the write
// fails with EPIPE instead of ending the test program, and the signal stays
// pending on the thread until it ends with it.
void KeepSigpipeOffThisThread() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

class SourceFileTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    return scratch_.Write(name, text);
  }

  // The failure text of reading `path`, or "" when it reads.
  static std::string FailureOf(const std::string& path) {
    std::string text;
    return base::FileErrorText(path, base::ReadFileWhole(path, text));
  }

  testsupport::ScratchDir scratch_{"fu-source"};
  std::string dir_ = scratch_.path.string();
};

TEST_F(SourceFileTest, ReadsTheWholeFileAndReportsItsSize) {
  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); i += 101) big[i] = '\n';
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {{"empty.go", ""}, {"small.go", "package a\n"}, {"big.go", big}};
  for (const Case& c : cases) {
    std::string text = "left over from an earlier file";
    EXPECT_EQ(ReadWhole(Write(c.name, c.text), text), static_cast<int64_t>(c.text.size()));
    EXPECT_TRUE(text == c.text) << c.name;
  }
}

TEST_F(SourceFileTest, FailuresNameTheOperationThePathAsWrittenAndTheSystemText) {
  Write("a.go", "package a\n");
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("loop", (dir_ + "/loop").c_str()), 0);
  struct Case {
    std::string path;
    std::string failure;
  } cases[] = {
      {dir_ + "/sub/../none.go", "open " + dir_ + "/sub/../none.go: no such file or directory"},
      {"", "open : no such file or directory"},
      {dir_ + "/a.go/b.go", "open " + dir_ + "/a.go/b.go: not a directory"},
      {dir_ + "/loop", "open " + dir_ + "/loop: too many levels of symbolic links"},
      {dir_ + "/sub", "read " + dir_ + "/sub: is a directory"},
      {dir_ + "/sub/", "read " + dir_ + "/sub/: is a directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureOf(c.path), c.failure);
}

TEST_F(SourceFileTest, ReadingStopsAtItsLimit) {
  std::string sent(100000, 'z');
  std::string path = Write("a.go", sent);
  std::string text;
  EXPECT_EQ(ReadWhole(path, text), static_cast<int64_t>(sent.size()));
  EXPECT_TRUE(text == sent);

  // A limit below the size, as for a file that must not pass a cap: the
  // bytes up to it and no more.
  for (uint64_t most : {uint64_t{0}, uint64_t{1}, uint64_t{65536}, uint64_t{99999}}) {
    base::FileReader file;
    ASSERT_TRUE(file.Open(path, /*nonblocking=*/true));
    ASSERT_TRUE(file.Stat());
    EXPECT_TRUE(S_ISREG(file.Mode()));
    ASSERT_TRUE(file.Read(text, most));
    EXPECT_EQ(text.size(), most);
  }
}

TEST_F(SourceFileTest, FileAboveTheLargestSizeIsRefusedUnread) {
  std::string path = Write("a.go", "package a\n");
  struct Case {
    int64_t largest;
    base::FileRead::Status status;
    std::string text;
  } cases[] = {
      {INT64_MAX, base::FileRead::kOk, "package a\n"},
      {10, base::FileRead::kOk, "package a\n"},
      {9, base::FileRead::kTooLarge, ""},
      {0, base::FileRead::kTooLarge, ""},
  };
  for (const Case& c : cases) {
    std::string text = "left over from an earlier file";
    base::FileRead read = base::ReadFileWhole(path, text, c.largest);
    EXPECT_EQ(read.status, c.status) << c.largest;
    EXPECT_EQ(read.size, 10) << c.largest;
    EXPECT_EQ(text, c.text) << c.largest;
    EXPECT_EQ(base::FileErrorText(path, read), "") << c.largest;
  }
}

TEST_F(SourceFileTest, SparseFileOfTwoGibibytesIsRefusedByItsSize) {
  // The size that the parser refuses, in a file with a hole for content:
  // nothing of it is read, so the refusal costs no memory and no time.
  const int64_t kSize = (int64_t{1} << 31) - 1;
  std::string path = Write("huge.go", "");
  ASSERT_EQ(truncate(path.c_str(), kSize), 0);
  std::string text;
  base::FileRead read = base::ReadFileWhole(path, text, kSize - 1);
  EXPECT_EQ(read.status, base::FileRead::kTooLarge);
  EXPECT_EQ(read.size, kSize);
  EXPECT_EQ(text, "");
  EXPECT_LT(text.capacity(), size_t{1} << 20);
}

TEST_F(SourceFileTest, UnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string path = Write("secret.go", "package a\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  EXPECT_EQ(FailureOf(path), "open " + path + ": permission denied");
}

TEST_F(SourceFileTest, ProcFileReadsToItsEndThoughItsSizeIsZero) {
  std::string text;
  EXPECT_EQ(ReadWhole("/proc/self/status", text), 0);
  EXPECT_EQ(text.rfind("Name:", 0), 0u) << text;
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(SourceFileTest, FifoGivesWhatIsWaitingOnceItsSizeIsPassed) {
  // More than a pipe holds at once: the reader takes what is in the pipe
  // and does not wait for the writer to put in the rest.
  std::string path = dir_ + "/pipe.go";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string sent(100000, 'y');
  std::thread writer([&] {
    KeepSigpipeOffThisThread();
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    for (size_t at = 0; at < sent.size();) {
      ssize_t n = ::write(fd, sent.data() + at, sent.size() - at);
      if (n <= 0) break;  // the reader has gone
      at += static_cast<size_t>(n);
    }
    close(fd);
  });
  std::string text;
  EXPECT_EQ(ReadWhole(path, text), 0);
  writer.join();
  EXPECT_GT(text.size(), 0u);
  EXPECT_LE(text.size(), sent.size());
  EXPECT_TRUE(text == sent.substr(0, text.size()));
}

TEST_F(SourceFileTest, FifoWhoseWriterKeepsItOpenDoesNotHoldTheRun) {
  std::string path = dir_ + "/pipe.go";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int done[2];
  ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
  std::thread writer([&] {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::write(fd, "package a\n", 10), 10);
    char c;
    ASSERT_EQ(read(done[0], &c, 1), 1);  // hold the pipe open until the reader is back
    close(fd);
  });
  std::string text;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadWhole(path, text), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  writer.join();
  close(done[0]);
  close(done[1]);
  EXPECT_EQ(text, "package a\n");
  EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST_F(SourceFileTest, FifoWhoseWriterGoesOnSlowlyDoesNotHoldTheRun) {
  // After the text, one byte every 50 ms: a reader that waited for a pause
  // would wait for the writer to stop, which it does only once the reader is
  // back, or after 200 bytes.
  std::string path = dir_ + "/pipe.go";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::atomic<bool> back{false};
  std::thread writer([&] {
    KeepSigpipeOffThisThread();
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::write(fd, "package a\n", 10), 10);
    for (int i = 0; i < 200 && !back; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (::write(fd, "x", 1) != 1) break;
    }
    close(fd);
  });
  std::string text;
  EXPECT_EQ(ReadWhole(path, text), 0);
  back = true;
  writer.join();
  EXPECT_EQ(text.rfind("package a\n", 0), 0u) << text;
  // What came in the time the reading took: nothing, unless the reader was
  // held up (on a loaded machine, for a second or more). Not the writer's
  // 200 bytes, which only a reader that waited for the writer to stop gets.
  EXPECT_LT(text.size(), 10u + 200) << text;
}

TEST_F(SourceFileTest, FifoIsWaitedForUntilItsWriterWritesOrCloses) {
  // Up to its first byte a FIFO is read as any reader reads it.
  for (bool writes : {true, false}) {
    std::string path = dir_ + "/pipe.go";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::thread writer([&] {
      int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (writes) {
        EXPECT_EQ(::write(fd, "package a\n", 10), 10);
      }
      close(fd);
    });
    std::string text;
    EXPECT_EQ(ReadWhole(path, text), 0);
    writer.join();
    EXPECT_EQ(text, writes ? "package a\n" : "");
    unlink(path.c_str());
  }
}

TEST_F(SourceFileTest, DeviceWithoutEndIsReadTo64MiBPastItsSize) {
  std::string text;
  EXPECT_EQ(ReadWhole("/dev/zero", text), 0);
  EXPECT_EQ(text.size(), size_t{64} << 20);
}

TEST_F(SourceFileTest, RegularFileThatGrowsWhileReadIsTakenTo64MiBPastItsSize) {
  // The file gets 128 MiB more (a hole, so it costs no disk) the moment it
  // is opened, after its size was taken: the reading stops 64 MiB past that
  // size, not at the end of the file. Opening and taking the size follow
  // each other closely, but the growth can come between them, or only after
  // the first reads; such a try shows nothing and is made again.
  const off_t kSize = off_t{16} << 20;
  const off_t kGrowth = off_t{128} << 20;
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string path = dir_ + "/growing" + std::to_string(attempt) + ".go";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
    std::thread grower([&] {
      char event[sizeof(inotify_event) + NAME_MAX + 1];
      if (read(watch, event, sizeof event) > 0) {
        EXPECT_EQ(ftruncate(fd, kSize + kGrowth), 0);
      }
    });
    std::string text;
    int64_t size = ReadWhole(path, text);
    grower.join();
    close(watch);
    close(fd);
    unlink(path.c_str());
    if (size != kSize || text.size() == static_cast<size_t>(size)) continue;
    EXPECT_EQ(text.size(), static_cast<size_t>(kSize) + (size_t{64} << 20));
    return;
  }
  GTEST_SKIP() << "the file never grew between the size and the reads";
}

}  // namespace
