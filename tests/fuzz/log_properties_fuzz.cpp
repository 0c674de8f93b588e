// The rewrite of the logging configuration: the input is the log folder, a NUL, and the
// properties text. Only lines holding the appender's file marker change, and every line survives.
#include <algorithm>
#include <cstdint>
#include <string>

#include "batch/log_config.h"
#include "fuzz_support.h"

namespace {

const std::string kMarker = "log4j.appender.F1.File = ";

std::size_t LineEnds(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quel_fuzz::Split input = quel_fuzz::SplitAt(data, size, '\0');
  const std::string& folder = input.head;
  const std::string& properties = input.tail;
  const std::string rewritten = quel::RewriteLogProperties(properties, folder);

  // A last line without an end gains one only when it is the rewritten line.
  const std::size_t lastStart = properties.rfind('\n') == std::string::npos
                                    ? 0
                                    : properties.rfind('\n') + 1;
  const bool lastRewritten = lastStart < properties.size() &&
                             properties.find(kMarker, lastStart) != std::string::npos;
  // A folder holding line ends adds them to each rewritten line.
  std::size_t markerLines = 0;
  std::size_t start = 0;
  while (start < properties.size()) {
    std::size_t end = properties.find('\n', start);
    if (end == std::string::npos) end = properties.size();
    if (properties.substr(start, end - start).find(kMarker) != std::string::npos) ++markerLines;
    start = end + 1;
  }
  FUZZ_CHECK(LineEnds(rewritten) ==
             LineEnds(properties) + (lastRewritten ? 1 : 0) + markerLines * LineEnds(folder));
  if (markerLines == 0) FUZZ_CHECK(rewritten == properties);
  // Rewriting again with the same folder changes nothing more.
  if (LineEnds(folder) == 0) {
    FUZZ_CHECK(quel::RewriteLogProperties(rewritten, folder) == rewritten);
  }
  return 0;
}
