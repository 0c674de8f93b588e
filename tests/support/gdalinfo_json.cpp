/*
 * Locates the gdalinfo executable and picks values out of its JSON text by pattern and string
 * search, without building a JSON tree. A lookup takes the first match in the whole text, so a key
 * repeated for several bands gives the first band's value. ValidCells works on cell values instead
 * and yields the figures such a report can be checked against.
 */
#include "support/gdalinfo_json.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <regex>
#include <sstream>

namespace quel_test {

std::string Gdalinfo() {
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "/usr/bin";
  size_t from = 0;
  // With "/a:/b" the colon positions are 2 and then 5, the length standing in for a missing colon;
  // from becomes 6 and the loop ends.
  while (from <= folders.size()) {
    const size_t colon = std::min(folders.find(':', from), folders.size());
    const std::string candidate = folders.substr(from, colon - from) + "/gdalinfo";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    from = colon + 1;
  }
  return "gdalinfo";
}

double JsonNumber(const std::string& json, const std::string& key) {
  // The key enters the pattern unescaped, so regex metacharacters in it keep their special
  // meaning.
  const std::regex pattern("\"" + key + "\"\\s*:\\s*\"?(-?[0-9.eE+-]+)");
  std::smatch m;
  if (!std::regex_search(json, m, pattern)) return std::nan("");
  std::istringstream number(m[1].str());
  number.imbue(std::locale::classic());  // the tests run under a comma-decimal locale
  double value = std::nan("");
  number >> value;
  return value;
}

std::string JsonText(const std::string& json, const std::string& key) {
  const std::regex pattern("\"" + key + "\"\\s*:\\s*\"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(json, m, pattern) ? m[1].str() : "";
}

std::vector<std::string> Categories(const std::string& json) {
  std::vector<std::string> names;
  const size_t at = json.find("\"categories\"");
  if (at == std::string::npos) return names;
  const size_t open = json.find('[', at), close = json.find(']', at);
  const std::string list = json.substr(open + 1, close - open - 1);
  size_t from = 0;
  while (from <= list.size()) {
    const size_t comma = std::min(list.find(',', from), list.size());
    const size_t first = list.find('"', from);
    // A quote past the comma belongs to the next entry: in null,"Water" the comma is at 4 and the
    // quote at 5, so the first name is "".
    const size_t last = first < comma ? list.find('"', first + 1) : std::string::npos;
    names.push_back(last != std::string::npos ? list.substr(first + 1, last - first - 1) : "");
    from = comma + 1;
  }
  return names;
}

ValidStatistics ValidCells(const std::vector<double>& values, const std::vector<double>& codes) {
  ValidStatistics r;
  double mn = std::numeric_limits<double>::infinity(), mx = -mn, sum = 0;
  for (double v : values) {
    // NaN needs its own test because the distance comparison below is false for it.
    bool code = std::isnan(v);
    for (double c : codes) code = code || std::fabs(v - c) < 1e-6;
    if (code) continue;
    ++r.valid;
    mn = std::min(mn, v);
    mx = std::max(mx, v);
    sum += v;
  }
  // Without a valid cell the zeros of the struct stay, rather than the infinities the search
  // started from.
  if (r.valid > 0) {
    r.min = mn;
    r.max = mx;
    r.mean = sum / r.valid;
  }
  return r;
}

}  // namespace quel_test
