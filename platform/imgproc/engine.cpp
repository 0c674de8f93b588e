#include "platform/imgproc/engine.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/imgproc/engine_message.h"
#include "platform/imgproc/formula.h"
#include "platform/imgproc/huge_buffer.h"
#include "platform/imgproc/kernels.h"
#include "platform/imgproc/ratio_bytes.h"
#include "platform/imgproc/sample_loops.h"
#include "platform/imgproc/tile_rows.h"
#include "quelProgress.h"

namespace quel::imgproc {
namespace {

// Compute threads; beyond this they only compete with the readers and the one writer.
constexpr int kMaxThreads = 8;
// Reader threads, each with its own handles: a few saturate the copy from the page cache.
constexpr int kMaxReaders = 4;
// Pixels per block when the caller does not choose. Small blocks start the pipeline sooner and
// drain it sooner; below this size the hand-offs between threads (each a wake-up) cost more
// than keeping a block's samples in the core's own cache gains, whether the readers compute or
// hand their blocks on.
constexpr long kBlockPixels = 1L << 19;
constexpr int kMaxBlockRows = 1024;
// A block may grow to this many pixels to cover whole native blocks (tiles) of the inputs, so
// that no input block is read twice.
constexpr long kAlignedBlockPixels = 1L << 23;
// Memory the ring of in-flight blocks may take (buffers of direct reads and of the output).
constexpr std::size_t kRingBudget = std::size_t{192} << 20;

// A failure with its engine code and reason, thrown inside the engine and turned into the code
// (and the thread's engine message) at the end.
struct EngineError {
  int32_t code;
  std::string message;
};

// Records the reason of a failure the engine reports by returning its code.
int32_t Failed(int32_t code, const std::string& message) {
  SetEngineMessage(message);
  return code;
}

std::string Rows(int row0, int rows) {
  return "rows " + std::to_string(row0) + "-" + std::to_string(row0 + rows - 1);
}

int EnvInt(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < 1 || n > 1 << 20) return 0;
  return static_cast<int>(n);
}

// The cores this process may run on: a pinned run (taskset, a container's CPU set) sees only
// its own, where the hardware's count names every core of the machine.
int AffinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int ChooseThreads(const EngineOptions& o) {
  int n = o.threads > 0 ? o.threads : EnvInt("QUEL_ENGINE_THREADS");
  if (n <= 0) n = std::clamp(AffinityCores(), 1, kMaxThreads);
  return std::min(n, 256);
}

// On two cores a reader per compute thread keeps both cores busy while the other waits on the
// page cache; beyond that half as many readers as compute threads saturate the copy.
int ChooseReaders(const EngineOptions& o, int threads) {
  int n = o.readers > 0 ? o.readers : EnvInt("QUEL_ENGINE_READERS");
  if (n <= 0) n = threads <= 2 ? threads : std::clamp(threads / 2, 2, kMaxReaders);
  return std::min(n, 64);
}

// `nativeRows`: the tallest native block among the inputs read cell for cell.
int ChooseBlockRows(const EngineOptions& o, int width, int height, int nativeRows, long pixels) {
  int rows = o.blockRows > 0 ? o.blockRows : EnvInt("QUEL_ENGINE_BLOCK_ROWS");
  if (rows <= 0) {
    const long w = std::max(width, 1);
    rows = static_cast<int>(std::clamp(pixels / w, 1L, long{kMaxBlockRows}));
    if (nativeRows > 1 && nativeRows * w <= kAlignedBlockPixels) {
      rows = std::max(nativeRows, rows / nativeRows * nativeRows);
    }
  }
  return std::clamp(rows, 1, height);
}

int SampleBytes(QVRSDataType t) {
  switch (t) {
    case QVRS_Byte: return 1;
    case QVRS_UInt16:
    case QVRS_Int16: return 2;
    case QVRS_UInt32:
    case QVRS_Int32:
    case QVRS_Float32: return 4;
    case QVRS_Float64: return 8;
    default: return 0;
  }
}

// Affine transforms in the geotransform layout: x = m0 + m1*c + m2*r, y = m3 + m4*c + m5*r.
bool Invert(const double g[6], double inv[6]) {
  const double det = g[1] * g[5] - g[2] * g[4];
  if (det == 0.0 || !std::isfinite(det)) return false;
  inv[1] = g[5] / det;
  inv[2] = -g[2] / det;
  inv[4] = -g[4] / det;
  inv[5] = g[1] / det;
  inv[0] = -(inv[1] * g[0] + inv[2] * g[3]);
  inv[3] = -(inv[4] * g[0] + inv[5] * g[3]);
  return true;
}

// a after b.
void Compose(const double a[6], const double b[6], double out[6]) {
  out[0] = a[0] + a[1] * b[0] + a[2] * b[3];
  out[1] = a[1] * b[1] + a[2] * b[4];
  out[2] = a[1] * b[2] + a[2] * b[5];
  out[3] = a[3] + a[4] * b[0] + a[5] * b[3];
  out[4] = a[4] * b[1] + a[5] * b[4];
  out[5] = a[4] * b[2] + a[5] * b[5];
}

void GeoTransform(void* ds, double gt[6]) {
  const double identity[6] = {0, 1, 0, 0, 0, 1};
  std::copy(identity, identity + 6, gt);
  qvRSGetGeoTransform(ds, gt);
}

bool SameGrid(void* a, void* b) {
  if (a == b) return true;
  if (qvRSGetRasterXSize(a) != qvRSGetRasterXSize(b) ||
      qvRSGetRasterYSize(a) != qvRSGetRasterYSize(b)) {
    return false;
  }
  double ga[6], gb[6];
  GeoTransform(a, ga);
  GeoTransform(b, gb);
  // Within a millionth of a cell: the same grid written by different programs.
  const double cell = std::max(std::fabs(ga[1]) + std::fabs(ga[2]), std::fabs(ga[4]) + std::fabs(ga[5]));
  const double tol = 1e-6 * (cell > 0 ? cell : 1.0);
  for (int i = 0; i < 6; ++i) {
    if (!(std::fabs(ga[i] - gb[i]) <= tol)) return false;
  }
  return true;
}

// One band read by the engine; several inputs naming the same band share it.
struct Read {
  void* dataset = nullptr;
  void* band = nullptr;  // the caller's
  int bandNo = 0;
  QVRSDataType type = QVRS_Float64;
  int bytes = 8;
  LoadLoop load = nullptr;
  bool direct = true;
  // Sampled reads: output pixel position (column, row of the grid raster) to source position.
  double toSource[6] = {};
  int sourceWidth = 0, sourceHeight = 0;
};

struct Plan {
  Program program;
  std::vector<Read> reads;
  int readOfInput[kMaxInputs];
  void* grid = nullptr;  // raster whose grid the output takes
  int x0 = 0, y0 = 0, width = 0, height = 0;
  QVRSDataType outType = QVRS_Byte;
  int outBytes = 1;
  StoreLoop store = nullptr;
  int blockRows = 1, blocks = 0;
  // Set where the formula is one FilledRatio over direct reads of one sample type; the reads of
  // its inputs x, y and the two fill tests.
  RatioLoop ratio = nullptr;
  RatioByteLoop ratioBytes = nullptr;  // the same straight to Byte samples, where there is one
  int ratioReads[4] = {};
};

struct Region {
  int x = 0, y = 0, w = 0, h = 0;
};

// Buffers of one block in flight; allocated once and reused for later blocks. The samples of
// the direct reads and the output's cells share one allocation in huge pages, so that a block's
// first use costs a few page faults instead of one per 4 KB.
struct Block {
  int index = -1, row0 = 0, rows = 0;
  std::vector<unsigned char*> samples;           // one per read
  std::vector<std::vector<unsigned char>> data;  // sampled reads: their samples
  std::vector<Region> region;                    // sampled reads: the source part held
  unsigned char* out = nullptr;
  HugeBuffer memory;
  bool allocated = false;
};

void Place(const Plan& p, Block& b, int index) {
  b.index = index;
  b.row0 = index * p.blockRows;
  b.rows = std::min(p.blockRows, p.height - b.row0);
  b.data.resize(p.reads.size());
  b.region.resize(p.reads.size());
  b.samples.resize(p.reads.size());
  if (b.allocated) return;
  // Room for a full block, each part on its own cache lines.
  const std::size_t cells = static_cast<std::size_t>(p.width) * p.blockRows;
  auto lines = [](std::size_t bytes) { return (bytes + 63) / 64 * 64; };
  std::size_t total = lines(cells * p.outBytes);
  for (const Read& r : p.reads) {
    if (r.direct) total += lines(cells * r.bytes);
  }
  if (!b.memory.Allocate(total)) throw std::bad_alloc();
  unsigned char* at = b.memory.data();
  for (std::size_t i = 0; i < p.reads.size(); ++i) {
    if (!p.reads[i].direct) continue;
    b.samples[i] = at;
    at += lines(cells * p.reads[i].bytes);
  }
  b.out = at;
  b.allocated = true;
}

// Closes the handles the engine opened itself.
struct DatasetCloser {
  void operator()(void* ds) const { qvRSClose(ds); }
};
using OwnedDataset = std::unique_ptr<void, DatasetCloser>;

// The band handles each reader thread reads through, one per read of the plan. Each reader
// gets its own read-only handles on the inputs' files, as a handle serves one thread at a
// time; when an input cannot be opened again, a single reader uses the caller's handles.
class ReadHandles {
 public:
  ReadHandles(const Plan& p, int wanted) {
    std::vector<void*> datasets;  // distinct, in order of first use
    for (const Read& r : p.reads) {
      if (std::find(datasets.begin(), datasets.end(), r.dataset) == datasets.end()) {
        datasets.push_back(r.dataset);
      }
    }
    for (int k = 0; k < wanted; ++k) {
      std::vector<void*> shared;
      for (void* ds : datasets) {
        void* again = qvRSOpenShared(ds);
        if (!again) break;
        opened_.emplace_back(again);
        shared.push_back(again);
      }
      if (shared.size() < datasets.size()) break;  // the handles opened so far close with this
      std::vector<void*> bands;
      for (const Read& r : p.reads) {
        const std::size_t at = std::find(datasets.begin(), datasets.end(), r.dataset) -
                               datasets.begin();
        bands.push_back(qvRSGetRasterBand(shared[at], r.bandNo));
        if (!bands.back()) {
          throw EngineError{
              QUEL_ENGINE_IO_FAILED,
              "cannot reopen band " + std::to_string(r.bandNo) + " of an input for reading"};
        }
      }
      bands_.push_back(std::move(bands));
    }
    if (bands_.empty()) {
      bands_.emplace_back();
      for (const Read& r : p.reads) bands_.back().push_back(r.band);
    }
  }
  int readers() const { return static_cast<int>(bands_.size()); }
  const std::vector<void*>& bands(int reader) const { return bands_[reader]; }

 private:
  std::vector<OwnedDataset> opened_;
  std::vector<std::vector<void*>> bands_;
};

// Reads block b through `bands` (one per read of the plan).
bool ReadBlock(const Plan& p, Block& b, const std::vector<void*>& bands) {
  for (std::size_t i = 0; i < p.reads.size(); ++i) {
    const Read& r = p.reads[i];
    if (r.direct) {
      if (qvRSRasterIO(bands[i], QVRS_Read, p.x0, p.y0 + b.row0, p.width, b.rows, b.samples[i],
                       p.width, b.rows, r.type, 0, 0) != 0) {
        return false;
      }
      continue;
    }
    std::vector<unsigned char>& buf = b.data[i];
    // The source cells that the block's cell centres fall into: the corners bound them, as the
    // mapping is affine; one cell of margin absorbs rounding.
    double cmin = HUGE_VAL, cmax = -HUGE_VAL, rmin = HUGE_VAL, rmax = -HUGE_VAL;
    const double* m = r.toSource;
    for (double c : {p.x0 + 0.5, p.x0 + p.width - 0.5}) {
      for (double rr : {p.y0 + b.row0 + 0.5, p.y0 + b.row0 + b.rows - 0.5}) {
        const double sc = m[0] + m[1] * c + m[2] * rr, sr = m[3] + m[4] * c + m[5] * rr;
        cmin = std::min(cmin, sc), cmax = std::max(cmax, sc);
        rmin = std::min(rmin, sr), rmax = std::max(rmax, sr);
      }
    }
    Region g;
    if (std::isfinite(cmin) && std::isfinite(cmax) && std::isfinite(rmin) && std::isfinite(rmax)) {
      const double x0 = std::max(std::floor(cmin) - 1, 0.0);
      const double x1 = std::min(std::floor(cmax) + 2, double(r.sourceWidth));
      const double y0 = std::max(std::floor(rmin) - 1, 0.0);
      const double y1 = std::min(std::floor(rmax) + 2, double(r.sourceHeight));
      if (x1 > x0 && y1 > y0) {
        g = Region{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
      }
    }
    b.region[i] = g;
    if (g.w == 0) continue;
    buf.resize(static_cast<std::size_t>(g.w) * g.h * r.bytes);
    if (qvRSRasterIO(bands[i], QVRS_Read, g.x, g.y, g.w, g.h, buf.data(), g.w, g.h, r.type, 0,
                     0) != 0) {
      return false;
    }
  }
  return true;
}

// Per-thread scratch: the formula's buffers, one chunk each.
class Scratch {
 public:
  explicit Scratch(const Program& prog)
      : storage_(static_cast<std::size_t>(std::max(prog.slotCount(), 1) + 1) * kChunk),
        slots_(std::max(prog.slotCount(), 1)) {
    for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i] = storage_.data() + i * kChunk;
    constant_ = storage_.data() + slots_.size() * kChunk;
    if (prog.result().slot < 0) std::fill(constant_, constant_ + kChunk, prog.result().value);
  }
  double* const* slots() const { return slots_.data(); }
  const double* constant() const { return constant_; }

 private:
  std::vector<double> storage_;
  std::vector<double*> slots_;
  double* constant_ = nullptr;
};

void SampleInput(const Plan& p, const Read& r, const Block& b, std::size_t readIndex, long first,
                 int n, double* out) {
  const Region& g = b.region[readIndex];
  const unsigned char* data = b.data[readIndex].data();
  const double* m = r.toSource;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < n; ++i) {
    const long pix = first + i;
    const double c = p.x0 + static_cast<double>(pix % p.width) + 0.5;
    const double rr = p.y0 + b.row0 + static_cast<double>(pix / p.width) + 0.5;
    // Nearest: the source cell that holds the position.
    const double sc = std::floor(m[0] + m[1] * c + m[2] * rr);
    const double sr = std::floor(m[3] + m[4] * c + m[5] * rr);
    if (!(sc >= g.x && sc < g.x + g.w && sr >= g.y && sr < g.y + g.h)) {
      out[i] = nan;
      continue;
    }
    const std::size_t at = (static_cast<std::size_t>(sr - g.y) * g.w + (sc - g.x)) * r.bytes;
    r.load(1, data + at, out + i);
  }
}

// One pass from the samples to the values, then the store.
void ComputeRatioBlock(const Plan& p, Block& b, const Scratch& s) {
  const long pixels = static_cast<long>(p.width) * b.rows;
  double* values = s.slots()[0];
  const FilledRatio& r = *p.program.filledRatio();
  for (long first = 0; first < pixels; first += kChunk) {
    const int n = static_cast<int>(std::min<long>(kChunk, pixels - first));
    const unsigned char* samples[4];
    for (int k = 0; k < 4; ++k) {
      const Read& read = p.reads[p.ratioReads[k]];
      samples[k] = b.samples[p.ratioReads[k]] + static_cast<std::size_t>(first) * read.bytes;
    }
    unsigned char* out = b.out + static_cast<std::size_t>(first) * p.outBytes;
    if (p.ratioBytes) {
      p.ratioBytes(n, samples, r, out);
    } else {
      p.ratio(n, samples, r, values);
      p.store(n, values, out);
    }
  }
}

void ComputeBlock(const Plan& p, Block& b, const Scratch& s) {
  const long pixels = static_cast<long>(p.width) * b.rows;
  if (p.ratio) {
    ComputeRatioBlock(p, b, s);
    return;
  }
  double* const* slots = s.slots();
  const Program& prog = p.program;
  for (long first = 0; first < pixels; first += kChunk) {
    const int n = static_cast<int>(std::min<long>(kChunk, pixels - first));
    for (int k : prog.usedInputs()) {
      const int ri = p.readOfInput[k];
      const Read& r = p.reads[ri];
      double* dst = slots[prog.inputSlot(k)];
      if (r.direct) {
        r.load(n, b.samples[ri] + static_cast<std::size_t>(first) * r.bytes, dst);
      } else {
        SampleInput(p, r, b, ri, first, n, dst);
      }
    }
    prog.Evaluate(n, slots);
    const double* result = prog.result().slot >= 0 ? slots[prog.result().slot] : s.constant();
    p.store(n, result, b.out + static_cast<std::size_t>(first) * p.outBytes);
  }
}

// The output band and the rows written back so far. A tiled output is gathered a row of tiles
// at a time and written tile by tile (TileRows); any other has the rows of its native blocks
// written back as soon as they are complete, so that the file is written while later blocks are
// computed instead of all at the close.
class Output {
 public:
  // `rowsInFlight`: the rows of the blocks that may be computed ahead of the writer, 0 where
  // one thread does everything. With several threads and no hook, the threads that compute a
  // block also stage its rows into the output's tiles, so that the writer only writes.
  Output(void* band, int width, int height, QVRSDataType type, const OutputTarget& target,
         int rowsInFlight)
      : band_(band),
        height_(height),
        target_(target),
        tiles_(band, width, height, type, target.hook ? 0 : rowsInFlight) {
    int bw = 0;
    if (qvRSGetBlockSize(band, &bw, &nativeRows_) != 0 || nativeRows_ < 1) nativeRows_ = 1;
    staged_ = tiles_.active() && !target.hook && rowsInFlight > 0;
  }
  void* band() const { return band_; }

  // Called by the thread that computed b, before the block is handed to the writer.
  void Stage(const Block& b) {
    if (staged_) tiles_.Stage(b.row0, b.rows, b.out);
  }

  // Blocks come in order, on the writer's thread.
  bool Write(const Plan& p, Block& b) {
    if (staged_) return tiles_.Advance(b.row0, b.rows);
    if (!PassToHook(p, b)) return false;
    if (tiles_.active()) return tiles_.Put(b.row0, b.rows, b.out);
    return WriteRows(p, b);
  }

 private:
  bool WriteRows(const Plan& p, Block& b) {
    if (qvRSRasterIO(band_, QVRS_Write, 0, b.row0, p.width, b.rows, b.out, p.width, b.rows,
                     p.outType, 0, 0) != 0) {
      return false;
    }
    const int end = b.row0 + b.rows;
    const int done = end == height_ ? end : end / nativeRows_ * nativeRows_;
    if (done <= flushed_) return true;
    const bool ok = qvRSFlushBlocks(band_, 0, flushed_, p.width, done - flushed_) == 0;
    flushed_ = done;
    return ok;
  }

  // The caller's block hook sees (and may change) the cells about to be written.
  bool PassToHook(const Plan& p, Block& b) const {
    return target_.hook == nullptr ||
           target_.hook(target_.hookContext, b.out, p.outType, b.row0, p.width, b.rows) == 0;
  }

  void* band_;
  int height_;
  const OutputTarget& target_;
  int nativeRows_ = 1;
  int flushed_ = 0;  // rows [0, flushed_) are written back
  TileRows tiles_;
  bool staged_ = false;
};

// Reasons of a failed block, read in the thread whose raster call failed.
std::string ReadFailure(const Block& b) {
  return "cannot read " + Rows(b.row0, b.rows) + " of the inputs: " + RasterReason();
}
std::string WriteFailure(const Block& b) {
  return "cannot write " + Rows(b.row0, b.rows) + " of the output: " + RasterReason();
}

// Reports each written block and asks whether to stop; runs on the calling thread only.
bool StepAndPoll() {
  StepIt();
  return IsStopProgress() != 0;
}

// Read, compute and write one block after another on the calling thread.
int32_t RunInline(const Plan& p, const ReadHandles& handles, Output& output) {
  Block b;
  Scratch s(p.program);
  for (int i = 0; i < p.blocks; ++i) {
    Place(p, b, i);
    if (!ReadBlock(p, b, handles.bands(0))) return Failed(QUEL_ENGINE_IO_FAILED, ReadFailure(b));
    ComputeBlock(p, b, s);
    if (!output.Write(p, b)) return Failed(QUEL_ENGINE_IO_FAILED, WriteFailure(b));
    if (StepAndPoll()) return Failed(QUEL_ENGINE_STOPPED, "stopped on request");
  }
  return 0;
}

// Reader threads (one per set of handles), `workers` compute threads and the calling thread as
// the only writer, over a ring of blocks: block i lives in ring[i % ring.size()] until it has
// been written. Readers take blocks in order but may finish them out of order; the writer
// writes in order. With no workers each reader computes the block it read, while its samples
// are still in its core's cache.
class Pipeline {
 public:
  Pipeline(const Plan& p, const ReadHandles& handles, int workers, int ringSize)
      : p_(p), handles_(handles), workers_(workers), ring_(ringSize) {
    state_.assign(ringSize, kFree);
    slotNext_.resize(ringSize);
    for (int i = 0; i < ringSize; ++i) slotNext_[i] = i;
  }

  int32_t Run(Output& output) {
    output_ = &output;
    std::vector<std::thread> threads;
    int32_t result = 0;
    try {
      for (int k = 0; k < handles_.readers(); ++k) {
        threads.emplace_back([this, k] { Guard([this, k] { Reader(k); }); });
      }
      for (int i = 0; i < workers_; ++i) {
        threads.emplace_back([this] { Guard([this] { Worker(); }); });
      }
      result = Writer(output);
    } catch (...) {
      result = Failed(QUEL_ENGINE_NO_MEMORY, "out of memory: cannot start the engine's threads");
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      abort_ = true;
    }
    WakeAll();
    for (std::thread& t : threads) t.join();
    // A reader's or worker's failure is told on the calling thread, where the caller looks.
    if (failure_ != 0 && (result == 0 || result == failure_)) SetEngineMessage(failureMessage_);
    return result != 0 ? result : failure_;
  }

 private:
  enum State { kFree, kLoaded, kDone };

  template <class F>
  void Guard(F body) {
    try {
      body();
    } catch (const std::bad_alloc&) {
      Fail(QUEL_ENGINE_NO_MEMORY, "out of memory");
    } catch (const std::exception& e) {
      Fail(QUEL_ENGINE_IO_FAILED, std::string("internal error: ") + e.what());
    } catch (...) {
      Fail(QUEL_ENGINE_IO_FAILED, "internal error");
    }
  }

  void Fail(int32_t code, std::string message) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (failure_ == 0) {
        failure_ = code;
        failureMessage_ = std::move(message);
      }
      abort_ = true;
    }
    WakeAll();
  }

  void WakeAll() {
    readersCv_.notify_all();
    workersCv_.notify_all();
    writerCv_.notify_all();
  }

  void Reader(int reader) {
    const std::vector<void*>& bands = handles_.bands(reader);
    std::unique_ptr<Scratch> scratch;
    if (workers_ == 0) scratch = std::make_unique<Scratch>(p_.program);
    while (true) {
      int i, slot;
      {
        std::unique_lock<std::mutex> lock(m_);
        if (abort_ || nextRead_ == p_.blocks) return;
        i = nextRead_++;
        slot = i % static_cast<int>(ring_.size());
        // The slot is this block's once the block ring.size() before it has been written.
        readersCv_.wait(lock,
                        [&] { return abort_ || (state_[slot] == kFree && slotNext_[slot] == i); });
        if (abort_) return;
      }
      Block& b = ring_[slot];
      Place(p_, b, i);
      if (!ReadBlock(p_, b, bands)) {
        Fail(QUEL_ENGINE_IO_FAILED, ReadFailure(b));
        return;
      }
      if (scratch) {
        ComputeBlock(p_, b, *scratch);
        output_->Stage(b);
      }
      {
        std::lock_guard<std::mutex> lock(m_);
        if (scratch) {
          state_[slot] = kDone;
        } else {
          state_[slot] = kLoaded;
          queue_.push_back(slot);
        }
      }
      // Only the thread that takes the block next is woken.
      if (scratch) {
        writerCv_.notify_one();
      } else {
        workersCv_.notify_one();
      }
    }
  }

  void Worker() {
    Scratch s(p_.program);
    while (true) {
      int slot;
      bool last;
      {
        std::unique_lock<std::mutex> lock(m_);
        workersCv_.wait(lock, [&] { return abort_ || !queue_.empty() || taken_ == p_.blocks; });
        if (abort_ || queue_.empty()) return;
        slot = queue_.front();
        queue_.pop_front();
        last = ++taken_ == p_.blocks;
      }
      if (last) workersCv_.notify_all();  // the others stop waiting for blocks
      ComputeBlock(p_, ring_[slot], s);
      output_->Stage(ring_[slot]);
      {
        std::lock_guard<std::mutex> lock(m_);
        state_[slot] = kDone;
      }
      writerCv_.notify_one();
    }
  }

  int32_t Writer(Output& output) {
    for (int i = 0; i < p_.blocks; ++i) {
      const int slot = i % static_cast<int>(ring_.size());
      {
        std::unique_lock<std::mutex> lock(m_);
        writerCv_.wait(lock, [&] { return abort_ || state_[slot] == kDone; });
        if (abort_) return failure_;
      }
      if (!output.Write(p_, ring_[slot])) {
        return Failed(QUEL_ENGINE_IO_FAILED, WriteFailure(ring_[slot]));
      }
      if (StepAndPoll()) return Failed(QUEL_ENGINE_STOPPED, "stopped on request");
      {
        std::lock_guard<std::mutex> lock(m_);
        state_[slot] = kFree;
        slotNext_[slot] = i + static_cast<int>(ring_.size());
      }
      readersCv_.notify_all();  // readers wait for particular slots
    }
    return 0;
  }

  const Plan& p_;
  const ReadHandles& handles_;
  Output* output_ = nullptr;
  const int workers_;
  std::vector<Block> ring_;
  std::vector<State> state_;
  std::vector<int> slotNext_;  // the block each slot takes next
  std::deque<int> queue_;
  int nextRead_ = 0;
  int taken_ = 0;
  bool abort_ = false;
  int32_t failure_ = 0;
  std::string failureMessage_;  // the reason of failure_
  std::mutex m_;
  // Each kind of thread waits on its own, so that a block done wakes only who needs it.
  std::condition_variable readersCv_, workersCv_, writerCv_;
};

std::string BaseName(const char* path) {
  std::string s(path);
  const std::size_t cut = s.find_last_of('/');
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

// Compiles and checks the formula and the input list; nothing is created yet.
void Prepare(const char* formula, const InputSpec* inputs, int32_t count, Plan& plan) {
  if (count < 1 || count > kMaxInputs) {
    throw EngineError{QUEL_ENGINE_BAD_INPUT, "the number of inputs (" + std::to_string(count) +
                                                 ") must lie between 1 and 14"};
  }
  CompileResult c = Compile(formula, count);
  if (c.status != CompileStatus::kOk) {
    throw EngineError{static_cast<int32_t>(c.status), "formula error at byte " +
                                                          std::to_string(c.errorOffset) + ": " +
                                                          c.message + " in \"" + formula + "\""};
  }
  for (int k = 0; k < count; ++k) {
    const std::string input = "input I" + std::to_string(k + 1);
    if (!inputs[k].dataset) throw EngineError{QUEL_ENGINE_BAD_ARGUMENT, input + " has no raster"};
    const int bandCount = qvRSGetRasterCount(inputs[k].dataset);
    if (inputs[k].band < 1 || inputs[k].band > bandCount) {
      throw EngineError{QUEL_ENGINE_BAD_INPUT,
                        input + " reads band " + std::to_string(inputs[k].band) +
                            ", which is missing: the raster has " + std::to_string(bandCount) +
                            (bandCount == 1 ? " band" : " bands")};
    }
  }
  plan.program = std::move(c.program);
  std::fill(std::begin(plan.readOfInput), std::end(plan.readOfInput), -1);
  for (int k : plan.program.usedInputs()) {
    const InputSpec& in = inputs[k];
    int found = -1;
    for (std::size_t i = 0; i < plan.reads.size(); ++i) {
      if (plan.reads[i].dataset == in.dataset && qvRSGetRasterBand(in.dataset, in.band) ==
                                                     plan.reads[i].band) {
        found = static_cast<int>(i);
      }
    }
    if (found < 0) {
      Read r;
      r.dataset = in.dataset;
      r.band = qvRSGetRasterBand(in.dataset, in.band);
      r.bandNo = in.band;
      if (!r.band) {
        throw EngineError{QUEL_ENGINE_BAD_INPUT, "band " + std::to_string(in.band) + " of input I" +
                                                     std::to_string(k + 1) +
                                                     " cannot be had: " + RasterReason()};
      }
      r.type = qvRSGetRasterDataType(r.band);
      r.bytes = SampleBytes(r.type);
      if (r.bytes == 0) r.type = QVRS_Float64, r.bytes = 8;
      r.load = PickLoad(r.type);
      plan.reads.push_back(r);
      found = static_cast<int>(plan.reads.size()) - 1;
    }
    plan.readOfInput[k] = found;
  }
}

void CheckOutput(const OutputTarget& out) {
  if (!out.path || !out.driver) {
    throw EngineError{QUEL_ENGINE_BAD_ARGUMENT, "no output path or driver name"};
  }
  if (SampleBytes(out.type) == 0) {
    throw EngineError{QUEL_ENGINE_BAD_ARGUMENT, "output type " +
                                                    std::to_string(static_cast<int>(out.type)) +
                                                    " is not a sample type the engine writes"};
  }
}

// Links every sampled read to the output grid (plan.grid, cells from plan.x0/y0).
void MapReads(Plan& plan) {
  double gridGt[6];
  GeoTransform(plan.grid, gridGt);
  for (Read& r : plan.reads) {
    r.direct = SameGrid(r.dataset, plan.grid);
    if (r.direct) continue;
    double gt[6], inv[6];
    GeoTransform(r.dataset, gt);
    if (!Invert(gt, inv)) {
      throw EngineError{QUEL_ENGINE_BAD_INPUT,
                        "an input on another grid has a geotransform that cannot be inverted"};
    }
    Compose(inv, gridGt, r.toSource);
    r.sourceWidth = qvRSGetRasterXSize(r.dataset);
    r.sourceHeight = qvRSGetRasterYSize(r.dataset);
  }
}

// Takes the one-pass loop where the formula is a FilledRatio whose inputs are all read cell for
// cell in one sample type.
void PickRatio(Plan& plan) {
  const FilledRatio* r = plan.program.filledRatio();
  if (!r) return;
  const int inputs[4] = {r->x, r->y, r->fillInput[0], r->fillInput[1]};
  QVRSDataType type = QVRS_Unknown;
  for (int k = 0; k < 4; ++k) {
    const int read = plan.readOfInput[inputs[k]];
    if (read < 0 || !plan.reads[read].direct) return;
    if (k == 0) type = plan.reads[read].type;
    if (plan.reads[read].type != type) return;
    plan.ratioReads[k] = read;
  }
  plan.ratio = PickRatioLoop(type, *r);
  if (plan.ratio && plan.outType == QVRS_Byte) plan.ratioBytes = PickRatioByteLoop(type, *r);
}

int32_t Execute(Plan& plan, const OutputTarget& out, const EngineOptions& options) {
  plan.outBytes = SampleBytes(out.type);
  plan.outType = out.type;
  plan.store = PickStore(out.type);
  PickRatio(plan);
  int nativeRows = 1;
  for (const Read& r : plan.reads) {
    int bw = 0, bh = 0;
    if (r.direct && qvRSGetBlockSize(r.band, &bw, &bh) == 0) nativeRows = std::max(nativeRows, bh);
  }
  const int wanted = ChooseThreads(options);
  plan.blockRows = ChooseBlockRows(options, plan.width, plan.height, nativeRows, kBlockPixels);
  plan.blocks = (plan.height + plan.blockRows - 1) / plan.blockRows;

  const int threads = std::min(wanted, plan.blocks);
  int ring = 1, workers = 0, readers = 1;
  if (threads > 1) {
    std::size_t blockBytes = static_cast<std::size_t>(plan.width) * plan.blockRows * plan.outBytes;
    for (const Read& r : plan.reads) {
      if (r.direct) blockBytes += static_cast<std::size_t>(plan.width) * plan.blockRows * r.bytes;
    }
    readers = std::min(ChooseReaders(options, threads), plan.blocks);
    // A block per worker and per reader, and one being written, within the budget.
    ring = std::clamp(static_cast<int>(kRingBudget / std::max<std::size_t>(blockBytes, 1)), 3,
                      threads + readers + 1);
    readers = std::min(readers, ring - 2);
  }
  // Opened before the output exists, so that the readers see the files the caller opened.
  const ReadHandles handles(plan, readers);
  // As many readers as compute threads: the readers compute, no block changes core.
  const bool readersCompute = threads > 1 && readers >= threads && handles.readers() == readers;
  if (threads > 1 && !readersCompute) {
    workers = std::max(1, std::min(threads, ring - handles.readers() - 1));
  }

  void* driver = qvRSGetDriverByName(out.driver);
  if (!driver) {
    return Failed(QUEL_ENGINE_CREATE_FAILED, std::string("unknown output driver ") + out.driver);
  }
  QVRSDbCreateRecord record{1, out.database};
  void* ds = qvRSCreate(driver, out.path, plan.width, plan.height, 1, out.type, nullptr,
                        out.database ? &record : nullptr);
  if (!ds) {
    return Failed(QUEL_ENGINE_CREATE_FAILED,
                  std::string("cannot create ") + out.path + ": " + RasterReason());
  }
  void* band = qvRSGetRasterBand(ds, 1);
  if (!band) {
    qvRSClose(ds);
    return Failed(QUEL_ENGINE_CREATE_FAILED,
                  std::string("the new output ") + out.path + " has no band: " + RasterReason());
  }
  qvCopyCoordinateInfo(plan.grid, ds, plan.x0, plan.y0);
  qvCopyProjectionInfo(plan.grid, ds);

  StartProgress();
  SetMainProgressName(out.title ? out.title : "");
  SetRange(0, plan.blocks);
  SetStep(1);
  SetSubProgressName(BaseName(out.path).c_str());
  int32_t result;
  try {
    const int rowsInFlight = threads > 1 ? ring * plan.blockRows : 0;
    Output output(band, plan.width, plan.height, plan.outType, out, rowsInFlight);
    if (threads <= 1) {
      result = RunInline(plan, handles, output);
    } else {
      Pipeline pipeline(plan, handles, workers, ring);
      result = pipeline.Run(output);
    }
  } catch (const std::bad_alloc&) {
    result = Failed(QUEL_ENGINE_NO_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    result = Failed(QUEL_ENGINE_IO_FAILED, std::string("internal error: ") + e.what());
  } catch (...) {
    result = Failed(QUEL_ENGINE_IO_FAILED, "internal error");
  }
  EndProgress();
  // A stopped or failed run keeps what it wrote, unless a write of the output failed: the
  // raster library then removes the file, and a run that had succeeded or stopped fails.
  if (qvRSClose(ds) != 0 && (result == 0 || result == QUEL_ENGINE_STOPPED)) {
    result = Failed(QUEL_ENGINE_IO_FAILED, std::string("cannot write the output: ") +
                                               RasterReason());
  }
  return result;
}

// Turns the engine's failures into codes and the thread's engine message: nothing leaves the
// engine as an exception. The message is cleared first and after a success.
template <class F>
int32_t Catching(F body) {
  ClearEngineMessage();
  try {
    const int32_t result = body();
    if (result == 0) ClearEngineMessage();
    return result;
  } catch (const EngineError& e) {
    return Failed(e.code, e.message);
  } catch (const std::bad_alloc&) {
    return Failed(QUEL_ENGINE_NO_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return Failed(QUEL_ENGINE_IO_FAILED, std::string("internal error: ") + e.what());
  } catch (...) {
    return Failed(QUEL_ENGINE_IO_FAILED, "internal error");
  }
}

}  // namespace

int32_t RunSingle(void* source, const int32_t* bands, int32_t count, const D_RECT* window,
                  const char* formula, const OutputTarget& out, const EngineOptions& options) {
  return Catching([&]() -> int32_t {
    if (!source || !bands || !formula) {
      return Failed(QUEL_ENGINE_BAD_ARGUMENT, "no source raster, band list or formula");
    }
    CheckOutput(out);
    Plan plan;
    std::vector<InputSpec> inputs;
    for (int k = 0; k < std::clamp(count, 0, kMaxInputs); ++k) inputs.push_back({source, bands[k]});
    Prepare(formula, inputs.data(), count, plan);
    plan.grid = source;
    const int w = qvRSGetRasterXSize(source), h = qvRSGetRasterYSize(source);
    plan.width = w;
    plan.height = h;
    if (window) {
      const D_RECT& d = *window;
      if (!(std::isfinite(d.xmin) && std::isfinite(d.xmax) && std::isfinite(d.ymin) &&
            std::isfinite(d.ymax) && d.xmax > d.xmin && d.ymax > d.ymin)) {
        return Failed(QUEL_ENGINE_BAD_ARGUMENT, "the window is not a finite, non-empty rectangle");
      }
      double gt[6], inv[6];
      GeoTransform(source, gt);
      if (!Invert(gt, inv)) {
        return Failed(QUEL_ENGINE_BAD_ARGUMENT,
                      "the source's geotransform cannot be inverted to place the window");
      }
      double cmin = HUGE_VAL, cmax = -HUGE_VAL, rmin = HUGE_VAL, rmax = -HUGE_VAL;
      for (double x : {d.xmin, d.xmax}) {
        for (double y : {d.ymin, d.ymax}) {
          const double c = inv[0] + inv[1] * x + inv[2] * y, r = inv[3] + inv[4] * x + inv[5] * y;
          cmin = std::min(cmin, c), cmax = std::max(cmax, c);
          rmin = std::min(rmin, r), rmax = std::max(rmax, r);
        }
      }
      // Outward to whole cells, forgiving rounding in a window drawn on cell edges.
      constexpr double kEps = 1e-7;
      const double c0 = std::max(std::floor(cmin + kEps), 0.0);
      const double c1 = std::min(std::ceil(cmax - kEps), double(w));
      const double r0 = std::max(std::floor(rmin + kEps), 0.0);
      const double r1 = std::min(std::ceil(rmax - kEps), double(h));
      if (!(c1 > c0 && r1 > r0)) {
        return Failed(QUEL_ENGINE_BAD_ARGUMENT, "the window lies outside the source raster");
      }
      plan.x0 = static_cast<int>(c0);
      plan.y0 = static_cast<int>(r0);
      plan.width = static_cast<int>(c1 - c0);
      plan.height = static_cast<int>(r1 - r0);
    }
    MapReads(plan);
    return Execute(plan, out, options);
  });
}

int32_t RunMulti(void* const* sources, const int32_t* bands, int32_t count, const char* formula,
                 const OutputTarget& out, const EngineOptions& options) {
  return Catching([&]() -> int32_t {
    if (!sources || !bands || !formula) {
      return Failed(QUEL_ENGINE_BAD_ARGUMENT, "no source rasters, band list or formula");
    }
    CheckOutput(out);
    Plan plan;
    std::vector<InputSpec> inputs;
    for (int k = 0; k < std::clamp(count, 0, kMaxInputs); ++k) {
      inputs.push_back({sources[k], bands[k]});
    }
    Prepare(formula, inputs.data(), count, plan);
    plan.grid = sources[0];
    plan.width = qvRSGetRasterXSize(plan.grid);
    plan.height = qvRSGetRasterYSize(plan.grid);
    MapReads(plan);
    return Execute(plan, out, options);
  });
}

}  // namespace quel::imgproc
