// CIni: profile-style INI access over SimpleIni. The file is read anew at every operation, so a
// value written through one CIni is seen at once by any other on the same path; every write
// replaces the whole file through a scratch file and a rename.
#define SI_NO_CONVERSION  // bytes in, bytes out: values are GBK or UTF-8 as the caller wrote them
#define SI_IMPLEMENTATION
#include <SimpleIni.h>
#include <errno.h>
#include <sys/stat.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "quelSettings.h"
#include "quelSystem.h"

namespace {

// CSimpleIniA compares section and key names without regard to ASCII case.
using IniFile = CSimpleIniA;

enum class Load { kOk, kMissing, kFailed };

void Configure(IniFile& ini) {
  ini.SetUnicode(false);
  ini.SetMultiKey(false);
  ini.SetMultiLine(false);
  ini.SetSpaces(false);  // "key=value", as profile files are written
}

Load ReadText(const std::string& path, std::string* text) {
  struct stat st;
  if (path.empty()) return Load::kFailed;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? Load::kMissing : Load::kFailed;
  if (S_ISDIR(st.st_mode)) return Load::kFailed;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Load::kFailed;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return Load::kFailed;
  *text = bytes.str();
  return Load::kOk;
}

Load LoadIni(const std::string& path, IniFile& ini, std::string* original) {
  Configure(ini);
  std::string text;
  const Load state = ReadText(path, &text);
  if (state != Load::kOk) return state;
  if (ini.LoadData(text) < 0) return Load::kFailed;
  if (original) *original = std::move(text);
  return Load::kOk;
}

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const char* text) {
  const char* b = text;
  while (*b && IsBlankChar(*b)) ++b;
  const char* e = b + std::strlen(b);
  while (e > b && IsBlankChar(e[-1])) --e;
  return std::string(b, e);
}

// The comment lines after the last section or key: the parser keeps a comment only with the
// entry that follows it, so these would be lost on saving.
std::string TrailingComments(const std::string& text) {
  size_t end = text.size();
  size_t blockStart = text.size();
  bool sawComment = false;
  while (end > 0) {
    size_t lineStart = text.rfind('\n', end - 1);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    const std::string line = Trim(text.substr(lineStart, end - lineStart).c_str());
    if (!line.empty()) {
      if (line[0] != ';' && line[0] != '#') break;
      sawComment = true;
      blockStart = lineStart;
    }
    end = lineStart == 0 ? 0 : lineStart - 1;
    if (lineStart == 0) break;
  }
  if (!sawComment) return std::string();
  // Keep the block from its first comment line, one line end at its end.
  std::string block = text.substr(blockStart);
  while (!block.empty() && IsBlankChar(block.back())) block.pop_back();
  return block + "\n";
}

bool ValidName(const char* name) {
  if (!name || !*name) return false;
  for (const char* p = name; *p; ++p) {
    if (*p == '\n' || *p == '\r' || *p == '=' || *p == '[' || *p == ']') return false;
  }
  return true;
}

// A value read from a profile loses one pair of enclosing quotes.
std::string Unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// Leading integer in the given radix (strtol-like: blanks, sign, "0x" in radix 16 or 0).
bool ParseLeadingInt(const std::string& text, int radix, int* out) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  if (radix == 0) radix = hexPrefix ? 16 : (p[0] == '0' && p[1] ? 8 : 10);
  if (radix == 16 && hexPrefix) p += 2;
  if (radix < 2 || radix > 36) return false;
  unsigned long long magnitude = 0;
  const char* end = p + std::strlen(p);
  const auto result = std::from_chars(p, end, magnitude, radix);
  if (result.ptr == p) return false;
  const unsigned long long limit = negative ? static_cast<unsigned long long>(INT_MAX) + 1
                                            : static_cast<unsigned long long>(INT_MAX);
  if (result.ec == std::errc::result_out_of_range || magnitude > limit) magnitude = limit;
  *out =
      negative ? static_cast<int>(-static_cast<long long>(magnitude)) : static_cast<int>(magnitude);
  return true;
}

bool ParseLeadingDouble(const std::string& text, double* out) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+' && p[1] != '-') ++p;
  const char* end = p + std::strlen(p);
  double value = 0;
  const auto result = std::from_chars(p, end, value, std::chars_format::general);
  if (result.ptr == p) return false;
  if (result.ec == std::errc::result_out_of_range) return false;
  *out = value;
  return true;
}

}  // namespace

struct CIni::Impl {
  std::string path;

  bool Lookup(const char* section, const char* key, std::string* value) const {
    if (!section || !key) return false;
    IniFile ini;
    if (LoadIni(path, ini, nullptr) != Load::kOk) return false;
    const char* found = ini.GetValue(section, key, nullptr);
    if (!found) return false;
    *value = Unquote(found);
    return true;
  }

  bool Write(const char* section, const char* key, const std::string& value) {
    if (!ValidName(section) || !ValidName(key)) return false;
    if (value.find_first_of("\r\n") != std::string::npos) return false;  // would split the line
    IniFile ini;
    std::string original;
    const Load state = LoadIni(path, ini, &original);
    if (state == Load::kFailed) return false;  // never replace a file that could not be read
    // Enclosing quotes would be taken off on reading: protect them with one more pair.
    std::string stored = value;
    if (Unquote(value) != value) stored = '"' + value + '"';
    if (ini.SetValue(section, key, stored.c_str()) < 0) return false;
    std::string out;
    if (ini.Save(out) < 0) return false;
    const std::string trailing = TrailingComments(original);
    if (!trailing.empty() &&
        (out.size() < trailing.size() ||
         out.compare(out.size() - trailing.size(), trailing.size(), trailing) != 0))
      out += trailing;
    return quel::WriteFileAtomically(path, out);
  }
};

CIni::CIni() : impl_(new Impl) {}
CIni::~CIni() = default;

void CIni::SetPathName(const char* path) {
  try {
    impl_->path = path ? path : "";
  } catch (...) {
  }
}

const std::string& CIni::GetPathName() const { return impl_->path; }

int CIni::GetInt(const char* section, const char* key, int defaultValue, int radix) const {
  try {
    std::string text;
    int value = 0;
    if (impl_->Lookup(section, key, &text) && ParseLeadingInt(text, radix, &value)) return value;
  } catch (...) {
  }
  return defaultValue;
}

double CIni::GetDouble(const char* section, const char* key, double defaultValue) const {
  try {
    std::string text;
    double value = 0;
    if (impl_->Lookup(section, key, &text) && ParseLeadingDouble(text, &value)) return value;
  } catch (...) {
  }
  return defaultValue;
}

std::string CIni::GetString(const char* section, const char* key, const char* defaultValue) const {
  try {
    std::string text;
    if (impl_->Lookup(section, key, &text)) return text;
    return defaultValue ? defaultValue : "";
  } catch (...) {
    return std::string();
  }
}

bool CIni::GetBool(const char* section, const char* key, bool defaultValue) const {
  try {
    std::string text;
    if (impl_->Lookup(section, key, &text)) return StringToBool(text.c_str(), defaultValue);
  } catch (...) {
  }
  return defaultValue;
}

bool CIni::WriteInt(const char* section, const char* key, int value, int radix) {
  try {
    if (radix < 2 || radix > 36) return false;
    char text[40];
    char* p = text;
    if (value < 0 && radix != 10) {
      // other radices write the bit pattern, as the C library's unsigned conversions do
      const auto r = std::to_chars(p, text + sizeof text, static_cast<unsigned>(value), radix);
      return impl_->Write(section, key, std::string(text, r.ptr));
    }
    const auto r = std::to_chars(p, text + sizeof text, value, radix);
    return impl_->Write(section, key, std::string(text, r.ptr));
  } catch (...) {
    return false;
  }
}

bool CIni::WriteDouble(const char* section, const char* key, double value, int precision) {
  try {
    char text[400];
    const auto r = precision < 0 ? std::to_chars(text, text + sizeof text, value)
                                 : std::to_chars(text, text + sizeof text, value,
                                                 std::chars_format::fixed, std::min(precision, 60));
    if (r.ec != std::errc()) return false;
    return impl_->Write(section, key, std::string(text, r.ptr));
  } catch (...) {
    return false;
  }
}

bool CIni::WriteString(const char* section, const char* key, const char* text) {
  try {
    return impl_->Write(section, key, text ? text : "");
  } catch (...) {
    return false;
  }
}

bool CIni::WriteBool(const char* section, const char* key, bool value) {
  try {
    return impl_->Write(section, key, value ? "TRUE" : "FALSE");
  } catch (...) {
    return false;
  }
}

bool CIni::IsSectionExist(const char* section) const {
  try {
    if (!section) return false;
    IniFile ini;
    return LoadIni(impl_->path, ini, nullptr) == Load::kOk && ini.SectionExists(section);
  } catch (...) {
    return false;
  }
}

bool CIni::IsKeyExist(const char* section, const char* key) const {
  try {
    std::string ignored;
    return impl_->Lookup(section, key, &ignored);
  } catch (...) {
    return false;
  }
}

bool CIni::StringToBool(const char* text, bool defaultValue) {
  try {
    if (!text) return defaultValue;
    const std::string word = quel::AsciiUpper(Trim(text));
    if (word == "1" || word == "TRUE" || word == "YES" || word == "ON") return true;
    if (word == "0" || word == "FALSE" || word == "NO" || word == "OFF") return false;
  } catch (...) {
  }
  return defaultValue;
}
