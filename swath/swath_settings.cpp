// Production settings of the swath gridding: SDS lists and the projection parameter list, from a
// settings file or a parameter record.
#include <charconv>
#include <cstddef>
#include <string>

#include "frame/last_error.h"
#include "frame/settings_file.h"
#include "quelSettings.h"
#include "swath/grid_compression.h"
#include "swath/sds_list.h"
#include "swath/swath_gridding.h"

// The record is shared with C callers: natural alignment, fields in this order.
static_assert(offsetof(MRTSwathParam, MinX) == 0);
// The offsets follow from the field types: four doubles fill bytes 0 to 31, six more fill 32 to
// 79, and the 4-byte integers start at 80.
static_assert(offsetof(MRTSwathParam, MaxX) == 8);
static_assert(offsetof(MRTSwathParam, MinY) == 16);
static_assert(offsetof(MRTSwathParam, MaxY) == 24);
static_assert(offsetof(MRTSwathParam, ProjParams) == 32);
static_assert(offsetof(MRTSwathParam, Resolution) == 80);
static_assert(offsetof(MRTSwathParam, Phyc) == 84);
static_assert(offsetof(MRTSwathParam, Szc) == 88);
static_assert(offsetof(MRTSwathParam, BandSel1KM) == 92);
static_assert(offsetof(MRTSwathParam, BandSelHKM) == 92 + 4 * QUEL_BAND_SLOTS);
static_assert(offsetof(MRTSwathParam, BandSelQKM) == 92 + 8 * QUEL_BAND_SLOTS);
// With 38 slots the three selection arrays end at 92 + 12 * 38 = 548; the doubles need 8-byte
// alignment, so the record is padded to 552.
static_assert(sizeof(MRTSwathParam) == 552);
// SelectedSdsList indexes the record's arrays with slot numbers from the layout table, so the two
// counts must agree or it could read past an array.
static_assert(QUEL_BAND_SLOTS == quel::modis::kBandSlotCount);

namespace quel {

namespace {

const char* const kDefaultOff = "GEOTIFF_FMT";
const char* const kDefaultKk = "BI";
const char* const kDefaultOproj = "3";
const char* const kDefaultOsp = "8";

// The result points into the caller's record and lives only as long as it does; an unknown
// resolution gives null.
const int32_t* SelectionOf(int resolution, const MRTSwathParam& param) {
  switch (resolution) {
    case 0: return param.BandSel1KM;
    case 1: return param.BandSelHKM;
    case 2: return param.BandSelQKM;
    default: return nullptr;
  }
}

// An empty value counts as not given, so a settings file cannot turn one of these keys into an
// empty text.
std::string TextOrDefault(const CIni& ini, const char* section, const char* key,
                          const char* fallback) {
  std::string value = ini.GetString(section, key);
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace

// to_chars ignores the locale, so the decimal mark is a point; a decimal comma would split one
// value into two in the comma-separated parameter list.
std::string FormatFixed6(double value) {
  char buffer[512];  // the widest double in fixed notation has 309 integer digits
  // Sign, 309 digits, point and 6 decimals make 317 characters at most, so the buffer cannot run
  // out.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  // to_chars writes no terminating NUL; result.ptr is what gives the length.
  return std::string(buffer, result.ptr);
}

std::string BandSlotLabel(int slot) { return modis::SlotLabel(slot); }

int BandSlotFromLabel(const std::string& label) { return modis::SlotOfLabel(label); }

// Selects every slot: an SDS with three slots becomes "name,1,1,1", and entries are joined with
// ';'. A resolution that no layout has gives an empty list.
std::string DefaultSdsList(int resolution) {
  std::string list;
  for (const modis::SdsLayout& sds : modis::kSdsLayouts) {
    if (sds.resolution != resolution) continue;
    if (!list.empty()) list += ';';
    list += sds.name;
    for (std::size_t i = 0; i < sds.slots.size(); ++i) list += ",1";
  }
  return list;
}

std::string SelectedSdsList(int resolution, const MRTSwathParam& param) {
  const int32_t* selected = SelectionOf(resolution, param);
  std::string list;
  if (!selected) return list;
  for (const modis::SdsLayout& sds : modis::kSdsLayouts) {
    if (sds.resolution != resolution) continue;
    std::string entry = sds.name;
    bool any = false;
    for (int slot : sds.slots) {
      // Any non-zero selection counts as chosen, negative values included.
      entry += selected[slot] ? ",1" : ",0";
      any = any || selected[slot];
    }
    if (!any) continue;
    // Trailing zeros are dropped: "name,0,1,0,0" becomes "name,0,1". The check above guarantees a
    // 1 in the entry, so the trim stops there and cannot eat into a name that ends in 0.
    entry.erase(entry.find_last_not_of(",0") + 1);
    if (!list.empty()) list += ';';
    list += entry;
  }
  return list;
}

// Builds 2 + 6 + 7 = 15 values; the caller's six take places 3 to 8 and the rest are zero.
std::string FormatOprm(const double params[6]) {
  std::string text = "0.0,0.0";
  for (int i = 0; i < 6; ++i) text += "," + FormatFixed6(params[i]);
  for (int i = 0; i < 7; ++i) text += ",0.0";
  return text;
}

std::string DefaultOprm() { return FormatOprm(kDefaultProjParams); }

// Returns 1 on success and 0 on failure. Fields are filled in order, so a failure at SDS or
// COMPRESS leaves the record partly written and the caller must not use it.
int ReadSwathSettings(const std::string& settingsPath, int resolution,
                      SwathRunSettings* settings) {
  if (!settings || resolution < 0 || resolution >= kSwathResolutionCount) return 0;
  if (!SettingsFileReadable(settingsPath.c_str())) return 0;  // the reason is recorded
  CIni ini;
  ini.SetPathName(settingsPath.c_str());
  const std::string section = std::string(SwathResolutionName(resolution)) + "_PRODUCTION_SETTING";
  const char* s = section.c_str();
  settings->Sds = ini.GetString(s, "SDS");
  if (settings->Sds.empty()) settings->Sds = DefaultSdsList(resolution);
  // The tool refuses such a list; saying so here names the settings key before any run.
  const std::string problem = modis::ParseSdsList(settings->Sds).problem;
  if (!problem.empty()) {
    return Failure(0, "[" + section + "] SDS of " + settingsPath + ": " + problem + " in '" +
                          settings->Sds + "'");
  }
  settings->Off = TextOrDefault(ini, s, "OFF", kDefaultOff);
  settings->Kk = TextOrDefault(ini, s, "KK", kDefaultKk);
  settings->Oproj = TextOrDefault(ini, s, "OPROJ", kDefaultOproj);
  settings->Oprm = ini.GetString(s, "OPRM");
  if (settings->Oprm.empty()) settings->Oprm = DefaultOprm();
  settings->Osp = TextOrDefault(ini, s, "OSP", kDefaultOsp);
  settings->Phyc = ini.GetBool(s, "PHYC", false) ? 1 : 0;
  settings->Szc = ini.GetBool(s, "SZC", false) ? 1 : 0;
  settings->Ksat = ini.GetBool(s, "KSAT", false) ? 1 : 0;
  const std::string compress = TextOrDefault(ini, s, "COMPRESS", modis::kDefaultGridCodec.name);
  const modis::GridCodec* codec = modis::FindGridCodec(compress);
  if (!codec) {
    return Failure(0, "[" + section + "] COMPRESS of " + settingsPath + ": '" + compress +
                          "' is not " + modis::GridCodecNames());
  }
  // The name stored is the codec table's own, not the text from the settings file.
  settings->Compress = codec->name;
  // OUT is the one switch that is on when the key is missing.
  settings->Out = ini.GetBool(s, "OUT", true) ? 1 : 0;
  return 1;
}

SwathRunSettings DefaultSwathSettings(int resolution) {
  SwathRunSettings settings;
  settings.Sds = DefaultSdsList(resolution);
  settings.Off = kDefaultOff;
  settings.Kk = kDefaultKk;
  settings.Oproj = kDefaultOproj;
  settings.Oprm = DefaultOprm();
  settings.Osp = kDefaultOsp;
  return settings;
}

// Starts from the defaults and overrides what the record carries. Unlike an empty SDS key in a
// settings file, a record with no band selected keeps an empty list and does not fall back to all
// bands.
SwathRunSettings SwathSettingsFromParam(int resolution, const MRTSwathParam& param) {
  SwathRunSettings settings = DefaultSwathSettings(resolution);
  settings.Sds = SelectedSdsList(resolution, param);
  settings.Oprm = FormatOprm(param.ProjParams);
  settings.Phyc = param.Phyc;
  settings.Szc = param.Szc;
  return settings;
}

}  // namespace quel
