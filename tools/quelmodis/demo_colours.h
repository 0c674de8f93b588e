// The quicklooks' colours: ramps as small tables of anchor colours, and the fixed colours of the
// class codes (253 no data, 254 water, 255 cloud), chosen so that no ramp comes near any of them.
#pragma once

#include <cstdint>
#include <vector>

namespace quel::cli {

struct Rgb {
  uint8_t r, g, b;
};

enum class Ramp {
  kVegetation,  // brown to green: NDVI, EVI
  kViridis,     // perceptual, dark violet to yellow: LAI, RVI, VSWI
  kInferno,     // perceptual, dark to pale yellow: LST
  kBlues,       // pale to deep blue: NDWI, NDSI
};

constexpr Rgb kNoDataColour{205, 205, 205};  // 253
constexpr Rgb kWaterColour{0, 60, 255};      // 254: saturated; no ramp is this blue
constexpr Rgb kCloudColour{255, 255, 255};   // 255: outlined in the legend
constexpr Rgb kNotFiniteColour{255, 0, 200};
constexpr Rgb kClearColour{196, 170, 110};  // clear land of the cloud and water mask
constexpr Rgb kFillColour = kNoDataColour;  // outside the swath in a gridded image

struct CodeColour {
  int code;  // -1: not a number
  const char* label;
  Rgb colour;
};
// Every colour a ramp must stay clear of.
const std::vector<CodeColour>& CodeColours();
const std::vector<Ramp>& AllRamps();

// The ramp's colour at t in [0, 1] (clamped), linear between anchors.
Rgb RampColour(Ramp ramp, double t);

struct Anchor {
  double at;
  Rgb colour;
};
const std::vector<Anchor>& RampAnchors(Ramp ramp);

}  // namespace quel::cli
