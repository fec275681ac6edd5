// The memory of the kept records: filled block by block, the memory that
// the history takes in all within its bound and a block or two, whatever
// the records' sizes, and a record that a page holds readable after the
// history has let it go.
#include "collector/history_blocks.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "collector/record_history.h"

namespace {

using devcollector::HistoryBlocks;
using devcollector::KeptRecord;
using devcollector::kHistoryBlockBytes;
using devcollector::kSpareBlocks;
using devcollector::RecordHistory;

TEST(HistoryBlocks, FillsABlockBeforeMappingTheNextAndCountsWhatItLeaves) {
  size_t before = HistoryBlocks::Mapped();
  {
    HistoryBlocks blocks(64 * 1024, 4 * 1024);
    devcollector::HistorySpace a = blocks.Take(1000);
    devcollector::HistorySpace b = blocks.Take(1000);
    EXPECT_EQ(a.block, b.block);
    EXPECT_EQ(b.data, a.data + 1008);  // rounded to the alignment
    EXPECT_EQ(a.footprint, 1008u);
    EXPECT_EQ(HistoryBlocks::Mapped() - before, 64u * 1024);
    // A record larger than the bound for a block's records: its own mapping.
    devcollector::HistorySpace own = blocks.Take(5000);
    EXPECT_NE(own.block, a.block);
    EXPECT_EQ(own.footprint, 8192u);  // whole pages
    EXPECT_EQ(HistoryBlocks::Mapped() - before, 64u * 1024 + 8192);
    own = {};
    EXPECT_EQ(HistoryBlocks::Mapped() - before, 64u * 1024);
    // One that no longer fits opens a block, and is charged the end left.
    size_t used = 2 * 1008;
    while (used + 4000 <= 64 * 1024) {
      blocks.Take(4000);
      used += 4000;
    }
    devcollector::HistorySpace next = blocks.Take(4000);
    EXPECT_NE(next.block, a.block);
    EXPECT_EQ(next.footprint, 4000 + (64 * 1024 - used));
    std::memset(next.data, 'x', 4000);  // writable
  }
  // The spare blocks go with the last holder.
  EXPECT_EQ(HistoryBlocks::Mapped(), before);
}

// Records of every size, from tens of bytes to megabytes, in one history
// bounded by bytes: what is mapped stays within the bound, the blocks at
// its two ends and the spares.
TEST(HistoryBlocks, AHistoryTakesItsBoundAndAFewBlocksWhateverTheRecordsSizes) {
  size_t before = HistoryBlocks::Mapped();
  const size_t bound = 8 << 20;
  {
    RecordHistory history(1000000, bound);
    const size_t sizes[] = {40, 3000, 700, 65536, 200000, 12, 2 << 20, 9000, 100};
    size_t most = 0;
    for (int i = 0; i < 5000; ++i) {
      size_t size = sizes[static_cast<size_t>(i) % std::size(sizes)];
      history.Add(i, 1, "ipv4:127.0.0.1:1", std::string(size, 'r'), "", {});
      ASSERT_LE(history.Now().bytes, bound);
      most = std::max(most, HistoryBlocks::Mapped() - before);
    }
    EXPECT_LE(most, bound + (2 + kSpareBlocks) * kHistoryBlockBytes);
    EXPECT_EQ(history.After(0, 1).front()->Bytes().size() > 0, true);
  }
  EXPECT_EQ(HistoryBlocks::Mapped(), before);
}

TEST(HistoryBlocks, ARecordAPageHoldsStaysWholeAfterTheHistoryLetsItGo) {
  size_t before = HistoryBlocks::Mapped();
  KeptRecord held, held_large;
  {
    RecordHistory history(2, 1 << 30);
    history.Add(1, 1, "peer", "the first", "svc", {});
    history.Add(2, 1, "peer", std::string(1 << 20, 'L'), "", {});
    held = history.After(0, 1).front();
    held_large = history.After(1, 1).front();
    for (int i = 0; i < 3000; ++i) history.Add(3 + i, 1, "peer", std::string(3000, 'n'), "", {});
    EXPECT_GT(history.Now().first, 2u);
  }
  EXPECT_EQ(held->Bytes(), "the first");
  EXPECT_EQ(held->Service(), "svc");
  EXPECT_EQ(held_large->Bytes(), std::string(1 << 20, 'L'));
  held.reset();
  held_large.reset();
  EXPECT_EQ(HistoryBlocks::Mapped(), before);
}

}  // namespace
