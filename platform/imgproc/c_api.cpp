// Exported C entries of the band-math engine: argument checks and codes only.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/imgproc/engine.h"
#include "platform/imgproc/engine_message.h"
#include "platform/imgproc/formula.h"

using quel::imgproc::EngineOptions;
using quel::imgproc::OutputTarget;

extern "C" {

// Exported C entries that run a band formula over rasters or only check it. The plain run entries
// forward to their hooked twins with a null hook and context; those pack the output arguments into
// an OutputTarget and pass it to RunSingle or RunMulti, which do the work before returning. The
// check entry only compiles the formula and touches no raster. Failures come back as codes, with
// the reason left in the engine message, and the catch-all handlers keep exceptions from crossing
// the C boundary.
QUEL_API int32_t quelSigleImgFormular(void* source, const int32_t* bands, int32_t count,
                                      const D_RECT* window, const char* formula,
                                      const char* title, const char* outputPath,
                                      QVRSDataType outputType, const char* driverName,
                                      CGDataBase* database) {
  return quelSigleImgFormularHooked(source, bands, count, window, formula, title, outputPath,
                                    outputType, driverName, database, nullptr, nullptr);
}

// Input I(k+1) is band bands[k] of the one source. A null window takes the whole raster; otherwise
// it is in the source's map coordinates and grows outward to whole cells. A nonzero return from
// the hook fails the run before that block is written.
QUEL_API int32_t quelSigleImgFormularHooked(void* source, const int32_t* bands, int32_t count,
                                            const D_RECT* window, const char* formula,
                                            const char* title, const char* outputPath,
                                            QVRSDataType outputType, const char* driverName,
                                            CGDataBase* database, QuelEngineBlockHook hook,
                                            void* context) {
  try {
    const OutputTarget out{title, outputPath, outputType, driverName, database, hook, context};
    return quel::imgproc::RunSingle(source, bands, count, window, formula, out, EngineOptions{});
  } catch (...) {
    // The engine turns its own exceptions into codes, so this catches only what escapes that, such
    // as an allocation failing while a message is built.
    quel::imgproc::SetEngineMessage("internal error");
    return QUEL_ENGINE_IO_FAILED;
  }
}

// The unnamed argument is ignored and the hooked entry has no place for it, so database is tenth
// here but ninth there.
QUEL_API int32_t quelMultiImgFormular(void** sources, const int32_t* bands, int32_t count,
                                      const char* formula, const char* title,
                                      const char* outputPath, QVRSDataType outputType,
                                      const char* driverName, char* /*text*/,
                                      CGDataBase* database) {
  return quelMultiImgFormularHooked(sources, bands, count, formula, title, outputPath, outputType,
                                    driverName, database, nullptr, nullptr);
}

// sources[k] pairs with bands[k], and sources[0] sets the output's grid and size; rasters on
// another grid are sampled by nearest cell.
QUEL_API int32_t quelMultiImgFormularHooked(void** sources, const int32_t* bands, int32_t count,
                                            const char* formula, const char* title,
                                            const char* outputPath, QVRSDataType outputType,
                                            const char* driverName, CGDataBase* database,
                                            QuelEngineBlockHook hook, void* context) {
  try {
    const OutputTarget out{title, outputPath, outputType, driverName, database, hook, context};
    return quel::imgproc::RunMulti(sources, bands, count, formula, out, EngineOptions{});
  } catch (...) {
    quel::imgproc::SetEngineMessage("internal error");
    return QUEL_ENGINE_IO_FAILED;
  }
}

QUEL_API int32_t quelCheckFormula(const char* formula, int32_t count, int32_t* errorOffset,
                                  char* message, int32_t messageSize) {
  quel::imgproc::ClearEngineMessage();
  try {
    if (errorOffset) *errorOffset = 0;
    if (message && messageSize > 0) message[0] = '\0';
    std::string text;
    int32_t code = 0;
    if (!formula) {
      code = QUEL_ENGINE_BAD_ARGUMENT;
      text = "no formula";
    } else if (count < 1 || count > quel::imgproc::kMaxInputs) {
      // The text spells out the limit, so it must change together with kMaxInputs.
      code = QUEL_ENGINE_BAD_INPUT;
      text = "the number of inputs must lie between 1 and 14";
    } else {
      quel::imgproc::CompileResult r = quel::imgproc::Compile(formula, count);
      code = static_cast<int32_t>(r.status);
      text = r.message;
      // Only a compile error has a position; the argument failures above leave the offset at 0.
      if (code != 0 && errorOffset) *errorOffset = static_cast<int32_t>(r.errorOffset);
    }
    if (code != 0) quel::imgproc::SetEngineMessage(text);
    if (code != 0 && message && messageSize > 0) {
      // One byte is kept for the terminator: with messageSize 8, at most 7 bytes are copied and
      // longer text is cut.
      const std::size_t n = std::min(text.size(), static_cast<std::size_t>(messageSize - 1));
      std::memcpy(message, text.data(), n);
      message[n] = '\0';
    }
    return code;
  } catch (...) {
    quel::imgproc::SetEngineMessage("out of memory");
    return QUEL_ENGINE_NO_MEMORY;
  }
}

}  // extern "C"
