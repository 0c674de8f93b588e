/*
 * Finds a granule's satellite from its metadata items or from its file name, ignoring case. Both
 * routes end in Named, which keeps the name as given and matches it against the two known
 * platforms.
 */
#include "tools/swath2grid/granule_platform.h"

#include <cctype>

namespace swath2grid {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n\"");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n\"") - b + 1);
}

GranulePlatform Named(const std::string& name) {
  GranulePlatform p;
  p.name = name;
  const std::string u = Upper(name);
  p.known = u == "TERRA" || u == "AQUA";
  // Any other name also gets Terra here, so callers must test `known` before relying on
  // `platform`.
  p.platform = u == "AQUA" ? quel::modis::Platform::Aqua : quel::modis::Platform::Terra;
  return p;
}

}  // namespace

GranulePlatform PlatformFromMetadata(const std::vector<std::string>& items) {
  const std::string key = "ASSOCIATEDPLATFORMSHORTNAME";
  std::string attribute;  // a global "Platform" attribute, the weakest statement
  for (const std::string& item : items) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = Upper(item.substr(0, eq));
    const std::string value = Trimmed(item.substr(eq + 1));
    if (value.empty()) continue;
    // The inventory item wins at once wherever it stands; a "Platform" value waits until all items
    // are seen. The dot admits numbered keys such as ".1" but not longer names.
    if (name == key || name.rfind(key + ".", 0) == 0) return Named(value);
    if (name == "PLATFORM" && attribute.empty()) attribute = value;
  }
  return attribute.empty() ? GranulePlatform{} : Named(attribute);
}

GranulePlatform PlatformFromFileName(const std::string& path) {
  const std::string base = Upper(path.substr(path.find_last_of('/') + 1));
  const bool terra = base.find("MOD0") != std::string::npos;
  const bool aqua = base.find("MYD0") != std::string::npos;
  // Equal flags mean that neither prefix or both occur, so the name decides nothing.
  if (terra == aqua) return {};
  return Named(aqua ? "Aqua" : "Terra");
}

}  // namespace swath2grid
