// Datasets, drivers, bands, no-data and the pyramid-layer calls.
#include <cpl_conv.h>
#include <cpl_string.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/raster/raster_internal.h"
#include "platform/raster/reserve_space.h"

namespace quel::raster {
namespace {

// "VELDORMSI" is a raw raster with an ENVI label beside it; its data file keeps the caller's
// path (*.msi).
const DriverEntry kDrivers[] = {
    {"GTiff", "GTiff"},
    {"HFA", "HFA"},
    {"VELDORMSI", "ENVI"},
};

const DriverEntry* AsDriver(void* handle) {
  for (const DriverEntry& d : kDrivers)
    if (handle == static_cast<const void*>(&d)) return &d;
  return nullptr;
}

// The dataset's handle and its bands', registered together.
std::vector<Handle*> HandlesOf(RasterDataset* ds) {
  std::vector<Handle*> all{ds};
  for (auto& b : ds->bands) all.push_back(b.get());
  return all;
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

std::string ReportedDriverName(GDALDataset* ds) {
  GDALDriver* driver = ds->GetDriver();
  const std::string name = driver ? driver->GetDescription() : "";
  if (name == "ENVI" && EndsWithNoCase(ds->GetDescription(), ".msi")) return "VELDORMSI";
  return name;
}

bool IsIdentity(const double gt[6]) {
  return gt[0] == 0 && gt[1] == 1 && gt[2] == 0 && gt[3] == 0 && gt[4] == 0 && gt[5] == 1;
}

// Wraps an open GDAL dataset; takes ownership (closes it when the wrap fails).
RasterDataset* Wrap(GDALDataset* ds, std::string driverName) {
  if (!ds) return nullptr;
  if (ds->GetRasterCount() < 1) {
    SetLastError("the dataset has no raster bands");
    GDALClose(ds);
    return nullptr;
  }
  try {
    auto handle = std::make_unique<RasterDataset>();
    handle->tag = kDatasetTag;
    handle->gdal = ds;
    handle->driverName = std::move(driverName);
    for (int i = 1; i <= ds->GetRasterCount(); ++i) {
      auto band = std::make_unique<RasterBand>();
      band->tag = kBandTag;
      band->owner = handle.get();
      band->gdal = ds->GetRasterBand(i);
      handle->bands.push_back(std::move(band));
    }
    double gt[6];
    const bool has = ds->GetGeoTransform(gt) == CE_None && !IsIdentity(gt);
    handle->SetTransformCache(gt, has);
    RegisterHandles(HandlesOf(handle.get()));
    return handle.release();
  } catch (...) {
    GDALClose(ds);  // the dataset was handed over: it is not left open when wrapping fails
    throw;
  }
}

CPLStringList CreationOptions(const DriverEntry& driver, int columns, int rows, char** user) {
  CPLStringList options;
  if (std::strcmp(driver.gdalName, "GTiff") == 0) {
    // Square tiles suit both the engine's 2-D windows and the cell cache; a raster narrower or
    // lower than one tile stays striped so that small outputs stay small.
    if (columns > 256 && rows > 256) {
      options.SetNameValue("TILED", "YES");
      options.SetNameValue("BLOCKXSIZE", "256");
      options.SetNameValue("BLOCKYSIZE", "256");
    }
    options.SetNameValue("INTERLEAVE", "BAND");
    options.SetNameValue("BIGTIFF", "IF_SAFER");
  }
  // The front end's choice (qvRSSetCreationOptions) over the defaults, the caller's over both.
  const CPLStringList shared = SharedCreationOptions();
  for (int i = 0; i < shared.size(); ++i) {
    char* key = nullptr;
    const char* value = CPLParseNameValue(shared[i], &key);
    if (key && value) options.SetNameValue(key, value);
    CPLFree(key);
  }
  for (char** o = user; o && *o; ++o) {
    char* key = nullptr;
    const char* value = CPLParseNameValue(*o, &key);
    if (key && value) options.SetNameValue(key, value);
    CPLFree(key);
  }
  return options;
}

}  // namespace

void RasterDataset::SetTransformCache(const double gt[6], bool fromFile) {
  georeferenced = fromFile;
  static const double kIdentity[6] = {0, 1, 0, 0, 0, 1};
  std::copy(fromFile ? gt : kIdentity, (fromFile ? gt : kIdentity) + 6, transform);
  invertible = GDALInvGeoTransform(transform, inverse) != 0;
  if (!invertible) std::fill(inverse, inverse + 6, 0.0);
}

GDALDataType ToGdalType(QVRSDataType type) {
  switch (type) {
    case QVRS_Byte: return GDT_Byte;
    case QVRS_UInt16: return GDT_UInt16;
    case QVRS_Int16: return GDT_Int16;
    case QVRS_UInt32: return GDT_UInt32;
    case QVRS_Int32: return GDT_Int32;
    case QVRS_Float32: return GDT_Float32;
    case QVRS_Float64: return GDT_Float64;
    default: return GDT_Unknown;
  }
}

QVRSDataType FromGdalType(GDALDataType type) {
  switch (type) {
    case GDT_Byte: return QVRS_Byte;
    case GDT_UInt16: return QVRS_UInt16;
    case GDT_Int16: return QVRS_Int16;
    case GDT_UInt32: return QVRS_UInt32;
    case GDT_Int32: return QVRS_Int32;
    case GDT_Float32: return QVRS_Float32;
    case GDT_Float64: return QVRS_Float64;
    default: return QVRS_Unknown;
  }
}

int TypeBytes(QVRSDataType type) {
  const GDALDataType t = ToGdalType(type);
  return t == GDT_Unknown ? 0 : GDALGetDataTypeSizeBytes(t);
}

}  // namespace quel::raster

using namespace quel::raster;

extern "C" {

QUEL_API void* qvRSOpen(const char* path, int access, void* /*reserved*/) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    if (!path || !*path || (access != QVRS_ReadOnly && access != QVRS_Update)) {
      SetLastError("qvRSOpen: no path or a bad access mode");
      return nullptr;
    }
    EnsureInitialised();
    const unsigned flags = GDAL_OF_RASTER | (access == QVRS_Update ? GDAL_OF_UPDATE : 0);
    auto* ds = static_cast<GDALDataset*>(GDALOpenEx(path, flags, nullptr, nullptr, nullptr));
    if (!ds) {
      SetLastError(std::string("not a raster or not readable: ") + path);
      return nullptr;
    }
    return ToHandle(Wrap(ds, ReportedDriverName(ds)));
  });
}

QUEL_API void* qvRSOpenShared(void* dataset) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    RasterDataset* ds = AsDataset(dataset);
    if (!ds) return nullptr;
    GDALDataset* gdal = ds->gdal;
    GDALDriver* driver = gdal->GetDriver();
    const std::string path = gdal->GetDescription();
    // An update handle may hold changes its file does not have yet; an in-memory raster has no
    // file to open again.
    if (gdal->GetAccess() != GA_ReadOnly || !driver || path.empty() ||
        EQUAL(driver->GetDescription(), "MEM")) {
      SetLastError("qvRSOpenShared: the dataset cannot be opened a second time");
      return nullptr;
    }
    const char* allowed[] = {driver->GetDescription(), nullptr};
    // The new handle is for large windows read beside other handles: GeoTIFFs read straight
    // into the caller's buffer, past the process-wide block cache whose lock would serialise
    // the readers. The option is taken at open and stays with this handle only.
    // Opened before GDAL's handle and checked against the path after it: both are the file.
    RawFile raw = OpenRawFile(path.c_str());
    const char* previous = CPLGetThreadLocalConfigOption("GTIFF_DIRECT_IO", nullptr);
    const std::string saved = previous ? previous : "";
    CPLSetThreadLocalConfigOption("GTIFF_DIRECT_IO", "YES");
    auto* again = static_cast<GDALDataset*>(
        GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, allowed, nullptr, nullptr));
    CPLSetThreadLocalConfigOption("GTIFF_DIRECT_IO", previous ? saved.c_str() : nullptr);
    if (!again) {
      SetLastError("qvRSOpenShared: cannot open again: " + path);
      return nullptr;
    }
    // The path may name another file by now.
    bool same = again->GetRasterXSize() == gdal->GetRasterXSize() &&
                again->GetRasterYSize() == gdal->GetRasterYSize() &&
                again->GetRasterCount() == gdal->GetRasterCount();
    for (int i = 1; same && i <= gdal->GetRasterCount(); ++i) {
      same = again->GetRasterBand(i)->GetRasterDataType() ==
             gdal->GetRasterBand(i)->GetRasterDataType();
    }
    if (!same) {
      GDALClose(again);
      SetLastError("qvRSOpenShared: the file changed since it was opened: " + path);
      return nullptr;
    }
    RasterDataset* wrapped = Wrap(again, ds->driverName);
    if (wrapped && SameRawFile(raw, path.c_str())) wrapped->rawFile = std::move(raw);
    return ToHandle(wrapped);
  });
}

QUEL_API void* qvRSGetDriverByName(const char* name) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    if (!name) return nullptr;
    for (const DriverEntry& d : kDrivers)
      if (strcasecmp(name, d.name) == 0) return const_cast<DriverEntry*>(&d);
    SetLastError(std::string("unknown raster driver: ") + name);
    return nullptr;
  });
}

QUEL_API void* qvRSCreate(void* driver, const char* path, int columns, int rows, int bands,
                          QVRSDataType type, char** options,
                          const QVRSDbCreateRecord* /*creation: the host's database is not used*/) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    const DriverEntry* entry = AsDriver(driver);
    if (!entry || !path || !*path || columns < 1 || rows < 1 || bands < 1 ||
        ToGdalType(type) == GDT_Unknown) {
      SetLastError("qvRSCreate: bad driver, path, size, band count or type");
      return nullptr;
    }
    EnsureInitialised();
    GDALDriver* gdalDriver = GetGDALDriverManager()->GetDriverByName(entry->gdalName);
    if (!gdalDriver) {
      SetLastError(std::string("GDAL driver not available: ") + entry->gdalName);
      return nullptr;
    }
    CPLStringList opts = CreationOptions(*entry, columns, rows, options);
    GDALDataset* ds = gdalDriver->Create(path, columns, rows, bands, ToGdalType(type), opts.List());
    if (!ds) {
      RemoveFailedCreation(path);  // a creation that failed half-way leaves no file behind
      return nullptr;
    }
    ReserveSampleSpace(*ds, path, opts.List());
    RasterDataset* handle = Wrap(ds, entry->name);
    if (handle) handle->created = true;
    return ToHandle(handle);
  });
}

QUEL_API const char* qvRSGetDatasetDriverName(void* dataset) {
  RasterDataset* ds = AsDataset(dataset);
  return ds ? ds->driverName.c_str() : nullptr;
}

QUEL_API int qvRSGetRasterXSize(void* dataset) {
  RasterDataset* ds = AsDataset(dataset);
  return ds ? ds->gdal->GetRasterXSize() : 0;
}

QUEL_API int qvRSGetRasterYSize(void* dataset) {
  RasterDataset* ds = AsDataset(dataset);
  return ds ? ds->gdal->GetRasterYSize() : 0;
}

QUEL_API int qvRSGetRasterCount(void* dataset) {
  RasterDataset* ds = AsDataset(dataset);
  return ds ? static_cast<int>(ds->bands.size()) : 0;
}

QUEL_API void* qvRSGetRasterBand(void* dataset, int band) {
  RasterDataset* ds = AsDataset(dataset);
  if (!ds || band < 1 || band > static_cast<int>(ds->bands.size())) return nullptr;
  return ToHandle(ds->bands[band - 1].get());
}

QUEL_API QVRSDataType qvRSGetRasterDataType(void* band) {
  RasterBand* b = AsBand(band);
  return b ? FromGdalType(b->gdal->GetRasterDataType()) : QVRS_Unknown;
}

QUEL_API QVRSDataType qvRSGetDatasetType(void* dataset) {
  return qvRSGetRasterDataType(qvRSGetRasterBand(dataset, 1));
}

QUEL_API int qvRSGetDataTypeSize(QVRSDataType type) { return TypeBytes(type) * 8; }

QUEL_API long qvRSGetBlockSize(void* band, int* width, int* height) {
  RasterBand* b = AsBand(band);
  if (!b || !width || !height) return 1;
  b->gdal->GetBlockSize(width, height);
  return 0;
}

QUEL_API long qvRSGetNullCellAndInsteadValue(void* dataset, double* nullValue, double* substitute) {
  return Guarded<long>(1, [&]() -> long {
    RasterDataset* ds = AsDataset(dataset);
    if (!ds || !nullValue || !substitute) return 1;
    int has = 0;
    const double value = ds->bands[0]->gdal->GetNoDataValue(&has);
    *nullValue = has ? value : 253.0;  // the system's no-data
    *substitute = *nullValue;
    return 0;
  });
}

QUEL_API long qvRSSetRasterNoDataValue(void* band, double value) {
  return Guarded<long>(1, [&]() -> long {
    RasterBand* b = AsBand(band);
    if (!b) return 1;
    return SetBandNoData(b->owner, b->gdal, value) ? 0 : 1;
  });
}

// Only the full-resolution level exists, so opening and closing it change nothing.
QUEL_API long qvRSOpenPyramidLayer(void* dataset, int level) {
  return AsDataset(dataset) && level == 1 ? 0 : 1;
}

QUEL_API long qvRSClosePyramidLayer(void* dataset) { return AsDataset(dataset) ? 0 : 1; }

}  // extern "C"
