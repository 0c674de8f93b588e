// What the MODIS Level-1B files hold, band by band: the 38 band slots and their labels, the
// science data sets of each resolution and the slots they hold in layer order, the emissive
// bands' central wavelengths and Planck's law.
//
// Header-only and standard C++ only: the library, the gridding tool (which links GDAL but not
// the library) and the sample granule writer all read it, so that this knowledge lives once.
#pragma once

#include <array>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace quel::modis {

// ---- band slots ----------------------------------------------------------------------------
// Slots 0..37 number the Level-1B band layers: bands 1-12, 13lo, 13hi, 14lo, 14hi, 15-36.

constexpr int kBandSlotCount = 38;

inline const char* SlotLabel(int slot) {
  static const char* const labels[kBandSlotCount] = {
      "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11", "12", "13lo",
      "13hi", "14lo", "14hi", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24",
      "25", "26", "27", "28", "29", "30", "31", "32", "33", "34", "35", "36"};
  return slot >= 0 && slot < kBandSlotCount ? labels[slot] : "";
}

// The slot of a band label (letters in any case); -1 when it names no band.
inline int SlotOfLabel(const std::string& label) {
  std::string lower;
  for (char c : label) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int slot = 0; slot < kBandSlotCount; ++slot) {
    if (lower == SlotLabel(slot)) return slot;
  }
  return -1;
}

// MODIS band number of a slot (13 for both 13lo and 13hi); 0 outside 0..37.
inline int BandOfSlot(int slot) {
  return slot >= 0 && slot < kBandSlotCount ? std::atoi(SlotLabel(slot)) : 0;
}

// Bands 20-25 and 27-36 measure emitted radiance; the others reflected sunlight.
inline bool IsEmissiveBand(int band) { return (band >= 20 && band <= 25) || (band >= 27 && band <= 36); }

// ---- science data sets ---------------------------------------------------------------------

// Resolution indices: 0 1KM, 1 HKM, 2 QKM; pixels per 1 km pixel along each axis: 1, 2, 4.
constexpr int kResolutionCount = 3;

// The slots of one SDS in the order of its band dimension.
struct SlotList {
  int count;
  int values[16];
  const int* begin() const { return values; }
  const int* end() const { return values + count; }
  size_t size() const { return static_cast<size_t>(count); }
  int operator[](size_t i) const { return values[i]; }
};

struct SdsLayout {
  int resolution;
  const char* name;
  const char* band_dimension;  // name of the band dimension in the file
  bool emissive;               // radiance scales only (no reflectance scales)
  SlotList slots;
};

// Every EV_ SDS of every resolution, in file order, which is the order of the tool's default
// lists and so the layer order of a default gridded image.
constexpr std::array<SdsLayout, 7> kSdsLayouts = {{
    {0, "EV_250_Aggr1km_RefSB", "Band_250M", false, {2, {0, 1}}},
    {0, "EV_500_Aggr1km_RefSB", "Band_500M", false, {5, {2, 3, 4, 5, 6}}},
    {0, "EV_1KM_RefSB", "Band_1KM_RefSB", false,
     {15, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 27}}},
    {0, "EV_1KM_Emissive", "Band_1KM_Emissive", true,
     {16, {21, 22, 23, 24, 25, 26, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37}}},
    {1, "EV_250_Aggr500_RefSB", "Band_250M", false, {2, {0, 1}}},
    {1, "EV_500_RefSB", "Band_500M", false, {5, {2, 3, 4, 5, 6}}},
    {2, "EV_250_RefSB", "Band_250M", false, {2, {0, 1}}},
}};

// The SDS of that name (names are unique across resolutions); nullptr for another name.
inline const SdsLayout* FindSds(const std::string& name) {
  for (const SdsLayout& sds : kSdsLayouts) {
    if (name == sds.name) return &sds;
  }
  return nullptr;
}

// The SDS's band_names attribute: its slots' labels, comma separated ("1,2").
inline std::string BandNames(const SdsLayout& sds) {
  std::string names;
  for (int slot : sds.slots) names += std::string(names.empty() ? "" : ",") + SlotLabel(slot);
  return names;
}

// 1-based layer of a slot in an image gridded with every SDS of the resolution and all their
// bands (1 km: band 6 is layer 6, band 26 layer 22, band 31 layer 33); 0 when the resolution
// has no such band.
inline int DefaultLayerOfSlot(int resolution, int slot) {
  int layer = 0;
  for (const SdsLayout& sds : kSdsLayouts) {
    if (sds.resolution != resolution) continue;
    for (int s : sds.slots) {
      ++layer;
      if (s == slot) return layer;
    }
  }
  return 0;
}

// ---- emissive calibration ------------------------------------------------------------------

// Central wavelength (micrometres) of emissive band 20-25 or 27-36; 0 for another band. Bands 31
// and 32 use the detector-averaged effective wavenumbers of the platform.
inline double EmissiveWavelength(int band, bool aqua) {
  switch (band) {
    case 20: return 3.788;
    case 21: return 3.992;
    case 22: return 3.972;
    case 23: return 4.056;
    case 24: return 4.473;
    case 25: return 4.545;
    case 27: return 6.766;
    case 28: return 7.338;
    case 29: return 8.526;
    case 30: return 9.730;
    case 31: return 1.0e4 / (aqua ? 907.6808 : 908.1998);
    case 32: return 1.0e4 / (aqua ? 830.8397 : 831.5149);
    case 33: return 13.365;
    case 34: return 13.681;
    case 35: return 13.916;
    case 36: return 14.192;
    default: return 0.0;
  }
}

constexpr double kC1 = 1.191042e8;   // W um4 m-2 sr-1
constexpr double kC2 = 1.4387752e4;  // um K

// Radiance (W m-2 sr-1 um-1) at a wavelength (um) and temperature (K).
inline double Planck(double wavelength_um, double kelvin) {
  return kC1 / (std::pow(wavelength_um, 5) * (std::exp(kC2 / (wavelength_um * kelvin)) - 1.0));
}

// Brightness temperature (K) of a radiance at a wavelength; NaN for a radiance <= 0.
inline double BrightnessTemperature(double wavelength_um, double radiance) {
  if (!(radiance > 0.0)) return std::nan("");
  return kC2 / (wavelength_um * std::log1p(kC1 / (std::pow(wavelength_um, 5) * radiance)));
}

}  // namespace quel::modis
