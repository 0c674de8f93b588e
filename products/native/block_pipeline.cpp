/*
 * Runs make_ on one helper thread, a block at a time in index order, and hands each result to the
 * calling thread. The two sides share made_, used_, stopping_ and finished_ under mutex_ and
 * signal changed_ after each change. For each i the caller uses Wait(i), then Used(i); without
 * Used the helper waits as soon as mustBeUsed_ asks for more.
 */
#include "products/native/block_pipeline.h"

#include <exception>
#include <utility>

namespace quel {

BlockPipeline::BlockPipeline(int count, std::function<int(int)> mustBeUsed,
                             std::function<BlockResult(int)> make)
    : count_(count),
      mustBeUsed_(std::move(mustBeUsed)),
      make_(std::move(make)),
      results_(static_cast<size_t>(count > 0 ? count : 0)) {
  helper_ = std::thread([this] { Run(); });
}

BlockPipeline::~BlockPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  helper_.join();
}

void BlockPipeline::Run() {
  for (int i = 0; i < count_; ++i) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || used_ >= mustBeUsed_(i); });
      if (stopping_) break;
    }
    BlockResult result;
    try {
      result = make_(i);
    } catch (const std::exception& e) {
      result = BlockResult{-1, e.what()};
    } catch (...) {
      result = BlockResult{-1, "an unknown failure while making a block"};
    }
    const bool failed = result.code != 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      results_[static_cast<size_t>(i)] = std::move(result);
      made_ = i + 1;
    }
    changed_.notify_all();
    if (failed) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

BlockResult BlockPipeline::Wait(int i) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return made_ > i || finished_; });
  // Looks at made_ before finished_, so a failed block still returns its own code and reason. The
  // result is moved out, so a block can be waited for once.
  if (made_ > i) return std::move(results_[static_cast<size_t>(i)]);
  return BlockResult{-1, "the block was never made: an earlier block failed"};
}

void BlockPipeline::Used(int i) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    used_ = i + 1;
  }
  changed_.notify_all();
}

}  // namespace quel
