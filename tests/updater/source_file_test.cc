// Reading a source file: its bytes, its reported size, the texts of the
// failures, and files whose size says nothing about their content.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "updater/run.h"
#include "updater/stop.h"

namespace {

using updater::readSourceFile;

// Runs readSourceFile on real files, directories, links and pipes, and checks the bytes it leaves
// in the caller's string, the size it returns and the message of the Stop it throws. SetUp gives
// each fixture test a fresh directory, write puts files into it, failureOf turns a thrown Stop
// into text that can be compared, and TearDown removes the tree. The plain tests at the end need
// no files: they check the wording of errnoText and traceText.
class SourceFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so this must be a writable array and not a pointer
    // to a literal.
    char pattern[] = "/tmp/fu-source-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the bytes are in
    // the file before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The failure text of reading `path`, or "" when it reads.
  static std::string failureOf(const std::string& path, updater::Progress* progress = nullptr) {
    std::string text;
    try {
      readSourceFile(path, text, progress);
    } catch (const updater::Stop& stop) {
      return stop.message;
    }
    return "";
  }

  std::string dir_;
};

TEST_F(SourceFileTest, ReadsTheWholeFileAndReportsItsSize) {
  std::string big(200000, 'x');
  // Newlines at offsets 0, 101, 202 and so on make lost blocks visible: 4096 is 40 * 101 + 56, so
  // dropping one such block would shift every later newline.
  for (size_t i = 0; i < big.size(); i += 101) big[i] = '\n';
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {{"empty.go", ""}, {"small.go", "package a\n"}, {"big.go", big}};
  for (const Case& c : cases) {
    // Starts non-empty so that appending instead of replacing shows, above all for empty.go, where
    // the result must be "".
    std::string text = "left over from an earlier file";
    EXPECT_EQ(readSourceFile(write(c.name, c.text), text), static_cast<int64_t>(c.text.size()));
    // Compared inside EXPECT_TRUE so that a mismatch prints the file's name and not 200000 bytes.
    EXPECT_TRUE(text == c.text) << c.name;
  }
}

TEST_F(SourceFileTest, FailuresNameTheOperationThePathAsWrittenAndTheSystemText) {
  write("a.go", "package a\n");
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  // The link points at itself, so resolving it ends in ELOOP. A directory, in contrast, can be
  // opened for reading and fails only at the read, which is why the rows for sub expect "read" and
  // the other step.
  ASSERT_EQ(symlink("loop", (dir_ + "/loop").c_str()), 0);
  struct Case {
    std::string path;
    std::string failure;
    const char* step;
  } cases[] = {
      {dir_ + "/sub/../none.go", "open " + dir_ + "/sub/../none.go: no such file or directory",
       "opening the file"},
      {"", "open : no such file or directory", "opening the file"},
      {dir_ + "/a.go/b.go", "open " + dir_ + "/a.go/b.go: not a directory", "opening the file"},
      {dir_ + "/loop", "open " + dir_ + "/loop: too many levels of symbolic links",
       "opening the file"},
      {dir_ + "/sub", "read " + dir_ + "/sub: is a directory", "reading the file"},
      {dir_ + "/sub/", "read " + dir_ + "/sub/: is a directory", "reading the file"},
  };
  for (const Case& c : cases) {
    // A new Progress for each row keeps a step left by the row before from satisfying the check.
    updater::Progress progress;
    EXPECT_EQ(failureOf(c.path, &progress), c.failure);
    EXPECT_STREQ(progress.step, c.step) << c.path;
  }
}

TEST_F(SourceFileTest, UnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string path = write("secret.go", "package a\n");
  // Mode 0 denies even the owner. TearDown can still delete the file, since that needs permission
  // on the directory and not on the file.
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  EXPECT_EQ(failureOf(path), "open " + path + ": permission denied");
}

TEST_F(SourceFileTest, ProcFileReadsToItsEndThoughItsSizeIsZero) {
  std::string text;
  // The return value is the reported size, 0 here, while the text holds what was really read; a
  // reader that trusted the size would return nothing.
  EXPECT_EQ(readSourceFile("/proc/self/status", text), 0);
  EXPECT_EQ(text.rfind("Name:", 0), 0u) << text;
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(SourceFileTest, FifoWhoseWriterFinishes) {
  std::string path = dir_ + "/pipe.go";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string sent(100000, 'y');  // more than a pipe holds at once
  // Opening a FIFO for writing blocks until someone opens it for reading, so the writer needs its
  // own thread.
  std::thread writer([&] {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    for (size_t at = 0; at < sent.size();) {
      // The :: is needed because the fixture's own write hides the system call. One call may take
      // only part of the bytes, hence the loop.
      ssize_t n = ::write(fd, sent.data() + at, sent.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    close(fd);
  });
  std::string text;
  EXPECT_EQ(readSourceFile(path, text), 0);
  writer.join();
  EXPECT_EQ(text.size(), sent.size());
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
    // Blocks until the main thread writes to done, which it does only after readSourceFile has
    // returned, so the reader never sees an end of file here.
    ASSERT_EQ(read(done[0], &c, 1), 1);  // hold the pipe open until the reader is back
    close(fd);
  });
  std::string text;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readSourceFile(path, text), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  // Must come before the join: the writer is waiting for this byte, and joining first would
  // deadlock.
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  writer.join();
  close(done[0]);
  close(done[1]);
  EXPECT_EQ(text, "package a\n");
  EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(ErrnoText, LowerCaseFormOfTheSystemTexts) {
  // Numbers without a text of their own, such as 0 and 4000, read as "errno" and the number.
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
  for (const Case& c : cases) EXPECT_EQ(updater::errnoText(c.error), c.text) << c.error;
}

TEST(TraceText, SaysWhereTheRunWas) {
  updater::Progress progress;
  progress.step = "the GetFields call";
  progress.collector = "localhost:7113";
  EXPECT_EQ(updater::traceText(progress),
            "field-updater stopped in the GetFields call\n"
            "\tcollector: localhost:7113\n");

  // The same Progress is carried on, so the collector set above still appears, now below the file
  // line.
  progress.step = "the record-type pass";
  progress.files = 3;
  progress.file = 2;
  progress.path = "b.go";
  EXPECT_EQ(updater::traceText(progress),
            "field-updater stopped in the record-type pass\n"
            "\tfile 2 of 3: b.go\n"
            "\tcollector: localhost:7113\n");

  progress.step = "the Modify call";
  // With files still 3, a file of 0 means that no single file is being worked on, and the trace
  // says "after all 3 files". In the first case files was 0 too, and no file line came out.
  progress.file = 0;
  progress.path.clear();
  EXPECT_EQ(updater::traceText(progress),
            "field-updater stopped in the Modify call\n"
            "\tafter all 3 files\n"
            "\tcollector: localhost:7113\n");
}

}  // namespace
