// The band-math formula compiler and evaluator: the first byte chooses how many inputs the
// formula may read, the rest is the formula's text. A formula that compiles is evaluated over a
// chunk of awkward values (zeros, negatives, NaN, infinities, huge and tiny numbers).
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/imgproc/formula.h"

namespace {

using quel::imgproc::CompileStatus;

const double kSamples[] = {0.0, -0.0, 1.0, -1.0, 0.5, 255.0, 65535.0, -32768.0, 1e300, -1e300,
                           1e-310, std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
constexpr int kSampleCount = sizeof kSamples / sizeof kSamples[0];

// Fewer pixels than a chunk, so that a kernel reading past n would be seen by the sanitizer only
// if it also ran past the buffer; and a full chunk, the engine's usual case.
const int kPixelCounts[] = {37, quel::imgproc::kChunk};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int inputCount = 1 + data[0] % quel::imgproc::kMaxInputs;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const quel::imgproc::CompileResult compiled = quel::imgproc::Compile(text, inputCount);
  if (compiled.status != CompileStatus::kOk) {
    FUZZ_CHECK(compiled.status == CompileStatus::kParseError ||
               compiled.status == CompileStatus::kBadInput);
    FUZZ_CHECK(compiled.errorOffset <= text.size());
    FUZZ_CHECK(!compiled.message.empty());
    return 0;
  }
  const quel::imgproc::Program& program = compiled.program;
  const int slotCount = program.slotCount();
  FUZZ_CHECK(slotCount >= 0);
  FUZZ_CHECK(program.result().slot >= -1 && program.result().slot < slotCount);

  // Buffers sized exactly as the engine sizes them, so a slot out of range is a heap overflow.
  std::vector<std::vector<double>> buffers(static_cast<std::size_t>(std::max(slotCount, 1)),
                                           std::vector<double>(quel::imgproc::kChunk));
  std::vector<double*> slots;
  for (std::vector<double>& b : buffers) slots.push_back(b.data());
  for (int input : program.usedInputs()) {
    FUZZ_CHECK(input >= 0 && input < inputCount);
    const int slot = program.inputSlot(input);
    FUZZ_CHECK(slot >= 0 && slot < slotCount);
  }
  for (int n : kPixelCounts) {
    for (int input : program.usedInputs()) {
      double* values = slots[static_cast<std::size_t>(program.inputSlot(input))];
      for (int i = 0; i < n; ++i) values[i] = kSamples[(i * (input + 3) + input) % kSampleCount];
    }
    program.Evaluate(n, slots.data());
  }
  return 0;
}
