/*
 * Works out how the text of one setting will be read and what to tell the user when it is
 * malformed. ReadSetting branches on the key's type and returns a value with a problem text, which
 * is empty when there is nothing to report. Numbers and switches are probed through CIni itself,
 * so the answer follows its lenient reading, while lists and codes go to the gridding's own
 * parsers. Each problem starts with a verb, because the caller puts it right after "KEY=value".
 */
#include "tools/quelmodis/settings_value.h"

#include <charconv>
#include <climits>
#include <vector>

#include "quelSystem.h"
#include "swath/choice_list.h"
#include "swath/grid_tool_choices.h"
#include "swath/sds_list.h"
#include "tools/quelmodis/ini_lines.h"

namespace quel::cli {

namespace {

// The whole text reads as a T (a '+' sign allowed), not only its start.
template <class T>
bool ReadsWhole(const std::string& text) {
  T value{};
  // from_chars does not accept a leading '+', so it is stepped over: "+5" passes. "12abc" fails
  // because parsing stops short of the end, and an int out of range fails through the error code.
  const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
  const auto r = std::from_chars(begin, text.data() + text.size(), value);
  return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool WholeNumber(const std::string& text) { return ReadsWhole<int>(text); }
bool Number(const std::string& text) { return ReadsWhole<double>(text); }

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // For the last part comma is npos, and substr clips the oversized count to the end of the
    // text. "1,,2" gives three parts with an empty one in the middle; an empty text gives one
    // empty part.
    parts.push_back(Trim(text.substr(start, comma - start)));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

const char* ResolutionNames(int digits) {
  return digits == 1 ? "1 km" : digits == 2 ? "1 km, 500 m" : "1 km, 500 m, 250 m";
}

// What the batch takes from a resolution value: one flag per resolution it reads.
std::string ResolutionReading(const std::string& value, int digits) {
  // Missing characters count as 0 and extra ones are dropped: with three digits, "1" reads as
  // "100" and "11x1" as "110".
  std::string flags;
  for (int i = 0; i < digits; ++i) {
    flags += i < static_cast<int>(value.size()) && value[i] == '1' ? '1' : '0';
  }
  return flags;
}

}  // namespace

Reading ReadSetting(const CIni& ini, const std::string& section, const KeySchema& k,
                    const std::string& text) {
  const char* s = section.c_str();
  const char* key = k.key.c_str();
  const std::string usedDefault = "; the default " + (k.fallback.empty() ? "(empty)" : k.fallback) +
                                  " is used";
  switch (k.type) {
    case ValueType::Text:
      return {text.empty() && !k.fallback.empty() ? k.fallback : text, ""};
    case ValueType::Int: {
      if (WholeNumber(text)) return {std::to_string(ini.GetInt(s, key, 0, 10)), ""};
      // Reads the key twice with different defaults. If the results differ, the library found no
      // number and returned the default; if they agree, it took a number out of the text, and that
      // number is reported.
      const int low = ini.GetInt(s, key, INT_MIN, 10), high = ini.GetInt(s, key, INT_MAX, 10);
      if (low != high) return {k.fallback, "is not a whole number" + usedDefault};
      return {std::to_string(low), "is not a whole number; " + std::to_string(low) + " is used"};
    }
    case ValueType::Double: {
      if (Number(text)) return {NumberText(ini.GetDouble(s, key, 0.0)), ""};
      const double low = ini.GetDouble(s, key, -1.0), high = ini.GetDouble(s, key, 1.0);
      if (low != high) return {k.fallback, "is not a number" + usedDefault};
      return {NumberText(low), "is not a number; " + NumberText(low) + " is used"};
    }
    case ValueType::Switch: {
      // The same two-default probe for a boolean. Once both readings agree, this variable holds
      // the setting itself, so true means on and gives "1".
      const bool off = CIni::StringToBool(text.c_str(), false);
      if (off != CIni::StringToBool(text.c_str(), true)) {
        return {k.fallback, "is not 0 or 1 (nor true/false, yes/no, on/off)" + usedDefault};
      }
      return {off ? "1" : "0", ""};
    }
    case ValueType::LeadingOne: {
      // Only the first character decides, so "10" reads as 1 and "yes" as 0, unlike a Switch; both
      // are reported.
      const std::string reading = !text.empty() && text[0] == '1' ? "1" : "0";
      if (text == "0" || text == "1") return {text, ""};
      if (text.empty()) return {"", "is empty; the step using it fails"};
      return {reading, "is not 0 or 1; it reads as " + reading + " (only a leading 1 is on)"};
    }
    case ValueType::Resolution: {
      const std::string reading = ResolutionReading(text, k.digits);
      const bool digitsOnly = text.find_first_not_of("01") == std::string::npos;
      // An empty text also passes the digits-only test, so it is handled before the length is
      // compared.
      if (text.empty()) return {"", "is empty; the step fails"};
      if (digitsOnly && static_cast<int>(text.size()) == k.digits) return {text, ""};
      return {reading, "is not " + std::to_string(k.digits) + " digit" +
                           (k.digits > 1 ? "s" : "") + " 0 or 1 (" +
                           ResolutionNames(k.digits) + "); it reads as " + reading};
    }
    case ValueType::ProjectionParameters: {
      if (text.empty()) return {k.fallback, ""};
      const std::vector<std::string> parts = SplitCommas(text);
      constexpr size_t kCount = 15;
      if (parts.size() != kCount) {
        return {text, "has " + std::to_string(parts.size()) + " value" +
                          (parts.size() == 1 ? "" : "s") + " where the projection takes " +
                          std::to_string(kCount) + "; swath2grid gets it as written"};
      }
      // Stops at the first part that is not a number and names its position counted from 1; the
      // text itself is returned unchanged.
      for (size_t i = 0; i < parts.size(); ++i) {
        if (!Number(parts[i])) {
          return {text, "value " + std::to_string(i + 1) + " (\"" + parts[i] +
                            "\") is not a number; swath2grid gets it as written"};
        }
      }
      return {text, ""};
    }
    case ValueType::SdsList: {
      if (text.empty()) return {k.fallback, ""};
      const std::string problem = modis::ParseSdsList(text).problem;
      return {text, problem.empty() ? "" : "is refused by the gridding: " + problem};
    }
    case ValueType::GridProjection:
    case ValueType::GridSpheroid: {
      if (text.empty()) return {k.fallback, ""};
      const bool projection = k.type == ValueType::GridProjection;
      int code = 0;
      // The order matters: the code is tested for support only after it has been read
      // successfully.
      if (modis::ReadGridCode(text, &code) &&
          (projection ? modis::GridProjectionSupported(code) : modis::GridSpheroidSupported(code))) {
        return {std::to_string(code), ""};
      }
      return {text, "is not " + (projection ? modis::GridProjectionList()
                                            : "a whole number from 0 to " +
                                                  std::to_string(modis::kGridSpheroidCount - 1)) +
                        "; the gridding refuses it"};
    }
    case ValueType::Choice: {
      if (text.empty()) return {k.fallback, ""};
      for (const std::string& choice : k.choices) {
        // Only the typed text is upper-cased, so the schema's choices have to be in upper case to
        // match; "geotiff_fmt" comes back as GEOTIFF_FMT.
        if (AsciiUpper(text) == choice) return {choice, ""};
      }
      return {text, "is not " + modis::ChoiceList(k.choices) + "; the gridding refuses it"};
    }
  }
  // Every case above returns, so this is reached only by a type that has no case.
  return {text, ""};
}

}  // namespace quel::cli
