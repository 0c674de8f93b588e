// Band-math engine: drives a compiled formula over rasters, block by block.
//
// A few reader threads, each through its own read-only handles on the inputs' files, read
// blocks; a small pool evaluates them, and the calling thread writes the output and talks to the
// progress library; a bounded ring of blocks links them, so memory stays at a few blocks
// whatever the raster size. Inputs that cannot be opened a second time are read by one thread
// through the caller's handles.
#pragma once

#include <cstdint>

#include "quelImgProc.h"
#include "quelRasterData.h"

namespace quel::imgproc {

struct EngineOptions {
  int threads = 0;    // 0: QUEL_ENGINE_THREADS, else the hardware's (capped); 1 runs inline
  int blockRows = 0;  // 0: QUEL_ENGINE_BLOCK_ROWS, else chosen from the width
  int readers = 0;    // 0: QUEL_ENGINE_READERS, else chosen from the threads
};

// One input of a run: band `band` of `dataset`.
struct InputSpec {
  void* dataset = nullptr;
  int band = 0;
};

struct OutputTarget {
  const char* title = nullptr;
  const char* path = nullptr;
  QVRSDataType type = QVRS_Unknown;
  const char* driver = nullptr;
  CGDataBase* database = nullptr;
  QuelEngineBlockHook hook = nullptr;  // each block before it is written
  void* hookContext = nullptr;
};

int32_t RunSingle(void* source, const int32_t* bands, int32_t count, const D_RECT* window,
                  const char* formula, const OutputTarget& out, const EngineOptions& options);

int32_t RunMulti(void* const* sources, const int32_t* bands, int32_t count, const char* formula,
                 const OutputTarget& out, const EngineOptions& options);

}  // namespace quel::imgproc
