// The band-math engine over values held in memory: the same compiled formula and the same
// conversion to the output type as a raster run, without a file on either side.
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/imgproc/engine_message.h"
#include "platform/imgproc/formula.h"
#include "quelImgProc.h"
#include "quelProgress.h"
#include "quelRasterData.h"

namespace quel::imgproc {
namespace {

// Below this many cells a second thread costs more than it saves.
constexpr int64_t kCellsPerThread = 1 << 18;
// Chunks between two looks at the stop request.
constexpr int kChunksPerStopCheck = 64;

// Evaluates cells [first, last): false when a stop was asked for.
bool EvaluateRange(const Program& program, const double* const* inputs, int64_t first,
                   int64_t last, QVRSDataType type, int outBytes, unsigned char* output) {
  std::vector<double> storage(static_cast<std::size_t>(std::max(program.slotCount(), 1)) * kChunk);
  std::vector<double*> slots(std::max(program.slotCount(), 1));
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = storage.data() + i * kChunk;
  std::vector<double> constant;
  if (program.result().slot < 0) constant.assign(kChunk, program.result().value);
  int chunks = 0;
  for (int64_t at = first; at < last; at += kChunk) {
    if (++chunks % kChunksPerStopCheck == 0 && IsStopProgress()) return false;
    const int n = static_cast<int>(std::min<int64_t>(kChunk, last - at));
    for (int k : program.usedInputs()) {
      std::memcpy(slots[program.inputSlot(k)], inputs[k] + at, sizeof(double) * n);
    }
    program.Evaluate(n, slots.data());
    const double* result =
        program.result().slot >= 0 ? slots[program.result().slot] : constant.data();
    qvConvNDValues(result, type, output + at * outBytes, n);
  }
  return true;
}

// The cores this process may run on (a pinned run sees only its own).
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

int32_t Failed(int32_t code, const std::string& message) {
  SetEngineMessage(message);
  return code;
}

}  // namespace
}  // namespace quel::imgproc

extern "C" {

QUEL_API int32_t quelEvaluateFormula(const char* formula, int32_t count,
                                     const double* const* inputs, int64_t cells,
                                     QVRSDataType outputType, void* output) {
  using namespace quel::imgproc;
  ClearEngineMessage();
  try {
    if (!formula) return Failed(QUEL_ENGINE_BAD_ARGUMENT, "no formula");
    if (count < 1 || count > kMaxInputs) {
      return Failed(QUEL_ENGINE_BAD_INPUT, "the number of inputs (" + std::to_string(count) +
                                               ") must lie between 1 and 14");
    }
    const int outBytes = qvRSGetDataTypeSize(outputType) / 8;
    if (outBytes == 0) return Failed(QUEL_ENGINE_BAD_ARGUMENT, "unknown output type");
    if (cells < 0 || (cells > 0 && (!inputs || !output))) {
      return Failed(QUEL_ENGINE_BAD_ARGUMENT, "no input or output values");
    }
    for (int k = 0; k < count && cells > 0; ++k) {
      if (!inputs[k]) {
        return Failed(QUEL_ENGINE_BAD_ARGUMENT, "input I" + std::to_string(k + 1) + " has no values");
      }
    }
    const CompileResult c = Compile(formula, count);
    if (c.status != CompileStatus::kOk) {
      return Failed(static_cast<int32_t>(c.status),
                    "formula error at byte " + std::to_string(c.errorOffset) + ": " + c.message +
                        " in \"" + formula + "\"");
    }
    auto* out = static_cast<unsigned char*>(output);
    const int64_t wanted = std::max<int64_t>(1, cells / kCellsPerThread);
    const int threads = static_cast<int>(std::min<int64_t>(wanted, std::min(8, UsableCores())));
    std::vector<char> finished(threads, 0);
    const int64_t share = (cells + threads - 1) / threads;
    // Each thread gets whole chunks, so that no two write the same output bytes.
    const int64_t step = (share + kChunk - 1) / kChunk * kChunk;
    const auto work = [&](int t) {
      const int64_t first = std::min(cells, t * step);
      const int64_t last = std::min(cells, first + step);
      finished[t] = EvaluateRange(c.program, inputs, first, last, outputType, outBytes, out);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& t : pool) t.join();
    if (std::find(finished.begin(), finished.end(), 0) != finished.end()) {
      return Failed(QUEL_ENGINE_STOPPED, "stopped on request");
    }
    return 0;
  } catch (...) {
    return Failed(QUEL_ENGINE_NO_MEMORY, "out of memory");
  }
}

}  // extern "C"
