#include "platform/imgproc/tile_rows.h"

#include <algorithm>
#include <cstring>

namespace quel::imgproc {
namespace {

// Bound of the gathered tile rows; wider or deeper ones are written through the block cache.
constexpr std::size_t kStageBudget = std::size_t{64} << 20;

}  // namespace

TileRows::TileRows(void* band, int width, int height, QVRSDataType type, int rowsInFlight)
    : band_(band), width_(width), height_(height), type_(type) {
  bytes_ = qvRSGetDataTypeSize(type) / 8;  // bits
  if (bytes_ < 1 || qvRSGetBlockSize(band, &tileWidth_, &tileHeight_) != 0) return;
  if (tileWidth_ < 1 || tileWidth_ >= width || tileHeight_ < 2) return;
  const int across = (width + tileWidth_ - 1) / tileWidth_;
  stageBytes_ = static_cast<std::size_t>(across) * tileWidth_ * tileHeight_ *
                static_cast<std::size_t>(bytes_);
  // The rows in flight meet at most this many tile rows, which then never share a stage.
  if (rowsInFlight > 0) stages_ = (rowsInFlight + tileHeight_ - 1) / tileHeight_ + 1;
  if (stageBytes_ * stages_ > kStageBudget) return;
  active_ = stage_.Allocate(stageBytes_ * stages_);
}

void TileRows::CopyRow(int row, const unsigned char* from) {
  const int tileRow = row / tileHeight_;
  const int local = row - tileRow * tileHeight_;
  unsigned char* stage = stage_.data() + static_cast<std::size_t>(tileRow % stages_) * stageBytes_;
  const std::size_t tileBytes = static_cast<std::size_t>(tileWidth_) * tileHeight_ * bytes_;
  for (int x = 0, t = 0; x < width_; x += tileWidth_, ++t) {
    const std::size_t w = static_cast<std::size_t>(std::min(tileWidth_, width_ - x)) * bytes_;
    std::memcpy(stage + t * tileBytes + local * w, from + static_cast<std::size_t>(x) * bytes_, w);
  }
}

bool TileRows::Put(int row0, int rows, const unsigned char* data) {
  // Rows come in order; any other call would land in the wrong tiles.
  if (row0 != nextRow_ || rows < 0 || rows > height_ - row0) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(width_) * bytes_;
  for (int r = 0; r < rows; ++r) {
    CopyRow(row0 + r, data + static_cast<std::size_t>(r) * rowBytes);
    // A tile row is written as soon as it is complete: the next row may need its stage.
    if (!Advance(row0 + r, 1)) return false;
  }
  return true;
}

void TileRows::Stage(int row0, int rows, const unsigned char* data) {
  const std::size_t rowBytes = static_cast<std::size_t>(width_) * bytes_;
  rows = std::clamp(rows, 0, height_ - std::clamp(row0, 0, height_));
  for (int r = 0; r < rows; ++r) CopyRow(row0 + r, data + static_cast<std::size_t>(r) * rowBytes);
}

bool TileRows::Advance(int row0, int rows) {
  if (row0 != nextRow_ || rows < 0 || rows > height_ - row0) return false;
  nextRow_ += rows;
  while (tileRow0_ < height_ && std::min(tileRow0_ + tileHeight_, height_) <= nextRow_) {
    if (!WriteTileRow()) return false;
  }
  return true;
}

bool TileRows::WriteTileRow() {
  const int th = std::min(tileHeight_, height_ - tileRow0_);
  const std::size_t tileBytes = static_cast<std::size_t>(tileWidth_) * tileHeight_ * bytes_;
  const unsigned char* stage =
      stage_.data() + static_cast<std::size_t>(tileRow0_ / tileHeight_ % stages_) * stageBytes_;
  for (int x = 0, t = 0; x < width_; x += tileWidth_, ++t) {
    const int tw = std::min(tileWidth_, width_ - x);
    if (qvRSRasterIO(band_, QVRS_Write, x, tileRow0_, tw, th,
                     const_cast<unsigned char*>(stage + t * tileBytes), tw, th, type_, 0,
                     0) != 0) {
      return false;
    }
  }
  tileRow0_ += th;
  return true;
}

}  // namespace quel::imgproc
