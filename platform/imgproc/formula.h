// Band-math formula compiler and block evaluator.
//
// A formula is parsed once into a tree whose equal subtrees are shared and whose constant
// subtrees are folded; the tree is then flattened into a short list of array operations. A
// block is evaluated a chunk of pixels at a time: every operation is one tight loop over the
// chunk, writing into a scratch buffer that is reused once its value is no longer needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quel::imgproc {

constexpr int kMaxInputs = 14;

// Pixels evaluated per operation; small enough that the scratch buffers stay in cache.
constexpr int kChunk = 512;

// What a kernel reads: a chunk-sized scratch buffer or a constant.
struct Operand {
  int slot = -1;  // scratch buffer index, or -1 for the constant
  double value = 0.0;
};

using Kernel = void (*)(int n, const double* x, double xc, const double* y, double yc,
                        const double* z, double zc, double* out);

enum class Op;  // kernels.h

// A whole formula of the normalized-difference products' shape, with inputs only as operands:
//   IF((I[fillInput0] = fill0) OR (I[fillInput1] = fill1), fillValue,
//      IF(cmp(I[x] - I[y], limit), clampValue, scale * ((I[x] - I[y]) / (I[x] + I[y]))))
// with the product's operands swapped where scaleFirst is false. The engine runs it as one loop
// over the samples, with the bits of the instructions it stands for.
struct FilledRatio {
  int fillInput[2] = {-1, -1};
  double fill[2] = {0, 0};
  double fillValue = 0;
  int x = -1, y = -1;
  Op cmp{};
  double limit = 0, clampValue = 0, scale = 0;
  bool scaleFirst = true;

  // Whether the fill tests read x and y themselves, in either order.
  bool FillsOnPair() const {
    return x != y && ((fillInput[0] == x && fillInput[1] == y) ||
                      (fillInput[0] == y && fillInput[1] == x));
  }
};

struct Instruction {
  Kernel kernel = nullptr;
  Operand x, y, z;
  int out = 0;
};

// A compiled formula. Inputs are numbered from 0 (token I1 is input 0).
class Program {
 public:
  // Inputs the formula reads, ascending.
  const std::vector<int>& usedInputs() const { return usedInputs_; }
  // Scratch buffer that must hold input k before Evaluate; -1 when k is not used.
  int inputSlot(int input) const { return inputSlot_[input]; }
  int slotCount() const { return slotCount_; }
  // The formula's value: a scratch buffer, or a constant when slot is -1.
  const Operand& result() const { return result_; }
  std::size_t instructionCount() const { return code_.size(); }
  // The formula as one FilledRatio, or nullptr where it has another shape.
  const FilledRatio* filledRatio() const { return hasFilledRatio_ ? &filledRatio_ : nullptr; }

  // Runs the operations over n <= kChunk pixels. `slots` holds slotCount() pointers to buffers
  // of kChunk doubles; the input buffers must be filled.
  void Evaluate(int n, double* const* slots) const;

 private:
  friend class Compiler;
  std::vector<Instruction> code_;
  std::vector<int> usedInputs_;
  int inputSlot_[kMaxInputs] = {};
  int slotCount_ = 0;
  Operand result_;
  FilledRatio filledRatio_;
  bool hasFilledRatio_ = false;
};

// Engine result codes used by the compiler (same values as the public header).
enum class CompileStatus { kOk = 0, kParseError = 2, kBadInput = 3 };

struct CompileResult {
  CompileStatus status = CompileStatus::kOk;
  std::size_t errorOffset = 0;  // byte offset of the offending token
  std::string message;
  Program program;
};

// Compiles `text` for `inputCount` inputs (1..kMaxInputs). Syntax errors are reported before
// input errors; an empty or blank text is a syntax error.
CompileResult Compile(const std::string& text, int inputCount);

// Truth of a condition: non-zero and not NaN.
inline bool IsTrue(double v) { return v > 0.0 || v < 0.0; }

}  // namespace quel::imgproc
