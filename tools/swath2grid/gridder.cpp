#include "tools/swath2grid/gridder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace swath2grid {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// A cell index from a position in cells, clamped to [lo, hi] before the conversion: a position
// far off the grid (near a projection's singular point) has no int value.
int CellIndex(double v, int lo, int hi) {
  return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

// For each fine column of a field `factor` times finer: its 1 km sample to the left and the
// fraction towards the next, the same for every line.
struct FineColumns {
  int columns = 0, factor = 0;
  std::vector<int> s0;
  std::vector<double> ts;
};

const FineColumns& FineColumnsOf(int columns, int factor) {
  thread_local FineColumns t;
  if (t.columns != columns || t.factor != factor) {
    const int fine_columns = columns * factor;
    t.s0.resize(fine_columns);
    t.ts.resize(fine_columns);
    for (int fs = 0; fs < fine_columns; ++fs) {
      const double s = static_cast<double>(fs) / factor;
      t.s0[fs] = std::min(static_cast<int>(s), columns - 2);
      t.ts[fs] = s - t.s0[fs];
    }
    t.columns = columns;
    t.factor = factor;
  }
  return t;
}

// Fine line `fl` of a 1 km field interpolated `factor` times finer (factor > 1).
void InterpolateLine(const double* field, int columns, int factor, int fl, double* o) {
  const int fine_columns = columns * factor, per_scan = 10 * factor;
  const int scan = fl / per_scan;
  const double j = ((fl % per_scan) - (factor - 1) / 2.0) / factor;
  const int j0 = std::clamp(static_cast<int>(std::floor(j)), 0, 8);
  const double tj = j - j0;
  const double* r0 = field + static_cast<size_t>(scan * 10 + j0) * columns;
  const double* r1 = r0 + columns;
  const FineColumns& fc = FineColumnsOf(columns, factor);
  const int* s0s = fc.s0.data();
  const double* tss = fc.ts.data();
  for (int fs = 0; fs < fine_columns; ++fs) {
    const int s0 = s0s[fs];
    const double ts = tss[fs];
    const double a = r0[s0] + (r0[s0 + 1] - r0[s0]) * ts;
    const double b = r1[s0] + (r1[s0 + 1] - r1[s0]) * ts;
    o[fs] = a + (b - a) * tj;
  }
}

// Scratch of the calling thread, grown as needed and kept for the thread's next use.
double* Scratch(std::vector<double>* v, size_t n) {
  if (v->size() < n) v->resize(n);
  return v->data();
}

}  // namespace

std::vector<double> InterpolateInScans(const std::vector<double>& field, int lines, int columns,
                                       int factor, WorkerPool& pool) {
  if (factor == 1) return field;
  const int fine_columns = columns * factor;
  std::vector<double> out(static_cast<size_t>(lines) * factor * fine_columns);
  pool.ParallelFor(static_cast<size_t>(lines) * factor, [&](size_t lb, size_t le) {
    for (size_t fl = lb; fl < le; ++fl)
      InterpolateLine(field.data(), columns, factor, static_cast<int>(fl),
                      out.data() + fl * fine_columns);
  });
  return out;
}

void SwathPositions::Scan(int scan, double* x_out, double* y_out) const {
  const size_t n = scan_pixels();
  if (factor == 1) {
    if (x_out) std::copy_n(x.data() + scan * n, n, x_out);
    std::copy_n(y.data() + scan * n, n, y_out);
    return;
  }
  for (int l = 0; l < lines_per_scan; ++l) {
    const int fl = scan * lines_per_scan + l;
    const size_t at = static_cast<size_t>(l) * columns;
    if (x_out) InterpolateLine(x.data(), geo_columns, factor, fl, x_out + at);
    InterpolateLine(y.data(), geo_columns, factor, fl, y_out + at);
  }
}

void CellMapper::Extended(int k, double* gx, double* gy) const {
  const int L = sw_.lines_per_scan, C = sw_.columns, EC = C + 2;
  thread_local std::vector<double> px, py;
  double* x = gx ? Scratch(&px, sw_.scan_pixels()) : nullptr;
  double* y = Scratch(&py, sw_.scan_pixels());
  sw_.Scan(k, x, y);
  for (int l = 0; l < L; ++l) {
    for (int s = 0; s < C; ++s) {
      const size_t i = static_cast<size_t>(l) * C + s;
      if (gx) gx[(l + 1) * EC + s + 1] = (x[i] - grid_.x0) / grid_.cell - 0.5;
      gy[(l + 1) * EC + s + 1] = (grid_.y0 - y[i]) / grid_.cell - 0.5;
    }
  }
  for (double* g : {gx, gy}) {
    if (!g) continue;
    for (int l = 1; l <= L; ++l) {
      g[l * EC] = 2.0 * g[l * EC + 1] - g[l * EC + 2];
      g[l * EC + C + 1] = 2.0 * g[l * EC + C] - g[l * EC + C - 1];
    }
    for (int s = 0; s < EC; ++s) {
      g[s] = 2.0 * g[EC + s] - g[2 * EC + s];
      g[(L + 1) * EC + s] = 2.0 * g[L * EC + s] - g[(L - 1) * EC + s];
    }
  }
}

void CellMapper::Build(int k, ScanGrid* g) const {
  const int EL = sw_.lines_per_scan + 2, EC = sw_.columns + 2;
  const int quads = EC - 1, runs = (quads + kRunQuads - 1) / kRunQuads;
  g->scan = k;
  g->gx.resize(static_cast<size_t>(EL) * EC);
  g->gy.resize(static_cast<size_t>(EL) * EC);
  Extended(k, g->gx.data(), g->gy.data());
  // Bounds over the finite rows of a run's corners: a quad with a corner that is not finite
  // is never filled, so it need not widen them.
  g->run_lo.resize(static_cast<size_t>(EL - 1) * runs);
  g->run_hi.resize(static_cast<size_t>(EL - 1) * runs);
  for (int l = 0; l + 1 < EL; ++l) {
    for (int r = 0; r < runs; ++r) {
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      const int s_end = std::min((r + 1) * kRunQuads, quads);  // last corner column
      for (int line = l; line <= l + 1; ++line) {
        const double* row = g->gy.data() + static_cast<size_t>(line) * EC;
        for (int s = r * kRunQuads; s <= s_end; ++s) {
          if (!std::isfinite(row[s])) continue;
          lo = std::min(lo, row[s]);
          hi = std::max(hi, row[s]);
        }
      }
      g->run_lo[static_cast<size_t>(l) * runs + r] = lo;
      g->run_hi[static_cast<size_t>(l) * runs + r] = hi;
    }
  }
}

void CellMapper::KeepGrids(const std::vector<int>& scans) {
  std::vector<ScanGrid> kept(scans.size());
  std::vector<size_t> missing;
  size_t old = 0;
  for (size_t i = 0; i < scans.size(); ++i) {
    while (old < grids_.size() && grids_[old].scan < scans[i]) spare_.push_back(std::move(grids_[old++]));
    if (old < grids_.size() && grids_[old].scan == scans[i]) {
      kept[i] = std::move(grids_[old++]);
    } else {
      missing.push_back(i);
      if (!spare_.empty()) {
        kept[i] = std::move(spare_.back());
        spare_.pop_back();
      }
    }
  }
  for (; old < grids_.size(); ++old) spare_.push_back(std::move(grids_[old]));
  pool_.ParallelFor(missing.size(), [&](size_t b, size_t e) {
    for (size_t m = b; m < e; ++m) Build(scans[missing[m]], &kept[missing[m]]);
  });
  grids_ = std::move(kept);
  // Buffers beyond those one more strip could need are memory held for nothing.
  if (spare_.size() > grids_.size()) spare_.resize(grids_.size());
}

CellMapper::CellMapper(const SwathPositions& sw, const Grid& grid, WorkerPool& pool)
    : sw_(sw), grid_(grid), pool_(pool), row_lo_(sw.scans), row_hi_(sw.scans) {
  const size_t extended = static_cast<size_t>(sw.lines_per_scan + 2) * (sw.columns + 2);
  pool.ParallelFor(static_cast<size_t>(sw.scans), [&](size_t b, size_t e) {
    thread_local std::vector<double> by;
    double* gy = Scratch(&by, extended);
    for (size_t k = b; k < e; ++k) {
      // Rows only: the projection leaves x and y unknown together, and a wider range would
      // only make a strip visit a scan whose quads then miss it.
      Extended(static_cast<int>(k), nullptr, gy);
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (size_t i = 0; i < extended; ++i) {
        if (std::isfinite(gy[i])) {
          lo = std::min(lo, gy[i]);
          hi = std::max(hi, gy[i]);
        }
      }
      row_lo_[k] = lo > hi ? 1 : CellIndex(std::ceil(lo), -1, grid.height);
      row_hi_[k] = lo > hi ? 0 : CellIndex(std::floor(hi), -1, grid.height);
    }
  });
}

void CellMapper::Map(int row_begin, int row_end, CellMap* map) {
  const size_t cells = static_cast<size_t>(row_end - row_begin) * grid_.width;
  map->row_begin = row_begin;
  map->rows = row_end - row_begin;
  // Each thread marks its own rows unreached; line, sample and score count only where a scan
  // has been set, so they need no clearing.
  map->scan.resize(cells);
  map->line.resize(cells);
  map->sample.resize(cells);
  score_.resize(cells);

  // The scans that may reach the strip, in order, with their extended grids.
  std::vector<int> scans;
  for (int k = 0; k < sw_.scans; ++k)
    if (row_hi_[k] >= row_begin && row_lo_[k] < row_end) scans.push_back(k);
  KeepGrids(scans);
  const int L = sw_.lines_per_scan, C = sw_.columns;
  const int EL = L + 2, EC = C + 2;
  const int quads = EC - 1, runs = (quads + kRunQuads - 1) / kRunQuads;

  const double centre = (L - 1) / 2.0;
  const int width = grid_.width;
  std::atomic<size_t> reached{0};
  // Each thread owns a band of output rows and visits the scans in order, so the result does
  // not depend on the number of threads or on the strips.
  pool_.ParallelFor(static_cast<size_t>(row_end - row_begin), [&](size_t rb, size_t re) {
    const int r_begin = row_begin + static_cast<int>(rb), r_end = row_begin + static_cast<int>(re);
    std::fill(map->scan.begin() + rb * width, map->scan.begin() + re * width, -1);
    auto raster = [&](const double* vx, const double* vy, const double* vl, const double* vs,
                      int scan) {
      const double minx = std::min({vx[0], vx[1], vx[2]}), maxx = std::max({vx[0], vx[1], vx[2]});
      const double miny = std::min({vy[0], vy[1], vy[2]}), maxy = std::max({vy[0], vy[1], vy[2]});
      // Filling a huge triangle would paint a band across the map (gridder.h).
      if (maxx - minx > kMaxTriangleCells || maxy - miny > kMaxTriangleCells) return;
      const int c0 = CellIndex(std::ceil(minx), 0, width);
      const int c1 = CellIndex(std::floor(maxx), -1, width - 1);
      const int y0 = CellIndex(std::ceil(miny), r_begin, r_end);
      const int y1 = CellIndex(std::floor(maxy), r_begin - 1, r_end - 1);
      if (c0 > c1 || y0 > y1) return;
      const double ax = vx[1] - vx[0], ay = vy[1] - vy[0];
      const double bx = vx[2] - vx[0], by = vy[2] - vy[0];
      const double det = ax * by - bx * ay;
      if (!(std::fabs(det) > 1e-12)) return;
      const double inv = 1.0 / det;
      const double eps = -1e-9;
      for (int r = y0; r <= y1; ++r) {
        const double py = r - vy[0];
        const double pybx = py * bx, pyax = py * ax;
        int32_t* cell_scan = map->scan.data() + static_cast<size_t>(r - row_begin) * width;
        float* cell_score = score_.data() + static_cast<size_t>(r - row_begin) * width;
        float* cell_line = map->line.data() + static_cast<size_t>(r - row_begin) * width;
        float* cell_sample = map->sample.data() + static_cast<size_t>(r - row_begin) * width;
        for (int c = c0; c <= c1; ++c) {
          const double px = c - vx[0];
          const double u = (px * by - pybx) * inv;
          const double v = (pyax - px * ay) * inv;
          if (u < eps || v < eps || u + v > 1.0 - eps) continue;
          const double l = vl[0] + u * (vl[1] - vl[0]) + v * (vl[2] - vl[0]);
          const double s = vs[0] + u * (vs[1] - vs[0]) + v * (vs[2] - vs[0]);
          if (l < -0.5 || l > L - 0.5 || s < -0.5 || s > C - 0.5) continue;
          const float sc = static_cast<float>(std::fabs(l - centre));
          if (cell_scan[c] < 0 || sc < cell_score[c]) {
            cell_score[c] = sc;
            cell_scan[c] = scan;
            cell_line[c] = static_cast<float>(l);
            cell_sample[c] = static_cast<float>(s);
          }
        }
      }
    };
    for (const ScanGrid& g : grids_) {
      const int k = g.scan;
      if (row_hi_[k] < r_begin || row_lo_[k] >= r_end) continue;
      const double* gx = g.gx.data();
      const double* gy = g.gy.data();
      for (int l = 0; l + 1 < EL; ++l) {
        for (int run = 0; run < runs; ++run) {
          const size_t at = static_cast<size_t>(l) * runs + run;
          if (g.run_hi[at] < r_begin || g.run_lo[at] > r_end - 1) continue;
          const int s_end = std::min((run + 1) * kRunQuads, quads);
          for (int s = run * kRunQuads; s < s_end; ++s) {
            const int i00 = l * EC + s, i01 = i00 + 1, i10 = i00 + EC, i11 = i10 + 1;
            const double qy[4] = {gy[i00], gy[i01], gy[i10], gy[i11]};
            const double qx[4] = {gx[i00], gx[i01], gx[i10], gx[i11]};
            if (!(std::isfinite(qx[0] + qx[1] + qx[2] + qx[3] + qy[0] + qy[1] + qy[2] + qy[3])))
              continue;
            if (std::max({qy[0], qy[1], qy[2], qy[3]}) < r_begin ||
                std::min({qy[0], qy[1], qy[2], qy[3]}) > r_end - 1)
              continue;
            const double ll = l - 1.0, ss = s - 1.0;  // swath index of vertex 00
            {
              const double vx[3] = {qx[0], qx[2], qx[3]}, vy[3] = {qy[0], qy[2], qy[3]};
              const double vl[3] = {ll, ll + 1, ll + 1}, vs[3] = {ss, ss, ss + 1};
              raster(vx, vy, vl, vs, k);
            }
            {
              const double vx[3] = {qx[0], qx[3], qx[1]}, vy[3] = {qy[0], qy[3], qy[1]};
              const double vl[3] = {ll, ll + 1, ll}, vs[3] = {ss, ss + 1, ss + 1};
              raster(vx, vy, vl, vs, k);
            }
          }
        }
      }
    }
    size_t mine = 0;
    for (size_t cell = rb * width; cell < re * width; ++cell) mine += map->scan[cell] >= 0;
    reached += mine;
  });
  map->reached = reached;
}

}  // namespace swath2grid
