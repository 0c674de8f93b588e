// Internals of the raster data library. The only place in the tree that sees GDAL.
#pragma once

#include <gdal_priv.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "include/quelRasterData.h"
#include "platform/raster/handle_registry.h"
#include "platform/raster/raw_rows.h"

namespace quel::raster {

// Every object handed out is registered under a token (handle_registry.h) and carries a tag,
// so a closed handle is refused without being read, and a band passed where a dataset is
// expected is refused instead of being misread.
enum : uint32_t {
  kDatasetTag = 0x51445354u,   // "QDST"
  kBandTag = 0x5142414eu,      // "QBAN"
  kInstanceTag = 0x5143454cu,  // "QCEL"
};

struct Handle {
  uint32_t tag = 0;
  void* token = nullptr;  // what callers hold; set when registered
};

struct RasterDataset;
class CellInstance;

struct RasterBand : Handle {
  RasterDataset* owner = nullptr;
  GDALRasterBand* gdal = nullptr;
  // Rows read from the file directly (raw_rows.h), once its layout has been checked.
  bool rawChecked = false;
  std::unique_ptr<RawRows> raw;
};

struct RasterDataset : Handle {
  GDALDataset* gdal = nullptr;  // owned, closed by qvRSClose
  std::string driverName;       // the name reported to callers
  std::vector<std::unique_ptr<RasterBand>> bands;
  std::vector<CellInstance*> instances;  // cell caches over this dataset; detached on close
  bool created = false;      // made by qvRSCreate: removed by the close when a write failed
  bool writeFailed = false;  // a write to the file failed at some point; the close reports it
  RawFile rawFile;           // a reader's own descriptor on the file (qvRSOpenShared)
  // Georeference, kept here because every write goes through this layer and cell loops map
  // coordinates per cell.
  bool georeferenced = false;
  double transform[6] = {0, 1, 0, 0, 0, 1};
  double inverse[6] = {0, 1, 0, 0, 0, 1};
  bool invertible = true;

  void SetTransformCache(const double gt[6], bool fromFile);
};

// Drivers are static and never closed: their handles are their addresses.
struct DriverEntry {
  const char* name;      // reported name
  const char* gdalName;  // GDAL's short name
};

// Null, with the reason as the thread's last error.
Handle* RefuseHandle(uint32_t tag) noexcept;
// The live object of a handle when it has the tag; otherwise null (a null handle says why
// itself; for any other the reason is the thread's last error).
inline Handle* FindLive(void* handle, uint32_t tag) noexcept {
  if (!handle) return nullptr;
  Handle* h = FindHandle(handle);
  return h && h->tag == tag ? h : RefuseHandle(tag);
}
inline RasterDataset* AsDataset(void* handle) {
  return static_cast<RasterDataset*>(FindLive(handle, kDatasetTag));
}
inline RasterBand* AsBand(void* handle) {
  return static_cast<RasterBand*>(FindLive(handle, kBandTag));
}
inline void* ToHandle(Handle* h) { return h ? h->token : nullptr; }

// Drivers registered once, GDAL cache sized modestly unless the user chose one.
void EnsureInitialised();

// The creation options set by qvRSSetCreationOptions (a copy: another thread may change them).
CPLStringList SharedCreationOptions();

// Failure message of the last failed call in this thread.
void SetLastError(const std::string& message);

// How many failures GDAL has reported in this thread under QuietErrors: a step failed when the
// count moved across it (GDAL's flush and close do not return their outcome).
unsigned long GdalFailureCount();

// Keeps GDAL's messages off the console for the life of the scope; failures are recorded as
// the thread's last error.
class QuietErrors {
 public:
  QuietErrors();
  ~QuietErrors();
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;
};

// Runs body with GDAL silenced; any exception becomes `failure`.
template <class R, class F>
R Guarded(R failure, F&& body) noexcept {
  try {
    QuietErrors quiet;
    return body();
  } catch (const std::bad_alloc&) {
    SetLastError("out of memory");
  } catch (...) {
    SetLastError("internal error in the raster data library");
  }
  return failure;
}

GDALDataType ToGdalType(QVRSDataType type);  // GDT_Unknown for a bad code
QVRSDataType FromGdalType(GDALDataType type);  // QVRS_Unknown for a type we do not carry
int TypeBytes(QVRSDataType type);              // 0 for a bad code

// Sets a band's no-data value; on a GeoTIFF being written, blocks GDAL left unwritten for being
// "empty" keep the cells they were written with. False with the reason recorded.
bool SetBandNoData(RasterDataset* ds, GDALRasterBand* band, double value);

// Removes what a failed creation of `path` may have left: the file, its label, its statistics.
void RemoveFailedCreation(const std::string& path);

// Flushes a cell cache and cuts it off its dataset (the dataset is being closed); false when a
// write-back failed.
bool DetachCellInstance(CellInstance* instance);

// Converts a double to T exactly as GDALCopyWords does: NaN to 0 for integers, saturation at
// the type's limits, halves rounded away from zero; floats by plain IEEE conversion.
template <class T>
inline T ConvertDouble(double v) {
  if constexpr (std::is_floating_point<T>::value) {
    return static_cast<T>(v);
  } else {
    if (std::isnan(v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (v <= lo) return std::numeric_limits<T>::lowest();
    if (v >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(v >= 0 ? v + 0.5 : v - 0.5);
  }
}

}  // namespace quel::raster
