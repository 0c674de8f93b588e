/*
 * Finds a TIFF's strips by following the header to the first directory and from there to the
 * values of two entries. ReadStripTable loads the whole directory at once, then has ReadValues
 * decode each strip entry through Get, at the width ElementBytes gives for its type. Numbers are
 * copied without byte swapping, so the header's order mark must be checked before any other field
 * is decoded. When the result is false, the table may already be partly filled.
 */
#include "platform/raster/tiff_strips.h"

#include <cpl_port.h>

#include <cstring>

#include "platform/raster/file_range.h"

namespace quel::raster {
namespace {

constexpr uint16_t kStripOffsets = 273, kStripByteCounts = 279;
// A bound that no directory comes near; a larger figure is a damaged file.
constexpr uint64_t kMaxEntries = 4096;

// An unsigned integer of `bytes` bytes in the machine's order.
uint64_t Get(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  switch (bytes) {
    // Copied rather than cast, since a field inside the byte buffers need not be aligned for its
    // type.
    case 2: { uint16_t x; std::memcpy(&x, p, 2); v = x; break; }
    case 4: { uint32_t x; std::memcpy(&x, p, 4); v = x; break; }
    default: std::memcpy(&v, p, 8); break;
  }
  return v;
}

int ElementBytes(uint16_t type) {
  switch (type) {
    case 3: return 2;   // SHORT
    case 4: return 4;   // LONG
    case 16: return 8;  // LONG8
    // Zero makes ReadValues refuse the entry.
    default: return 0;
  }
}

// The values of one entry: inline in its value field when they fit, else where it points.
bool ReadValues(int fd, const unsigned char* entry, bool big, uint64_t strips,
                std::vector<int64_t>& values) {
  const int field = big ? 8 : 4;
  const int elem = ElementBytes(static_cast<uint16_t>(Get(entry + 2, 2)));
  const uint64_t count = big ? Get(entry + 4, 8) : Get(entry + 4, 4);
  if (elem == 0 || count != strips) return false;
  const unsigned char* valueField = entry + (big ? 12 : 8);
  std::vector<unsigned char> raw(static_cast<std::size_t>(count) * elem);
  // In a classic file two SHORTs take 4 bytes and sit in the entry itself; two LONGs take 8, so
  // the field holds their file offset instead.
  if (raw.size() <= static_cast<std::size_t>(field)) {
    std::memcpy(raw.data(), valueField, raw.size());
  } else if (!ReadFileRange(fd, raw.data(), raw.size(), Get(valueField, field))) {
    return false;
  }
  values.resize(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const uint64_t v = Get(raw.data() + i * elem, elem);
    // A larger LONG8 would turn negative in the signed table.
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    values[i] = static_cast<int64_t>(v);
  }
  return true;
}

}  // namespace

bool ReadStripTable(int fd, uint64_t strips, StripTable& table) {
  unsigned char header[16];
  if (fd < 0 || strips == 0 || !ReadFileRange(fd, header, sizeof header, 0)) return false;
#if CPL_IS_LSB
  const char native = 'I';
#else
  const char native = 'M';
#endif
  if (header[0] != native || header[1] != native) return false;
  const uint64_t magic = Get(header + 2, 2);
  const bool big = magic == 43;
  if (!big && magic != 42) return false;
  if (big && (Get(header + 4, 2) != 8 || Get(header + 6, 2) != 0)) return false;
  const uint64_t ifd = big ? Get(header + 8, 8) : Get(header + 4, 4);
  unsigned char countField[8];
  const int countBytes = big ? 8 : 2;
  if (ifd == 0 || !ReadFileRange(fd, countField, countBytes, ifd)) return false;
  const uint64_t entries = Get(countField, countBytes);
  // Checked before the allocation below, which thus stays within 4096 * 20 = 81920 bytes.
  if (entries == 0 || entries > kMaxEntries) return false;
  const int entryBytes = big ? 20 : 12;
  std::vector<unsigned char> dir(static_cast<std::size_t>(entries) * entryBytes);
  if (!ReadFileRange(fd, dir.data(), dir.size(), ifd + countBytes)) return false;
  bool haveOffsets = false, haveSizes = false;
  for (uint64_t e = 0; e < entries; ++e) {
    const unsigned char* entry = dir.data() + e * entryBytes;
    const uint64_t tag = Get(entry, 2);
    // Entries are accepted in any order; if a tag is repeated, its last entry decides, even when
    // that one fails.
    if (tag == kStripOffsets) haveOffsets = ReadValues(fd, entry, big, strips, table.offsets);
    if (tag == kStripByteCounts) haveSizes = ReadValues(fd, entry, big, strips, table.sizes);
  }
  return haveOffsets && haveSizes;
}

}  // namespace quel::raster
