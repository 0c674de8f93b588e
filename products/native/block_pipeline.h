// Blocks made in order on a helper thread and used in order on the calling thread, the helper
// running ahead as far as the caller's rule allows, so that a slow block on either side does not
// stall the other.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quel {

// 0, or a failure with its reason (the helper thread's last error is its own).
struct BlockResult {
  int32_t code = 0;
  std::string reason;
};

class BlockPipeline {
 public:
  // Makes blocks 0 .. count - 1 with `make`, block i once `mustBeUsed(i)` blocks have been used
  // (so its room is free). Stops after a block that fails.
  BlockPipeline(int count, std::function<int(int)> mustBeUsed,
                std::function<BlockResult(int)> make);
  // Stops the helper after the block it is making and waits for it.
  ~BlockPipeline();
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  // Waits for block i, taken in order, and gives its result.
  BlockResult Wait(int i);
  // The caller is done with block i (and every one before it).
  void Used(int i);

 private:
  void Run();

  const int count_;
  const std::function<int(int)> mustBeUsed_;
  const std::function<BlockResult(int)> make_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BlockResult> results_;
  int made_ = 0;
  int used_ = 0;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread helper_;
};

}  // namespace quel
