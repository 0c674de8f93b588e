// Leaf area index: NDVI (from red and near-infrared, or an NDVI product) and a land-cover class
// looked up in a table of 20 NDVI intervals by land-cover classes, in 1024 x 1024 blocks.
#pragma once

#include <cstdint>
#include <string>

#include "frame/band_entry.h"
#include "frame/settings_resolver.h"
#include "quelTypes.h"

namespace quel {

constexpr int kLaiTableRows = 20;
constexpr int kLaiTableColumns = 7;  // column 0 is loaded, never looked up; classes 1..6
using LaiTable = double[kLaiTableRows][kLaiTableColumns];

}  // namespace quel

struct LaiSettings {
  using Entry = quel::BandEntry;
  Entry Nir{2, 1.0, 0.0};
  Entry Red{1, 1.0, 0.0};
  int32_t SetNullValue = 253;
  int32_t OutType = 5;          // carried only: the output type is the caller's argument
  double NDVI_Scale = 0.01;
  std::string MaskCloudWater = "0";  // carried only: masking is the batch step's business
  std::string LandCover;
};

namespace quel {

// LAI only reads its parameter file. With band numbers: a parameter file is needed when no
// record is given, and the record's band numbers and land-cover path override the file's.
inline constexpr SettingsRule kLaiSettingsRule{ParamFileUse::ReadOnly, WithoutEither::Refuse,
                                               kRecordBandNumbers | kRecordLandCover};
// From an NDVI product: no record, and no parameter file leaves the fresh values.
inline constexpr SettingsRule kLaiByNdviSettingsRule{ParamFileUse::ReadOnly,
                                                     WithoutEither::FreshValues, 0};

}  // namespace quel

// Fills the record from the parameter file (only read, never written). Absent numeric keys keep
// the record's values; a LandCover starting with "[$SampleDir]" gets the sample folder.
void ReadLaiSettings(const char* paramPath, LaiSettings* settings);

// Loads the look-up table: a header line, then at least 20 lines of at least 7 numbers.
// 0 when loaded, -1 otherwise (the table may then be partly filled).
int ReadLaiTable(const char* tablePath, quel::LaiTable table);

// What a caller may do to the LAI output's blocks as they are made: `open` once the output
// exists (false: nothing is done to its blocks), then `stamp` on each block of `width` x `rows`
// values at output cell (firstColumn, firstRow), in order on one thread at a time, ahead of its
// statistics and its write (false fails the run; the reason is recorded). Only offered when the
// blocks land where they are computed and the product's codes are the products' usual ones.
struct LaiBlockHook {
  void* context = nullptr;
  bool (*open)(void* context, void* output) = nullptr;
  bool (*stamp)(void* context, double* values, int firstColumn, int firstRow, int width,
                int rows) = nullptr;
};

class CquelLaiProcCls {
 public:
  CquelLaiProcCls() = default;
  virtual ~CquelLaiProcCls() = default;

  // 0 done; -1 for bad arguments, a failed step or a stop (the output keeps the blocks written).
  int32_t ComputeLai(void* image, void* landCover, const char* outputPath, const char* driverName,
                     QVRSDataType outputType, const char* tablePath, const char* paramPath,
                     const LaiSettings* settings, CGDataBase* database,
                     const LaiBlockHook* hook = nullptr);
  int32_t ComputeLaiByNdvi(void* ndvi, void* landCover, const char* outputPath,
                           const char* driverName, QVRSDataType outputType,
                           const char* tablePath, const char* paramPath, CGDataBase* database);
};

namespace quel {

// Per-cell rules, exposed for tests. `landCoverValue` is the raw land-cover sample.
double LaiFromBands(double red, double nir, double landCoverValue, const LaiSettings& settings,
                    const LaiTable table);
double LaiFromNdvi(double ndvi, double landCoverValue, const LaiSettings& settings,
                   const LaiTable table);

// The land-cover class of a raw land-cover sample: 1..6, or 0 for anything else.
int32_t LandCoverClass(double landCoverValue);

// The value of each slot of lai_rows.h: the table's value by NDVI row and class (0 for class 0),
// 0, and `noData` (the settings' SetNullValue).
void LaiSlotValues(const LaiTable table, double noData, double* values /* kLaiSlots */);

}  // namespace quel
