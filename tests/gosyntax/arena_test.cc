// The arena: requests are aligned and never overlap, blocks double, and a
// large request gets a block of its own while the rest of the current block
// goes on serving small ones.

#include "gosyntax/arena.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace gosyntax {
namespace {

uintptr_t Address(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

struct Request {
  size_t size;
  size_t align;
};

TEST(ArenaTest, RequestsAreAlignedAndKeepWhatIsWrittenToThem) {
  // Sizes and alignments mixed as a parse mixes nodes and arrays, with
  // large requests among them, across several blocks.
  std::vector<Request> requests;
  for (int i = 0; i < 4000; i++) {
    requests.push_back({static_cast<size_t>(4 + i % 7 * 4), 4});
    requests.push_back({static_cast<size_t>(8 * (1 + i % 5)), 8});
    if (i % 500 == 0) requests.push_back({Arena::kLargeRequest + 8 * static_cast<size_t>(i), 8});
    if (i % 700 == 0) requests.push_back({Arena::kLargeRequest + 1 + static_cast<size_t>(i), 1});
  }
  Arena arena;
  std::vector<char*> got;
  for (size_t i = 0; i < requests.size(); i++) {
    char* p = static_cast<char*>(arena.Allocate(requests[i].size, requests[i].align));
    ASSERT_EQ(Address(p) % requests[i].align, 0u) << "request " << i;
    std::memset(p, static_cast<int>(i & 0xff), requests[i].size);
    got.push_back(p);
  }
  // An overlap would have overwritten an earlier request's bytes.
  for (size_t i = 0; i < requests.size(); i++) {
    for (size_t k = 0; k < requests[i].size; k++) {
      ASSERT_EQ(static_cast<unsigned char>(got[i][k]), i & 0xff) << "request " << i;
    }
  }
}

TEST(ArenaTest, SmallRequestsOfOneAlignmentFollowEachOtherWithoutGaps) {
  Arena arena;
  // The nodes' runs: 4-byte alignment, taken apart from the 8-byte arrays,
  // so an array between two nodes leaves no gap between them.
  char* a = static_cast<char*>(arena.Allocate(12, 4));
  arena.Allocate(16, 8);
  char* b = static_cast<char*>(arena.Allocate(20, 4));
  char* c = static_cast<char*>(arena.Allocate(4, 4));
  EXPECT_EQ(b, a + 12);
  EXPECT_EQ(c, b + 20);
}

TEST(ArenaTest, BlocksDoubleAsTheyFill) {
  Arena arena;
  arena.Allocate(8, 8);
  EXPECT_EQ(arena.BytesReserved(), Arena::kFirstBlock);
  // Fill the first block, then the second: each new one is twice the last.
  size_t used = 8;
  while (used + 4096 <= Arena::kFirstBlock) {
    arena.Allocate(4096, 8);
    used += 4096;
  }
  arena.Allocate(4096, 8);
  EXPECT_EQ(arena.BytesReserved(), 3 * Arena::kFirstBlock);
}

TEST(ArenaTest, ALargeRequestGetsABlockOfItsOwnAndTheRestOfTheCurrentBlockIsKept) {
  struct Case {
    const char* what;
    size_t large;
  };
  for (const Case& c : {Case{"just over the limit", Arena::kLargeRequest + 1},
                        Case{"larger than a block", 4 * Arena::kFirstBlock},
                        Case{"larger than the next block", 100 * Arena::kFirstBlock}}) {
    SCOPED_TRACE(c.what);
    Arena arena;
    char* before = static_cast<char*>(arena.Allocate(8, 8));
    // Most of the first block left, but not enough for the large request.
    char* filler = static_cast<char*>(arena.Allocate(Arena::kFirstBlock - 8 - 1000, 8));
    ASSERT_EQ(filler, before + 8);
    size_t reserved = arena.BytesReserved();

    char* large = static_cast<char*>(arena.Allocate(c.large, 8));
    std::memset(large, 1, c.large);
    // Its own block, of its size (less than one alignment over), not a
    // doubling of the current one.
    EXPECT_GE(arena.BytesReserved() - reserved, c.large);
    EXPECT_LT(arena.BytesReserved() - reserved, c.large + 8);

    // The next small requests take the rest of the first block, and the
    // block after it is the doubling of the first, whatever the large
    // request was.
    char* after = static_cast<char*>(arena.Allocate(992, 8));
    EXPECT_EQ(after, filler + Arena::kFirstBlock - 8 - 1000);
    size_t with_large = arena.BytesReserved();
    arena.Allocate(64, 8);
    EXPECT_EQ(arena.BytesReserved() - with_large, 2 * Arena::kFirstBlock);
  }
}

TEST(ArenaTest, ALargeRequestFirstLeavesTheFirstBlockForTheSmallOnes) {
  Arena arena;
  arena.Allocate(Arena::kLargeRequest * 3, 8);
  size_t large = arena.BytesReserved();
  EXPECT_LT(large, Arena::kLargeRequest * 3 + 8);
  arena.Allocate(8, 8);
  EXPECT_EQ(arena.BytesReserved() - large, Arena::kFirstBlock);
}

TEST(ArenaTest, ARequestAtTheLimitIsSmall) {
  Arena arena;
  // The first block filled with small requests until less than the limit
  // is left.
  arena.Allocate(8, 8);
  for (int i = 0; i < 12; i++) arena.Allocate(4096, 8);
  ASSERT_LT(Arena::kFirstBlock - 8 - 12 * 4096, Arena::kLargeRequest);
  // The limit does not fit the rest: it starts the next block, of twice the
  // size, and takes its start.
  char* at_limit = static_cast<char*>(arena.Allocate(Arena::kLargeRequest, 8));
  EXPECT_EQ(arena.BytesReserved(), 3 * Arena::kFirstBlock);
  char* next = static_cast<char*>(arena.Allocate(8, 8));
  EXPECT_EQ(next, at_limit + Arena::kLargeRequest);
}

TEST(ArenaTest, NewValueInitialisesAndAnEmptyArrayIsStillAPlace) {
  struct Pair {
    uint32_t a;
    uint32_t b = 7;
  };
  Arena arena;
  Pair* p = arena.New<Pair>();
  EXPECT_EQ(p->a, 0u);
  EXPECT_EQ(p->b, 7u);
  int64_t* none = arena.NewArray<int64_t>(0);
  int64_t* one = arena.NewArray<int64_t>(1);
  EXPECT_NE(none, nullptr);
  EXPECT_NE(none, one);
}

TEST(ArenaTest, AnAdoptedBlockIsCountedAndGoesWithTheArena) {
  Arena arena;
  std::unique_ptr<char[]> block(new char[1000]);
  std::memset(block.get(), 0, 1000);
  arena.Adopt(std::move(block), 1000);
  EXPECT_EQ(arena.BytesReserved(), 1000u);
  // The adopted block serves no request: the first still takes a block.
  arena.Allocate(8, 8);
  EXPECT_EQ(arena.BytesReserved(), 1000 + Arena::kFirstBlock);
  // The sanitizers' leak check says whether it went.
}

}  // namespace
}  // namespace gosyntax
