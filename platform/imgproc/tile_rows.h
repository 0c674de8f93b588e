// Gathers the rows an engine writes into whole rows of output tiles and writes each tile as one
// window, so that the raster layer can hand it to the file without its block cache.
//
// Rows are either Put in order by the one writing thread, which copies them; or Staged by the
// threads that computed them, in any order and at once, and then Advanced over in order by the
// writer, which only writes: the copying is shared out among the computing threads.
#pragma once

#include <cstddef>

#include "platform/imgproc/huge_buffer.h"
#include "quelRasterData.h"

namespace quel::imgproc {

class TileRows {
 public:
  // `band`: the output, `width` x `height` cells of `type`. `rowsInFlight`: 0 where only Put is
  // used; else the most rows that may be staged from the first row not yet advanced over.
  TileRows(void* band, int width, int height, QVRSDataType type, int rowsInFlight = 0);
  // False where the output is not tiled or the rows of tiles would take too much memory: the
  // caller then writes the rows itself.
  bool active() const { return active_; }
  // Takes `rows` full rows from `row0` (the row after the last taken), writing every row of
  // tiles they complete. False when a write failed or the rows are not the next ones.
  bool Put(int row0, int rows, const unsigned char* data);
  // Copies `rows` full rows from `row0` into their place, for a later Advance. Threads may stage
  // disjoint rows at once, within the rows in flight.
  void Stage(int row0, int rows, const unsigned char* data);
  // Takes the staged rows [row0, row0 + rows), the next ones, writing every row of tiles they
  // complete. False when a write failed or the rows are not the next ones.
  bool Advance(int row0, int rows);

 private:
  void CopyRow(int row, const unsigned char* from);
  bool WriteTileRow();

  void* band_;
  int width_, height_;
  QVRSDataType type_;
  int bytes_ = 0;
  int tileWidth_ = 0, tileHeight_ = 0;
  int tileRow0_ = 0;  // first raster row of the tile row written next
  int nextRow_ = 0;   // the row the next Put or Advance starts at
  bool active_ = false;
  int stages_ = 1;  // tile rows held at once, tile row k in stage k % stages_
  std::size_t stageBytes_ = 0;
  // The tile rows, each tile after tile, each tile's rows packed. Left uninitialised: every
  // byte is copied in before it is written, and the pages are first touched by the copiers.
  HugeBuffer stage_;
};

}  // namespace quel::imgproc
