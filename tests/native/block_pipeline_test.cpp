// The helper thread that makes blocks ahead of their use.
#include "products/native/block_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

using quel::BlockPipeline;
using quel::BlockResult;

TEST(BlockPipeline, MakesEveryBlockInOrderNeverAheadOfItsRoom) {
  // Room for three blocks: block i only once block i - 3 is used.
  constexpr int kCount = 40;
  std::atomic<int> used{0};
  std::vector<int> usedWhenMade(kCount, -1);
  std::vector<int> order;
  {
    BlockPipeline pipeline(
        kCount, [](int i) { return std::max(0, i - 2); },
        [&](int i) {
          usedWhenMade[i] = used.load();
          order.push_back(i);
          return BlockResult{};
        });
    for (int i = 0; i < kCount; ++i) {
      EXPECT_EQ(pipeline.Wait(i).code, 0);
      used = i + 1;
      pipeline.Used(i);
    }
  }
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_GE(usedWhenMade[i], i - 2) << "block " << i << " made before its room was free";
  }
}

TEST(BlockPipeline, AFailedBlockEndsTheRunWithItsReason) {
  std::atomic<int> made{0};
  BlockPipeline pipeline(
      10, [](int) { return 0; },
      [&](int i) {
        ++made;
        return i == 3 ? BlockResult{-1, "block 3 cannot be read"} : BlockResult{};
      });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pipeline.Wait(i).code, 0);
  const BlockResult failed = pipeline.Wait(3);
  EXPECT_EQ(failed.code, -1);
  EXPECT_EQ(failed.reason, "block 3 cannot be read");
  EXPECT_EQ(pipeline.Wait(4).code, -1);  // never made
  EXPECT_EQ(made.load(), 4);
}

TEST(BlockPipeline, AnExceptionIsAFailureAndLeavingEarlyStopsTheHelper) {
  {
    BlockPipeline pipeline(
        5, [](int) { return 0; },
        [](int i) -> BlockResult {
          if (i == 1) throw std::runtime_error("no memory for block 1");
          return {};
        });
    EXPECT_EQ(pipeline.Wait(0).code, 0);
    EXPECT_EQ(pipeline.Wait(1).reason, "no memory for block 1");
  }
  // The caller stops after the first block, leaving the helper waiting for room: the
  // destructor wakes and joins it.
  BlockPipeline pipeline(
      100, [](int i) { return i; }, [](int) { return BlockResult{}; });
  EXPECT_EQ(pipeline.Wait(0).code, 0);
}

}  // namespace
