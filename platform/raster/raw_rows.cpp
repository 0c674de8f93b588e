/*
 * Locates the strips of a plain GeoTIFF band and reads its rows through a file descriptor held
 * beside GDAL's dataset. RawRows::For turns away a band whose layout does not fit, then tries to
 * fill all strip offsets at once from the file's own table. Offsets still unknown after that are
 * asked from GDAL when Read first reaches their strip. Read turns rows into file positions and
 * joins neighbouring ones into one request.
 */
#include "platform/raster/raw_rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/raster/file_range.h"
#include "platform/raster/raster_internal.h"
#include "platform/raster/tiff_strips.h"

namespace quel::raster {
namespace {

// Both are negative, so no real offset collides with them. kUnknown is still to be asked;
// kUnusable is final and not asked again.
constexpr int64_t kUnknown = -1, kUnusable = -2;

bool HasItem(GDALMajorObject& o, const char* name, const char* domain) {
  const char* v = o.GetMetadataItem(name, domain);
  return v && *v;
}

// The file's byte order is the machine's, or the samples are single bytes.
bool NativeOrder(int fd, int sampleBytes) {
  if (sampleBytes == 1) return true;
  // A TIFF file starts with II when little-endian and MM when big-endian.
  char order[2] = {};
  if (pread(fd, order, 2, 0) != 2) return false;
#if CPL_IS_LSB
  return order[0] == 'I' && order[1] == 'I';
#else
  return order[0] == 'M' && order[1] == 'M';
#endif
}

}  // namespace

RawFile::~RawFile() {
  if (fd_ >= 0) close(fd_);
}

RawFile& RawFile::operator=(RawFile&& o) noexcept {
  // Without this test a self-move would close the descriptor and then lose it.
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

RawFile OpenRawFile(const char* path) {
  if (!path || !*path) return RawFile();
  return RawFile(open(path, O_RDONLY | O_CLOEXEC));
}

bool SameRawFile(const RawFile& file, const char* path) {
  // Compares device and inode of the open descriptor with what the path names now; a file renamed
  // over the path has another inode.
  struct stat a = {};
  struct stat b = {};
  return file.fd() >= 0 && fstat(file.fd(), &a) == 0 && stat(path, &b) == 0 && S_ISREG(a.st_mode) &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::unique_ptr<RawRows> RawRows::For(RasterBand& band) {
  RasterDataset& ds = *band.owner;
  GDALDataset& gds = *ds.gdal;
  GDALRasterBand& gb = *band.gdal;
  GDALDriver* driver = gds.GetDriver();
  // Read-only access matters because an updating dataset may hold cells in GDAL's cache that the
  // file lacks.
  if (ds.rawFile.fd() < 0 || gds.GetAccess() != GA_ReadOnly || !driver ||
      !EQUAL(driver->GetDescription(), "GTiff")) {
    return nullptr;
  }
  int bw = 0, bh = 0;
  gb.GetBlockSize(&bw, &bh);
  const int bytes = GDALGetDataTypeSizeBytes(gb.GetRasterDataType());
  // Whole-row strips of plain samples, one band per strip, in the machine's byte order.
  const char* interleave = gds.GetMetadataItem("INTERLEAVE", "IMAGE_STRUCTURE");
  // A block narrower than the band means tiles. A single-band file needs no INTERLEAVE check, as
  // its strips hold nothing else.
  if (bw != gb.GetXSize() || bh < 1 || bytes < 1 ||
      HasItem(gds, "COMPRESSION", "IMAGE_STRUCTURE") || HasItem(gb, "NBITS", "IMAGE_STRUCTURE") ||
      (gds.GetRasterCount() > 1 && !(interleave && EQUAL(interleave, "BAND"))) ||
      !NativeOrder(ds.rawFile.fd(), bytes)) {
    return nullptr;
  }
  auto raw = std::make_unique<RawRows>();
  raw->rowsPerStrip_ = bh;
  raw->rowBytes_ = int64_t{bw} * bytes;
  raw->height_ = gb.GetYSize();
  // Rounded up for a short last strip: 1000 rows at 300 per strip make (1000 + 299) / 300 = 4
  // strips.
  raw->stripOffset_.assign((raw->height_ + bh - 1) / bh, kUnknown);
  raw->TakeStripTable(band);
  return raw;
}

int64_t RawRows::Checked(int strip, int64_t offset, int64_t size) const {
  // The last strip holds only the rows that remain, such as 1000 - 3 * 300 = 100, and its size
  // must match that.
  const int rows = std::min(rowsPerStrip_, height_ - strip * rowsPerStrip_);
  // A strip never written (offset 0) or of another size is left to GDAL.
  return offset > 0 && size == rows * rowBytes_ ? offset : kUnusable;
}

int64_t RawRows::LookUp(RasterBand& band, int strip) const {
  const std::string block = "_0_" + std::to_string(strip);
  const char* offset = band.gdal->GetMetadataItem(("BLOCK_OFFSET" + block).c_str(), "TIFF");
  const char* size = band.gdal->GetMetadataItem(("BLOCK_SIZE" + block).c_str(), "TIFF");
  if (!offset || !size) return kUnusable;
  return Checked(strip, std::strtoll(offset, nullptr, 10), std::strtoll(size, nullptr, 10));
}

void RawRows::TakeStripTable(RasterBand& band) {
  // One band's strips after another's where the bands are separate.
  const int strips = static_cast<int>(stripOffset_.size());
  const int bands = band.owner->gdal->GetRasterCount();
  // Any other band number would index outside the table; returning early leaves the strips to
  // LookUp.
  if (band.gdal->GetBand() < 1 || band.gdal->GetBand() > bands) return;
  StripTable table;
  if (!ReadStripTable(band.owner->rawFile.fd(), static_cast<uint64_t>(strips) * bands, table)) {
    return;
  }
  // With 4 strips per band, band 2 starts at entry 4.
  const std::size_t first = static_cast<std::size_t>(band.gdal->GetBand() - 1) * strips;
  std::vector<int64_t> offsets(strips);
  for (int s = 0; s < strips; ++s) {
    offsets[s] = Checked(s, table.offsets[first + s], table.sizes[first + s]);
  }
  // The table must be the one GDAL reads: its first and last strips agree.
  if (offsets.front() != LookUp(band, 0) || offsets.back() != LookUp(band, strips - 1)) return;
  stripOffset_ = std::move(offsets);
}

int64_t RawRows::RowOffset(RasterBand& band, int row) {
  const int strip = row / rowsPerStrip_;
  int64_t& at = stripOffset_[strip];
  // The answer is cached, so even reading changes the object: threads must not share one without
  // their own locking.
  if (at == kUnknown) at = LookUp(band, strip);
  return at < 0 ? -1 : at + int64_t{row % rowsPerStrip_} * rowBytes_;
}

// The caller keeps y and y + rows within the band; the strip index is not checked.
bool RawRows::Read(RasterBand& band, int y, int rows, void* buffer) {
  auto* out = static_cast<unsigned char*>(buffer);
  const int fd = band.owner->rawFile.fd();
  int r = 0;
  // Each pass reads one run, which may cross strips if the next begins where the last ended. An
  // unusable strip yields -1, which ends the run, and the following pass returns false with the
  // earlier rows already in the buffer.
  while (r < rows) {
    const int64_t start = RowOffset(band, y + r);
    if (start < 0) return false;
    // The rows after it that follow it in the file.
    int n = 1;
    while (r + n < rows && RowOffset(band, y + r + n) == start + n * rowBytes_) ++n;
    if (!ReadFileRange(fd, out + r * rowBytes_, static_cast<size_t>(n * rowBytes_),
                       static_cast<uint64_t>(start))) {
      return false;
    }
    r += n;
  }
  return true;
}

}  // namespace quel::raster
