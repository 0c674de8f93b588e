// Synthetic MODIS Level-1B granule: the four HDF4 files (1 km, 500 m, 250 m and geolocation)
// with the real SDS names, dimensions, attributes and fill values, over a small landscape.
//
// The scene geometry and scales are inline here so that tests and the demo can predict what a
// pixel holds without reading the files back; the band layout is swath/modis_bands.h; the
// writer is sample_granule.cpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "swath/modis_bands.h"

namespace quel::sample {

// Every file of a Terra granule starts with this base name and has no other dot in it, so the
// batch's "first *.hdf, first dot-piece" rule finds the same granule whichever file sorts first.
inline const char* SampleBaseName() { return "A2026350_0300"; }

enum class SamplePattern {
  kLandscape,  // vegetation, soil, water, snow, a cloud band, thermal fields, fill pixels
  kCoded,      // band 1 = sample index, band 2 = line index, other bands = BandCode(label)
};

struct SampleOptions {
  int scans = 5;            // 10-line scans at 1 km
  int columns = 250;        // 1 km samples per line (a full scan has 1354)
  int first_column = 800;   // where the cut starts inside the full 1354-sample scan
  SamplePattern pattern = SamplePattern::kLandscape;
  // Each EV_ SDS gets its _Uncert_Indexes (and aggregated ones their _Samples_Used) SDS beside
  // it, as real files have; some real files lack them, which readers must take.
  bool uncertainty = true;
  modis::Platform platform = modis::Platform::Terra;
  // Archive names (MOD021KM.A2026350.0300.061.<production>.hdf) instead of
  // <base>.MOD021KM.hdf; MYD for Aqua either way.
  bool archive_names = false;
};

// The granule's start (UTC): day 350 of 2026, 03:00 for Terra's morning pass over the scene,
// 06:20 for Aqua's afternoon one.
struct SampleStart {
  int year, day_of_year, hour, minute;
};
inline SampleStart SampleStartOf(modis::Platform platform) {
  return platform == modis::Platform::Aqua ? SampleStart{2026, 350, 6, 20}
                                           : SampleStart{2026, 350, 3, 0};
}

// The files of a granule, in the order 1 km, 500 m, 250 m, geolocation.
std::vector<std::string> SampleFileNames(const SampleOptions& options);

// The constant a coded granule paints into a band other than 1 and 2: 100 x band number,
// plus 50 for the "hi" half of a split band (13hi -> 1350).
inline int SampleBandCode(const std::string& label) {
  return 100 * std::atoi(label.c_str()) + (label.find("hi") != std::string::npos ? 50 : 0);
}

struct SampleScales {
  float reflectance_scale;   // 0 for emissive bands
  float reflectance_offset;
  float radiance_scale;
  float radiance_offset;
  float counts_scale;        // corrected counts = counts_scale x (SI - reflectance_offset)
};

// Scales stored for a band (by its label); the same band has the same scales at every resolution.
inline SampleScales SampleScalesOf(const std::string& label) {
  const int slot = modis::SlotOfLabel(label);
  const int band = modis::BandOfSlot(slot);
  if (!modis::IsEmissiveBand(band)) {
    const float scale = 4.8e-5f + 1.0e-7f * static_cast<float>(slot);
    const float offset = 316.97f - 3.0f * static_cast<float>(slot);
    return {scale, offset, 0.02f + 0.001f * static_cast<float>(slot), offset,
            0.1262f + 0.0004f * static_cast<float>(slot)};
  }
  // The brightest scene (340 K) lands near 30000 counts.
  const float scale =
      static_cast<float>(modis::BandRadiance(band, modis::Platform::Terra, 340.0) / 30000.0);
  return {0.0f, 0.0f, scale, 1500.0f + 20.0f * static_cast<float>(slot - 21), 0.0f};
}

// ---- Scene geometry ------------------------------------------------------------------------
// A daytime pass over central China: Terra descends (lines run south-south-west, samples
// westward), Aqua ascends (lines north-north-west, samples eastward). The scan angle grows by
// one 1 km IFOV (1/705 rad) per frame from nadir (frame 676.5 of 0..1353, so +-55 degrees at
// the ends of a full scan); the ground distance from nadir, and with it the pixel's size along
// the scan, grows with the Earth's curvature; inside one scan the ten detectors' along-track
// spacing grows with slant range, so neighbouring scans overlap off nadir (the bow-tie: about
// half a scan at the swath edges).

constexpr double kEarthRadiusKm = 6371.0;
constexpr double kOrbitHeightKm = 705.0;

// Scan angle (radians, signed) of a fractional sample of the cut.
inline double SampleScanAngle(const SampleOptions& o, double sample) {
  return (o.first_column + sample - 676.5) / kOrbitHeightKm;
}

// Slant range (km) from the satellite to the ground at a scan angle.
inline double SampleSlantKm(double theta) {
  const double re = kEarthRadiusKm, rs = kEarthRadiusKm + kOrbitHeightKm;
  const double s = std::sin(theta);
  return rs * std::cos(theta) - std::sqrt(re * re - rs * rs * s * s);
}

// Earth-central angle (radians, signed) between nadir and the ground point at a scan angle.
inline double SampleCentralAngle(double theta) {
  return std::asin((kEarthRadiusKm + kOrbitHeightKm) / kEarthRadiusKm * std::sin(theta)) - theta;
}

struct SampleGround {
  double along_km;  // along track from the granule's first scan centre line
  double cross_km;  // across track from nadir, positive westward
};

// Ground position of a 1 km position: scan index, fractional line inside the scan (0..9, may
// lie beyond for extrapolation) and fractional sample of the cut.
inline SampleGround SampleGroundOf(const SampleOptions& o, int scan, double line_in_scan,
                                   double sample) {
  const double theta = SampleScanAngle(o, sample);
  const double growth = SampleSlantKm(theta) / kOrbitHeightKm;
  return {10.0 * scan + 4.5 + (line_in_scan - 4.5) * growth,
          kEarthRadiusKm * SampleCentralAngle(theta)};
}

// Geodetic position (degrees) of a ground position: a great circle from the granule's start.
inline void SampleLatLon(modis::Platform platform, const SampleGround& g, double* lat,
                         double* lon) {
  const double pi = 3.14159265358979323846, d2r = pi / 180.0, re = 6371.0;
  auto dest = [&](double la, double lo, double az, double dist, double* la2, double* lo2,
                  double* az2) {
    const double d = dist / re;
    const double p2 = std::asin(std::sin(la) * std::cos(d) + std::cos(la) * std::sin(d) * std::cos(az));
    const double l2 = lo + std::atan2(std::sin(az) * std::sin(d) * std::cos(la),
                                      std::cos(d) - std::sin(la) * std::sin(p2));
    *la2 = p2;
    *lo2 = l2;
    if (az2) {
      // Onward bearing at the destination (well defined also at distance 0).
      *az2 = std::atan2(std::sin(az) * std::cos(la),
                        std::cos(d) * std::cos(la) * std::cos(az) - std::sin(la) * std::sin(d));
    }
  };
  const bool aqua = platform == modis::Platform::Aqua;
  double tla, tlo, taz;
  dest((aqua ? 33.0 : 36.2) * d2r, (aqua ? 107.2 : 107.6) * d2r, (aqua ? 348.0 : 192.0) * d2r,
       g.along_km, &tla, &tlo, &taz);
  double pla, plo;
  dest(tla, tlo, taz + pi / 2.0, g.cross_km, &pla, &plo, nullptr);
  *lat = pla / d2r;
  *lon = plo / d2r;
}

inline void SampleLatLon(const SampleGround& g, double* lat, double* lon) {
  SampleLatLon(modis::Platform::Terra, g, lat, lon);
}

enum class SampleSurface { kVegetation, kBareSoil, kWater, kSnow, kCloud, kFill, kSaturated };

// What covers a ground position. Regions are placed by fractions of the granule so that every
// size of sample shows all of them.
inline SampleSurface SampleSurfaceAt(const SampleOptions& o, const SampleGround& g) {
  const double c0 = SampleGroundOf(o, 0, 4.5, 0.0).cross_km;
  const double c1 = SampleGroundOf(o, 0, 4.5, o.columns - 1.0).cross_km;
  const double u = g.along_km / (10.0 * o.scans);
  const double v = (g.cross_km - c0) / (c1 - c0);
  auto in = [](double x, double lo, double hi) { return x >= lo && x < hi; };
  auto sq = [](double x) { return x * x; };
  if (in(u, 0.42, 0.50) && in(v, 0.10, 0.125)) return SampleSurface::kFill;
  if (in(u, 0.62, 0.70) && in(v, 0.30, 0.325)) return SampleSurface::kSaturated;
  if (v > 0.35 && std::fabs((u - 0.78) + 0.3 * (v - 0.5)) < 0.08) return SampleSurface::kCloud;
  if (sq((u - 0.25) / 0.2) + sq((v - 0.85) / 0.1) < 1.0) return SampleSurface::kSnow;
  if (sq((u - 0.3) / 0.18) + sq((v - 0.3) / 0.1) < 1.0) return SampleSurface::kWater;
  if (v > 0.6 || u > 0.92) return SampleSurface::kBareSoil;
  return SampleSurface::kVegetation;
}

// Top-of-atmosphere reflectance of a reflective band, or brightness temperature (kelvin) of an
// emissive band, for a surface; fill and saturated surfaces have none (NaN).
double SampleSurfaceValue(SampleSurface surface, const std::string& label);

// Writes the four files of SampleFileNames into folder (created when missing). On failure
// returns false with a message in *error.
bool WriteSampleGranule(const std::string& folder, std::string* error);
bool WriteSampleGranule(const std::string& folder, const SampleOptions& options,
                        std::vector<std::string>* written, std::string* error);

}  // namespace quel::sample
