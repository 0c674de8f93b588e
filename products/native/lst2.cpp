/*
 * Computes a surface temperature raster from red, near-infrared and bands 19, 31 and 32 of one
 * source raster. The exported entry turns the caller's band numbers into a settings record, the
 * settings are resolved against the parameter file, and the run then walks the source in square
 * blocks: read five bands, convert to double, apply the per-pixel formula, convert to the output
 * type, write. One run object holds the layers, buffers and progress display, so any early return
 * releases what had been acquired so far. One table of section names drives both the reading and
 * the writing of the parameter file, as well as the band checks.
 */
#include "products/native/lst2.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "frame/failure_reasons.h"
#include "frame/install_folders.h"
#include "frame/settings_resolver.h"
#include "frame/last_error.h"
#include "products/native/geo_raster_window.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"
#include "quelSettings.h"
#include "quelSystem.h"

namespace {

constexpr int kBlock = 64;
// Buffers are sized for a full block, 64 x 64 = 4096 samples. Blocks at the right and bottom edges
// use only the first w * h of them, packed without gaps.
constexpr int kBlockSamples = kBlock * kBlock;

// Ties a parameter-file section to the settings member it fills. The member pointer lets the same
// loop serve any Lst2Settings object, so a band added to the table is read, written and
// range-checked without further code, though the band list in ComputeInto is separate.
struct SectionKeys {
  const char* section;
  Lst2Settings::Entry Lst2Settings::*entry;
  double readScale;  // default when "Scale" is absent while reading
};

// The section named "LST2 Nir Red Band" holds the near-infrared band.
const SectionKeys kSections[] = {
    {"LST2 Nir Red Band", &Lst2Settings::Nir, 1.0},
    {"LST2 Red Band", &Lst2Settings::Red, 1.0},
    {"LST2 19 Band", &Lst2Settings::Band19, 1.0},
    {"LST2 31 Band", &Lst2Settings::Band31, 0.001},
    {"LST2 32 Band", &Lst2Settings::Band32, 0.001},
};
constexpr const char* kProcessSection = "LST2 Process Setting";

// The five band numbers a caller's record gives, in the order of Lst2Param.
quel::RecordFields FieldsOf(Lst2Settings& s) {
  quel::RecordFields fields;
  // These are pointers into `s`, not copies, so `s` must outlive the returned fields.
  for (const SectionKeys& k : kSections) fields.bandNumbers.push_back(&(s.*k.entry).BandNo);
  return fields;
}

// Runs and previews both come through here with the same rule, reader, writer and field list; they
// differ only in `use`.
bool Resolve(const char* paramFile, const Lst2Settings* record, Lst2Settings* settings,
             quel::SettingsUse use) {
  return quel::ResolveSettings(quel::kLst2SettingsRule, paramFile, record, settings,
                               ReadLst2Settings, WriteLst2Settings, FieldsOf, use);
}

// Everything a run holds, released on every path.
struct Lst2Run {
  void* source = nullptr;
  void* output = nullptr;
  bool sourceLayer = false;
  bool outputLayer = false;
  bool progress = false;
  std::unique_ptr<double[]> planes[5];
  std::unique_ptr<double[]> result;
  // Samples in the source's own type, one buffer per band; `planes` holds the same samples as
  // doubles. These come from qvRSNewValueData and so need qvRSDelValueData, whereas the planes
  // free themselves.
  void* typedIn[5] = {};
  void* typedOut = nullptr;

  // Closes the output and gives the run's result: a failed write of the output fails the run.
  int32_t Finish(int32_t result) {
    // The order matters: the output's pyramid layer is closed while the output is still open.
    // `output` is cleared before the close so that the destructor, which runs afterwards, doesn't
    // close it a second time. It may be null here when the run failed before creating it.
    if (progress) EndProgress();
    progress = false;
    if (output != nullptr && outputLayer) qvRSClosePyramidLayer(output);
    void* closing = output;
    output = nullptr;
    return CloseProductOutput(closing, result);
  }

  // After Finish, what is left is the source's pyramid layer and the typed buffers. The output
  // branch serves a run that is abandoned without reaching Finish. The source raster itself is not
  // closed, as it belongs to the caller.
  ~Lst2Run() {
    if (progress) EndProgress();
    if (sourceLayer) qvRSClosePyramidLayer(source);
    if (output != nullptr) {
      if (outputLayer) qvRSClosePyramidLayer(output);
      qvRSClose(output);
    }
    for (void* t : typedIn) {
      if (t != nullptr) qvRSDelValueData(t);
    }
    if (typedOut != nullptr) qvRSDelValueData(typedOut);
  }
};

int32_t ComputeInto(Lst2Run& run, void* source, const char* outputPath, const char* driverName,
                    QVRSDataType outputType, const Lst2Settings& s, CGDataBase* database) {
  // Reading order: red, NIR, 19, 31, 32. Every band is checked before anything is created.
  const int32_t bandNos[5] = {s.Red.BandNo, s.Nir.BandNo, s.Band19.BandNo, s.Band31.BandNo,
                              s.Band32.BandNo};
  const int count = qvRSGetRasterCount(source);
  if (count < 5) return quel::Failure(-1, quel::TooFewBands("lst2", 5, count));
  for (const SectionKeys& k : kSections) {
    const int32_t b = (s.*k.entry).BandNo;
    if (b < 1 || b > count) return quel::Failure(-1, quel::MissingBand(b, k.section, count));
  }
  const QVRSDataType inType = qvRSGetDatasetType(source);
  void* bands[5];
  for (int k = 0; k < 5; ++k) {
    bands[k] = qvRSGetRasterBand(source, bandNos[k]);
    if (bands[k] == nullptr) {
      return quel::Failure(-1, quel::CannotRead("band " + std::to_string(bandNos[k])));
    }
  }
  const int width = qvRSGetRasterXSize(source);
  const int height = qvRSGetRasterYSize(source);
  if (width < 1 || height < 1) return quel::Failure(-1, "the source raster has no cells");

  void* driver = qvRSGetDriverByName(driverName);
  if (driver == nullptr) return quel::Failure(-1, quel::UnknownDriver(driverName));
  run.source = source;
  QVRSDbCreateRecord record{1, database};
  run.output = qvRSCreate(driver, outputPath, width, height, 1, outputType, nullptr,
                          database ? &record : nullptr);
  if (run.output == nullptr) return quel::Failure(-1, quel::CannotCreate(outputPath));
  void* outBand = qvRSGetRasterBand(run.output, 1);
  if (outBand == nullptr) return quel::Failure(-1, quel::CannotCreate(outputPath));
  qvCopyCoordinateInfo(source, run.output, 0, 0);
  qvCopyProjectionInfo(source, run.output);
  qvSetDefaultDispBandNo(run.output);

  if (const long code = qvRSOpenPyramidLayer(source, 1)) {
    return quel::Failure(static_cast<int32_t>(code), quel::PyramidLayerFailed("the source", code));
  }
  // Each flag is set only once its layer has opened, so cleanup never closes a layer whose opening
  // failed.
  run.sourceLayer = true;
  if (const long code = qvRSOpenPyramidLayer(run.output, 1)) {
    return quel::Failure(static_cast<int32_t>(code), quel::PyramidLayerFailed(outputPath, code));
  }
  run.outputLayer = true;

  for (auto& plane : run.planes) {
    plane.reset(new (std::nothrow) double[kBlockSamples]);
    if (!plane) return quel::Failure(-1, quel::kNoOutBuffers);
  }
  run.result.reset(new (std::nothrow) double[kBlockSamples]);
  if (!run.result) return quel::Failure(-1, quel::kNoOutBuffers);
  for (void*& t : run.typedIn) {
    if (qvRSNewValueData(inType, &t, kBlockSamples) != 0 || t == nullptr) {
      return quel::Failure(-1, quel::kNoOutBuffers);
    }
  }
  if (qvRSNewValueData(outputType, &run.typedOut, kBlockSamples) != 0 || !run.typedOut) {
    return quel::Failure(-1, quel::kNoOutBuffers);
  }

  // Rounds up so that a partial last block counts. A height of 130 gives (130 + 63) / 64 = 3 block
  // rows, and the third has h = 130 - 128 = 2 rows.
  const int blockRows = (height + kBlock - 1) / kBlock;
  const int blockCols = (width + kBlock - 1) / kBlock;
  const char* caption = quel::Caption(u8"地表温度运算...");
  StartProgress();
  run.progress = true;
  SetMainProgressName(caption);
  // StepIt runs once per block row, so one step of the range remains while the statistics are
  // prepared.
  SetRange(0, blockRows + 1);
  SetStep(1);
  SetSubProgressName(caption);

  for (int br = 0; br < blockRows; ++br) {
    StepIt();
    // A stop is noticed only between block rows; a row that has begun is finished first.
    if (IsStopProgress()) return quel::Failure(QUEL_STOPPED, quel::kStopRequested);
    const int row = br * kBlock;
    const int h = std::min(kBlock, height - row);
    for (int bc = 0; bc < blockCols; ++bc) {
      const int col = bc * kBlock;
      const int w = std::min(kBlock, width - col);
      for (int k = 0; k < 5; ++k) {
        if (qvRSRasterIO(bands[k], QVRS_Read, col, row, w, h, run.typedIn[k], w, h, inType, 0,
                         0) != 0) {
          return quel::Failure(-1, quel::CannotRead("band " + std::to_string(bandNos[k])));
        }
        // The samples are converted unscaled: the formula tests for the fill value 65535 before it
        // applies scale and offset.
        qvRSConvNValues(inType, run.typedIn[k], w * h, run.planes[k].get());
      }
      quel::ComputeLst2Pixels(s, run.planes[0].get(), run.planes[1].get(), run.planes[2].get(),
                        run.planes[3].get(), run.planes[4].get(), run.result.get(), w * h);
      qvConvNDValues(run.result.get(), outputType, run.typedOut, w * h);
      if (qvRSRasterIO(outBand, QVRS_Write, col, row, w, h, run.typedOut, w, h, outputType, 0,
                       0) != 0) {
        return quel::Failure(-1, quel::CannotWrite(outputPath));
      }
    }
  }
  // Reached only when every block has been written; a failure or a stop returns earlier.
  PrepareRasterStatistics(run.output);
  return 0;
}

int32_t RunLst2(void* source, const char* outputPath, const char* driverName,
                QVRSDataType outputType, const Lst2Settings& s, CGDataBase* database) {
  Lst2Run run;
  // ComputeInto is the argument of Finish, so it has completed before Finish closes the output and
  // settles the final code. The run's destructor comes last.
  return run.Finish(ComputeInto(run, source, outputPath, driverName, outputType, s, database));
}

int32_t ResolveAndRun(void* source, const char* outputPath, const char* driverName,
                      QVRSDataType outputType, const char* paramFile,
                      const Lst2Settings* settings, CGDataBase* database) {
  Lst2Settings local;
  if (!Resolve(paramFile, settings, &local, quel::SettingsUse::Run)) return -1;  // reason kept
  return RunLst2(source, outputPath, driverName, outputType, local, database);
}

}  // namespace

// The outcome of resolving is not passed on: the caller gets the settings as they stand
// afterwards, starting from the defaults of Lst2Settings.
Lst2Settings quel::PreviewLst2Settings(const char* paramFile) {
  Lst2Settings settings;
  Resolve(paramFile, nullptr, &settings, quel::SettingsUse::Preview);
  return settings;
}

// Overwrites every band entry and SetNullValue; an absent key gets a default, not the value the
// record held before. For example, a missing "Scale" in "LST2 31 Band" becomes 0.001, and in "LST2
// Red Band" 1.0. Null arguments leave the record untouched.
void ReadLst2Settings(const char* paramFile, Lst2Settings* settings) {
  if (paramFile == nullptr || settings == nullptr) return;
  CIni ini;
  ini.SetPathName(paramFile);
  const Lst2Settings fresh;
  for (const SectionKeys& k : kSections) {
    Lst2Settings::Entry& e = settings->*k.entry;
    e.BandNo = ini.GetInt(k.section, "BandNo", (fresh.*k.entry).BandNo, 10);
    e.Scale = ini.GetDouble(k.section, "Scale", k.readScale);
    e.Offset = ini.GetDouble(k.section, "Offset", 0.0);
  }
  settings->SetNullValue = ini.GetInt(kProcessSection, "SetNullValue", 253, 10);
}

// Uses the same sections and keys as ReadLst2Settings, and both must change together or a written
// file would read back as defaults.
void WriteLst2Settings(const char* paramFile, const Lst2Settings* settings) {
  if (paramFile == nullptr || settings == nullptr) return;
  CIni ini;
  ini.SetPathName(paramFile);
  for (const SectionKeys& k : kSections) {
    const Lst2Settings::Entry& e = settings->*k.entry;
    ini.WriteInt(k.section, "BandNo", e.BandNo, 10);
    ini.WriteDouble(k.section, "Scale", e.Scale, -1);
    ini.WriteDouble(k.section, "Offset", e.Offset, -1);
  }
  ini.WriteInt(kProcessSection, "SetNullValue", settings->SetNullValue, 10);
}

// The kernel is branch-free so that GCC vectorises it: every quantity is computed for every
// pixel and the cases are chosen by selects, which keeps the scalar semantics (a NaN NDVI fails
// every comparison and takes the last emissivity case; a zero NIR gives R = 1 whatever p19 / 0
// gave). It runs in passes over short chunks, so that the vector exp and log of libm's vector
// library (accurate to a few units in the last place) are called from loops of their own rather
// than with the whole formula spilled around each call. lst2.cpp is compiled with
// -fno-trapping-math and -fno-math-errno (root CMakeLists.txt); neither changes a value, they
// let the compiler compute the unselected cases and call the vector functions.
#if defined(__x86_64__) && defined(__GLIBC__) && !defined(__clang__)
extern "C" {
// "notinbranch" promises vector variants for unconditional calls only, so the log and exp loops
// below must call them for every element, without a condition around the call.
__attribute__((simd("notinbranch"))) double exp(double) noexcept;
__attribute__((simd("notinbranch"))) double log(double) noexcept;
}
// Builds the function twice and picks the AVX2 or the default copy by the processor when the
// program runs.
#define QUEL_LST2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUEL_LST2_CLONES
#endif

namespace {
// The four scratch arrays take 4 x 512 x 8 bytes = 16 KiB. A full block of 4096 pixels goes
// through in 8 chunks.
constexpr int kChunk = 512;  // pixels per pass: the chunk's scratch stays in L1
}  // namespace

// Solves two linear equations per pixel, one for band 31 and one for band 32, for the temperature
// they share. The scratch array x31 changes meaning from pass to pass: band ratio, its logarithm,
// an exponent, then the exponential; x32 joins at the exponent. The passes therefore can't be
// reordered. A count of zero or less does nothing.
QUEL_LST2_CLONES
void quel::ComputeLst2Pixels(const Lst2Settings& s, const double* red, const double* nir,
                       const double* band19, const double* band31, const double* band32,
                       double* out, int count) {
  const double redScale = s.Red.Scale, redOffset = s.Red.Offset;
  const double nirScale = s.Nir.Scale, nirOffset = s.Nir.Offset;
  const double scale19 = s.Band19.Scale, offset19 = s.Band19.Offset;
  const double scale31 = s.Band31.Scale, offset31 = s.Band31.Offset;
  const double scale32 = s.Band32.Scale, offset32 = s.Band32.Offset;
  alignas(32) double e31[kChunk], e32[kChunk], x31[kChunk], x32[kChunk];
  for (int first = 0; first < count; first += kChunk) {
    const int n = std::min(kChunk, count - first);
    const double* inRed = red + first;
    const double* inNir = nir + first;
    const double* in19 = band19 + first;
    const double* in31 = band31 + first;
    const double* in32 = band32 + first;
    double* o = out + first;

    // Emissivities by NDVI, and the band 19 / NIR ratio (in x31).
    for (int i = 0; i < n; ++i) {
      // The offset is subtracted before the scale is applied, so offsets are in raw sample units.
      const double p1 = redScale * (inRed[i] - redOffset);
      const double p2 = nirScale * (inNir[i] - nirOffset);
      const double p19 = scale19 * (in19[i] - offset19);
      const double ndvi = (p2 - p1) / (p2 + p1);
      // Runs from 0 at NDVI 0.05 to 1 at NDVI 0.65 and blends the two end emissivities. NDVI 0.35
      // gives pv = 0.5, hence 0.979 for band 31 and 0.9835 for band 32. At both ends the blend
      // meets the neighbouring constant cases.
      const double pv = (ndvi - 0.05) / 0.6;
      const double mixed31 = 0.986 * (1.0 - pv) + 0.972 * pv;
      const double mixed32 = 0.991 * (1.0 - pv) + 0.976 * pv;
      // NDVI >= 0.65, or not a number, takes the last case.
      e31[i] = ndvi < 0.0 ? 0.992 : ndvi < 0.05 ? 0.986 : ndvi < 0.65 ? mixed31 : 0.972;
      e32[i] = ndvi < 0.0 ? 0.988 : ndvi < 0.05 ? 0.991 : ndvi < 0.65 ? mixed32 : 0.976;
      const double quotient = p19 / p2;
      // A negative ratio makes the logarithm NaN, which carries through to the result unless the
      // pixel is a fill.
      x31[i] = p2 != 0.0 ? quotient : 1.0;
    }
    for (int i = 0; i < n; ++i) x31[i] = ::log(x31[i]);
    // Water vapour, and the exponents of the two transmittances.
    for (int i = 0; i < n; ++i) {
      // For a ratio of 0.5, log is -0.6931, so w = (0.7131 / 0.651) squared, about 1.200. The
      // exponents become about 0.0565 and 0.0367, and the transmittances below about 0.905 for
      // band 31 and 0.845 for band 32.
      double w = (0.02 - x31[i]) / 0.651;
      w = w * w;
      x31[i] = w / 21.22704;
      x32[i] = w / 32.70639;
    }
    for (int i = 0; i < n; ++i) x31[i] = ::exp(x31[i]);
    for (int i = 0; i < n; ++i) x32[i] = ::exp(x32[i]);

    for (int i = 0; i < n; ++i) {
      // One fill among the five raw samples is enough to discard the pixel's computed value. The
      // bitwise | evaluates all five comparisons without short-circuiting, which keeps the loop
      // free of branches.
      const bool fill = (inRed[i] == 65535.0) | (inNir[i] == 65535.0) | (in19[i] == 65535.0) |
                        (in31[i] == 65535.0) | (in32[i] == 65535.0);
      const double t31 = scale31 * (in31[i] - offset31);
      const double t32 = scale32 * (in32[i] - offset32);
      const double tau31 = 2.89798 - 1.88366 * x31[i];
      // Dividing by the exponential gives the effect of a negative exponent, so this
      // transmittance, like tau31, falls as w grows.
      const double tau32 = 4.60414 / x32[i] - 3.59289;

      const double a31 = 0.13787 * e31[i] * tau31;
      // The scaled band value takes the same 0.13787 coefficient as the unknown temperature in
      // a31, so both are in the same unit.
      const double b31 = 0.13787 * t31 + 31.65677 * tau31 * e31[i] - 31.65677;
      const double c31 = 0.13787 * (1.0 - tau31) * (1.0 + (1.0 - e31[i]) * tau31);
      // Shares its two brackets with c31, as d32 does with c32; a change to one must be made in
      // the other.
      const double d31 = 31.65677 * (1.0 - tau31) * (1.0 + (1.0 - e31[i]) * tau31);

      const double a32 = 0.11849 * e32[i] * tau32;
      const double b32 = 0.11849 * t32 + 26.50036 * tau32 * e32[i] - 26.50036;
      const double c32 = 0.11849 * (1.0 - tau32) * (1.0 + (1.0 - e32[i]) * tau32);
      // 26.500367 here against 26.50036 in b32: both constants are as calibrated.
      const double d32 = 26.500367 * (1.0 - tau32) * (1.0 + (1.0 - e32[i]) * tau32);

      // The equations are a31 * ts + c31 * ta = b31 + d31 and the same for 32, with ta a second
      // unknown. Multiplying the first by c32 and the second by c31 and subtracting removes ta and
      // leaves ts.
      const double ts = (c32 * (b31 + d31) - c31 * (d32 + b32)) / (c32 * a31 - c31 * a32);
      o[i] = fill ? 253.0 : ts;
    }
  }
}

// Only the source, output path and driver name are checked for null here. The parameter file and
// the settings may each be null, and resolving the settings decides whether what was given is
// enough.
int32_t ComputeLst2(void* source, const D_RECT* /*window: the whole source is processed*/,
                    const char* outputPath, const char* driverName, QVRSDataType outputType,
                    const char* paramFile, const Lst2Settings* settings, CGDataBase* database) {
  if (source == nullptr || outputPath == nullptr || driverName == nullptr) {
    return quel::Failure(-1, quel::MissingArguments("source raster, output path or driver name"));
  }
  return ResolveAndRun(source, outputPath, driverName, outputType, paramFile, settings, database);
}


extern "C" QUEL_API int32_t quelLst2Production(void* source, const D_RECT* window,
                                               const char* outputPath, const char* driverName,
                                               QVRSDataType outputType, const char* paramFile,
                                               const Lst2Param* param, CGDataBase* database) {
  return quel::GuardExport<int32_t>(0, -1, [&] {
    // A null `param` is passed on as no record at all, which differs from a record of defaults:
    // the settings rule treats the two cases separately.
    if (param == nullptr) {
      return ComputeLst2(source, window, outputPath, driverName, outputType, paramFile, nullptr,
                         database);
    }
    // Only the five band numbers come from the caller. Scales, offsets and SetNullValue keep their
    // Lst2Settings defaults until the settings are resolved.
    Lst2Settings fresh;
    fresh.Nir.BandNo = param->NirBandNo;
    fresh.Red.BandNo = param->RedBandNo;
    fresh.Band19.BandNo = param->Band19No;
    fresh.Band31.BandNo = param->Band31No;
    fresh.Band32.BandNo = param->Band32No;
    return ComputeLst2(source, window, outputPath, driverName, outputType, paramFile, &fresh,
                       database);
  });
}
