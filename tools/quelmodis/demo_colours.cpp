/*
 * Holds the colour tables of the ramps and works out the colour at a position along one of them.
 * RampColour picks the table through RampAnchors and mixes the two anchors around the position; a
 * legend can read the same anchors directly and so match the map. The colours of the class codes
 * are listed apart from the ramps.
 */
#include "tools/quelmodis/demo_colours.h"

#include <algorithm>
#include <cmath>

namespace quel::cli {

namespace {

// Anchors sampled from the well-known perceptual maps and the usual vegetation and water maps,
// trimmed at the ends that came near a code colour (white cloud, grey no data).
const std::vector<Anchor> kVegetation = {{0.0, {140, 81, 10}},   {0.25, {191, 129, 45}},
                                         {0.5, {223, 194, 125}}, {0.7, {127, 188, 65}},
                                         {0.85, {35, 139, 69}},  {1.0, {0, 80, 40}}};
// Positions in a table must rise strictly from 0 to 1: RampColour takes the first anchor at or
// above t and divides by the gap to the one before.
const std::vector<Anchor> kViridis = {
    {0.0, {68, 1, 84}},      {0.125, {71, 44, 122}},  {0.25, {59, 81, 139}},
    {0.375, {44, 113, 142}}, {0.5, {33, 144, 141}},   {0.625, {39, 173, 129}},
    {0.75, {92, 200, 99}},   {0.875, {170, 220, 50}}, {1.0, {253, 231, 37}}};
const std::vector<Anchor> kInferno = {{0.0, {0, 0, 4}},
                                      {0.25, {87, 16, 110}},
                                      {0.5, {188, 55, 84}},
                                      {0.75, {249, 142, 9}},
                                      {1.0, {245, 230, 110}}};
const std::vector<Anchor> kBlues = {
    {0.0, {140, 195, 235}}, {0.35, {107, 174, 214}}, {0.7, {33, 113, 181}}, {1.0, {8, 48, 107}}};

}  // namespace

const std::vector<CodeColour>& CodeColours() {
  static const std::vector<CodeColour> colours = {{253, "253 no data", kNoDataColour},
                                                  {254, "254 water", kWaterColour},
                                                  {255, "255 cloud", kCloudColour},
                                                  {-1, "not a number", kNotFiniteColour}};
  return colours;
}

const std::vector<Ramp>& AllRamps() {
  static const std::vector<Ramp> ramps = {Ramp::kVegetation, Ramp::kViridis, Ramp::kInferno,
                                          Ramp::kBlues};
  return ramps;
}

const std::vector<Anchor>& RampAnchors(Ramp ramp) {
  switch (ramp) {
    case Ramp::kVegetation:
      return kVegetation;
    case Ramp::kViridis:
      return kViridis;
    case Ramp::kInferno:
      return kInferno;
    case Ramp::kBlues:
      // Leaves the switch for the shared return below, which also gives a value outside the
      // enumeration a valid table.
      break;
  }
  return kBlues;
}

// For kVegetation at t = 0.125, halfway between the anchors at 0 and 0.25, f is 0.5 and the result
// is {166, 105, 28}.
Rgb RampColour(Ramp ramp, double t) {
  const std::vector<Anchor>& anchors = RampAnchors(ramp);
  // NaN and both infinities take the low end; clamp alone would let NaN through, and no comparison
  // in the loop would then hold.
  t = std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0;
  for (size_t i = 1; i < anchors.size(); ++i) {
    if (t <= anchors[i].at) {
      const double f = (t - anchors[i - 1].at) / (anchors[i].at - anchors[i - 1].at);
      auto mix = [f](uint8_t a, uint8_t b) {
        // The difference is taken as int, so a channel that falls from one anchor to the next
        // works too.
        return static_cast<uint8_t>(std::lround(a + (b - a) * f));
      };
      const Rgb a = anchors[i - 1].colour, b = anchors[i].colour;
      return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
    }
  }
  return anchors.back().colour;
}

}  // namespace quel::cli
