// The block loop of the compositor and its three per-cell rules.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "frame/failure_reasons.h"
#include "frame/install_folders.h"
#include "frame/last_error.h"
#include "products/native/grid_count.h"
#include "products/native/synthesis.h"
#include "quelProgress.h"

namespace {

// Starting values of the maximum and minimum rules.
constexpr double kMaxStart = -1.79769313486232e307;
constexpr double kMinStart = 1.79769313486232e307;

}  // namespace

quel::ProductCodes quel::SpecialOutputs(const SynthesisProcessor& p) {
  const quel::ProductCodes read{p.src_nodata, p.src_water, p.src_cloud};
  return p.special_scaling ? quel::ScaledCodes(read, p.output_scale, p.output_offset) : read;
}

namespace {

// Maximum and minimum differ only in the comparison; `Better(a, b)` is true when a already beats
// b and so is kept.
template <typename Better>
void ExtremeRule(const SynthesisProcessor& p, const double* const* inputs, double* output,
                 int width, int height, double start, Better better) {
  // Locals, so that writing the output cannot be taken to change them.
  const quel::ProductCodes special = quel::SpecialOutputs(p);
  const double nodata_in = p.src_nodata, water_in = p.src_water, cloud_in = p.src_cloud;
  const double scale = p.output_scale, offset = p.output_offset;
  const int max_water = p.max_water_count, max_cloud = p.max_cloud_count;
  const size_t count = p.inputs.size();
  const int64_t cells = static_cast<int64_t>(width) * height;
  for (int64_t i = 0; i < cells; ++i) {
    double extreme = start;
    int valid = 0, water = 0, cloud = 0;
    for (size_t k = 0; k < count; ++k) {
      const double v = inputs[k][i];
      if (v == nodata_in) continue;
      if (v == water_in) {
        ++water;
      } else if (v == cloud_in) {
        ++cloud;
      }
      // Water and cloud values take part in the extreme on purpose.
      if (!better(extreme, v)) extreme = v;
      ++valid;
    }
    if (valid > 0 && cloud <= max_cloud && water <= max_water) {
      output[i] = scale * (extreme + offset);
    } else {
      output[i] = water >= 1 ? special.water : cloud >= 1 ? special.cloud : special.noData;
    }
  }
}

// What the mean rule needs, copied out of the processor so that writing the output cannot be
// taken to change it.
struct MeanParams {
  quel::ProductCodes special;
  double nodata, water, cloud;
  double scale, offset;
  double max_water, max_cloud;
  double count;
};

// The cell's value from its sum of valid values and its counts. Written as selects: which case
// applies varies from cell to cell, and branches on it mispredict.
inline double MeanOf(const MeanParams& m, double sum, double nodata, double water, double cloud) {
  const double valid = m.count - cloud - water - nodata;
  // Cloud before water before no-data; the quotient is discarded when valid is 0.
  double fallback = water >= 1.0 ? m.special.water : m.special.noData;
  fallback = cloud >= 1.0 ? m.special.cloud : fallback;
  const bool composite = (cloud <= m.max_cloud) & (water <= m.max_water) & (valid >= 1.0);
  return composite ? m.scale * (sum / valid + m.offset) : fallback;
}

// Four cells at a time, each cell adding its inputs in list order; the accumulators stay in
// registers while the inputs are visited. Flags are all-ones lanes: no-data first, then water,
// then cloud, as if tested in turn. kDistinct: the three special values differ, so at most one
// flag is set and no precedence needs computing.
typedef double Lanes __attribute__((vector_size(32)));
typedef int64_t Flags __attribute__((vector_size(32)));

template <bool kDistinct>
inline __attribute__((always_inline)) void MeanCells(const MeanParams& m,
                                                     const double* const* inputs, size_t count,
                                                     double* output, int64_t cells) {
  const Lanes nodata_in = {m.nodata, m.nodata, m.nodata, m.nodata};
  const Lanes water_in = {m.water, m.water, m.water, m.water};
  const Lanes cloud_in = {m.cloud, m.cloud, m.cloud, m.cloud};
  const Lanes zero = {0, 0, 0, 0};
  int64_t i = 0;
  for (; i + 4 <= cells; i += 4) {
    Lanes sum = zero;
    Flags nodata = {0, 0, 0, 0}, water = nodata, cloud = nodata;
    for (size_t k = 0; k < count; ++k) {
      Lanes v;
      std::memcpy(&v, inputs[k] + i, sizeof v);
      const Flags is_nodata = v == nodata_in;
      Flags is_water = v == water_in;
      Flags is_cloud = v == cloud_in;
      if (!kDistinct) {
        is_water &= ~is_nodata;
        is_cloud &= ~(is_nodata | is_water);
      }
      nodata -= is_nodata;
      water -= is_water;
      cloud -= is_cloud;
      // Only valid values are summed: adding a special value and subtracting it afterwards
      // loses the small values next to a large one (-3.4e38 + 0.5 - -3.4e38 is 0).
      sum += (is_nodata | is_water | is_cloud) ? zero : v;
    }
    for (int j = 0; j < 4; ++j) {
      output[i + j] = MeanOf(m, sum[j], static_cast<double>(nodata[j]),
                             static_cast<double>(water[j]), static_cast<double>(cloud[j]));
    }
  }
  for (; i < cells; ++i) {
    double sum = 0, nodata = 0, water = 0, cloud = 0;
    for (size_t k = 0; k < count; ++k) {
      const double v = inputs[k][i];
      if (v == m.nodata) {
        ++nodata;
      } else if (v == m.water) {
        ++water;
      } else if (v == m.cloud) {
        ++cloud;
      } else {
        sum += v;
      }
    }
    output[i] = MeanOf(m, sum, nodata, water, cloud);
  }
}

// Built for wide vectors too; the loader picks what the processor runs.
__attribute__((target_clones("avx2", "default"))) void MeanAllCells(const MeanParams& m,
                                                                    bool distinct,
                                                                    const double* const* inputs,
                                                                    size_t count, double* output,
                                                                    int64_t cells) {
  if (distinct) {
    MeanCells<true>(m, inputs, count, output, cells);
  } else {
    MeanCells<false>(m, inputs, count, output, cells);
  }
}

}  // namespace

void MeanRule(const SynthesisProcessor& p, const double* const* inputs, double* output, int width,
              int height) {
  const MeanParams m{quel::SpecialOutputs(p),
                     p.src_nodata,
                     p.src_water,
                     p.src_cloud,
                     p.output_scale,
                     p.output_offset,
                     static_cast<double>(p.max_water_count),
                     static_cast<double>(p.max_cloud_count),
                     static_cast<double>(p.inputs.size())};
  const bool distinct = m.nodata != m.water && m.nodata != m.cloud && m.water != m.cloud &&
                        m.nodata == m.nodata && m.water == m.water && m.cloud == m.cloud;
  MeanAllCells(m, distinct, inputs, p.inputs.size(), output, static_cast<int64_t>(width) * height);
}

void MaxRule(const SynthesisProcessor& p, const double* const* inputs, double* output, int width,
             int height) {
  ExtremeRule(p, inputs, output, width, height, kMaxStart,
              [](double current, double v) { return current > v; });
}

void MinRule(const SynthesisProcessor& p, const double* const* inputs, double* output, int width,
             int height) {
  ExtremeRule(p, inputs, output, width, height, kMinStart,
              [](double current, double v) { return current < v; });
}

bool CompositeBlock(SynthesisProcessor* p, double left, double top, int width, int height) {
  if (width < 1 || height < 1 || static_cast<int64_t>(width) * height > INT_MAX) return false;
  p->block_inputs.resize(p->inputs.size());
  for (size_t k = 0; k < p->inputs.size(); ++k) {
    CGeoRasterWindow& input = *p->inputs[k];
    // Cells of the block outside this input read as no-data and so take no part.
    input.SetFillValue(p->src_nodata);
    const double* values = input.ReadWindow(1, left, top, width, height, width, height, 0, 0);
    if (!values) {
      p->last_error = quel::Caption(u8"[SynthesisBlock] 缓冲区数据读取失败！");
      return quel::FailureIn(false, "input " + std::to_string(k + 1));
    }
    p->block_inputs[k] = values;
  }
  double* out = p->output->RequestBuffer(width * height);
  if (!out) {
    p->last_error = quel::Caption(u8"[SynthesisBlock] 缓冲区数据读取失败！");
    return false;
  }
  quel::SynthesisRule rule = p->mode == SynthesisProcessor::kMean      ? MeanRule
                       : p->mode == SynthesisProcessor::kMinimum ? MinRule
                                                                 : MaxRule;
  rule(*p, p->block_inputs.data(), out, width, height);
  // A refused write loses the block: count it as failed rather than report success.
  if (p->output->WriteWindow(1, left, top, width, height, out, width, height) ==
      CGeoRasterWindow::kWritten) {
    return true;
  }
  return quel::FailureIn(false, p->output_path);
}

bool Composite(SynthesisProcessor* p, const D_RECT& extent, double cx, double cy) {
  const int grid_width = quel::CountCellsUp(extent.xmax - extent.xmin, cx);
  const int grid_height = quel::CountCellsUp(extent.ymax - extent.ymin, cy);

  void* dataset = grid_width > 0 && grid_height > 0
                      ? CreateGeoRaster(p->output_path.c_str(), p->output_format.c_str(),
                                        p->output_type, extent, cx, cy, p->database)
                      : nullptr;
  if (dataset) {
    p->output = std::make_unique<CGeoRasterWindow>();
    if (!p->output->Attach(dataset)) {
      p->output.reset();
      qvRSClose(dataset);
    }
  }
  if (!p->output) {
    p->last_error = quel::Caption(u8"[Synthesis] 创建输出影像错误。");
    // The creation or the attachment recorded why, unless the grid is empty.
    if (grid_width < 1 || grid_height < 1)
      return quel::Failure(false, "the composite grid is empty");
    return false;
  }
  p->output->SetProjection(p->projection.c_str());

  // A block wider than the grid is only ever used up to the grid's width, so clamping changes
  // nothing but keeps the block's cell count within the buffers' reach.
  const int block_width = std::min(std::max(p->block_width, 1), grid_width);
  const int block_height = std::min(std::max(p->block_height, 1), grid_height);
  const int64_t block_cells = static_cast<int64_t>(block_width) * block_height;
  const int64_t block_columns = (grid_width + static_cast<int64_t>(block_width) - 1) / block_width;
  const int64_t block_rows = (grid_height + static_cast<int64_t>(block_height) - 1) / block_height;
  const int64_t blocks = block_columns * block_rows;
  if (block_cells > INT_MAX || blocks > INT_MAX) {
    p->last_error = quel::Caption(u8"[SynthesisBlock] 缓冲区数据读取失败！");
    return quel::Failure(false, "the composite grid has too many blocks or cells per block");
  }

  StartProgress();
  SetMainProgressName(quel::Caption(u8"MODIS产品合成"));
  SetSubProgressName(quel::Caption(u8"正在合成，请稍候..."));
  SetPos(0);
  SetRange(0, static_cast<int>(blocks));

  bool all_done = true;
  for (int64_t row = 0; row < block_rows; ++row) {
    const int64_t row_offset = row * block_height;
    const int height = static_cast<int>(std::min<int64_t>(block_height, grid_height - row_offset));
    const double top = extent.ymax - static_cast<double>(row_offset) * cy;
    bool stopped = false;
    for (int64_t column = 0; column < block_columns; ++column) {
      const int64_t column_offset = column * block_width;
      const int width =
          static_cast<int>(std::min<int64_t>(block_width, grid_width - column_offset));
      const double left = extent.xmin + static_cast<double>(column_offset) * cx;
      // A failed block is not written; the others still are, but the run fails.
      if (!CompositeBlock(p, left, top, width, height)) all_done = false;
      if (IsStopProgress()) {
        stopped = true;
        break;
      }
      StepIt();
    }
    if (stopped) {
      all_done = quel::Failure(false, quel::kStopRequested);
      break;
    }
  }
  EndProgress();
  return all_done;
}
