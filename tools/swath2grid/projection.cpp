/*
 * Translates GCTP projection codes and parameters into an OGR spatial reference. OutputSrs picks
 * the projection; for each supported one SetBase first sets the geographic system from the axes or
 * the spheroid code, then the matching OGR setter adds the projection, with Check turning its
 * refusal into a UsageError.
 */
#include "tools/swath2grid/projection.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace swath2grid {
namespace {

// Semi-major and semi-minor axes in metres. The position in the table below is the spheroid code,
// so its order must not change.
struct Spheroid {
  const char* name;
  double a;
  double b;
};

// GCTP spheroid codes 0..12.
const Spheroid kSpheroids[13] = {
    {"Clarke 1866", 6378206.4, 6356583.8},
    {"Clarke 1880", 6378249.145, 6356514.86955},
    {"Bessel", 6377397.155, 6356078.96284},
    {"International 1967", 6378157.5, 6356772.2},
    {"International 1909", 6378388.0, 6356911.94613},
    {"WGS 72", 6378135.0, 6356750.519915},
    {"Everest", 6377276.3452, 6356075.4133},
    {"WGS 66", 6378145.0, 6356759.769356},
    {"GRS 1980", 6378137.0, 6356752.31414},
    {"Airy", 6377563.396, 6356256.91},
    {"Modified Everest", 6377304.063, 6356103.039},
    {"Modified Airy", 6377340.189, 6356034.448},
    {"WGS 84", 6378137.0, 6356752.314245},
};

// Sets the geographic base: GCTP takes the axes from parameters 0 and 1 when the first is
// positive (second 0: a sphere; at most 1: eccentricity squared; else the semi-minor axis),
// otherwise from the spheroid code.
void SetBase(OGRSpatialReference* srs, const Options& o, bool sphere_only) {
  const double p0 = o.parameters[0], p1 = o.parameters[1];
  // Codes 12 and 8 get their exact definitions instead of a flattening derived from rounded axes.
  // A sphere cannot use them, so it goes on to the table.
  if (p0 <= 0.0 && !sphere_only) {
    if (o.spheroid == 12) {
      srs->SetWellKnownGeogCS("WGS84");
      return;
    }
    if (o.spheroid == 8) {
      srs->SetGeogCS("GRS 1980", "GRS 1980 based", "GRS 1980", 6378137.0, 298.257222101);
      return;
    }
  }
  double a, b;
  std::string name;
  if (p0 > 0.0) {
    a = p0;
    // With p0 = 6378137, a p1 of 0 gives a sphere, 0.00669438 gives b of about 6356752, and
    // 6356752.3 is taken as b itself.
    b = p1 <= 0.0 ? p0 : (p1 <= 1.0 ? p0 * std::sqrt(1.0 - p1) : p1);
    name = "custom spheroid";
  } else {
    const Spheroid& s = kSpheroids[o.spheroid];
    a = s.a;
    b = s.b;
    name = s.name;
  }
  if (sphere_only) b = a;  // GCTP's sinusoidal is spherical
  // OGR reads 0 as a sphere, which also avoids dividing by zero. Clarke 1866 gives about 294.98.
  const double inverse_flattening = (a == b) ? 0.0 : a / (a - b);
  srs->SetGeogCS(name.c_str(), (name + " based").c_str(), name.c_str(), a, inverse_flattening);
}

void Check(OGRErr err, const char* what) {
  if (err != OGRERR_NONE) throw UsageError(std::string("cannot express the ") + what + " projection");
}

}  // namespace

OGRSpatialReference OutputSrs(const Options& o, const LonLat& centre) {
  OGRSpatialReference srs;
  // Keeps x or longitude first in coordinates, even where the geographic system defines latitude
  // first.
  srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  const auto& p = o.parameters;
  switch (o.projection) {
    case 0:
      SetBase(&srs, o, false);
      break;
    case 1: {
      double lon = p[2], lat = p[3];
      if (lon == 0.0 && lat == 0.0) {
        lon = centre.lon;
        lat = centre.lat;
      }
      // Shifts longitude into 0..360 counted from the 180 degree meridian, where zone 1 begins:
      // both 190 and -170 become 10, hence zone 2.
      lon = std::fmod(std::fmod(lon + 180.0, 360.0) + 360.0, 360.0);
      const int zone = std::min(60, static_cast<int>(std::floor(lon / 6.0)) + 1);
      SetBase(&srs, o, false);
      Check(srs.SetUTM(zone, lat >= 0.0 ? TRUE : FALSE), "UTM");
      break;
    }
    case 3:
      SetBase(&srs, o, false);
      // GCTP holds the central longitude in [4] and the origin latitude in [5]; OGR wants latitude
      // first, so the two are swapped here and for Lambert.
      Check(srs.SetACEA(p[2], p[3], p[5], p[4], p[6], p[7]), "Albers");
      break;
    case 4:
      SetBase(&srs, o, false);
      Check(srs.SetLCC(p[2], p[3], p[5], p[4], p[6], p[7]), "Lambert conformal conic");
      break;
    case 6: {
      // [4] longitude below the pole, [5] latitude of true scale (its sign picks the pole).
      SetBase(&srs, o, false);
      // Zero means not given and becomes the north pole; -70 selects the southern projection.
      const double true_scale = p[5] == 0.0 ? 90.0 : p[5];
      Check(srs.SetPS(true_scale, p[4], 1.0, p[6], p[7]), "polar stereographic");
      break;
    }
    case 16:
      SetBase(&srs, o, true);
      Check(srs.SetSinusoidal(p[4], p[6], p[7]), "sinusoidal");
      break;
    default:
      throw UsageError("-oproj: projection " + std::to_string(o.projection) + " is not supported");
  }
  return srs;
}

}  // namespace swath2grid
