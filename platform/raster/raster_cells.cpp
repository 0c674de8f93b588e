// Cell access: a write-back cache of blocks per band, so that cell-by-cell loops cost little
// more than the call itself. Blocks are the band's native blocks held as doubles (converted
// once when read), so a hit is two compares and a load whatever the sample type. A miss looks
// the block up, reads it if absent and may evict the least recently used.
#include <algorithm>
#include <unordered_map>

#include "platform/raster/cell_cache_budget.h"
#include "platform/raster/raster_internal.h"

namespace quel::raster {

class CellInstance : public Handle {
 public:
  explicit CellInstance(RasterDataset* ds);
  ~CellInstance();
  CellInstance(const CellInstance&) = delete;
  CellInstance& operator=(const CellInstance&) = delete;

  // Writes every dirty block and flushes the dataset; false when any write failed since the
  // last flush (including write-backs on eviction).
  bool Flush();
  // Flushes and forgets the dataset (it is being closed).
  bool Detach();
  void SetBudget(size_t bytes) { budget_ = bytes; }

  struct Block {
    unsigned band = 0;
    int64_t key = 0;
    int x0 = 0, y0 = 0, w = 0, h = 0;  // cells covered (edge blocks are smaller)
    bool dirty = false;
    std::unique_ptr<double[]> data;    // rows of the band's block width
    size_t capacity = 0;               // doubles
    Block* newer = nullptr;
    Block* older = nullptr;
  };
  struct BandCache {
    GDALRasterBand* gdal = nullptr;
    unsigned xsize = 0, ysize = 0;  // 0 when the band cannot be accessed
    int blockW = 1, blockH = 1, blocksX = 1;
    size_t blockCells = 0;
    std::unordered_map<int64_t, std::unique_ptr<Block>> blocks;
  };

  // Per band, the block of its last lookup, laid out for the fast paths: a cell (row, column)
  // is in it when column - x0 < w and row - y0 < h (unsigned). w = h = 0 when there is none.
  struct HotBlock {
    unsigned x0 = 0, y0 = 0, w = 0, h = 0;
    double* data = nullptr;
    Block* block = nullptr;
    size_t stride = 0;  // cells per row of the block
    QVRSDataType type = QVRS_Unknown;
  };

  // Makes the block holding a cell the band's hot block, reading it when absent; false when
  // the read fails.
  bool Lookup(unsigned band, int row, int column);

  // What the fast paths read; `bandCount` is 0 once detached.
  BandCache* bandData = nullptr;
  HotBlock* hot = nullptr;
  unsigned bandCount = 0;
  bool writable = false;

 private:
  bool Transfer(GDALRWFlag direction, Block* b);
  bool WriteBack(Block* b);
  void Evict(Block* b);
  void Unlink(Block* b);
  void LinkNewest(Block* b);
  void MakeHot(unsigned band, Block* b);

  RasterDataset* ds_ = nullptr;
  bool writeFailed_ = false;
  std::vector<BandCache> bands_;
  std::vector<HotBlock> hot_;
  size_t budget_ = 0, used_ = 0;  // bytes
  Block* newest_ = nullptr;
  Block* oldest_ = nullptr;
  std::unique_ptr<Block> spare_;  // an evicted block kept for reuse
};

namespace {

constexpr size_t kMinBudget = size_t{16} << 20;
constexpr size_t kMaxBudget = size_t{512} << 20;
constexpr size_t kMaxBlockCells = size_t{1} << 19;  // 4 MB of doubles

}  // namespace

CellInstance::CellInstance(RasterDataset* ds) : ds_(ds) {
  tag = kInstanceTag;
  writable = ds->gdal->GetAccess() == GA_Update;
  size_t rowBytes = 0, largest = 0;
  for (const auto& band : ds->bands) {
    BandCache bc;
    HotBlock h;
    bc.gdal = band->gdal;
    h.type = FromGdalType(bc.gdal->GetRasterDataType());
    if (h.type != QVRS_Unknown) {
      // A band of a type this layer does not carry keeps xsize = ysize = 0: no cell is inside.
      bc.xsize = unsigned(bc.gdal->GetXSize());
      bc.ysize = unsigned(bc.gdal->GetYSize());
      bc.gdal->GetBlockSize(&bc.blockW, &bc.blockH);
      bc.blockW = std::clamp(bc.blockW, 1, int(bc.xsize));
      bc.blockH = std::clamp(bc.blockH, 1, int(bc.ysize));
      // A raster stored as one huge block is cached in bands of rows instead.
      if (size_t(bc.blockW) * bc.blockH > kMaxBlockCells)
        bc.blockH = int(std::max<size_t>(1, kMaxBlockCells / bc.blockW));
      bc.blockCells = size_t(bc.blockW) * bc.blockH;
      bc.blocksX = int((bc.xsize + bc.blockW - 1) / bc.blockW);
      rowBytes += bc.blockCells * sizeof(double) * bc.blocksX;
      largest = std::max(largest, bc.blockCells * sizeof(double));
    }
    bands_.push_back(std::move(bc));
    hot_.push_back(h);
  }
  // Enough for a row of blocks of every band, so row-major passes never read a block twice.
  budget_ = std::max(kMinBudget, std::min(rowBytes + largest, kMaxBudget));
  bandData = bands_.data();
  hot = hot_.data();
  bandCount = unsigned(bands_.size());
  ds->instances.push_back(this);
  try {
    RegisterHandles({this});
  } catch (...) {
    ds->instances.pop_back();
    throw;
  }
}

CellInstance::~CellInstance() {
  ReleaseHandle(this);
  Detach();
}

void CellInstance::Unlink(Block* b) {
  (b->newer ? b->newer->older : newest_) = b->older;
  (b->older ? b->older->newer : oldest_) = b->newer;
  b->newer = b->older = nullptr;
}

void CellInstance::LinkNewest(Block* b) {
  b->older = newest_;
  b->newer = nullptr;
  (newest_ ? newest_->newer : oldest_) = b;
  newest_ = b;
}

void CellInstance::MakeHot(unsigned band, Block* b) {
  HotBlock& h = hot_[band];
  h.x0 = unsigned(b->x0);
  h.y0 = unsigned(b->y0);
  h.w = unsigned(b->w);
  h.h = unsigned(b->h);
  h.data = b->data.get();
  h.block = b;
  h.stride = size_t(bands_[band].blockW);
}

// Doubles in the block, samples in the file: GDAL converts (exactly, since cell writes store
// values already converted to the band's type).
bool CellInstance::Transfer(GDALRWFlag direction, Block* b) {
  const BandCache& bc = bands_[b->band];
  return bc.gdal->RasterIO(direction, b->x0, b->y0, b->w, b->h, b->data.get(), b->w, b->h,
                           GDT_Float64, sizeof(double), GSpacing(bc.blockW) * sizeof(double),
                           nullptr) == CE_None;
}

bool CellInstance::WriteBack(Block* b) {
  if (!b->dirty) return true;
  if (!Transfer(GF_Write, b)) {
    writeFailed_ = true;
    return false;
  }
  b->dirty = false;
  return true;
}

void CellInstance::Evict(Block* b) {
  WriteBack(b);  // a failure is kept in writeFailed_ and reported by Flush
  BandCache& bc = bands_[b->band];
  if (hot_[b->band].block == b) {
    const QVRSDataType type = hot_[b->band].type;
    hot_[b->band] = HotBlock();
    hot_[b->band].type = type;
  }
  Unlink(b);
  used_ -= b->capacity * sizeof(double);
  auto it = bc.blocks.find(b->key);
  std::unique_ptr<Block> owned = std::move(it->second);
  bc.blocks.erase(it);
  if (!spare_ || spare_->capacity < owned->capacity) spare_ = std::move(owned);
}

bool CellInstance::Lookup(unsigned band, int row, int column) {
  BandCache& bc = bands_[band];
  const int bx = column / bc.blockW, by = row / bc.blockH;
  const int64_t key = int64_t(by) * bc.blocksX + bx;
  auto it = bc.blocks.find(key);
  if (it != bc.blocks.end()) {
    Block* b = it->second.get();
    Unlink(b);
    LinkNewest(b);
    MakeHot(band, b);
    return true;
  }
  QuietErrors quiet;
  while (oldest_ && used_ + bc.blockCells * sizeof(double) > budget_) Evict(oldest_);
  std::unique_ptr<Block> b;
  if (spare_ && spare_->capacity >= bc.blockCells) {
    b = std::move(spare_);
  } else {
    b = std::make_unique<Block>();
    b->data.reset(new double[bc.blockCells]);
    b->capacity = bc.blockCells;
  }
  b->band = band;
  b->key = key;
  b->x0 = bx * bc.blockW;
  b->y0 = by * bc.blockH;
  b->w = std::min(bc.blockW, int(bc.xsize) - b->x0);
  b->h = std::min(bc.blockH, int(bc.ysize) - b->y0);
  b->dirty = false;
  if (!Transfer(GF_Read, b.get())) {
    spare_ = std::move(b);
    return false;
  }
  Block* raw = b.get();
  used_ += raw->capacity * sizeof(double);
  bc.blocks.emplace(key, std::move(b));
  LinkNewest(raw);
  MakeHot(band, raw);
  return true;
}

bool CellInstance::Flush() {
  if (!ds_) return !writeFailed_;
  QuietErrors quiet;
  for (Block* b = oldest_; b; b = b->newer) WriteBack(b);
  if (writable) {
    const unsigned long before = GdalFailureCount();
    ds_->gdal->FlushCache(false);
    if (GdalFailureCount() != before) writeFailed_ = true;
  }
  // The dataset remembers it: its close fails even after this flush has been reported.
  if (writeFailed_) ds_->writeFailed = true;
  const bool ok = !writeFailed_;
  writeFailed_ = false;
  return ok;
}

bool CellInstance::Detach() {
  if (!ds_) return true;
  const bool flushed = Flush();
  auto& list = ds_->instances;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  ds_ = nullptr;
  newest_ = oldest_ = nullptr;
  used_ = 0;
  bandCount = 0;  // every later access fails
  bandData = nullptr;
  hot = nullptr;
  bands_.clear();
  hot_.clear();
  spare_.reset();
  return flushed;
}

bool DetachCellInstance(CellInstance* instance) { return instance->Detach(); }

namespace {

CellInstance* AsInstance(void* handle) {
  return static_cast<CellInstance*>(FindLive(handle, kInstanceTag));
}

// The instance when it is the thread's last handle looked up (the case of every cell loop);
// else null, and the caller looks it up in full.
inline CellInstance* CachedInstance(void* handle) {
  Handle* h = FindHandleCached(handle);
  return h && h->tag == kInstanceTag ? static_cast<CellInstance*>(h) : nullptr;
}

using HotBlock = CellInstance::HotBlock;

// The value a sample of the type holds after being given `value`.
inline double AsStored(QVRSDataType type, double value) {
  switch (type) {
    case QVRS_Byte: return ConvertDouble<uint8_t>(value);
    case QVRS_UInt16: return ConvertDouble<uint16_t>(value);
    case QVRS_Int16: return ConvertDouble<int16_t>(value);
    case QVRS_UInt32: return ConvertDouble<uint32_t>(value);
    case QVRS_Int32: return ConvertDouble<int32_t>(value);
    case QVRS_Float32: return ConvertDouble<float>(value);
    default: return value;
  }
}

inline void StoreCell(const HotBlock& h, unsigned dr, unsigned dc, double value) {
  h.data[dr * h.stride + dc] = AsStored(h.type, value);
  h.block->dirty = true;
}

// A bad band was refused already; this refuses cells outside the raster.
inline bool Outside(const CellInstance* c, unsigned band, int row, int column) {
  const CellInstance::BandCache& bc = c->bandData[band];
  return unsigned(row) >= bc.ysize || unsigned(column) >= bc.xsize;
}

// Misses leave the fast paths through these, so the fast paths stay leaf functions.
__attribute__((noinline)) long GetMissed(CellInstance* c, unsigned band, int row, int column,
                                         double* value) noexcept {
  if (!value || Outside(c, band, row, column)) return 1;
  try {
    if (!c->Lookup(band, row, column)) return 1;
    const HotBlock& h = c->hot[band];
    *value = h.data[(unsigned(row) - h.y0) * h.stride + (unsigned(column) - h.x0)];
    return 0;
  } catch (...) {
    SetLastError("v7x_rsGetCell: out of memory");
    return 1;
  }
}

__attribute__((noinline)) long SetMissed(CellInstance* c, unsigned band, int row, int column,
                                         double value) noexcept {
  if (Outside(c, band, row, column)) return 1;
  try {
    if (!c->Lookup(band, row, column)) return 1;
    const HotBlock& h = c->hot[band];
    StoreCell(h, unsigned(row) - h.y0, unsigned(column) - h.x0, value);
    return 0;
  } catch (...) {
    SetLastError("v7x_rsSetCell: out of memory");
    return 1;
  }
}

// The common case: the cell lies in the block of the previous lookup of its band (which lies
// inside the raster, so no other bounds check is needed).
inline long GetCellOf(CellInstance* c, unsigned bi, int row, int column, double* value) {
  const HotBlock& h = c->hot[bi];
  const unsigned dr = unsigned(row) - h.y0, dc = unsigned(column) - h.x0;
  if (dr >= h.h || dc >= h.w || !value) return GetMissed(c, bi, row, column, value);
  *value = h.data[dr * h.stride + dc];
  return 0;
}

inline long SetCellOf(CellInstance* c, unsigned bi, int row, int column, double value) {
  const HotBlock& h = c->hot[bi];
  const unsigned dr = unsigned(row) - h.y0, dc = unsigned(column) - h.x0;
  if (dr >= h.h || dc >= h.w) return SetMissed(c, bi, row, column, value);
  StoreCell(h, dr, dc, value);
  return 0;
}

// A handle that is not the thread's last one found: looked up in the registry. Kept out of
// line so that the entry points stay leaf functions on their common path.
__attribute__((noinline)) long GetCellLookedUp(void* instance, int band, int row, int column,
                                               double* value) noexcept {
  CellInstance* c = AsInstance(instance);
  const unsigned bi = unsigned(band) - 1u;
  if (!c || bi >= c->bandCount) return 1;
  return GetCellOf(c, bi, row, column, value);
}

__attribute__((noinline)) long SetCellLookedUp(void* instance, int band, int row, int column,
                                               double value) noexcept {
  CellInstance* c = AsInstance(instance);
  const unsigned bi = unsigned(band) - 1u;
  if (!c || bi >= c->bandCount || !c->writable) return 1;
  return SetCellOf(c, bi, row, column, value);
}

}  // namespace

bool SetCellCacheBudget(void* instance, size_t bytes) {
  CellInstance* c = AsInstance(instance);
  if (!c) return false;
  c->SetBudget(bytes);
  return true;
}

}  // namespace quel::raster

using namespace quel::raster;

extern "C" {

QUEL_API void* _CreateRasterAdaptInstance(void* dataset, CGDataBase* /*database*/) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    RasterDataset* ds = AsDataset(dataset);
    if (!ds) return nullptr;
    return ToHandle(new CellInstance(ds));
  });
}

// Only the full-resolution level exists, so opening and closing it change nothing.
QUEL_API long v7x_rsOpenPyramidLayer(void* instance, int level) {
  return AsInstance(instance) && level == 1 ? 0 : 1;
}

QUEL_API long v7x_rsClosePyramidLayer(void* instance) { return AsInstance(instance) ? 0 : 1; }

QUEL_API long v7x_rsGetCell(void* instance, int band, int row, int column, double* value,
                            void* /*reserved*/) {
  CellInstance* c = CachedInstance(instance);
  const unsigned bi = unsigned(band) - 1u;
  if (!c || bi >= c->bandCount) return GetCellLookedUp(instance, band, row, column, value);
  return GetCellOf(c, bi, row, column, value);
}

QUEL_API long v7x_rsSetCell(void* instance, int band, int row, int column, double value) {
  CellInstance* c = CachedInstance(instance);
  const unsigned bi = unsigned(band) - 1u;
  if (!c || bi >= c->bandCount || !c->writable)
    return SetCellLookedUp(instance, band, row, column, value);
  return SetCellOf(c, bi, row, column, value);
}

QUEL_API long _FlushInstance(void* instance) {
  return Guarded<long>(1, [&]() -> long {
    CellInstance* c = AsInstance(instance);
    return c && c->Flush() ? 0 : 1;
  });
}

QUEL_API void _ReleaseRasterAdaptInstance(void* instance) {
  Guarded<int>(0, [&] {
    delete AsInstance(instance);
    return 0;
  });
}

}  // extern "C"
