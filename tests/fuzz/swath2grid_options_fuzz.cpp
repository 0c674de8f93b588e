// swath2grid's option parser: the input is the argv (without the program's name), one argument
// per line. Parsing either refuses with a usage error or gives options the tool can run with.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tools/swath2grid/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    args.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  swath2grid::Options options;
  try {
    options = swath2grid::ParseOptions(args);
  } catch (const swath2grid::UsageError& refused) {
    FUZZ_CHECK(*refused.what() != '\0');
    return 0;
  }
  // Anything else thrown escapes and ends the run: the tool would report it as a failure of the
  // gridding (exit 1), not as the bad option it is.
  if (options.help || options.version) return 0;
  FUZZ_CHECK(!options.input.empty() && !options.geolocation.empty() && !options.output.empty());
  FUZZ_CHECK(!options.sds.empty());
  for (const swath2grid::SdsRequest& request : options.sds) {
    FUZZ_CHECK(!request.name.empty());
    FUZZ_CHECK(request.all_bands == request.flags.empty());
  }
  FUZZ_CHECK(options.spheroid >= 0 && options.spheroid <= 12);
  if (options.has_window) {
    FUZZ_CHECK(options.upper_left.lon < options.lower_right.lon);
    FUZZ_CHECK(options.upper_left.lat > options.lower_right.lat);
  }
  (void)swath2grid::UsageText();
  return 0;
}
