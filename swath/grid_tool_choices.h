// What the gridding tool accepts as its kernel (-kk, settings key KK), output format (-off, OFF),
// projection (-oproj, OPROJ) and spheroid (-osp, OSP): one table for the tool, which applies
// them, and the settings check, which warns of a value in a settings file that the tool would
// refuse once the gridding has started.
//
// Header-only and standard C++ only: the tool links GDAL but not the library.
#pragma once

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "swath/choice_list.h"

namespace quel::modis {

// In the order of the tool's kernels: nearest neighbour, bilinear, cubic convolution.
inline constexpr const char* kGridKernels[] = {"NN", "BI", "CC"};
inline constexpr const char* kGridOutputFormats[] = {"GEOTIFF_FMT"};
// GCTP codes: geographic, UTM, Albers, Lambert conformal conic, polar stereographic, and
// Lambert azimuthal equal area.
inline constexpr int kGridProjections[] = {0, 1, 3, 4, 6, 16};
// GCTP spheroids 0..12.
inline constexpr int kGridSpheroidCount = 13;

// The index in `names` of `value`, in any case; -1 when it names none.
template <std::size_t N>
int FindGridName(const char* const (&names)[N], const std::string& value) {
  for (std::size_t n = 0; n < N; ++n) {
    const std::string name = names[n];
    bool same = name.size() == value.size();
    for (std::size_t i = 0; same && i < name.size(); ++i)
      same = std::toupper(static_cast<unsigned char>(value[i])) == name[i];
    if (same) return static_cast<int>(n);
  }
  return -1;
}

// "NN, BI or CC", for messages.
template <std::size_t N>
std::string GridNameList(const char* const (&names)[N]) {
  return ChoiceList(std::vector<std::string>(names, names + N));
}

inline bool GridProjectionSupported(int code) {
  for (int p : kGridProjections) {
    if (p == code) return true;
  }
  return false;
}

inline bool GridSpheroidSupported(int code) { return code >= 0 && code < kGridSpheroidCount; }

// "0, 1, 3, 4, 6 or 16".
inline std::string GridProjectionList() {
  std::vector<std::string> codes;
  for (int p : kGridProjections) codes.push_back(std::to_string(p));
  return ChoiceList(codes);
}

// A number as the tool reads its options: spaces around it and a leading '+' allowed, the rest
// of the text all number, whatever the locale. False when it is not one.
inline bool ReadGridNumber(const std::string& text, double* value) {
  const char* first = text.data();
  const char* last = first + text.size();
  while (first < last && *first == ' ') ++first;
  while (last > first && last[-1] == ' ') --last;
  if (first < last && *first == '+') ++first;
  const auto r = std::from_chars(first, last, *value);
  return first != last && r.ec == std::errc() && r.ptr == last;
}

// A code (a projection, a spheroid) as the tool reads it: a finite whole number within int.
inline bool ReadGridCode(const std::string& text, int* code) {
  double v = 0;
  if (!ReadGridNumber(text, &v) || !std::isfinite(v) || v != std::trunc(v) ||
      !(v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())) {
    return false;
  }
  *code = static_cast<int>(v);
  return true;
}

}  // namespace quel::modis
