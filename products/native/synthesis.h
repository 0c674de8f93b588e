// Compositing of several co-registered images into one: mean, maximum or minimum per cell,
// with no-data left out and water and cloud counted against limits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "products/native/geo_raster_window.h"
#include "quelModisProduction.h"

// What the export fills and a new settings file is written from.
struct SynthesisSettings {
  int32_t ImageCount = 0;
  int32_t Method = 1;  // 1 mean, 2 maximum, 3 minimum
  int32_t MaxWaterCount = 0;
  int32_t MaxCloudCount = 0;
  int32_t Intersect = 0;
  double SrcWater = 254.0;
  double SrcCloud = 255.0;
  double SrcNoData = 253.0;
  double DstScalar = 1.0;
  double DstOffset = 0.0;
  int32_t DstChFlag = 0;
  int32_t DstDataType = 1;
  std::string DstFormat;
};

// The compositor of one run. Owns its wrappers; the input datasets stay the caller's, the
// output dataset is closed when the processor ends.
class SynthesisProcessor {
 public:
  enum Mode { kMean = 0, kMaximum = 1, kMinimum = 2 };

  SynthesisProcessor() = default;
  ~SynthesisProcessor();
  SynthesisProcessor(const SynthesisProcessor&) = delete;
  SynthesisProcessor& operator=(const SynthesisProcessor&) = delete;

  // Checks the grids, forms the extent, composites and computes the output statistics.
  bool Execute();

  std::vector<std::unique_ptr<CGeoRasterWindow>> inputs;
  std::string output_path;
  std::unique_ptr<CGeoRasterWindow> output;  // attached once the output is created
  std::string output_format;
  QVRSDataType output_type = QVRS_Unknown;  // 0: the first input's type
  CGDataBase* database = nullptr;
  double output_scale = 1.0;
  double output_offset = 0.0;
  bool special_scaling = false;
  std::string projection;
  int mode = kMaximum;
  int block_width = 512;
  int block_height = 512;
  double src_nodata = 253.0;
  double src_cloud = 255.0;
  double src_water = 254.0;
  int max_cloud_count = 0;
  int max_water_count = 0;
  int intersect = 0;
  std::string last_error;  // GBK

  // Per-block view of the input arrays; sized once per run.
  std::vector<const double*> block_inputs;
};

// Settings file: reads the section into the processor (nothing when the path or section is
// null or the section is missing), or writes a record's eight keys.
void ReadSynthesisSettings(const char* path, const char* section, SynthesisProcessor* processor);
void WriteSynthesisSettings(const char* path, const char* section,
                            const SynthesisSettings* settings);

// 0 on success, -1 on any failure (bad arguments, grids, creation, a failed block, a stop).
int32_t RunSynthesis(void** inputs, const char* output_path, QVRSDataType output_type,
                     const char* settings_path, const char* section,
                     const SynthesisSettings* settings, CGDataBase* database);

namespace quel {
// Two cell sizes are the same when they agree to a relative 1e-9: the same resolution read
// from grids at other origins differs in the last bits.
bool SameCellSize(double a, double b);
// Output values of the special cases: as read, or scaled like composite values.
quel::ProductCodes SpecialOutputs(const SynthesisProcessor& processor);
}  // namespace quel

// Kernels (synthesis_kernels.cpp).
bool Composite(SynthesisProcessor* processor, const D_RECT& extent, double cx, double cy);
bool CompositeBlock(SynthesisProcessor* processor, double left, double top, int width, int height);
namespace quel {
using SynthesisRule = void (*)(const SynthesisProcessor& processor, const double* const* inputs,
                               double* output, int width, int height);
}  // namespace quel
void MeanRule(const SynthesisProcessor& processor, const double* const* inputs, double* output,
              int width, int height);
void MaxRule(const SynthesisProcessor& processor, const double* const* inputs, double* output,
             int width, int height);
void MinRule(const SynthesisProcessor& processor, const double* const* inputs, double* output,
             int width, int height);
