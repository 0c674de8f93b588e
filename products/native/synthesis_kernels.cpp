// The block loop of the compositor and its three per-cell rules.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "frame/install_folders.h"
#include "products/native/grid_count.h"
#include "products/native/synthesis.h"
#include "quelProgress.h"

namespace {

// Starting values of the maximum and minimum rules.
constexpr double kMaxStart = -1.79769313486232e307;
constexpr double kMinStart = 1.79769313486232e307;

// Output values of the special cases: as read, or scaled like composite values.
struct SpecialOut {
  double nodata;
  double water;
  double cloud;
};

SpecialOut SpecialOutputs(const SynthesisProcessor& p) {
  if (!p.special_scaling) return {p.src_nodata, p.src_water, p.src_cloud};
  const auto scaled = [&p](double v) { return p.output_scale * (v + p.output_offset); };
  return {scaled(p.src_nodata), scaled(p.src_water), scaled(p.src_cloud)};
}

// Maximum and minimum differ only in the comparison; `Better(a, b)` is true when a already beats
// b and so is kept.
template <typename Better>
void ExtremeRule(const SynthesisProcessor& p, const double* const* inputs, double* output,
                 int width, int height, double start, Better better) {
  const SpecialOut special = SpecialOutputs(p);
  const size_t count = p.inputs.size();
  const int64_t cells = static_cast<int64_t>(width) * height;
  for (int64_t i = 0; i < cells; ++i) {
    double extreme = start;
    int valid = 0, water = 0, cloud = 0;
    for (size_t k = 0; k < count; ++k) {
      const double v = inputs[k][i];
      if (v == p.src_nodata) continue;
      if (v == p.src_water) {
        ++water;
      } else if (v == p.src_cloud) {
        ++cloud;
      }
      // Water and cloud values take part in the extreme on purpose.
      if (!better(extreme, v)) extreme = v;
      ++valid;
    }
    if (valid > 0 && cloud <= p.max_cloud_count && water <= p.max_water_count) {
      output[i] = p.output_scale * (extreme + p.output_offset);
    } else {
      output[i] = water >= 1 ? special.water : cloud >= 1 ? special.cloud : special.nodata;
    }
  }
}

}  // namespace

void MeanRule(const SynthesisProcessor& p, const double* const* inputs, double* output, int width,
              int height) {
  const SpecialOut special = SpecialOutputs(p);
  const size_t count = p.inputs.size();
  const int64_t cells = static_cast<int64_t>(width) * height;
  for (int64_t i = 0; i < cells; ++i) {
    // Only valid values are summed: adding a special value and subtracting it afterwards loses
    // the small values next to a large one (-3.4e38 + 0.5 - -3.4e38 is 0).
    double sum = 0.0;
    int nodata = 0, water = 0, cloud = 0;
    for (size_t k = 0; k < count; ++k) {
      const double v = inputs[k][i];
      if (v == p.src_nodata) {
        ++nodata;
      } else if (v == p.src_water) {
        ++water;
      } else if (v == p.src_cloud) {
        ++cloud;
      } else {
        sum += v;
      }
    }
    const int valid = static_cast<int>(count) - cloud - water - nodata;
    if (cloud <= p.max_cloud_count && water <= p.max_water_count && valid >= 1) {
      output[i] = p.output_scale * (sum / valid + p.output_offset);
    } else {
      output[i] = cloud >= 1 ? special.cloud : water >= 1 ? special.water : special.nodata;
    }
  }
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
  p->block_inputs.resize(p->inputs.size());
  for (size_t k = 0; k < p->inputs.size(); ++k) {
    CGeoRasterWindow& input = *p->inputs[k];
    // Cells of the block outside this input read as no-data and so take no part.
    input.SetFillValue(p->src_nodata);
    const double* values = input.ReadWindow(1, left, top, width, height, width, height, 0, 0);
    if (!values) {
      p->last_error = quel::Caption("[SynthesisBlock] 缓冲区数据读取失败！");
      return false;
    }
    p->block_inputs[k] = values;
  }
  double* out = p->output->RequestBuffer(width * height);
  if (!out) {
    p->last_error = quel::Caption("[SynthesisBlock] 缓冲区数据读取失败！");
    return false;
  }
  SynthesisRule rule = p->mode == SynthesisProcessor::kMean      ? MeanRule
                       : p->mode == SynthesisProcessor::kMinimum ? MinRule
                                                                 : MaxRule;
  rule(*p, p->block_inputs.data(), out, width, height);
  // A refused write loses the block: count it as failed rather than report success.
  return p->output->WriteWindow(1, left, top, width, height, out, width, height) ==
         CGeoRasterWindow::kWritten;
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
    p->last_error = quel::Caption("[Synthesis] 创建输出影像错误。");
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
    p->last_error = quel::Caption("[SynthesisBlock] 缓冲区数据读取失败！");
    return false;
  }

  StartProgress();
  SetMainProgressName(quel::Caption("MODIS产品合成"));
  SetSubProgressName(quel::Caption("正在合成，请稍候..."));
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
      all_done = false;
      break;
    }
  }
  EndProgress();
  return all_done;
}
