// Gathers the rows an engine writes, in order, into whole rows of output tiles and writes each
// tile as one window, so that the raster layer can hand it to the file without its block cache.
#pragma once

#include <cstddef>
#include <vector>

#include "quelRasterData.h"

namespace quel::imgproc {

class TileRows {
 public:
  // `band`: the output, `width` x `height` cells of `type`.
  TileRows(void* band, int width, int height, QVRSDataType type);
  // False where the output is not tiled or a row of its tiles would take too much memory: the
  // caller then writes the rows itself.
  bool active() const { return active_; }
  // Takes `rows` full rows from `row0` (the row after the last taken), writing every row of
  // tiles they complete. False when a write failed or the rows are not the next ones.
  bool Put(int row0, int rows, const unsigned char* data);

 private:
  bool WriteTileRow();

  void* band_;
  int width_, height_;
  QVRSDataType type_;
  int bytes_ = 0;
  int tileWidth_ = 0, tileHeight_ = 0;
  int tileRow0_ = 0;  // first raster row of the tile row being gathered
  int nextRow_ = 0;   // the row the next Put starts at
  bool active_ = false;
  std::vector<unsigned char> stage_;  // the tile row, tile after tile, each tile's rows packed
};

}  // namespace quel::imgproc
