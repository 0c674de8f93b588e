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
  // The fine columns of one 1 km interval share its values and their differences.
  for (int fs = 0; fs < fine_columns;) {
    const int s0 = s0s[fs];
    const double a0 = r0[s0], da = r0[s0 + 1] - a0, b0 = r1[s0], db = r1[s0 + 1] - b0;
    for (; fs < fine_columns && s0s[fs] == s0; ++fs) {
      const double a = a0 + da * tss[fs];
      const double b = b0 + db * tss[fs];
      o[fs] = a + (b - a) * tj;
    }
  }
}

// Scratch of the calling thread, grown as needed and kept for the thread's next use.
double* Scratch(std::vector<double>* v, size_t n) {
  if (v->size() < n) v->resize(n);
  return v->data();
}

// floor and ceil of a value inside the int range, without a library call.
inline int FloorInt(double v) {
  const int i = static_cast<int>(v);
  return i - (i > v);
}
inline int CeilInt(double v) {
  const int i = static_cast<int>(v);
  return i + (i < v);
}

// The corners of a quad of neighbouring pixel centres in cell coordinates: 00, 01, 10, 11.
struct Quad {
  double x[4], y[4];
};

inline double Min4(const double* v) { return std::min(std::min(v[0], v[1]), std::min(v[2], v[3])); }
inline double Max4(const double* v) { return std::max(std::max(v[0], v[1]), std::max(v[2], v[3])); }

// A triangle of three quad corners set up to test cell centres: edges a and b from its first
// vertex, the inverse of their determinant, and its box. Not filled when it is too large to
// be real (gridder.h) or degenerate.
struct Triangle {
  bool filled = false;
  double minx = 0.0, maxx = -1.0, miny = 0.0, maxy = -1.0;
  double ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0, inv = 0.0;

  bool HoldsRow(int r) const { return filled && miny <= r && r <= maxy; }
  bool HoldsColumn(int c) const { return minx <= c && c <= maxx; }
};

inline Triangle SetUp(const Quad& q, int i0, int i1, int i2) {
  Triangle t;
  t.minx = std::min(std::min(q.x[i0], q.x[i1]), q.x[i2]);
  t.maxx = std::max(std::max(q.x[i0], q.x[i1]), q.x[i2]);
  t.miny = std::min(std::min(q.y[i0], q.y[i1]), q.y[i2]);
  t.maxy = std::max(std::max(q.y[i0], q.y[i1]), q.y[i2]);
  if (t.maxx - t.minx > kMaxTriangleCells || t.maxy - t.miny > kMaxTriangleCells) return t;
  t.ax = q.x[i1] - q.x[i0];
  t.ay = q.y[i1] - q.y[i0];
  t.bx = q.x[i2] - q.x[i0];
  t.by = q.y[i2] - q.y[i0];
  const double det = t.ax * t.by - t.bx * t.ay;
  if (!(std::fabs(det) > 1e-12)) return t;
  t.inv = 1.0 / det;
  t.filled = true;
  return t;
}

// Swath line and sample of a triangle's second and third vertices less those of its first
// (the quad's corner 00).
struct VertexOffsets {
  double line[2], sample[2];
};
constexpr VertexOffsets kFirstOffsets{{1.0, 1.0}, {0.0, 1.0}};   // corners 10, 11
constexpr VertexOffsets kSecondOffsets{{1.0, 0.0}, {1.0, 1.0}};  // corners 11, 01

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
    // A cell whose centre the triangle holds takes the triangle's swath position when it lies
    // closer to the scan's centre line than what the cell has.
    auto paint = [&](const Triangle& t, const VertexOffsets& o, size_t at, double px, double py,
                     double ll, double ss, int scan) {
      const double u = (px * t.by - py * t.bx) * t.inv;
      const double v = (py * t.ax - px * t.ay) * t.inv;
      constexpr double eps = -1e-9;
      if (u < eps || v < eps || u + v > 1.0 - eps) return;
      const double l = ll + u * o.line[0] + v * o.line[1];
      const double s = ss + u * o.sample[0] + v * o.sample[1];
      if (l < -0.5 || l > L - 0.5 || s < -0.5 || s > C - 0.5) return;
      const float sc = static_cast<float>(std::fabs(l - centre));
      if (map->scan[at] < 0 || sc < score_[at]) {
        score_[at] = sc;
        map->scan[at] = scan;
        map->line[at] = static_cast<float>(l);
        map->sample[at] = static_cast<float>(s);
      }
    };
    const double first_row = r_begin, last_row = r_end - 1, last_column = width - 1;
    for (const ScanGrid& g : grids_) {
      const int k = g.scan;
      if (row_hi_[k] < r_begin || row_lo_[k] >= r_end) continue;
      const double* gx = g.gx.data();
      const double* gy = g.gy.data();
      for (int l = 0; l + 1 < EL; ++l) {
        const double ll = l - 1.0;  // swath line of the quads' vertex 00
        for (int run = 0; run < runs; ++run) {
          const size_t at = static_cast<size_t>(l) * runs + run;
          if (g.run_hi[at] < r_begin || g.run_lo[at] > last_row) continue;
          const int s_end = std::min((run + 1) * kRunQuads, quads);
          for (int s = run * kRunQuads; s < s_end; ++s) {
            const int i00 = l * EC + s, i01 = i00 + 1, i10 = i00 + EC, i11 = i10 + 1;
            const Quad q{{gx[i00], gx[i01], gx[i10], gx[i11]}, {gy[i00], gy[i01], gy[i10], gy[i11]}};
            if (!(std::isfinite(q.x[0] + q.x[1] + q.x[2] + q.x[3] + q.y[0] + q.y[1] + q.y[2] +
                                q.y[3])))
              continue;
            // The cell centres of the quad's box inside the band: none for most quads of a
            // fine swath, and then neither triangle holds one.
            const double miny = Min4(q.y), maxy = Max4(q.y);
            if (maxy < first_row || miny > last_row) continue;
            const int r0 = CeilInt(std::max(miny, first_row));
            const int r1 = FloorInt(std::min(maxy, last_row));
            if (r0 > r1) continue;
            const double minx = Min4(q.x), maxx = Max4(q.x);
            if (maxx < 0.0 || minx > last_column) continue;
            const int c0 = CeilInt(std::max(minx, 0.0));
            const int c1 = FloorInt(std::min(maxx, last_column));
            if (c0 > c1) continue;
            // Vertices 00, 10, 11 and 00, 11, 01; a cell takes the first before the second.
            const Triangle t1 = SetUp(q, 0, 2, 3), t2 = SetUp(q, 0, 3, 1);
            if (!t1.filled && !t2.filled) continue;
            const double ss = s - 1.0;
            for (int r = r0; r <= r1; ++r) {
              const double py = r - q.y[0];
              const bool in1 = t1.HoldsRow(r), in2 = t2.HoldsRow(r);
              const size_t row_at = static_cast<size_t>(r - row_begin) * width;
              for (int c = c0; c <= c1; ++c) {
                const double px = c - q.x[0];
                if (in1 && t1.HoldsColumn(c)) paint(t1, kFirstOffsets, row_at + c, px, py, ll, ss, k);
                if (in2 && t2.HoldsColumn(c)) paint(t2, kSecondOffsets, row_at + c, px, py, ll, ss, k);
              }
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
