// LST2: land-surface temperature computed pixel by pixel from five bands of one image
// (red, near-infrared, band 19, bands 31 and 32), streamed in 64 x 64 blocks.
#pragma once

#include <cstdint>

#include "frame/band_entry.h"
#include "frame/settings_resolver.h"
#include "quelExport.h"
#include "quelTypes.h"

struct Lst2Settings {
  using Entry = quel::BandEntry;
  Entry Nir{2, 0.001, 0.0};
  Entry Red{1, 0.001, 0.0};
  Entry Band19{21, 0.001, 0.0};
  Entry Band31{33, 0.001, 0.0};
  Entry Band32{34, 0.001, 0.0};
  // Kept in the parameter file only: no-data pixels are always written as 253.
  int32_t SetNullValue = 253;
};

// Fills the record from the parameter file; keys that are absent take the read defaults
// (reflective scales 1.0, thermal scales 0.001). Nothing happens for a null record or path.
void ReadLst2Settings(const char* paramFile, Lst2Settings* settings);
// Stores every key of the record in the parameter file.
void WriteLst2Settings(const char* paramFile, const Lst2Settings* settings);

namespace quel {

// An existing parameter file is read, a missing one created with the fresh values; a caller's
// record overrides the five band numbers only, so scales and offsets always come from the file
// or the fresh record.
inline constexpr SettingsRule kLst2SettingsRule{ParamFileUse::ReadOrCreate,
                                                WithoutEither::Refuse, kRecordBandNumbers};

// What a computation with this parameter file and no record would work with, writing nothing
// (the fresh record when the file does not exist). For the command-line front end.
QUEL_API Lst2Settings PreviewLst2Settings(const char* paramFile);

}  // namespace quel

// Computes LST2 over the whole source (the window is accepted and not used). Band numbers of
// `settings` override those of the parameter file; scales and offsets always come from the file
// or the fresh record. 0 done, -1 bad arguments or a failed step, 4000001 stopped, or the
// raster library's non-zero pyramid-layer code.
int32_t ComputeLst2(void* source, const D_RECT* window, const char* outputPath,
                    const char* driverName, QVRSDataType outputType, const char* paramFile,
                    const Lst2Settings* settings, CGDataBase* database);

// The per-pixel formula on raw samples, for `count` pixels of five planes in the order red,
// NIR, band 19, band 31, band 32.
namespace quel {
void ComputeLst2Pixels(const Lst2Settings& settings, const double* red, const double* nir,
                       const double* band19, const double* band31, const double* band32,
                       double* out, int count);
}  // namespace quel
