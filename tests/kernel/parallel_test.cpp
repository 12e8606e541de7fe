// Work spread over threads: results arrive in order, block after block, on the calling thread,
// and a failure is raised after its block.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/kernel/parallel.h"

namespace {

TEST(ProduceInOrder, ResultsArriveInOrderOnTheCallingThreadFromFewThreads) {
  struct Case {
    std::size_t count;
    unsigned threads;
    std::size_t block;
  };
  for (const Case c : {Case{0, 4, 256}, Case{1, 4, 256}, Case{31, 8, 256}, Case{1000, 4, 256}, Case{10001, 8, 64},
                       Case{500, 1, 7}}) {
    SCOPED_TRACE(c.count);
    std::mutex mutex;
    std::set<std::thread::id> producers;
    std::vector<std::size_t> seen;
    const auto caller = std::this_thread::get_id();
    kernel::ProduceInOrder(
        c.count,
        [&](std::size_t i) {
          std::lock_guard<std::mutex> lock(mutex);
          producers.insert(std::this_thread::get_id());
          return i * 3;
        },
        [&](std::size_t i, std::size_t result) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          EXPECT_EQ(result, i * 3);
          seen.push_back(i);
        },
        c.threads, c.block);
    ASSERT_EQ(seen.size(), c.count);
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
    // The same threads serve every block: never more than asked for.
    EXPECT_LE(producers.size(), std::max(1u, c.threads));
  }
}

TEST(ProduceInOrder, AFailureIsRaisedAfterItsBlockAndNothingOfItIsHandedOn) {
  std::vector<std::size_t> seen;
  EXPECT_THROW(kernel::ProduceInOrder(
                   1000,
                   [](std::size_t i) {
                     if (i == 300) throw std::runtime_error("item 300");
                     return i;
                   },
                   [&](std::size_t i, std::size_t) { seen.push_back(i); }, 4, 128),
               std::runtime_error);
  // The blocks before the failing one (0-127, 128-255) were handed on, nothing of its own.
  ASSERT_EQ(seen.size(), 256u);
  EXPECT_EQ(seen.back(), 255u);
}

}  // namespace
