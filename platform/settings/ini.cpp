// CIni: profile-style INI access over SimpleIni. The file is read anew at every operation, so a
// value written through one CIni is seen at once by any other on the same path; every write
// replaces the whole file through a scratch file and a rename.
#define SI_NO_CONVERSION  // bytes in, bytes out: values are GBK or UTF-8 as the caller wrote them
#define SI_IMPLEMENTATION
#include <SimpleIni.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <system_error>

#include "quelSettings.h"
#include "quelSystem.h"

namespace {

// The class constant by value: passing the member itself by reference (std::min) would emit it
// as a symbol of the library, outside its list of exports.
constexpr long long kMaxBytes = CIni::kMaxFileBytes;

// CSimpleIniA compares section and key names without regard to ASCII case.
using IniFile = CSimpleIniA;

enum class Load { kOk, kMissing, kFailed };

void Configure(IniFile& ini) {
  ini.SetUnicode(false);
  ini.SetMultiKey(false);
  ini.SetMultiLine(false);
  ini.SetSpaces(false);  // "key=value", as profile files are written
}

std::string ErrnoText(int code) { return std::error_code(code, std::generic_category()).message(); }

// What a path that is not a regular file is, for the reason of a refusal.
std::string NotRegular(const std::string& path, mode_t mode) {
  if (S_ISDIR(mode)) return "the INI file " + path + " is a folder";
  const char* kind = S_ISFIFO(mode)                      ? "a FIFO"
                     : S_ISCHR(mode) || S_ISBLK(mode)    ? "a device"
                     : S_ISSOCK(mode)                    ? "a socket"
                                                         : "not a plain file";
  return "the INI file " + path + " is not a regular file (" + kind + ")";
}

std::string TooLarge(const std::string& path, long long size) {
  // The size is not known for a file whose stated size is not its length (as in /proc).
  return "the INI file " + path + " is larger than " +
         std::to_string(kMaxBytes / (1024 * 1024)) + " MiB" +
         (size >= 0 ? " (" + std::to_string(size) + " bytes)" : std::string());
}

// A descriptor closed when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the whole file, refusing what is not a regular file within the limit. Nothing that is
// not a regular file is opened (a FIFO would block the open); the open itself does not block
// and the opened file is checked again, so a path swapped in between is refused too; at most
// one byte past the limit is read.
Load ReadText(const std::string& path, std::string* text, std::string* why) {
  if (path.empty()) {
    *why = "no INI file path was given";
    return Load::kFailed;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Load::kMissing;
    *why = "cannot read the INI file " + path + ": " + ErrnoText(errno);
    return Load::kFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = NotRegular(path, st.st_mode);
    return Load::kFailed;
  }
  if (st.st_size > kMaxBytes) {
    *why = TooLarge(path, st.st_size);
    return Load::kFailed;
  }
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
    *why = "cannot read the INI file " + path + ": " + ErrnoText(errno);
    return Load::kFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = NotRegular(path, st.st_mode);
    return Load::kFailed;
  }
  std::string bytes(static_cast<size_t>(std::min<long long>(st.st_size, kMaxBytes)) + 1,
                    '\0');
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used > static_cast<size_t>(kMaxBytes)) {
        *why = TooLarge(path, -1);
        return Load::kFailed;
      }
      bytes.resize(std::min<size_t>(bytes.size() * 2, kMaxBytes + 1));
    }
    const ssize_t n = ::read(file.fd, &bytes[used], bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = "cannot read the INI file " + path + ": " + ErrnoText(errno);
      return Load::kFailed;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  bytes.resize(used);
  *text = std::move(bytes);
  return Load::kOk;
}

Load LoadIni(const std::string& path, IniFile& ini, std::string* original, std::string* why) {
  Configure(ini);
  std::string text;
  const Load state = ReadText(path, &text, why);
  if (state != Load::kOk) return state;
  if (ini.LoadData(text) < 0) {
    *why = "cannot parse the INI file " + path;
    return Load::kFailed;
  }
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

// Why a section or key name could not be read back from the file; "" when it can.
std::string RefusedName(const char* name, bool isKey) {
  const char* what = isKey ? "key" : "section";
  if (!name || !*name) return std::string("an empty ") + what + " name cannot be stored";
  for (const char* p = name; *p; ++p) {
    if (*p == '\n' || *p == '\r' || *p == '=' || *p == '[' || *p == ']')
      return std::string("the ") + what + " name \"" + name +
             "\" holds '[', ']', '=' or a line end, which the file cannot keep";
  }
  const size_t length = std::strlen(name);
  if (IsBlankChar(name[0]) || IsBlankChar(name[length - 1]))
    return std::string("the ") + what + " name \"" + name +
           "\" starts or ends with a blank, which reading takes off";
  // A line starting with one of these is a comment; a section line starts with '['.
  if (isKey && (name[0] == ';' || name[0] == '#'))
    return std::string("the key name \"") + name + "\" would make its line a comment";
  return std::string();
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
  mutable std::string lastError;

  // Loads the file afresh, recording why it could not be.
  Load LoadFile(IniFile& ini, std::string* original) const {
    lastError.clear();
    return LoadIni(path, ini, original, &lastError);
  }

  bool Lookup(const char* section, const char* key, std::string* value) const {
    lastError.clear();
    if (!section || !key) return false;
    IniFile ini;
    if (LoadFile(ini, nullptr) != Load::kOk) return false;
    const char* found = ini.GetValue(section, key, nullptr);
    if (!found) return false;
    *value = Unquote(found);
    return true;
  }

  bool Write(const char* section, const char* key, const std::string& value) {
    lastError = RefusedName(section, false);
    if (lastError.empty()) lastError = RefusedName(key, true);
    if (!lastError.empty()) return false;
    if (value.find_first_of("\r\n") != std::string::npos) {  // would split the line
      lastError = "a value cannot hold a line end";
      return false;
    }
    IniFile ini;
    std::string original;
    const Load state = LoadFile(ini, &original);
    if (state == Load::kFailed) return false;  // never replace a file that could not be read
    // Enclosing quotes, and blanks at either end, would be taken off on reading: protect them
    // with one more pair of quotes.
    std::string stored = value;
    const bool blankEdge = !value.empty() && (IsBlankChar(value.front()) || IsBlankChar(value.back()));
    if (Unquote(value) != value || blankEdge) stored = '"' + value + '"';
    std::string out;
    if (ini.SetValue(section, key, stored.c_str()) < 0 || ini.Save(out) < 0) {
      lastError = "cannot store the value in the INI file " + path;
      return false;
    }
    const std::string trailing = TrailingComments(original);
    if (!trailing.empty() &&
        (out.size() < trailing.size() ||
         out.compare(out.size() - trailing.size(), trailing.size(), trailing) != 0))
      out += trailing;
    if (quel::WriteFileAtomically(path, out)) return true;
    lastError = "cannot write the INI file " + path;
    return false;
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
    if (radix < 2 || radix > 36) {
      impl_->lastError = "the radix must be 2 to 36";
      return false;
    }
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
    return impl_->LoadFile(ini, nullptr) == Load::kOk && ini.SectionExists(section);
  } catch (...) {
    return false;
  }
}

bool CIni::IsReadable() const {
  try {
    IniFile ini;
    return impl_->LoadFile(ini, nullptr) != Load::kFailed;
  } catch (...) {
    impl_->lastError = "out of memory";
    return false;
  }
}

const char* CIni::LastError() const { return impl_->lastError.c_str(); }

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
