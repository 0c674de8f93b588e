// Point resampler: nearest cell of chosen bands, read through a small cache of row strips so
// that a caller walking a raster row by row reads each strip once.
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <list>
#include <memory>
#include <new>
#include <vector>

#include "quelImgProc.h"
#include "quelRasterData.h"

namespace {

constexpr int kStripRows = 32;
constexpr std::size_t kStripsPerBand = 3;

struct Strip {
  int first = 0;  // first row
  int rows = 0;
  std::vector<double> values;  // rows x width
};

}  // namespace

struct CImgResample::Impl {
  void* dataset = nullptr;  // owned by the caller
  int width = 0, height = 0;
  std::vector<void*> bands;
  std::vector<std::list<Strip>> cache;  // per band, most recently used first

  // The strip of `band` holding `row`; null when it cannot be read.
  const Strip* StripFor(std::size_t band, int row) {
    std::list<Strip>& strips = cache[band];
    const int first = row / kStripRows * kStripRows;
    for (auto it = strips.begin(); it != strips.end(); ++it) {
      if (it->first == first) {
        strips.splice(strips.begin(), strips, it);
        return &strips.front();
      }
    }
    Strip s;
    if (strips.size() >= kStripsPerBand) {
      s = std::move(strips.back());
      strips.pop_back();
    }
    s.first = first;
    s.rows = std::min(kStripRows, height - first);
    s.values.resize(static_cast<std::size_t>(s.rows) * width);
    if (qvRSRasterIO(bands[band], QVRS_Read, 0, s.first, width, s.rows, s.values.data(), width,
                     s.rows, QVRS_Float64, 0, 0) != 0) {
      return nullptr;
    }
    strips.push_front(std::move(s));
    return &strips.front();
  }
};

CImgResample::CImgResample() = default;
CImgResample::~CImgResample() = default;

bool CImgResample::InitResamplePara(void* dataset, int method, const int* bands, int bandCount) {
  try {
    impl_.reset();
    if (!dataset || method != 0 || !bands || bandCount < 1) return false;
    auto impl = std::make_unique<Impl>();
    impl->dataset = dataset;
    impl->width = qvRSGetRasterXSize(dataset);
    impl->height = qvRSGetRasterYSize(dataset);
    const int count = qvRSGetRasterCount(dataset);
    if (impl->width < 1 || impl->height < 1) return false;
    for (int i = 0; i < bandCount; ++i) {
      if (bands[i] < 1 || bands[i] > count) return false;
      void* band = qvRSGetRasterBand(dataset, bands[i]);
      if (!band) return false;
      impl->bands.push_back(band);
    }
    impl->cache.resize(impl->bands.size());
    impl_ = std::move(impl);
    return true;
  } catch (...) {
    impl_.reset();
    return false;
  }
}

bool CImgResample::ReSamplePointForSelBands(double column, double row, double outsideValue,
                                            double /*nullValue*/, double* values) {
  if (!values) return false;
  try {
    if (!impl_) return false;
    Impl& m = *impl_;
    const std::size_t n = m.bands.size();
    // (column, row) in [c, c + 1) x [r, r + 1) is cell (c, r); NaN fails both tests.
    const bool inside = column >= 0.0 && column < m.width && row >= 0.0 && row < m.height;
    if (!inside) {
      for (std::size_t i = 0; i < n; ++i) values[i] = outsideValue;
      return false;
    }
    const int c = static_cast<int>(std::floor(column));
    const int r = static_cast<int>(std::floor(row));
    for (std::size_t i = 0; i < n; ++i) {
      const Strip* s = m.StripFor(i, r);
      if (!s) {
        for (std::size_t j = 0; j < n; ++j) values[j] = outsideValue;
        return false;
      }
      values[i] = s->values[static_cast<std::size_t>(r - s->first) * m.width + c];
    }
    return true;
  } catch (...) {
    return false;
  }
}
