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

// The two satellites carrying the instrument; each has its own emissive band constants.
enum class Platform { Terra, Aqua };

inline const char* PlatformName(Platform platform) {
  return platform == Platform::Aqua ? "Aqua" : "Terra";
}

// Per emissive band: the detector-averaged effective central wavenumber (cm-1) and the
// temperature correction of the band's spectral response, T_b = (T - tci) / tcs, where T is the
// Planck temperature at the central wavelength.
struct EmissiveConstants {
  double wavenumber;  // cm-1
  double tcs;
  double tci;  // K
};

// Effective central wavenumbers and temperature corrections published for the Level-1B emissive
// bands (University of Wisconsin CIMSS brightness-temperature tables, one per platform); zeros
// for a band that is not emissive.
inline EmissiveConstants EmissiveConstantsOf(int band, Platform platform) {
  struct Row {
    int band;
    EmissiveConstants terra, aqua;
  };
  static constexpr Row kRows[] = {
      {20, {2641.767, 0.9993487, 0.474453}, {2647.418, 0.9993438, 0.479282}},
      {21, {2505.274, 0.9998699, 0.090911}, {2511.763, 0.9998680, 0.092606}},
      {22, {2518.031, 0.9998604, 0.096943}, {2517.910, 0.9998649, 0.093878}},
      {23, {2465.422, 0.9998701, 0.088561}, {2462.446, 0.9998729, 0.086595}},
      {24, {2235.812, 0.9998825, 0.072870}, {2248.296, 0.9998738, 0.078548}},
      {25, {2200.345, 0.9998849, 0.070372}, {2209.550, 0.9998774, 0.075215}},
      {27, {1478.026, 0.9994942, 0.217789}, {1474.292, 0.9995732, 0.183304}},
      {28, {1362.741, 0.9994937, 0.203773}, {1361.638, 0.9994894, 0.205350}},
      {29, {1173.198, 0.9995643, 0.155962}, {1169.637, 0.9995439, 0.162872}},
      {30, {1027.703, 0.9997499, 0.079899}, {1028.715, 0.9997496, 0.080034}},
      {31, {908.1998, 0.9995880, 0.117666}, {907.6808, 0.9995483, 0.129013}},
      {32, {831.5149, 0.9997388, 0.068566}, {830.8397, 0.9997404, 0.068107}},
      {33, {748.3224, 0.9999192, 0.019036}, {748.2977, 0.9999194, 0.018959}},
      {34, {730.9089, 0.9999171, 0.019027}, {730.7761, 0.9999071, 0.021290}},
      {35, {718.8677, 0.9999174, 0.018593}, {718.2089, 0.9999176, 0.018571}},
      {36, {704.5309, 0.9999264, 0.016195}, {703.5020, 0.9999211, 0.017338}},
  };
  for (const Row& row : kRows) {
    if (row.band == band) return platform == Platform::Aqua ? row.aqua : row.terra;
  }
  return {0.0, 0.0, 0.0};
}

// Central wavelength (micrometres) of emissive band 20-25 or 27-36 on a platform; 0 for another
// band.
inline double EmissiveWavelength(int band, Platform platform) {
  const double wavenumber = EmissiveConstantsOf(band, platform).wavenumber;
  return wavenumber > 0.0 ? 1.0e4 / wavenumber : 0.0;
}

// Radiation constants (CODATA 1998), the ones the published tables were made with.
constexpr double kC1 = 1.1910427e8;  // W um4 m-2 sr-1
constexpr double kC2 = 1.4387752e4;  // um K

// Radiance (W m-2 sr-1 um-1) at a wavelength (um) and temperature (K).
inline double Planck(double wavelength_um, double kelvin) {
  return kC1 / (std::pow(wavelength_um, 5) * (std::exp(kC2 / (wavelength_um * kelvin)) - 1.0));
}

// Planck temperature (K) of a radiance at a wavelength; NaN for a radiance <= 0.
inline double PlanckTemperature(double wavelength_um, double radiance) {
  if (!(radiance > 0.0)) return std::nan("");
  return kC2 / (wavelength_um * std::log1p(kC1 / (std::pow(wavelength_um, 5) * radiance)));
}

// Brightness temperature (K) of an emissive band's radiance on a platform, with the band's
// temperature correction; NaN for a radiance <= 0 or a band that is not emissive.
inline double BandBrightnessTemperature(int band, Platform platform, double radiance) {
  const EmissiveConstants c = EmissiveConstantsOf(band, platform);
  if (!(c.wavenumber > 0.0)) return std::nan("");
  return (PlanckTemperature(1.0e4 / c.wavenumber, radiance) - c.tci) / c.tcs;
}

// Radiance of an emissive band on a platform at a brightness temperature: the inverse of
// BandBrightnessTemperature; 0 for a band that is not emissive.
inline double BandRadiance(int band, Platform platform, double kelvin) {
  const EmissiveConstants c = EmissiveConstantsOf(band, platform);
  if (!(c.wavenumber > 0.0)) return 0.0;
  return Planck(1.0e4 / c.wavenumber, c.tcs * kelvin + c.tci);
}

}  // namespace quel::modis
