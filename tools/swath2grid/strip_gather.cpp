#include "tools/swath2grid/strip_gather.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "tools/swath2grid/output_cells.h"

namespace swath2grid {
namespace {

// Cubic convolution weights (a = -0.5) for a fractional offset t in [0, 1].
void CubicWeights(double t, double w[4]) {
  const double a = -0.5;
  auto near = [a](double d) { return ((a + 2.0) * d - (a + 3.0)) * d * d + 1.0; };
  auto far = [a](double d) { return ((a * d - 5.0 * a) * d + 8.0 * a) * d - 4.0 * a; };
  w[0] = far(1.0 + t);
  w[1] = near(t);
  w[2] = near(1.0 - t);
  w[3] = far(2.0 - t);
}

// Where one cell takes its values from, the same for every layer.
struct Taps {
  size_t nearest = 0;          // pixel index in the swath
  size_t corner = 0;           // pixel (l0, s0) of the bilinear square
  double w[4] = {0, 0, 0, 0};  // bilinear weights of (l0, s0), (l0, s0+1), (l0+1, s0), (l0+1, s0+1)
  double weight = 0.0;         // their sum, added in that order
  size_t rows[4] = {0, 0, 0, 0};  // cubic: the four lines' first pixel
  int cols[4] = {0, 0, 0, 0};     // cubic: the four samples
  double wl[4] = {0, 0, 0, 0}, ws[4] = {0, 0, 0, 0};
};

// The nearest of pixels 0..last to a position held as a float: rounded half away from zero as
// lround does (for a float's value, v + 0.5 is exact in double), without the library call.
int NearestIndex(double v, int last) {
  if (!(v > 0.0)) return 0;  // -0.5 .. 0 round to 0 or -1, both clamped to 0
  return std::min(static_cast<int>(std::min(v + 0.5, static_cast<double>(last))), last);
}

void CellTaps(int k, float line, float sample, int L, int C, Kernel kernel, Taps* t) {
  const double l = line, s = sample;
  const size_t scan = static_cast<size_t>(k) * L * C;  // this scan only
  const int ln = NearestIndex(l, L - 1);
  const int sn = NearestIndex(s, C - 1);
  t->nearest = scan + static_cast<size_t>(ln) * C + sn;
  if (kernel == Kernel::kNearest) return;
  const int l0 = std::clamp(static_cast<int>(std::floor(l)), 0, L - 2);
  const int s0 = std::clamp(static_cast<int>(std::floor(s)), 0, C - 2);
  const double tl = std::clamp(l - l0, 0.0, 1.0), ts = std::clamp(s - s0, 0.0, 1.0);
  t->corner = scan + static_cast<size_t>(l0) * C + s0;
  t->w[0] = (1 - tl) * (1 - ts);
  t->w[1] = (1 - tl) * ts;
  t->w[2] = tl * (1 - ts);
  t->w[3] = tl * ts;
  t->weight = 0.0 + t->w[0] + t->w[1] + t->w[2] + t->w[3];
  if (kernel != Kernel::kCubic) return;
  CubicWeights(tl, t->wl);
  CubicWeights(ts, t->ws);
  for (int i = 0; i < 4; ++i) {
    t->rows[i] = scan + static_cast<size_t>(std::clamp(l0 - 1 + i, 0, L - 1)) * C;
    t->cols[i] = std::clamp(s0 - 1 + i, 0, C - 1);
  }
}

// The taps as offsets into layers whose pixels are `stride` elements apart.
template <Kernel kernel>
void ScaleTaps(size_t stride, Taps* t) {
  t->nearest *= stride;
  if constexpr (kernel == Kernel::kNearest) return;
  t->corner *= stride;
  if constexpr (kernel != Kernel::kCubic) return;
  for (int i = 0; i < 4; ++i) {
    t->rows[i] *= stride;
    t->cols[i] *= static_cast<int>(stride);
  }
}

// One layer's value at a cell; NaN for fill. `p` is the layer's first pixel, `step` the
// distance from a pixel to the next sample's, `C` to the next line's. The kernel is fixed per
// build of the loop, so that the per-layer call carries no kernel tests.
template <Kernel kernel>
float Sample(const float* p, const Taps& t, size_t step, size_t C) {
  const float nearest = p[t.nearest];
  if constexpr (kernel == Kernel::kNearest) return nearest;
  if (std::isnan(nearest)) return nearest;
  if constexpr (kernel == Kernel::kCubic) {
    double sum = 0.0;
    bool complete = true;
    for (int i = 0; i < 4 && complete; ++i) {
      const float* row = p + t.rows[i];
      double acc = 0.0;
      for (int j = 0; j < 4; ++j) {
        const float v = row[t.cols[j]];
        if (std::isnan(v)) {
          complete = false;
          break;
        }
        acc += t.ws[j] * v;
      }
      sum += t.wl[i] * acc;
    }
    if (complete) return static_cast<float>(sum);
    // A fill pixel among the 16 taps: fall back to the bilinear form below.
  }
  const float v[4] = {p[t.corner], p[t.corner + step], p[t.corner + C], p[t.corner + C + step]};
  if (!(std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]) || std::isnan(v[3]))) {
    // No fill among the four: the sums of the loop below, in its order, without its tests.
    const double sum = 0.0 + t.w[0] * v[0] + t.w[1] * v[1] + t.w[2] * v[2] + t.w[3] * v[3];
    return t.weight > 1e-12 ? static_cast<float>(sum / t.weight) : nearest;
  }
  double sum = 0.0, weight = 0.0;
  for (int i = 0; i < 4; ++i) {
    if (std::isnan(v[i])) continue;
    sum += t.w[i] * v[i];
    weight += t.w[i];
  }
  return weight > 1e-12 ? static_cast<float>(sum / weight) : nearest;
}

// The bilinear value of every layer of a cell whose four pixels hold no fill, as Sample gives
// it: the layers of a pixel sit side by side, so these sums run across the layers in one loop
// free of branches. A layer with fill among its pixels gets NaN, as does every layer when the
// weights vanish.
void BilinearLayers(const float* p, const Taps& t, size_t n, size_t line, float* sums) {
  const float* a = p + t.corner;
  const float* b = a + n;
  const float* c = a + line;
  const float* d = c + n;
  const bool weighed = t.weight > 1e-12;
  for (size_t j = 0; j < n; ++j) {
    const double sum = 0.0 + t.w[0] * a[j] + t.w[1] * b[j] + t.w[2] * c[j] + t.w[3] * d[j];
    sums[j] = weighed ? static_cast<float>(sum / t.weight) : std::nanf("");
  }
}

// The cells [b, e) of the strip into `out` (one pointer per layer, in `layout`) from the
// interleaved layers `swath`. With the nearest-neighbour kernel the layers hold the output's
// values already; the others' samples go through `convert`.
template <Kernel kernel, typename In, typename T, typename Convert>
void GatherCells(const CellMap& map, const TileLayout& layout, const In* swath,
                 const std::vector<T*>& out, int L, int C, Convert convert, size_t b, size_t e) {
  const size_t n = out.size();
  if (n == 0 || b >= e) return;
  const size_t line = static_cast<size_t>(C) * n;
  const T fill = convert(std::numeric_limits<float>::quiet_NaN());
  Taps t;
  std::vector<float> sums(kernel == Kernel::kBilinear ? n : 0);
  int row = static_cast<int>(b / layout.width), x = static_cast<int>(b % layout.width);
  for (size_t cell = b; cell < e; ++cell, ++x) {
    if (x == layout.width) {
      x = 0;
      ++row;
    }
    const size_t at = layout.Index(row, x);
    const int k = map.scan[cell];
    if (k < 0) {
      for (size_t j = 0; j < n; ++j) out[j][at] = fill;
      continue;
    }
    CellTaps(k, map.line[cell], map.sample[cell], L, C, kernel, &t);
    ScaleTaps<kernel>(n, &t);
    if constexpr (kernel == Kernel::kNearest) {
      const In* pixel = swath + t.nearest;
      for (size_t j = 0; j < n; ++j) out[j][at] = pixel[j];
    } else if constexpr (kernel == Kernel::kBilinear) {
      BilinearLayers(swath, t, n, line, sums.data());
      for (size_t j = 0; j < n; ++j) {
        // A NaN sum has fill among its four pixels: the per-layer form leaves the fill out.
        out[j][at] =
            convert(std::isnan(sums[j]) ? Sample<kernel>(swath + j, t, n, line) : sums[j]);
      }
    } else {
      for (size_t j = 0; j < n; ++j) out[j][at] = convert(Sample<kernel>(swath + j, t, n, line));
    }
  }
}

// The cells of the tiles' padding, past the grid's last column or the strip's last row.
template <typename T>
void FillPadding(const TileLayout& layout, int rows, T fill, T* layer) {
  const int across = layout.tiles() * kTileCells;
  for (int row = 0; row < kTileCells; ++row) {
    for (int x = row < rows ? layout.width : 0; x < across; ++x) layer[layout.Index(row, x)] = fill;
  }
}

template <typename In, typename T, typename Convert>
void GatherInto(const CellMap& map, const TileLayout& layout, const In* swath, int L, int C,
                Kernel kernel, const std::vector<T*>& to, Convert convert, WorkerPool& pool) {
  const T fill = convert(std::numeric_limits<float>::quiet_NaN());
  for (T* layer : to) FillPadding(layout, map.rows, fill, layer);
  pool.ParallelFor(map.scan.size(), [&](size_t b, size_t e) {
    switch (kernel) {
      case Kernel::kNearest:
        if constexpr (std::is_same_v<In, T>)
          GatherCells<Kernel::kNearest>(map, layout, swath, to, L, C, convert, b, e);
        break;
      case Kernel::kBilinear:
        if constexpr (std::is_same_v<In, float>)
          GatherCells<Kernel::kBilinear>(map, layout, swath, to, L, C, convert, b, e);
        break;
      case Kernel::kCubic:
        if constexpr (std::is_same_v<In, float>)
          GatherCells<Kernel::kCubic>(map, layout, swath, to, L, C, convert, b, e);
        break;
    }
  });
}

template <typename T>
std::vector<T*> LayerPointers(ScratchBuffer<T>* buffer, int layers, size_t stride) {
  buffer->Resize(static_cast<size_t>(layers) * stride);
  std::vector<T*> to;
  for (int j = 0; j < layers; ++j) to.push_back(buffer->data() + static_cast<size_t>(j) * stride);
  return to;
}

}  // namespace

void GatherStrip(const CellMap& map, int width, const SwathLayers& layers, int L, int C,
                 Kernel kernel, bool physical, StripValues* out, WorkerPool& pool) {
  out->row_begin = map.row_begin;
  out->rows = map.rows;
  out->layout = TileLayout{width};
  out->stride = out->layout.cells() + StripValues::kLayerGap;
  if (physical) {
    const std::vector<float*> to = LayerPointers(&out->physical, layers.count, out->stride);
    GatherInto(map, out->layout, layers.values.data(), L, C, kernel, to, OutputPhysical(), pool);
  } else if (layers.holds_counts()) {
    const std::vector<uint16_t*> to = LayerPointers(&out->counts, layers.count, out->stride);
    GatherInto(map, out->layout, layers.counts.data(), L, C, kernel, to, OutputCount(), pool);
  } else {
    const std::vector<uint16_t*> to = LayerPointers(&out->counts, layers.count, out->stride);
    GatherInto(map, out->layout, layers.values.data(), L, C, kernel, to, OutputCount(), pool);
  }
}

}  // namespace swath2grid
