// What each return code of the library and of its band-math engine means: the one table.
#include <cstdint>

#include "quelImgProc.h"
#include "quelModisProduction.h"

namespace {

struct CodeMeaning {
  int32_t code;
  const char* meaning;
};

// The engine's codes come back unchanged from the formula products, so they are listed here too;
// 0 and 1 read the other way round for ExecMRTSwath and MakeSureImgIsExist.
constexpr CodeMeaning kMeanings[] = {
    {0, "success (for ExecMRTSwath and MakeSureImgIsExist: failure)"},
    {-1, "bad arguments or a failed step"},
    {QUEL_ENGINE_BAD_ARGUMENT,
     "bad arguments to the band-math engine (for ExecMRTSwath and MakeSureImgIsExist: success)"},
    {QUEL_ENGINE_PARSE_ERROR, "the formula is empty or does not parse"},
    {QUEL_ENGINE_BAD_INPUT, "an input or band the formula reads is missing"},
    {QUEL_ENGINE_CREATE_FAILED, "the output cannot be created"},
    {QUEL_ENGINE_IO_FAILED, "a read or write failed"},
    {QUEL_ENGINE_STOPPED, "stopped on request (band-math engine)"},
    {QUEL_ENGINE_NO_MEMORY, "out of memory (band-math engine)"},
    {QUEL_NULL_INPUT, "a null input raster or a missing band"},
    {QUEL_NO_BUFFER, "no buffer was available"},
    {QUEL_NO_OVERLAP, "the two rasters do not overlap"},
    {QUEL_STOPPED, "stopped on request, or a raster a batch step masks with cannot be opened"},
};

}  // namespace

extern "C" QUEL_API const char* quelCodeMeaning(int32_t code) {
  for (const CodeMeaning& m : kMeanings) {
    if (m.code == code) return m.meaning;
  }
  return "a code of the raster data library (a failed pyramid-layer access), passed back";
}
