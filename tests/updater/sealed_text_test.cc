// Sealed text: copies that stay byte for byte, in blocks and alone, and
// bytes lent to a pipe that stay as they were after the store has gone and
// its memory has been used again.
#include "updater/sealed_text.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

using updater::SealedText;

std::string Pattern(size_t size, int seed) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return text;
}

TEST(SealedText, KeepsEveryTextAsItWasWhateverComesAfter) {
  // Small texts that fill blocks, texts that do not fit the rest of one,
  // and texts of half a block or more, which have a mapping of their own.
  const size_t block = SealedText::kBlockSize;
  std::vector<size_t> sizes = {1,        4, 8 << 10, 0, block / 2 - 1, block / 2, block / 2 + 1,
                               3 * block};
  for (int k = 0; k < 300; ++k) sizes.push_back(static_cast<size_t>(k) * 997 % 9000 + 1);
  SealedText store;
  std::vector<std::string> texts;
  std::vector<std::string_view> kept;
  for (size_t i = 0; i < sizes.size(); ++i) {
    texts.push_back(Pattern(sizes[i], static_cast<int>(i)));
    kept.push_back(store.Keep(texts.back()).view());
    texts.back().assign(texts.back().size(), '#');  // the copy does not follow the original
  }
  size_t bytes = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_TRUE(kept[i] == Pattern(sizes[i], static_cast<int>(i))) << "text " << i;
    bytes += sizes[i];
  }
  EXPECT_GE(store.Mapped(), bytes);
  EXPECT_LE(store.Mapped(), bytes + 4 * block);

  SealedText moved = std::move(store);
  EXPECT_EQ(store.Mapped(), 0u);
  EXPECT_TRUE(kept[300] == Pattern(sizes[300], 300));
  store = std::move(moved);  // and back, over an empty one
  EXPECT_TRUE(kept.back() == Pattern(sizes.back(), static_cast<int>(sizes.size() - 1)));
}

TEST(SealedText, LentBytesOutliveTheStoreAndTheReuseOfItsMemory) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::string want;
  {
    SealedText store;
    for (int k = 0; k < 4; ++k) {  // at most 3 pages each: within a pipe's first 16
      std::string_view kept = store.Keep(Pattern(5000 + static_cast<size_t>(k), k)).view();
      iovec iov{const_cast<char*>(kept.data()), kept.size()};
      ASSERT_EQ(vmsplice(fds[1], &iov, 1, 0), static_cast<ssize_t>(kept.size()));
      want.append(kept);
    }
  }
  // New stores, and the heap, write over whatever they are given now.
  std::vector<SealedText> others(4);
  for (SealedText& other : others) {
    for (int k = 0; k < 40; ++k) other.Keep(std::string(50000, 'X'));
  }
  std::vector<std::string> heap(64, std::string(100000, 'Y'));
  close(fds[1]);
  std::string got = testsupport::ReadToEnd(fds[0]);
  close(fds[0]);
  EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size();
}

}  // namespace
