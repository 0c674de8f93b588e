// Cell access: a write-back cache of blocks per band, so that cell-by-cell loops cost about
// what block reads cost. The common case (same block as the last lookup) is a compare and an
// index; a miss looks the block up, reads it if absent and may evict the least recently used.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/raster/cell_cache_budget.h"
#include "platform/raster/raster_internal.h"

namespace quelraster {

class CellInstance : public Handle {
 public:
  explicit CellInstance(RasterDataset* ds);
  ~CellInstance();
  CellInstance(const CellInstance&) = delete;
  CellInstance& operator=(const CellInstance&) = delete;

  // Fast paths; false for a band, cell or state that does not allow the access.
  bool Get(int band, int row, int column, double* value);
  bool Set(int band, int row, int column, double value);
  // Writes every dirty block and flushes the dataset; false when any write failed since the
  // last flush (including write-backs on eviction).
  bool Flush();
  // Flushes and forgets the dataset (it is being closed).
  void Detach();

  void SetBudget(size_t bytes) { budget_ = bytes; }

  bool pyramidOpen = false;

 private:
  struct Block {
    int band = 0;
    int64_t key = 0;
    int x0 = 0, y0 = 0, w = 0, h = 0;  // cells covered (edge blocks are smaller)
    bool dirty = false;
    std::unique_ptr<uint8_t[]> data;   // rows of the band's block width
    size_t capacity = 0;
    Block* newer = nullptr;
    Block* older = nullptr;
  };
  struct BandCache {
    GDALRasterBand* gdal = nullptr;
    QVRSDataType type = QVRS_Unknown;
    GDALDataType gdalType = GDT_Unknown;
    int bytes = 0;
    unsigned xsize = 0, ysize = 0;
    int blockW = 1, blockH = 1, blocksX = 1;
    size_t blockBytes = 0;
    Block* last = nullptr;
    std::unordered_map<int64_t, std::unique_ptr<Block>> blocks;
  };

  Block* Lookup(int band, int row, int column);
  Block* Find(int band, unsigned row, unsigned column) {
    BandCache& bc = bands_[band];
    Block* b = bc.last;
    if (b && unsigned(column - b->x0) < unsigned(b->w) && unsigned(row - b->y0) < unsigned(b->h))
      return b;
    return Lookup(band, int(row), int(column));
  }
  bool WriteBack(Block* b);
  void Evict(Block* b);
  void Unlink(Block* b);
  void LinkNewest(Block* b);

  RasterDataset* ds_ = nullptr;
  bool writable_ = false;
  bool writeFailed_ = false;
  std::vector<BandCache> bands_;
  size_t budget_ = 0, used_ = 0;
  Block* newest_ = nullptr;
  Block* oldest_ = nullptr;
  std::unique_ptr<Block> spare_;  // an evicted block kept for reuse
};

namespace {

constexpr size_t kMinBudget = size_t{64} << 20;
constexpr size_t kMaxBudget = size_t{512} << 20;
constexpr size_t kMaxBlockBytes = size_t{4} << 20;

template <class T>
inline double Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<double>(v);
}

template <class T>
inline void Store(uint8_t* p, double value) {
  const T v = ConvertDouble<T>(value);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

CellInstance::CellInstance(RasterDataset* ds) : ds_(ds) {
  tag = kInstanceTag;
  writable_ = ds->gdal->GetAccess() == GA_Update;
  size_t rowBytes = 0, largest = 0;
  for (const auto& band : ds->bands) {
    BandCache bc;
    bc.gdal = band->gdal;
    bc.type = FromGdalType(bc.gdal->GetRasterDataType());
    bc.gdalType = ToGdalType(bc.type);
    bc.bytes = TypeBytes(bc.type);
    // A band of a type this layer does not carry gets no cells: every access is refused.
    bc.xsize = bc.bytes > 0 ? unsigned(bc.gdal->GetXSize()) : 0;
    bc.ysize = bc.bytes > 0 ? unsigned(bc.gdal->GetYSize()) : 0;
    bc.gdal->GetBlockSize(&bc.blockW, &bc.blockH);
    if (bc.bytes > 0) {
      bc.blockW = std::clamp(bc.blockW, 1, int(bc.xsize));
      bc.blockH = std::clamp(bc.blockH, 1, int(bc.ysize));
      // A raster stored as one huge block is cached in bands of rows instead.
      const size_t rowSize = size_t(bc.blockW) * bc.bytes;
      if (rowSize * bc.blockH > kMaxBlockBytes)
        bc.blockH = int(std::max<size_t>(1, kMaxBlockBytes / rowSize));
      bc.blockBytes = rowSize * bc.blockH;
      bc.blocksX = int((bc.xsize + bc.blockW - 1) / bc.blockW);
      rowBytes += bc.blockBytes * bc.blocksX;
      largest = std::max(largest, bc.blockBytes);
    }
    bands_.push_back(std::move(bc));
  }
  // Enough for a row of blocks of every band, so row-major passes never read a block twice.
  budget_ = std::max(kMinBudget, std::min(rowBytes + largest, kMaxBudget));
  ds->instances.push_back(this);
}

CellInstance::~CellInstance() {
  Detach();
  tag = kDeadTag;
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

bool CellInstance::WriteBack(Block* b) {
  if (!b->dirty) return true;
  const BandCache& bc = bands_[b->band];
  const CPLErr err = bc.gdal->RasterIO(GF_Write, b->x0, b->y0, b->w, b->h, b->data.get(), b->w,
                                       b->h, bc.gdalType, bc.bytes,
                                       GSpacing(bc.blockW) * bc.bytes, nullptr);
  if (err != CE_None) {
    writeFailed_ = true;
    return false;
  }
  b->dirty = false;
  return true;
}

void CellInstance::Evict(Block* b) {
  WriteBack(b);  // a failure is kept in writeFailed_ and reported by Flush
  BandCache& bc = bands_[b->band];
  if (bc.last == b) bc.last = nullptr;
  Unlink(b);
  used_ -= b->capacity;
  auto it = bc.blocks.find(b->key);
  std::unique_ptr<Block> owned = std::move(it->second);
  bc.blocks.erase(it);
  if (!spare_ || spare_->capacity < owned->capacity) spare_ = std::move(owned);
}

CellInstance::Block* CellInstance::Lookup(int band, int row, int column) {
  BandCache& bc = bands_[band];
  const int bx = column / bc.blockW, by = row / bc.blockH;
  const int64_t key = int64_t(by) * bc.blocksX + bx;
  auto it = bc.blocks.find(key);
  if (it != bc.blocks.end()) {
    Block* b = it->second.get();
    Unlink(b);
    LinkNewest(b);
    bc.last = b;
    return b;
  }
  QuietErrors quiet;
  while (oldest_ && used_ + bc.blockBytes > budget_) Evict(oldest_);
  std::unique_ptr<Block> b;
  if (spare_ && spare_->capacity >= bc.blockBytes) {
    b = std::move(spare_);
  } else {
    b = std::make_unique<Block>();
    b->data.reset(new uint8_t[bc.blockBytes]);
    b->capacity = bc.blockBytes;
  }
  b->band = band;
  b->key = key;
  b->x0 = bx * bc.blockW;
  b->y0 = by * bc.blockH;
  b->w = std::min(bc.blockW, int(bc.xsize) - b->x0);
  b->h = std::min(bc.blockH, int(bc.ysize) - b->y0);
  b->dirty = false;
  if (bc.gdal->RasterIO(GF_Read, b->x0, b->y0, b->w, b->h, b->data.get(), b->w, b->h,
                        bc.gdalType, bc.bytes, GSpacing(bc.blockW) * bc.bytes,
                        nullptr) != CE_None) {
    spare_ = std::move(b);
    return nullptr;
  }
  Block* raw = b.get();
  used_ += raw->capacity;
  bc.blocks.emplace(key, std::move(b));
  LinkNewest(raw);
  bc.last = raw;
  return raw;
}

inline bool CellInstance::Get(int band, int row, int column, double* value) {
  const unsigned bi = unsigned(band - 1);
  if (bi >= bands_.size() || !value) return false;
  const BandCache& bc = bands_[bi];
  if (unsigned(row) >= bc.ysize || unsigned(column) >= bc.xsize) return false;
  const Block* b = Find(int(bi), unsigned(row), unsigned(column));
  if (!b) return false;
  const uint8_t* p =
      b->data.get() + (size_t(row - b->y0) * bc.blockW + size_t(column - b->x0)) * bc.bytes;
  switch (bc.type) {
    case QVRS_Byte: *value = *p; return true;
    case QVRS_UInt16: *value = Load<uint16_t>(p); return true;
    case QVRS_Int16: *value = Load<int16_t>(p); return true;
    case QVRS_UInt32: *value = Load<uint32_t>(p); return true;
    case QVRS_Int32: *value = Load<int32_t>(p); return true;
    case QVRS_Float32: *value = Load<float>(p); return true;
    case QVRS_Float64: *value = Load<double>(p); return true;
    default: return false;
  }
}

inline bool CellInstance::Set(int band, int row, int column, double value) {
  const unsigned bi = unsigned(band - 1);
  if (!writable_ || bi >= bands_.size()) return false;
  const BandCache& bc = bands_[bi];
  if (unsigned(row) >= bc.ysize || unsigned(column) >= bc.xsize) return false;
  Block* b = Find(int(bi), unsigned(row), unsigned(column));
  if (!b) return false;
  uint8_t* p =
      b->data.get() + (size_t(row - b->y0) * bc.blockW + size_t(column - b->x0)) * bc.bytes;
  switch (bc.type) {
    case QVRS_Byte: Store<uint8_t>(p, value); break;
    case QVRS_UInt16: Store<uint16_t>(p, value); break;
    case QVRS_Int16: Store<int16_t>(p, value); break;
    case QVRS_UInt32: Store<uint32_t>(p, value); break;
    case QVRS_Int32: Store<int32_t>(p, value); break;
    case QVRS_Float32: Store<float>(p, value); break;
    case QVRS_Float64: Store<double>(p, value); break;
    default: return false;
  }
  b->dirty = true;
  return true;
}

bool CellInstance::Flush() {
  if (!ds_) return !writeFailed_;
  QuietErrors quiet;
  for (Block* b = oldest_; b; b = b->newer) WriteBack(b);
  if (writable_) ds_->gdal->FlushCache(false);
  const bool ok = !writeFailed_;
  writeFailed_ = false;
  return ok;
}

void CellInstance::Detach() {
  if (!ds_) return;
  Flush();
  auto& list = ds_->instances;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  ds_ = nullptr;
  newest_ = oldest_ = nullptr;
  used_ = 0;
  bands_.clear();  // every later access fails
  spare_.reset();
}

void DetachCellInstance(CellInstance* instance) { instance->Detach(); }

namespace {

CellInstance* AsInstance(void* handle) {
  auto* h = static_cast<Handle*>(handle);
  return h && h->tag == kInstanceTag ? static_cast<CellInstance*>(h) : nullptr;
}

}  // namespace

bool SetCellCacheBudget(void* instance, size_t bytes) {
  CellInstance* c = AsInstance(instance);
  if (!c) return false;
  c->SetBudget(bytes);
  return true;
}

}  // namespace quelraster

using namespace quelraster;

extern "C" {

QUEL_API void* _CreateRasterAdaptInstance(void* dataset, CGDataBase* /*database*/) {
  return Guarded<void*>(nullptr, [&]() -> void* {
    RasterDataset* ds = AsDataset(dataset);
    if (!ds) return nullptr;
    return ToHandle(new CellInstance(ds));
  });
}

QUEL_API long v7x_rsOpenPyramidLayer(void* instance, int level) {
  CellInstance* c = AsInstance(instance);
  if (!c || level != 1) return 1;
  c->pyramidOpen = true;
  return 0;
}

QUEL_API long v7x_rsClosePyramidLayer(void* instance) {
  CellInstance* c = AsInstance(instance);
  if (!c) return 1;
  c->pyramidOpen = false;
  return 0;
}

QUEL_API long v7x_rsGetCell(void* instance, int band, int row, int column, double* value,
                            void* /*reserved*/) {
  try {
    CellInstance* c = AsInstance(instance);
    return c && c->Get(band, row, column, value) ? 0 : 1;
  } catch (...) {
    SetLastError("v7x_rsGetCell: out of memory");
    return 1;
  }
}

QUEL_API long v7x_rsSetCell(void* instance, int band, int row, int column, double value) {
  try {
    CellInstance* c = AsInstance(instance);
    return c && c->Set(band, row, column, value) ? 0 : 1;
  } catch (...) {
    SetLastError("v7x_rsSetCell: out of memory");
    return 1;
  }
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
