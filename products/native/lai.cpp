#include "products/native/lai.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frame/failure_reasons.h"
#include "frame/install_folders.h"
#include "frame/settings_resolver.h"
#include "frame/last_error.h"
#include "products/native/block_pipeline.h"
#include "products/native/geo_raster_window.h"
#include "products/native/grid_count.h"
#include "products/native/lai_rows.h"
#include "products/native/native_guards.h"
#include "products/native/written_statistics.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"
#include "quelSettings.h"
#include "quelSystem.h"

namespace {

using quel::kLaiTableColumns;
using quel::kLaiTableRows;
using quel::LaiFromNdvi;
using quel::LaiTable;
using quel::kLaiClassSlots;
using quel::kLaiNoDataSlot;
using quel::kLaiRowSlots;
using quel::kLaiSlots;
using quel::kLaiZeroSlot;

constexpr int kBlock = 1024;
// Blocks of doubles the helper thread may have made ahead of the one being written.
constexpr int kBlocksAhead = 4;
constexpr double kFill = 65535.0;

// Table value of an NDVI row for a raw land-cover sample; classes outside 1..6 give 0.
double Lookup(const LaiTable table, int row, double landCoverValue) {
  const int cls = quel::LandCoverClass(landCoverValue);
  return cls == 0 ? 0.0 : table[row][cls];
}

// The leading decimal number of a token, 0.0 when there is none (independent of the locale).
double LeadingNumber(const char* begin, const char* end) {
  if (begin != end && *begin == '+') ++begin;
  double value = 0.0;
  const auto parsed = std::from_chars(begin, end, value);
  return parsed.ec == std::errc() ? value : 0.0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the numbers of one trimmed line into `row` (at most kLaiTableColumns); their count.
int ParseLine(const std::string& line, double* row) {
  int count = 0;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    size_t j = i;
    while (j < line.size() && !IsBlank(line[j])) ++j;
    const double v = LeadingNumber(line.data() + i, line.data() + j);
    if (count < kLaiTableColumns) row[count] = v;
    ++count;
    i = j;
  }
  return count;
}

// The dataset a computation reads land cover from: the caller's, or one it opened (and closes).
struct LandCoverSource {
  CGeoRasterWindow window;
  bool opened = false;
  ~LandCoverSource() {
    if (opened) window.Close();
  }
};

using quel::ProgressGuard;

// Land-cover cell of block position `i` at `step` land-cover cells per image cell, kept inside
// the `span` cells that were read.
int CoverIndex(int i, double step, int span) {
  return std::min(std::max(quel::CellIndexFromFraction(i * step), 0), span - 1);
}

// Copies each cell's slot value, a sample of the output's type, from `typedSlots` to `to`.
template <typename Sample>
void FillSamples(const int32_t* slots, int count, const unsigned char* typedSlots,
                 unsigned char* to) {
  Sample values[quel::kLaiSlots];
  std::memcpy(values, typedSlots, sizeof values);
  for (int j = 0; j < count; ++j) {
    std::memcpy(to + j * sizeof(Sample), &values[slots[j]], sizeof(Sample));
  }
}

void FillFromSlots(const int32_t* slots, int count, const unsigned char* typedSlots, int bytes,
                   unsigned char* to) {
  switch (bytes) {
    case 1: return FillSamples<uint8_t>(slots, count, typedSlots, to);
    case 2: return FillSamples<uint16_t>(slots, count, typedSlots, to);
    case 4: return FillSamples<uint32_t>(slots, count, typedSlots, to);
    default: return FillSamples<uint64_t>(slots, count, typedSlots, to);
  }
}

// Converts to `type` the cells of a row whose value is no longer its slot's (the stamps changed
// them), run by run, into `to`; the others already hold their slot's samples. False when the
// conversion fails.
bool ConvertChanged(const double* values, const int32_t* slots, const double* slotValues,
                    int count, QVRSDataType type, int bytes, unsigned char* to) {
  const auto changed = [&](int j) {
    return std::memcmp(&values[j], &slotValues[slots[j]], sizeof(double)) != 0;
  };
  for (int j = 0; j < count;) {
    if (!changed(j)) {
      ++j;
      continue;
    }
    int end = j + 1;
    while (end < count && changed(end)) ++end;
    if (qvConvNDValues(values + j, type, to + static_cast<int64_t>(j) * bytes, end - j) != 0) {
      return false;
    }
    j = end;
  }
  return true;
}

// The output dataset is closed on every path once created.
struct OutputGuard {
  CGeoRasterWindow window;
  ~OutputGuard() { window.Close(); }
};

// The band numbers and land-cover path a caller's record gives.
quel::RecordFields FieldsOf(LaiSettings& s) {
  quel::RecordFields fields;
  fields.bandNumbers = {&s.Nir.BandNo, &s.Red.BandNo};
  fields.landCover = &s.LandCover;
  return fields;
}

// The file is only read: the writer is never reached under the LAI rules.
bool Resolve(const quel::SettingsRule& rule, const char* paramPath, const LaiSettings* record,
             LaiSettings* settings) {
  return quel::ResolveSettings(
      rule, paramPath, record, settings, ReadLaiSettings,
      [](const char*, const LaiSettings*) {}, FieldsOf);
}

int32_t RunLai(void* source, void* landCover, const char* outputPath, const char* driverName,
               QVRSDataType outputType, const LaiTable table, const LaiSettings& s, bool byNdvi,
               CGDataBase* database, const LaiBlockHook* hook) {
  using quel::Failure;
  using quel::FailureIn;
  LandCoverSource cover;
  if (landCover != nullptr) {
    if (!cover.window.Attach(landCover)) return FailureIn(-1, "the land cover");
  } else {
    if (s.LandCover.empty()) {
      return Failure(-1,
                     "no land cover: no land-cover raster was given and the parameter file "
                     "names none (\"LandCover\" of \"LAI Land Cover\")");
    }
    if (!cover.window.Open(s.LandCover.c_str(), QVRS_ReadOnly)) {
      return FailureIn(-1, "the land cover");
    }
    cover.opened = true;
  }
  CGeoRasterWindow image;
  if (!image.Attach(source)) return FailureIn(-1, "the image");
  // The red and NIR bands are read through two windows over the same dataset, so neither read
  // overwrites the other's buffer.
  CGeoRasterWindow nirImage;
  if (!byNdvi && !nirImage.Attach(source)) return FailureIn(-1, "the image");
  // Checked here rather than at the first read, so a bad band creates no output.
  if (!byNdvi) {
    const int count = image.GetBandCount();
    for (const auto& [entry, section] :
         {std::pair{&s.Red, "LAI Red Band"}, std::pair{&s.Nir, "LAI Nir Red Band"}}) {
      if (entry->BandNo < 1 || entry->BandNo > count) {
        return Failure(-1, quel::MissingBand(entry->BandNo, section, count));
      }
    }
  }

  const D_RECT a = image.GetExtent();
  const D_RECT b = cover.window.GetExtent();
  const D_RECT work{std::max(a.xmin, b.xmin), std::max(a.ymin, b.ymin), std::min(a.xmax, b.xmax),
                    std::min(a.ymax, b.ymax)};
  double cw = 0.0, ch = 0.0;
  image.GetCellSize(&cw, &ch);
  const double step = cw / 1000.0;  // land-cover cells per image cell, for 1 km land cover
  const int rows = quel::CountCellsUp(work.ymax - work.ymin, ch);
  const int columns = quel::CountCellsUp(work.xmax - work.xmin, cw);
  if (rows < 1 || columns < 1) return Failure(-1, "the image and the land cover do not overlap");

  void* created = CreateGeoRaster(outputPath, driverName, outputType, work, cw, ch, database);
  if (created == nullptr) return -1;  // the reason is recorded
  // The output lies on the image's grid, so it is in the image's projection.
  qvCopyProjectionInfo(source, created);
  OutputGuard output;
  if (!output.window.Attach(created)) {
    qvRSClose(created);
    return FailureIn(-1, outputPath);
  }

  // Every path out of the computation goes through the output's close, whose failed write
  // fails the run.
  const auto compute = [&]() -> int32_t {
  const int blockRows = (rows + kBlock - 1) / kBlock;
  const int blockCols = (columns + kBlock - 1) / kBlock;
  // Land-cover column of each block column, the same for every block; the land-cover class of
  // each land-cover cell read for a block, and of each cell of a row, and the row's slots.
  std::vector<int> coverColumn(kBlock);
  std::vector<int32_t> coverClass;
  std::vector<int32_t> rowClass(kBlock);
  std::vector<int32_t> rowSlots(kBlock);
  std::vector<int32_t> blockSlots;
  double slotValues[quel::kLaiSlots];
  quel::LaiSlotValues(table, s.SetNullValue, slotValues);
  // No data is the parameter file's value; water and cloud pass through from the NDVI product.
  const quel::ProductCodes codes{static_cast<double>(s.SetNullValue), quel::kProductCodes.water,
                                 quel::kProductCodes.cloud};
  // Gathered while writing when every block lands where it is computed (an output a cell
  // smaller than the grid has its last block moved onto the previous one: read back then).
  quel::WrittenStatistics statistics;
  const bool inPlace = output.window.GetWidth() == columns && output.window.GetHeight() == rows;
  const bool keeping = inPlace && statistics.Start(output.window.GetDataType(), columns,
                                                   std::min(kBlock, rows), codes);
  const bool usualCodes = codes.noData == quel::kProductCodes.noData;
  const bool stamping = hook != nullptr && inPlace && usualCodes && hook->open(hook->context, created);
  // The blocks kept for the statistics and the write are filled straight from the slots'
  // values in the output's type: each value converted once, not once per cell. Doubles are made
  // only for the stamps (the cells they change are then converted) or a write of doubles.
  const int bytes = qvRSGetDataTypeSize(output.window.GetDataType()) / 8;
  const bool direct =
      keeping && !byNdvi && (bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8);
  const bool doubles = !direct || stamping;
  unsigned char typedSlots[quel::kLaiSlots * sizeof(double)];
  if (direct &&
      qvConvNDValues(slotValues, output.window.GetDataType(), typedSlots, quel::kLaiSlots) != 0) {
    return Failure(-1, "the output's sample type cannot hold the table's values");
  }

  ProgressGuard progress;
  StartProgress();
  progress.started = true;
  SetMainProgressName(quel::Caption(u8"叶面积指数运算..."));
  SetRange(0, blockRows * blockCols);
  SetStep(1);
  SetSubProgressName(quel::Caption(u8"正在运算..."));

  // Block i (row-major) read and computed: 0, or a failure whose reason is returned too, since
  // it runs on the helper thread and its reason is that thread's.
  using Computed = quel::BlockResult;
  const bool floatBands = !byNdvi && image.GetDataType() == QVRS_Float32;
  const auto computeBlock = [&](int i, std::vector<double>& values) -> Computed {
    const int br = i / blockCols, bc = i % blockCols;
    const double x = work.xmin + static_cast<double>(bc) * kBlock * cw;
    const double y = work.ymax - static_cast<double>(br) * kBlock * ch;
    const int w = std::min(kBlock, columns - bc * kBlock);
    const int h = std::min(kBlock, rows - br * kBlock);
    const auto failed = [](const char* what) { return Computed{FailureIn(-1, what), quel::LastError()};
    };
    const double* first = nullptr;  // red, or the NDVI product
    const double* nir = nullptr;
    const float* redFloats = nullptr;
    const float* nirFloats = nullptr;
    if (byNdvi) {
      first = image.ReadWindow(1, x, y, w, h, w, h, 0, 0);
      if (first == nullptr) return failed("the NDVI product");
    } else {
      // Float samples as they are (widened exactly in the loop), when the block lies inside.
      if (floatBands) {
        redFloats = static_cast<const float*>(image.ReadSamples(s.Red.BandNo, x, y, w, h));
        nirFloats = redFloats == nullptr ? nullptr
                                         : static_cast<const float*>(
                                               nirImage.ReadSamples(s.Nir.BandNo, x, y, w, h));
      }
      if (nirFloats == nullptr) {
        redFloats = nullptr;
        first = image.ReadWindow(s.Red.BandNo, x, y, w, h, w, h, 0, 0);
        if (first == nullptr) return failed("the image");
        nir = nirImage.ReadWindow(s.Nir.BandNo, x, y, w, h, w, h, 0, 0);
        if (nir == nullptr) return failed("the image");
      }
    }
    // With cells coarser than the land cover the land-cover positions run past w x h: read
    // the land cover over the span they reach and index by that width.
    const int lw = step > 1.0 ? static_cast<int>(std::ceil(w * step)) : w;
    const int lh = step > 1.0 ? static_cast<int>(std::ceil(h * step)) : h;
    for (int j = 0; j < w; ++j) coverColumn[j] = CoverIndex(j, step, lw);
    // Only the land-cover cells the block's positions reach are read (a quarter of each side
    // for 250 m cells), where that window gives the same cells as the whole span.
    const int reached = coverColumn[w - 1] + 1;
    const int reachedRows = CoverIndex(h - 1, step, lh) + 1;
    const bool narrow = cover.window.SameLeadingCells(x, y, lw, lh, reached, reachedRows);
    const int coverWidth = narrow ? reached : lw;
    const double* cover_values =
        narrow ? cover.window.ReadWindow(1, x, y, reached, reachedRows, reached, reachedRows, 0, 0)
               : cover.window.ReadWindow(1, x, y, lw, lh, lw, lh, 0, 0);
    if (cover_values == nullptr) return failed("the land cover");
    if (doubles) values.resize(static_cast<size_t>(w) * h);
    double* out = values.data();
    // The block's slots are kept to find the cells the stamps change.
    if (direct && stamping) blockSlots.resize(static_cast<size_t>(w) * h);
    // The land-cover row whose classes `rowClass` holds: image rows on one land-cover row share
    // them.
    coverClass.resize(static_cast<size_t>(reached));
    int64_t classified = -1;
    for (int r = 0; r < h; ++r) {
      const int64_t coverRow = static_cast<int64_t>(CoverIndex(r, step, lh)) * coverWidth;
      const int64_t k0 = static_cast<int64_t>(r) * w;
      if (byNdvi) {
        for (int j = 0; j < w; ++j) {
          out[k0 + j] =
              LaiFromNdvi(first[k0 + j], cover_values[coverRow + coverColumn[j]], s, table);
        }
        continue;
      }
      if (coverRow != classified) {
        for (int m = 0; m < reached; ++m) {
          coverClass[m] = quel::LandCoverClass(cover_values[coverRow + m]);
        }
        for (int j = 0; j < w; ++j) rowClass[j] = coverClass[coverColumn[j]];
        classified = coverRow;
      }
      int32_t* slots = direct && stamping ? blockSlots.data() + k0 : rowSlots.data();
      if (nirFloats != nullptr) {
        quel::LaiSlots(redFloats + k0, nirFloats + k0, rowClass.data(), w, slots);
      } else {
        quel::LaiSlots(first + k0, nir + k0, rowClass.data(), w, slots);
      }
      if (direct) {
        FillFromSlots(slots, w, typedSlots, bytes,
                      statistics.BlockCells(br, bc * kBlock) + r * statistics.RowBytes());
      }
      if (doubles) {
        for (int j = 0; j < w; ++j) out[k0 + j] = slotValues[slots[j]];
      }
    }
    if (stamping && !hook->stamp(hook->context, out, bc * kBlock, br * kBlock, w, h)) {
      return Computed{-1, quel::LastError()};
    }
    if (direct && stamping) {
      for (int r = 0; r < h; ++r) {
        const int64_t k0 = static_cast<int64_t>(r) * w;
        unsigned char* cells = statistics.BlockCells(br, bc * kBlock) + r * statistics.RowBytes();
        if (!ConvertChanged(out + k0, blockSlots.data() + k0, slotValues, w,
                            output.window.GetDataType(), bytes, cells)) {
          return Computed{-1, quel::kNoOutBuffers};
        }
      }
    }
    // Converted to the output's type here, off the writing thread, and kept for the statistics
    // and the write.
    if (!direct && keeping && !statistics.AddBlock(out, br, bc * kBlock, w, h)) {
      return Computed{-1, quel::kNoOutBuffers};
    }
    return Computed{};
  };

  // A helper thread reads and computes blocks ahead while this one writes them: the inputs'
  // windows are only used there, the output's only here. It may run a few blocks ahead, and
  // into the next block row once the one before the current row is written, its kept block row
  // then being free.
  const int blocks = blockRows * blockCols;
  const int ahead = doubles ? kBlocksAhead : blockCols + 1;
  std::vector<std::vector<double>> buffers(static_cast<size_t>(ahead));
  const auto mustBeUsed = [&](int i) {
    return std::max(i - ahead + 1, (i / blockCols - 1) * blockCols);
  };
  quel::BlockPipeline pipeline(blocks, mustBeUsed, [&](int i) {
    return computeBlock(i, buffers[static_cast<size_t>(i % ahead)]);
  });
  for (int i = 0; i < blocks; ++i) {
    const Computed done = pipeline.Wait(i);
    StepIt();
    if (done.code != 0) return Failure(done.code, done.reason);
    if (IsStopProgress()) return Failure(-1, quel::kStopRequested);
    const int br = i / blockCols, bc = i % blockCols;
    const double x = work.xmin + static_cast<double>(bc) * kBlock * cw;
    const double y = work.ymax - static_cast<double>(br) * kBlock * ch;
    const int w = std::min(kBlock, columns - bc * kBlock);
    const int h = std::min(kBlock, rows - br * kBlock);
    const int written =
        keeping ? output.window.WriteSamples(1, bc * kBlock, br * kBlock, w, h,
                                             statistics.BlockCells(br, bc * kBlock),
                                             statistics.RowBytes())
                : output.window.WriteWindow(1, x, y, w, h,
                                            buffers[static_cast<size_t>(i % ahead)].data(), w,
                                            h);
    if (written != CGeoRasterWindow::kWritten) return FailureIn(-1, outputPath);
    if (bc == blockCols - 1) statistics.EndBlockRow(br, h);
    pipeline.Used(i);
  }
  PrepareRasterStatistics(created, codes, statistics.Result());
  return 0;
  };
  return output.window.CloseOutput(compute());
}

}  // namespace

int32_t quel::LandCoverClass(double landCoverValue) {
  const double cls = std::trunc(landCoverValue + 0.5);
  return cls >= 1.0 && cls <= 6.0 ? static_cast<int32_t>(cls) : 0;
}

void quel::LaiSlotValues(const LaiTable table, double noData, double* values) {
  for (int row = 0; row < kLaiRowSlots; ++row) {
    for (int cls = 0; cls < kLaiClassSlots; ++cls) {
      const bool known = cls >= 1 && cls < kLaiTableColumns;
      values[row * kLaiClassSlots + cls] = known ? table[row][cls] : 0.0;
    }
  }
  values[kLaiZeroSlot] = 0.0;
  values[kLaiNoDataSlot] = noData;
}

// The rule cell by cell, apart from the row loops of lai_rows.h, which must give its values.
double quel::LaiFromBands(double red, double nir, double landCoverValue, const LaiSettings& s,
                          const LaiTable table) {
  if (red == kFill || nir == kFill) return s.SetNullValue;
  const double ndvi = (nir - red) / (nir + red);
  // Below 1e-6, above 1 + 1e-6, or undefined (both 0).
  if (!(ndvi >= 0.000001 && ndvi <= 1.000001)) return 0.0;
  const int row = std::min(static_cast<int>(ndvi * 20.0), kLaiTableRows - 1);
  return Lookup(table, row, landCoverValue);
}

double quel::LaiFromNdvi(double ndvi, double landCoverValue, const LaiSettings& s,
                         const LaiTable table) {
  if (ndvi == kFill || ndvi == 253.0) return s.SetNullValue;
  if (ndvi > 253.0) return ndvi;  // water and cloud pass through
  const double row = std::trunc(ndvi * 20.0 * s.NDVI_Scale);
  if (!(row >= 0.0)) return 0.0;  // a negative (or undefined) NDVI has no table row
  return Lookup(table, static_cast<int>(std::min(row, kLaiTableRows - 1.0)), landCoverValue);
}

void ReadLaiSettings(const char* paramPath, LaiSettings* s) {
  if (paramPath == nullptr || s == nullptr) return;
  CIni ini;
  ini.SetPathName(paramPath);
  const char* nir = "LAI Nir Red Band";
  const char* red = "LAI Red Band";
  const char* process = "LAI Process Setting";
  s->Nir.BandNo = ini.GetInt(nir, "BandNo", s->Nir.BandNo, 10);
  s->Nir.Scale = ini.GetDouble(nir, "Scale", s->Nir.Scale);
  s->Nir.Offset = ini.GetDouble(nir, "Offset", s->Nir.Offset);
  s->Red.BandNo = ini.GetInt(red, "BandNo", s->Red.BandNo, 10);
  s->Red.Scale = ini.GetDouble(red, "Scale", s->Red.Scale);
  s->Red.Offset = ini.GetDouble(red, "Offset", s->Red.Offset);
  s->OutType = ini.GetInt(process, "OutType", s->OutType, 10);
  s->SetNullValue = ini.GetInt(process, "SetNullValue", s->SetNullValue, 10);
  s->MaskCloudWater = ini.GetString(process, "MaskCloudWater");
  s->NDVI_Scale = ini.GetDouble(process, "NDVI_Scale", s->NDVI_Scale);
  s->LandCover = quel::ResolveSampleDir(ini.GetString("LAI Land Cover", "LandCover"));
}

int ReadLaiTable(const char* tablePath, quel::LaiTable table) {
  using quel::Failure;
  if (tablePath == nullptr) return Failure(-1, quel::MissingArguments("look-up table path"));
  const std::string name = std::string("the look-up table ") + tablePath;
  if (!quel::PathExists(tablePath)) return Failure(-1, name + " does not exist");
  if (!quel::SettingsFileReadable(tablePath)) return -1;  // a device or FIFO would never end
  std::ifstream in(tablePath, std::ios::binary);
  if (!in) return Failure(-1, name + " cannot be read");
  std::string line;
  if (!std::getline(in, line)) return Failure(-1, name + " is empty");  // header
  for (int n = 0; n < kLaiTableRows; ++n) {
    if (!std::getline(in, line)) {
      return Failure(-1, name + " ends after " + std::to_string(n) + " of its " +
                             std::to_string(kLaiTableRows) + " rows");
    }
    if (ParseLine(line, table[n]) < kLaiTableColumns) {
      return Failure(-1, name + ": line " + std::to_string(n + 2) + " has fewer than " +
                             std::to_string(kLaiTableColumns) + " numbers");
    }
  }
  return 0;
}

int32_t CquelLaiProcCls::ComputeLai(void* image, void* landCover, const char* outputPath,
                                    const char* driverName, QVRSDataType outputType,
                                    const char* tablePath, const char* paramPath,
                                    const LaiSettings* settings, CGDataBase* database,
                                    const LaiBlockHook* hook) {
  if (image == nullptr || outputPath == nullptr || driverName == nullptr) {
    return quel::Failure(-1, quel::MissingArguments("image, output path or driver name"));
  }
  LaiTable table = {};
  if (ReadLaiTable(tablePath, table) != 0) return -1;  // the reason is recorded
  LaiSettings local;
  if (!Resolve(quel::kLaiSettingsRule, paramPath, settings, &local)) return -1;  // reason kept
  return RunLai(image, landCover, outputPath, driverName, outputType, table, local, false,
                database, hook);
}

int32_t CquelLaiProcCls::ComputeLaiByNdvi(void* ndvi, void* landCover, const char* outputPath,
                                          const char* driverName, QVRSDataType outputType,
                                          const char* tablePath, const char* paramPath,
                                          CGDataBase* database) {
  if (ndvi == nullptr || outputPath == nullptr || driverName == nullptr) {
    return quel::Failure(-1, quel::MissingArguments("NDVI product, output path or driver name"));
  }
  LaiTable table = {};
  if (ReadLaiTable(tablePath, table) != 0) return -1;  // the reason is recorded
  LaiSettings local;
  if (!Resolve(quel::kLaiByNdviSettingsRule, paramPath, nullptr, &local)) return -1;
  return RunLai(ndvi, landCover, outputPath, driverName, outputType, table, local, true, database,
                nullptr);
}

extern "C" QUEL_API int32_t quelLaiProduction(void* image, void* landCover, const char* outputPath,
                                              const char* driverName, QVRSDataType outputType,
                                              const char* tablePath, const char* paramPath,
                                              const tagLaiParam* param, CGDataBase* database) {
  return quel::GuardExport<int32_t>(0, -1, [&] {
    CquelLaiProcCls processor;
    if (param == nullptr) {
      return processor.ComputeLai(image, landCover, outputPath, driverName, outputType, tablePath,
                                  paramPath, nullptr, database);
    }
    // The record's LandCover is empty: with band numbers the land cover comes as a handle.
    LaiSettings fresh;
    fresh.Nir.BandNo = param->NirBandNo;
    fresh.Red.BandNo = param->RedBandNo;
    fresh.LandCover.clear();
    return processor.ComputeLai(image, landCover, outputPath, driverName, outputType, tablePath,
                                paramPath, &fresh, database);
  });
}

extern "C" QUEL_API int32_t quelLaiByNdvi(void* ndvi, void* landCover, const char* outputPath,
                                          const char* driverName, QVRSDataType outputType,
                                          const char* tablePath, const char* paramPath,
                                          CGDataBase* database) {
  return quel::GuardExport<int32_t>(0, -1, [&] {
    CquelLaiProcCls processor;
    return processor.ComputeLaiByNdvi(ndvi, landCover, outputPath, driverName, outputType,
                                      tablePath, paramPath, database);
  });
}
