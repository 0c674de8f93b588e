// Clean-up on every path for the native products: the progress dialog and cell-access instances.
#pragma once

#include "quelProgress.h"
#include "quelRasterData.h"

namespace quel {

// Ends the progress once it was started.
struct ProgressGuard {
  bool started = false;
  ~ProgressGuard() {
    if (started) EndProgress();
  }
};

// Flushes a cell-access instance, closes its pyramid layer when it was opened, releases it.
inline void ReleaseCellInstance(void* handle, bool layerOpen) {
  if (handle == nullptr) return;
  _FlushInstance(handle);
  if (layerOpen) v7x_rsClosePyramidLayer(handle);
  _ReleaseRasterAdaptInstance(handle);
}

struct CellInstance {
  void* handle = nullptr;
  bool layerOpen = false;
  ~CellInstance() { ReleaseCellInstance(handle, layerOpen); }
};

}  // namespace quel
