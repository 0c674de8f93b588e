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
void AddTriangle(const SwathPositions& sw, size_t a, size_t b, size_t c, double limit,
                 BoxBuilder* out) {
  const double xs[3] = {sw.x[a], sw.x[b], sw.x[c]}, ys[3] = {sw.y[a], sw.y[b], sw.y[c]};
  if (!std::isfinite(xs[0] + xs[1] + xs[2] + ys[0] + ys[1] + ys[2])) return;
  const auto [x0, x1] = std::minmax({xs[0], xs[1], xs[2]});
  const auto [y0, y1] = std::minmax({ys[0], ys[1], ys[2]});
  if (x1 - x0 > limit || y1 - y0 > limit) return;
  out->Add(x0, y0);
  out->Add(x1, y1);
}

}  // namespace

bool FiniteBounds(const std::vector<double>& x, const std::vector<double>& y, Box* box) {
  BoxBuilder finite;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::isfinite(x[i]) && std::isfinite(y[i])) finite.Add(x[i], y[i]);
  }
  if (finite.any()) *box = finite.box();
  return finite.any();
}

bool SwathFootprint(const SwathPositions& sw, double cell, WorkerPool& pool, Box* box) {
  const int L = sw.lines_per_scan, C = sw.columns;
  const double limit = kMaxTriangleCells * cell;
  BoxBuilder paintable;
  std::mutex merge;
  // The gridder's triangles inside each scan (never across a scan boundary), split alike.
  pool.ParallelFor(static_cast<size_t>(sw.scans) * L, [&](size_t b, size_t e) {
    BoxBuilder part;
    for (size_t row = b; row < e; ++row) {
      if (row % L == static_cast<size_t>(L - 1)) continue;  // a scan's last line
      for (int s = 0; s + 1 < C; ++s) {
        const size_t i00 = row * C + s, i01 = i00 + 1, i10 = i00 + C, i11 = i10 + 1;
        AddTriangle(sw, i00, i10, i11, limit, &part);
        AddTriangle(sw, i00, i11, i01, limit, &part);
      }
    }
    const std::lock_guard<std::mutex> lock(merge);
    paintable.Add(part);
  });
  if (!paintable.any()) return FiniteBounds(sw.x, sw.y, box);
  *box = paintable.box();
  return true;
}

}  // namespace swath2grid
