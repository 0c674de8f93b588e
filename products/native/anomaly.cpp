// Anomaly index: current minus reference, block by block over the common area.
#include "products/native/anomaly.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "frame/failure_reasons.h"
#include "frame/install_folders.h"
#include "frame/last_error.h"
#include "products/native/grid_count.h"
#include "products/native/synthesis.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"

// Works on the output grid alone: each block is read from both images at the block's map position,
// combined cell by cell into one buffer and written before the next is read. The caller must have
// matched the cell sizes, since nothing here resamples or checks them. Returns 0, or -1 on failure
// or when stopped.
int32_t ComputeAnomaly(CGeoRasterWindow* current, CGeoRasterWindow* reference,
                       CGeoRasterWindow* output, const AnomalySettings* s) {
  using quel::Failure;
  using quel::FailureIn;
  using quel::kAnomalyBlock;
  if (!current || !reference || !output || !s) {
    return Failure(-1, quel::MissingArguments("current, reference or output raster, or settings"));
  }
  const int width = output->GetWidth();
  const int height = output->GetHeight();
  if (width < 1 || height < 1) return Failure(-1, "the output has no cells");
  // One buffer serves all blocks. It is requested before the progress display starts, so this
  // early return needs no EndProgress, unlike every failure inside the loop.
  double* out = output->RequestBuffer(kAnomalyBlock * kAnomalyBlock);
  if (!out) return -1;  // the reason is recorded

  // The special values as compared, for both images: scaled by the current scale.
  const double specials[3] = {s->nodata * s->current_scale, s->water * s->current_scale,
                              s->cloud * s->current_scale};
  // Scaled codes are products of doubles, so they are matched within a tolerance instead of by
  // equality.
  const auto special = [&specials](double v) {
    return std::fabs(v - specials[0]) < 1e-6 || std::fabs(v - specials[1]) < 1e-6 ||
           std::fabs(v - specials[2]) < 1e-6;
  };
  const bool clamp_negative = QVRSIsUnsignedType(output->GetDataType());
  const double* gt = output->GetGeoTransform();
  // Rounds up so a partial block at the edge is still processed. With a block edge of 256, a
  // height of 600 would give (600 + 255) / 256 = 3 block rows, the last one 600 - 512 = 88 rows
  // high.
  const int block_rows = (height + kAnomalyBlock - 1) / kAnomalyBlock;
  const int block_columns = (width + kAnomalyBlock - 1) / kAnomalyBlock;

  StartProgress();
  SetMainProgressName(quel::Caption(u8"距平处理..."));
  SetRange(0, block_rows);
  SetStep(1);
  SetSubProgressName(quel::Caption(u8"处理进度"));
  for (int block_row = 0; block_row < block_rows; ++block_row) {
    // Checked once per block row, so a stop request waits for the current row of blocks, and the
    // blocks already written stay written.
    if (IsStopProgress()) {
      EndProgress();
      return Failure(-1, quel::kStopRequested);
    }
    const int row0 = block_row * kAnomalyBlock;
    const int rows = std::min(kAnomalyBlock, height - row0);
    for (int block_column = 0; block_column < block_columns; ++block_column) {
      const int column0 = block_column * kAnomalyBlock;
      const int columns = std::min(kAnomalyBlock, width - column0);
      // Each output cell combines the two images at its own map position.
      double x = 0.0, y = 0.0;
      // Both reads use this one map position, not a pixel index, so images with different origins
      // still line up.
      qvRSApplyGeoTransform(gt, column0, row0, &x, &y);
      const double* cur = current->ReadWindow(1, x, y, columns, rows, columns, rows, 0, 0);
      const double* ref = reference->ReadWindow(1, x, y, columns, rows, columns, rows, 0, 0);
      if (!cur || !ref) {
        EndProgress();
        return FailureIn(-1, !cur ? "the current raster" : "the reference raster");
      }
      const int cells = columns * rows;
      for (int i = 0; i < cells; ++i) {
        // The offset is subtracted before scaling: with scale 0.02 and offset 100, a raw 600
        // becomes 10.
        const double c = s->current_scale * (cur[i] - s->current_offset);
        const double r = s->reference_scale * (ref[i] - s->reference_offset);
        // The current image is tested first, so its code wins when both cells are special. Both
        // tests come before the subtraction, which would turn a code into a plausible difference.
        if (special(c)) {
          out[i] = c;
        } else if (special(r)) {
          out[i] = r;
        } else if (clamp_negative && c - r < 0.0) {
          // An unsigned output cannot hold a decrease: 12 minus 20 is stored as 0 there, but as -8
          // in other types.
          out[i] = 0.0;
        } else {
          out[i] = c - r;
        }
      }
      if (output->WriteBlock(1, column0, row0, columns, rows, out, columns, rows, 0, 0) !=
          CGeoRasterWindow::kWritten) {
        EndProgress();
        return FailureIn(-1, "the output");
      }
    }
    StepIt();
  }
  EndProgress();
  // The special values reach the output scaled, as they were compared.
  PrepareRasterStatistics(output->GetDataset(),
                          quel::ScaledCodes({s->nodata, s->water, s->cloud}, s->current_scale, 0.0));
  return 0;
}

namespace {

int32_t RunAnomaly(void* current, void* reference, const char* output_path, const char* driver_name,
                   QVRSDataType output_type, double current_scale, CGDataBase* database) {
  using quel::Failure;
  using quel::FailureIn;
  if (!current || !reference || !output_path || !driver_name) {
    return Failure(-1, quel::MissingArguments("current or reference raster, output path or "
                                              "driver name"));
  }
  CGeoRasterWindow cur, ref;
  if (!cur.Attach(current)) return FailureIn(-1, "the current raster");
  if (!ref.Attach(reference)) return FailureIn(-1, "the reference raster");
  // Only the current scale comes from the caller; the other settings keep their initial values.
  AnomalySettings settings;
  settings.current_scale = current_scale;

  double cx = 0.0, cy = 0.0, rx = 0.0, ry = 0.0;
  cur.GetCellSize(&cx, &cy);
  ref.GetCellSize(&rx, &ry);
  // Cells are paired by position in a block, which only holds when both grids share the size.
  if (!quel::SameCellSize(cx, rx) || !quel::SameCellSize(cy, ry)) {
    return Failure(-1, "the current and the reference raster have different cell sizes");
  }

  const D_RECT a = cur.GetExtent();
  const D_RECT b = ref.GetExtent();
  // The intersection takes the larger minima and smaller maxima. For x ranges 0 to 10 and 12 to 20
  // it runs from 12 to 10, a negative width that marks images lying apart.
  const D_RECT extent{std::max(a.xmin, b.xmin), std::max(a.ymin, b.ymin), std::min(a.xmax, b.xmax),
                      std::min(a.ymax, b.ymax)};
  if (quel::CountCellsUp(extent.xmax - extent.xmin, cx) < 1 ||
      quel::CountCellsUp(extent.ymax - extent.ymin, cy) < 1) {
    return Failure(-1, "the current and the reference raster do not overlap");
  }

  CGeoRasterWindow out;
  if (!out.Create(output_path, driver_name, output_type, extent, cx, cy, database)) {
    return -1;  // the reason is recorded
  }
  qvCopyProjectionInfo(current, out.GetDataset());
  qvSetDefaultDispBandNo(out.GetDataset());
  // Closed on every path; the output stays on disk after a stop, not after a failed write.
  struct CloseOutput {
    CGeoRasterWindow& window;
    ~CloseOutput() { window.Close(); }
  } close_output{out};
  // The computation finishes first and its code goes through CloseOutput; the guard's destructor
  // then runs, before out itself is destroyed.
  return out.CloseOutput(ComputeAnomaly(&cur, &ref, &out, &settings));
}

}  // namespace

extern "C" QUEL_API int32_t quelCquelAVIProc(void* current, void* reference, const char* outputPath,
                                             const char* driverName, QVRSDataType outputType,
                                             double currentScale, CGDataBase* database) {
  return quel::GuardExport<int32_t>(0, -1, [&] {
    return RunAnomaly(current, reference, outputPath, driverName, outputType, currentScale,
                      database);
  });
}
