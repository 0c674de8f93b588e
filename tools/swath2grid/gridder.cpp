#include "tools/swath2grid/gridder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace swath2grid {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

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

// A cell index from a position in cells, clamped to [lo, hi] before the conversion: a position
// far off the grid (near a projection's singular point) has no int value.
int CellIndex(double v, int lo, int hi) {
  return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

}  // namespace

std::vector<double> InterpolateInScans(const std::vector<double>& field, int lines, int columns,
                                       int factor, WorkerPool& pool) {
  if (factor == 1) return field;
  const int fine_columns = columns * factor, fine_lines = lines * factor, per_scan = 10 * factor;
  std::vector<double> out(static_cast<size_t>(fine_lines) * fine_columns);
  pool.ParallelFor(static_cast<size_t>(fine_lines), [&](size_t lb, size_t le) {
    for (int fl = static_cast<int>(lb); fl < static_cast<int>(le); ++fl) {
      const int scan = fl / per_scan;
      const double j = ((fl % per_scan) - (factor - 1) / 2.0) / factor;
      const int j0 = std::clamp(static_cast<int>(std::floor(j)), 0, 8);
      const double tj = j - j0;
      const double* r0 = field.data() + static_cast<size_t>(scan * 10 + j0) * columns;
      const double* r1 = r0 + columns;
      double* o = out.data() + static_cast<size_t>(fl) * fine_columns;
      for (int fs = 0; fs < fine_columns; ++fs) {
        const double s = static_cast<double>(fs) / factor;
        const int s0 = std::min(static_cast<int>(s), columns - 2);
        const double ts = s - s0;
        const double a = r0[s0] + (r0[s0 + 1] - r0[s0]) * ts;
        const double b = r1[s0] + (r1[s0 + 1] - r1[s0]) * ts;
        o[fs] = a + (b - a) * tj;
      }
    }
  });
  return out;
}

CellMap MapCells(const SwathPositions& sw, const Grid& grid, WorkerPool& pool) {
  CellMap map;
  map.scan.assign(grid.cells(), -1);
  map.line.assign(grid.cells(), kNan);
  map.sample.assign(grid.cells(), kNan);
  std::vector<float> score(grid.cells(), std::numeric_limits<float>::infinity());

  const int L = sw.lines_per_scan, C = sw.columns;
  const int EL = L + 2, EC = C + 2;  // each scan grown by one extrapolated pixel on every side
  // Extended grids of every scan in cell coordinates (cell centres at integers).
  std::vector<double> ex(static_cast<size_t>(sw.scans) * EL * EC), ey(ex.size());
  std::vector<int> row_lo(sw.scans), row_hi(sw.scans);
  pool.ParallelFor(static_cast<size_t>(sw.scans), [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k) {
      double* gx = ex.data() + k * EL * EC;
      double* gy = ey.data() + k * EL * EC;
      for (int l = 0; l < L; ++l) {
        for (int s = 0; s < C; ++s) {
          const size_t i = (k * L + l) * C + s;
          gx[(l + 1) * EC + s + 1] = (sw.x[i] - grid.x0) / grid.cell - 0.5;
          gy[(l + 1) * EC + s + 1] = (grid.y0 - sw.y[i]) / grid.cell - 0.5;
        }
      }
      for (double* g : {gx, gy}) {
        for (int l = 1; l <= L; ++l) {
          g[l * EC] = 2.0 * g[l * EC + 1] - g[l * EC + 2];
          g[l * EC + C + 1] = 2.0 * g[l * EC + C] - g[l * EC + C - 1];
        }
        for (int s = 0; s < EC; ++s) {
          g[s] = 2.0 * g[EC + s] - g[2 * EC + s];
          g[(L + 1) * EC + s] = 2.0 * g[L * EC + s] - g[(L - 1) * EC + s];
        }
      }
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (int i = 0; i < EL * EC; ++i) {
        if (std::isfinite(gy[i]) && std::isfinite(gx[i])) {
          lo = std::min(lo, gy[i]);
          hi = std::max(hi, gy[i]);
        }
      }
      row_lo[k] = lo > hi ? 1 : CellIndex(std::ceil(lo), -1, grid.height);
      row_hi[k] = lo > hi ? 0 : CellIndex(std::floor(hi), -1, grid.height);
    }
  });

  const double centre = (L - 1) / 2.0;
  // Each thread owns a band of output rows and visits the scans in order, so the result does
  // not depend on the number of threads.
  pool.ParallelFor(static_cast<size_t>(grid.height), [&](size_t rb, size_t re) {
    const int r_begin = static_cast<int>(rb), r_end = static_cast<int>(re);
    auto raster = [&](const double* vx, const double* vy, const double* vl, const double* vs,
                      int scan) {
      const double minx = std::min({vx[0], vx[1], vx[2]}), maxx = std::max({vx[0], vx[1], vx[2]});
      const double miny = std::min({vy[0], vy[1], vy[2]}), maxy = std::max({vy[0], vy[1], vy[2]});
      // Filling a huge triangle would paint a band across the map (gridder.h).
      if (maxx - minx > kMaxTriangleCells || maxy - miny > kMaxTriangleCells) return;
      const int c0 = CellIndex(std::ceil(minx), 0, grid.width);
      const int c1 = CellIndex(std::floor(maxx), -1, grid.width - 1);
      const int y0 = CellIndex(std::ceil(miny), r_begin, r_end);
      const int y1 = CellIndex(std::floor(maxy), r_begin - 1, r_end - 1);
      if (c0 > c1 || y0 > y1) return;
      const double det = (vx[1] - vx[0]) * (vy[2] - vy[0]) - (vx[2] - vx[0]) * (vy[1] - vy[0]);
      if (!(std::fabs(det) > 1e-12)) return;
      const double inv = 1.0 / det;
      const double eps = -1e-9;
      for (int r = y0; r <= y1; ++r) {
        for (int c = c0; c <= c1; ++c) {
          const double px = c - vx[0], py = r - vy[0];
          const double u = (px * (vy[2] - vy[0]) - py * (vx[2] - vx[0])) * inv;
          const double v = (py * (vx[1] - vx[0]) - px * (vy[1] - vy[0])) * inv;
          if (u < eps || v < eps || u + v > 1.0 - eps) continue;
          const double l = vl[0] + u * (vl[1] - vl[0]) + v * (vl[2] - vl[0]);
          const double s = vs[0] + u * (vs[1] - vs[0]) + v * (vs[2] - vs[0]);
          if (l < -0.5 || l > L - 0.5 || s < -0.5 || s > C - 0.5) continue;
          const size_t cell = static_cast<size_t>(r) * grid.width + c;
          const float sc = static_cast<float>(std::fabs(l - centre));
          if (sc < score[cell]) {
            score[cell] = sc;
            map.scan[cell] = scan;
            map.line[cell] = static_cast<float>(l);
            map.sample[cell] = static_cast<float>(s);
          }
        }
      }
    };
    for (int k = 0; k < sw.scans; ++k) {
      if (row_hi[k] < r_begin || row_lo[k] >= r_end) continue;
      const double* gx = ex.data() + static_cast<size_t>(k) * EL * EC;
      const double* gy = ey.data() + static_cast<size_t>(k) * EL * EC;
      for (int l = 0; l + 1 < EL; ++l) {
        for (int s = 0; s + 1 < EC; ++s) {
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
  });
  return map;
}

void Resample(const CellMap& map, const std::vector<float>& source, int L, int C, Kernel kernel,
              std::vector<float>* out, WorkerPool& pool) {
  out->assign(map.scan.size(), kNan);
  float* o = out->data();
  pool.ParallelFor(map.scan.size(), [&](size_t b, size_t e) {
    for (size_t cell = b; cell < e; ++cell) {
      const int k = map.scan[cell];
      if (k < 0) continue;
      const float* p = source.data() + static_cast<size_t>(k) * L * C;  // this scan only
      const double l = map.line[cell], s = map.sample[cell];
      const int ln = std::clamp(static_cast<int>(std::lround(l)), 0, L - 1);
      const int sn = std::clamp(static_cast<int>(std::lround(s)), 0, C - 1);
      const float nearest = p[static_cast<size_t>(ln) * C + sn];
      if (kernel == Kernel::kNearest || std::isnan(nearest)) {
        o[cell] = nearest;
        continue;
      }
      const int l0 = std::clamp(static_cast<int>(std::floor(l)), 0, L - 2);
      const int s0 = std::clamp(static_cast<int>(std::floor(s)), 0, C - 2);
      const double tl = std::clamp(l - l0, 0.0, 1.0), ts = std::clamp(s - s0, 0.0, 1.0);
      if (kernel == Kernel::kCubic) {
        double wl[4], ws[4];
        CubicWeights(tl, wl);
        CubicWeights(ts, ws);
        double sum = 0.0;
        bool complete = true;
        for (int i = 0; i < 4 && complete; ++i) {
          const float* row = p + static_cast<size_t>(std::clamp(l0 - 1 + i, 0, L - 1)) * C;
          double acc = 0.0;
          for (int j = 0; j < 4; ++j) {
            const float v = row[std::clamp(s0 - 1 + j, 0, C - 1)];
            if (std::isnan(v)) {
              complete = false;
              break;
            }
            acc += ws[j] * v;
          }
          sum += wl[i] * acc;
        }
        if (complete) {
          o[cell] = static_cast<float>(sum);
          continue;
        }
        // A fill pixel among the 16 taps: fall back to the bilinear form below.
      }
      const float v[4] = {p[static_cast<size_t>(l0) * C + s0], p[static_cast<size_t>(l0) * C + s0 + 1],
                          p[static_cast<size_t>(l0 + 1) * C + s0],
                          p[static_cast<size_t>(l0 + 1) * C + s0 + 1]};
      const double w[4] = {(1 - tl) * (1 - ts), (1 - tl) * ts, tl * (1 - ts), tl * ts};
      double sum = 0.0, weight = 0.0;
      for (int i = 0; i < 4; ++i) {
        if (std::isnan(v[i])) continue;
        sum += w[i] * v[i];
        weight += w[i];
      }
      o[cell] = weight > 1e-12 ? static_cast<float>(sum / weight) : nearest;
    }
  });
}

}  // namespace swath2grid
