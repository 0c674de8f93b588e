// CIni over an arbitrary file: the input is "section\nkey\nvalue\n" followed by the file's text.
// The file is read through every getter, a key is written, and what was written must read back.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "quelSettings.h"

namespace {

// The next line of `text` from `*at` (without its end); the rest when no line end is left.
std::string NextLine(const std::string& text, std::size_t* at) {
  const std::size_t end = text.find('\n', *at);
  const std::size_t stop = end == std::string::npos ? text.size() : end;
  std::string line = text.substr(*at, stop - *at);
  *at = end == std::string::npos ? text.size() : end + 1;
  return line;
}

void ReadEveryWay(const CIni& ini, const char* section, const char* key) {
  (void)ini.GetString(section, key, "default");
  (void)ini.GetInt(section, key, 7);
  (void)ini.GetInt(section, key, 7, 16);
  (void)ini.GetDouble(section, key, 0.5);
  (void)ini.GetBool(section, key, true);
  (void)ini.IsSectionExist(section);
  (void)ini.IsKeyExist(section, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  // C strings end at the first NUL: the names and the value are what CIni is given.
  const std::string section = NextLine(input, &at).c_str();
  const std::string key = NextLine(input, &at).c_str();
  const std::string value = NextLine(input, &at).c_str();
  const std::string path = quel_fuzz::WriteScratch("settings.ini", input.substr(at));

  CIni ini;
  ini.SetPathName(path.c_str());
  ReadEveryWay(ini, section.c_str(), key.c_str());
  ReadEveryWay(ini, "Work Flow Process Resolution", "NDVI Resolution");
  (void)CIni::StringToBool(value.c_str(), false);

  if (ini.WriteString(section.c_str(), key.c_str(), value.c_str())) {
    FUZZ_CHECK(ini.IsKeyExist(section.c_str(), key.c_str()));
    FUZZ_CHECK(ini.GetString(section.c_str(), key.c_str(), "<absent>") == value);
  }
  if (ini.WriteInt(section.c_str(), key.c_str(), 0x1234, 16)) {
    FUZZ_CHECK(ini.GetInt(section.c_str(), key.c_str(), 0, 16) == 0x1234);
  }
  if (ini.WriteDouble(section.c_str(), key.c_str(), 0.1)) {
    FUZZ_CHECK(ini.GetDouble(section.c_str(), key.c_str(), 0.0) == 0.1);
  }
  ReadEveryWay(ini, section.c_str(), key.c_str());
  return 0;
}
