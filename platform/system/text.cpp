// Command-line splitting, code-page conversion, ASCII case and the process environment.
#include <errno.h>
#include <iconv.h>
#include <stdlib.h>

#include "quelSystem.h"

namespace quel {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Converts with iconv; a byte that cannot be converted becomes '?', so a caption with a stray
// byte still shows.
std::string Convert(const char* to, const char* from, const std::string& text) {
  if (text.empty()) return std::string();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string out;
  char buffer[1024];
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  while (inLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    const size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or a sequence cut off at the end: replace one byte and go on.
    out.push_back('?');
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::vector<std::string> SplitWindowsCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  try {
    const char* p = commandLine.c_str();
    if (!*p) return args;

    // The program name: quotes group and are dropped, backslashes are plain characters, and it
    // ends at the first blank outside quotes.
    std::string arg;
    bool inQuotes = false;
    for (; *p && (inQuotes || !IsBlank(*p)); ++p) {
      if (*p == '"')
        inQuotes = !inQuotes;
      else
        arg.push_back(*p);
    }
    args.push_back(arg);

    // Other arguments: 2n backslashes before a quote give n and the quote groups, 2n+1 give n
    // and a literal quote; "" inside quotes is a literal quote; other backslashes are literal.
    inQuotes = false;
    for (;;) {
      while (IsBlank(*p)) ++p;
      if (!*p) break;
      arg.clear();
      for (;;) {
        bool copy = true;
        size_t backslashes = 0;
        while (*p == '\\') {
          ++p;
          ++backslashes;
        }
        if (*p == '"') {
          if (backslashes % 2 == 0) {
            if (inQuotes && p[1] == '"') {
              ++p;
            } else {
              copy = false;
              inQuotes = !inQuotes;
            }
          }
          backslashes /= 2;
        }
        arg.append(backslashes, '\\');
        if (!*p || (!inQuotes && IsBlank(*p))) break;
        if (copy) arg.push_back(*p);
        ++p;
      }
      args.push_back(arg);
    }
  } catch (...) {
    args.clear();
  }
  return args;
}

std::string Utf8ToGbk(const std::string& utf8) {
  try {
    return Convert("GBK", "UTF-8", utf8);
  } catch (...) {
    return std::string();
  }
}

std::string GbkToUtf8(const std::string& gbk) {
  try {
    return Convert("UTF-8", "GBK", gbk);
  } catch (...) {
    return std::string();
  }
}

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool GetEnvText(const std::string& name, std::string* value) {
  try {
    const char* v = name.empty() ? nullptr : ::getenv(name.c_str());
    if (!v) return false;
    if (value) *value = v;
    return true;
  } catch (...) {
    return false;
  }
}

bool SetEnvText(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos) return false;
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

}  // namespace quel
