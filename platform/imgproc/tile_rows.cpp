#include "platform/imgproc/tile_rows.h"

#include <algorithm>
#include <cstring>

namespace quel::imgproc {
namespace {

// Bound of the gathered tile row; a wider or deeper one is written through the block cache.
constexpr std::size_t kStageBudget = std::size_t{64} << 20;

}  // namespace

TileRows::TileRows(void* band, int width, int height, QVRSDataType type)
    : band_(band), width_(width), height_(height), type_(type) {
  bytes_ = qvRSGetDataTypeSize(type) / 8;  // bits
  if (bytes_ < 1 || qvRSGetBlockSize(band, &tileWidth_, &tileHeight_) != 0) return;
  if (tileWidth_ < 1 || tileWidth_ >= width || tileHeight_ < 2) return;
  const int across = (width + tileWidth_ - 1) / tileWidth_;
  const std::size_t stage = static_cast<std::size_t>(across) * tileWidth_ * tileHeight_ *
                            static_cast<std::size_t>(bytes_);
  if (stage > kStageBudget) return;
  stage_.resize(stage);
  active_ = true;
}

bool TileRows::Put(int row0, int rows, const unsigned char* data) {
  // Rows come in order; any other call would land in the wrong tiles.
  if (row0 != nextRow_ || rows < 0 || rows > height_ - row0) return false;
  nextRow_ += rows;
  const std::size_t rowBytes = static_cast<std::size_t>(width_) * bytes_;
  const std::size_t tileBytes = static_cast<std::size_t>(tileWidth_) * tileHeight_ * bytes_;
  for (int r = 0; r < rows; ++r) {
    const int row = row0 + r;
    const int local = row - tileRow0_;
    const unsigned char* from = data + static_cast<std::size_t>(r) * rowBytes;
    for (int x = 0, t = 0; x < width_; x += tileWidth_, ++t) {
      const std::size_t w = static_cast<std::size_t>(std::min(tileWidth_, width_ - x)) * bytes_;
      std::memcpy(stage_.data() + t * tileBytes + local * w,
                  from + static_cast<std::size_t>(x) * bytes_, w);
    }
    if (local + 1 == tileHeight_ || row + 1 == height_) {
      if (!WriteTileRow()) return false;
    }
  }
  return true;
}

bool TileRows::WriteTileRow() {
  const int th = std::min(tileHeight_, height_ - tileRow0_);
  const std::size_t tileBytes = static_cast<std::size_t>(tileWidth_) * tileHeight_ * bytes_;
  for (int x = 0, t = 0; x < width_; x += tileWidth_, ++t) {
    const int tw = std::min(tileWidth_, width_ - x);
    if (qvRSRasterIO(band_, QVRS_Write, x, tileRow0_, tw, th, stage_.data() + t * tileBytes, tw, th,
                     type_, 0, 0) != 0) {
      return false;
    }
  }
  tileRow0_ += th;
  return true;
}

}  // namespace quel::imgproc
