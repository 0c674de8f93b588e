#include "tools/swath2grid/swath_footprint.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace swath2grid {
namespace {

class BoxBuilder {
 public:
  void Add(double x, double y) {
    b_.minx = std::min(b_.minx, x);
    b_.maxx = std::max(b_.maxx, x);
    b_.miny = std::min(b_.miny, y);
    b_.maxy = std::max(b_.maxy, y);
    any_ = true;
  }
  void Add(const BoxBuilder& other) {
    if (!other.any_) return;
    Add(other.b_.minx, other.b_.miny);
    Add(other.b_.maxx, other.b_.maxy);
  }
  bool any() const { return any_; }
  const Box& box() const { return b_; }

 private:
  Box b_{INFINITY, INFINITY, -INFINITY, -INFINITY};
  bool any_ = false;
};

// Adds the corners of triangle (a, b, c) when it is finite and the gridder would fill it.
inline void AddTriangle(const double* x, const double* y, size_t a, size_t b, size_t c,
                        double limit, BoxBuilder* out) {
  const double xs[3] = {x[a], x[b], x[c]}, ys[3] = {y[a], y[b], y[c]};
  if (!std::isfinite(xs[0] + xs[1] + xs[2] + ys[0] + ys[1] + ys[2])) return;
  const double x0 = std::min({xs[0], xs[1], xs[2]}), x1 = std::max({xs[0], xs[1], xs[2]});
  const double y0 = std::min({ys[0], ys[1], ys[2]}), y1 = std::max({ys[0], ys[1], ys[2]});
  if (x1 - x0 > limit || y1 - y0 > limit) return;
  out->Add(x0, y0);
  out->Add(x1, y1);
}

void AddFinite(const double* x, const double* y, size_t n, BoxBuilder* out) {
  for (size_t i = 0; i < n; ++i) {
    if (std::isfinite(x[i]) && std::isfinite(y[i])) out->Add(x[i], y[i]);
  }
}

// True when every centre of an L x C scan is finite and no two neighbours along a line or a
// column are more than `step` apart in x or y. With `step` a quarter of the paintable limit,
// every triangle of the scan is then paintable (two corners of a quad are at most two sides
// apart), and since each centre is a corner of one, the scan adds the box of all its centres.
bool SmallSteps(const double* x, const double* y, int L, int C, double step) {
  bool ok = true;
  for (int l = 0; l < L; ++l) {
    const double* xl = x + static_cast<size_t>(l) * C;
    const double* yl = y + static_cast<size_t>(l) * C;
    for (int s = 0; s + 1 < C; ++s)
      ok &= (std::fabs(xl[s + 1] - xl[s]) <= step) & (std::fabs(yl[s + 1] - yl[s]) <= step);
    if (l + 1 == L) break;
    for (int s = 0; s < C; ++s)
      ok &= (std::fabs(xl[s + C] - xl[s]) <= step) & (std::fabs(yl[s + C] - yl[s]) <= step);
    if (!ok) return false;
  }
  return ok;
}

}  // namespace

bool FiniteBounds(const std::vector<double>& x, const std::vector<double>& y, Box* box) {
  BoxBuilder finite;
  AddFinite(x.data(), y.data(), x.size(), &finite);
  if (finite.any()) *box = finite.box();
  return finite.any();
}

bool SwathFootprint(const SwathPositions& sw, double cell, WorkerPool& pool, Box* box) {
  const int L = sw.lines_per_scan, C = sw.columns;
  const double limit = kMaxTriangleCells * cell;
  BoxBuilder paintable, finite;
  std::mutex merge;
  // The gridder's triangles inside each scan (never across a scan boundary), split alike.
  pool.ParallelFor(static_cast<size_t>(sw.scans), [&](size_t b, size_t e) {
    BoxBuilder part, part_finite;
    std::vector<double> x(sw.scan_pixels()), y(sw.scan_pixels());
    for (size_t k = b; k < e; ++k) {
      sw.Scan(static_cast<int>(k), x.data(), y.data());
      BoxBuilder scan;
      AddFinite(x.data(), y.data(), x.size(), &scan);
      part_finite.Add(scan);
      if (L > 1 && C > 1 && SmallSteps(x.data(), y.data(), L, C, limit / 4)) {
        part.Add(scan);
        continue;
      }
      for (int l = 0; l + 1 < L; ++l) {
        for (int s = 0; s + 1 < C; ++s) {
          const size_t i00 = static_cast<size_t>(l) * C + s, i01 = i00 + 1, i10 = i00 + C,
                       i11 = i10 + 1;
          AddTriangle(x.data(), y.data(), i00, i10, i11, limit, &part);
          AddTriangle(x.data(), y.data(), i00, i11, i01, limit, &part);
        }
      }
    }
    const std::lock_guard<std::mutex> lock(merge);
    paintable.Add(part);
    finite.Add(part_finite);
  });
  // With no paintable triangle, the box of every finite centre.
  const BoxBuilder& chosen = paintable.any() ? paintable : finite;
  if (chosen.any()) *box = chosen.box();
  return chosen.any();
}

}  // namespace swath2grid
