// Band physics shared by the gridding tool and the synthetic granule writer: the central
// wavelengths of the emissive bands and Planck's law.
#pragma once

#include <cmath>

namespace modis_bands {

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

}  // namespace modis_bands
