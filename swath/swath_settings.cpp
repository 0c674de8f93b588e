// Production settings of the swath gridding: the SDS table, band slots, SDS lists and the
// projection parameter list, from a settings file or a parameter record.
#include <cctype>
#include <charconv>
#include <cstddef>
#include <string>

#include "quelSettings.h"
#include "swath/swath_gridding.h"

// The record is shared with C callers: natural alignment, fields in this order.
static_assert(offsetof(MRTSwathParam, MinX) == 0);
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
static_assert(sizeof(MRTSwathParam) == 552);

namespace quel {

namespace {

const char* const kDefaultOff = "GEOTIFF_FMT";
const char* const kDefaultKk = "BI";
const char* const kDefaultOproj = "3";
const char* const kDefaultOsp = "8";

std::vector<int> SlotRange(int first, int last) {
  std::vector<int> slots;
  for (int s = first; s <= last; ++s) slots.push_back(s);
  return slots;
}

std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const int32_t* SelectionOf(int resolution, const MRTSwathParam& param) {
  switch (resolution) {
    case 0: return param.BandSel1KM;
    case 1: return param.BandSelHKM;
    case 2: return param.BandSelQKM;
    default: return nullptr;
  }
}

std::string TextOrDefault(const CIni& ini, const char* section, const char* key,
                          const char* fallback) {
  std::string value = ini.GetString(section, key);
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace

std::string FormatFixed6(double value) {
  char buffer[512];  // the widest double in fixed notation has 309 integer digits
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

std::string BandSlotLabel(int slot) {
  if (slot < 0 || slot >= QUEL_BAND_SLOTS) return "";
  if (slot < 12) return std::to_string(slot + 1);
  if (slot < 16) {
    static const char* const split[4] = {"13lo", "13hi", "14lo", "14hi"};
    return split[slot - 12];
  }
  return std::to_string(slot - 1);
}

int BandSlotFromLabel(const std::string& label) {
  std::string lower;
  for (char c : label) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int slot = 0; slot < QUEL_BAND_SLOTS; ++slot) {
    if (BandSlotLabel(slot) == lower) return slot;
  }
  return -1;
}

const std::vector<SdsTableEntry>& SdsTable() {
  static const std::vector<SdsTableEntry> table = {
      {0, "EV_250_Aggr1km_RefSB", SlotRange(0, 1)},
      {0, "EV_500_Aggr1km_RefSB", SlotRange(2, 6)},
      {0, "EV_1KM_RefSB", Concat(SlotRange(7, 20), {27})},
      {0, "EV_1KM_Emissive", Concat(SlotRange(21, 26), SlotRange(28, 37))},
      {1, "EV_250_Aggr500_RefSB", SlotRange(0, 1)},
      {1, "EV_500_RefSB", SlotRange(2, 6)},
      {2, "EV_250_RefSB", SlotRange(0, 1)},
  };
  return table;
}

std::string DefaultSdsList(int resolution) {
  std::string list;
  for (const SdsTableEntry& sds : SdsTable()) {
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
  for (const SdsTableEntry& sds : SdsTable()) {
    if (sds.resolution != resolution) continue;
    std::string entry = sds.name;
    bool any = false;
    for (int slot : sds.slots) {
      entry += selected[slot] ? ",1" : ",0";
      any = any || selected[slot];
    }
    if (!any) continue;
    entry.erase(entry.find_last_not_of(",0") + 1);
    if (!list.empty()) list += ';';
    list += entry;
  }
  return list;
}

std::string FormatOprm(const double params[6]) {
  std::string text = "0.0,0.0";
  for (int i = 0; i < 6; ++i) text += "," + FormatFixed6(params[i]);
  for (int i = 0; i < 7; ++i) text += ",0.0";
  return text;
}

std::string DefaultOprm() { return FormatOprm(kDefaultProjParams); }

int ReadSwathSettings(const std::string& settingsPath, int resolution,
                      SwathRunSettings* settings) {
  if (!settings || resolution < 0 || resolution >= kSwathResolutionCount) return 0;
  CIni ini;
  ini.SetPathName(settingsPath.c_str());
  const std::string section = std::string(SwathResolutionName(resolution)) + "_PRODUCTION_SETTING";
  const char* s = section.c_str();
  settings->Sds = ini.GetString(s, "SDS");
  if (settings->Sds.empty()) settings->Sds = DefaultSdsList(resolution);
  settings->Off = TextOrDefault(ini, s, "OFF", kDefaultOff);
  settings->Kk = TextOrDefault(ini, s, "KK", kDefaultKk);
  settings->Oproj = TextOrDefault(ini, s, "OPROJ", kDefaultOproj);
  settings->Oprm = ini.GetString(s, "OPRM");
  if (settings->Oprm.empty()) settings->Oprm = DefaultOprm();
  settings->Osp = TextOrDefault(ini, s, "OSP", kDefaultOsp);
  settings->Phyc = ini.GetBool(s, "PHYC", false) ? 1 : 0;
  settings->Szc = ini.GetBool(s, "SZC", false) ? 1 : 0;
  settings->Out = ini.GetBool(s, "OUT", true) ? 1 : 0;
  return 1;
}

SwathRunSettings SwathSettingsFromParam(int resolution, const MRTSwathParam& param) {
  SwathRunSettings settings;
  settings.Sds = SelectedSdsList(resolution, param);
  settings.Off = kDefaultOff;
  settings.Kk = kDefaultKk;
  settings.Oproj = kDefaultOproj;
  settings.Oprm = FormatOprm(param.ProjParams);
  settings.Osp = kDefaultOsp;
  settings.Phyc = param.Phyc;
  settings.Szc = param.Szc;
  settings.Out = 1;
  return settings;
}

}  // namespace quel
