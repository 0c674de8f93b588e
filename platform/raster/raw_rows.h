// Rows of an uncompressed, striped GeoTIFF read with one positioned read per run of rows that
// lie back to back in the file, straight into the caller's buffer: no block cache and none of
// the small buffered reads GDAL's own path makes per strip. Used by the read-only handles that
// qvRSOpenShared makes for the engine's readers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quel::raster {

struct RasterBand;

// A file descriptor closed with its owner.
class RawFile {
 public:
  RawFile() = default;
  explicit RawFile(int fd) : fd_(fd) {}
  ~RawFile();
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;
  RawFile(RawFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  RawFile& operator=(RawFile&& o) noexcept;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens `path` for raw reads; an invalid RawFile when it cannot be opened.
RawFile OpenRawFile(const char* path);
// True when `path` names the file that `file` has open (the path was not replaced between two
// opens).
bool SameRawFile(const RawFile& file, const char* path);

// Where a band's rows lie in its file; filled on first use.
class RawRows {
 public:
  // Whether the band qualifies; the file layout is checked once.
  static std::unique_ptr<RawRows> For(RasterBand& band);
  // Reads full rows [y, y + rows) of samples of the band's own type, packed. False when a strip
  // does not have the expected place or size or a read came up short; the buffer may then hold
  // part of the rows and the caller reads them another way.
  bool Read(RasterBand& band, int y, int rows, void* buffer);

 private:
  int64_t RowOffset(RasterBand& band, int row);
  // The strip's offset where it holds its rows whole, else kUnusable; LookUp asks GDAL.
  int64_t Checked(int strip, int64_t offset, int64_t size) const;
  int64_t LookUp(RasterBand& band, int strip) const;
  // Takes every strip's place from the file's own table where it agrees with GDAL; the places
  // are otherwise looked up strip by strip on first use.
  void TakeStripTable(RasterBand& band);

  int rowsPerStrip_ = 1;
  int64_t rowBytes_ = 0;
  int height_ = 0;
  std::vector<int64_t> stripOffset_;  // -1: not looked up yet, -2: unusable
};

}  // namespace quel::raster
