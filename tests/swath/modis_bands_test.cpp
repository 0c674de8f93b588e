// The band layout every part reads: layer positions of a default gridded image, the band_names
// the files carry, and the emissive calibration.
#include "swath/modis_bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace quel::modis;

TEST(ModisBands, DefaultLayerPositions) {
  struct Case {
    int resolution;
    const char* label;
    int layer;
  } cases[] = {
      {0, "1", 1},   {0, "6", 6},   {0, "13lo", 13}, {0, "14hi", 16}, {0, "19", 21},
      {0, "26", 22}, {0, "20", 23}, {0, "31", 33},   {0, "32", 34},   {0, "36", 38},
      {1, "7", 7},   {1, "8", 0},   {2, "2", 2},     {2, "3", 0},     {3, "1", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultLayerOfSlot(c.resolution, SlotOfLabel(c.label)), c.layer)
        << c.resolution << " " << c.label;
  }
}

TEST(ModisBands, BandNamesAsTheFilesWriteThem) {
  struct Case {
    const char* sds;
    const char* names;
  } cases[] = {
      {"EV_250_Aggr1km_RefSB", "1,2"},
      {"EV_500_RefSB", "3,4,5,6,7"},
      {"EV_1KM_RefSB", "8,9,10,11,12,13lo,13hi,14lo,14hi,15,16,17,18,19,26"},
      {"EV_1KM_Emissive", "20,21,22,23,24,25,27,28,29,30,31,32,33,34,35,36"},
  };
  for (const Case& c : cases) {
    const SdsLayout* sds = FindSds(c.sds);
    ASSERT_NE(sds, nullptr) << c.sds;
    EXPECT_EQ(BandNames(*sds), c.names);
    EXPECT_EQ(sds->emissive, std::string(c.sds) == "EV_1KM_Emissive") << c.sds;
  }
  EXPECT_EQ(FindSds("EV_Band26"), nullptr);
}

TEST(ModisBands, SlotsBandsAndEmission) {
  EXPECT_EQ(BandOfSlot(SlotOfLabel("13HI")), 13);
  EXPECT_EQ(BandOfSlot(SlotOfLabel("26")), 26);
  EXPECT_EQ(SlotOfLabel("13"), -1);
  EXPECT_EQ(BandOfSlot(38), 0);
  for (int band = 1; band <= 36; ++band) {
    const bool emissive = IsEmissiveBand(band);
    EXPECT_EQ(emissive, band >= 20 && band != 26) << band;
    EXPECT_EQ(EmissiveWavelength(band, Platform::Aqua) > 0.0, emissive) << band;
  }
}

TEST(ModisBands, BrightnessTemperatureInvertsRadiancePerPlatform) {
  for (int band : {20, 27, 31, 32, 36}) {
    for (Platform platform : {Platform::Terra, Platform::Aqua}) {
      for (double kelvin : {200.0, 290.0, 340.0}) {
        EXPECT_NEAR(BandBrightnessTemperature(band, platform, BandRadiance(band, platform, kelvin)),
                    kelvin, 1e-9)
            << band << " " << PlatformName(platform) << " " << kelvin;
      }
    }
  }
  // Band 31's effective wavenumber differs by platform (908.1998 and 907.6808 per cm).
  EXPECT_NEAR(EmissiveWavelength(31, Platform::Terra), 11.0108, 1e-4);
  EXPECT_NEAR(EmissiveWavelength(31, Platform::Aqua), 11.0171, 1e-4);
  // The temperature correction: a band-31 radiance of 9.8 W m-2 sr-1 um-1 is about 300.7 K on
  // Terra (Planck temperature 300.84 K less the correction), and warmer on Aqua.
  const double terra = BandBrightnessTemperature(31, Platform::Terra, 9.8);
  const double planck = PlanckTemperature(EmissiveWavelength(31, Platform::Terra), 9.8);
  EXPECT_NEAR(terra, (planck - 0.117666) / 0.9995880, 1e-9);
  EXPECT_NE(terra, BandBrightnessTemperature(31, Platform::Aqua, 9.8));
  EXPECT_TRUE(std::isnan(BandBrightnessTemperature(31, Platform::Terra, 0.0)));
  EXPECT_TRUE(std::isnan(BandBrightnessTemperature(26, Platform::Terra, 5.0)));
}

}  // namespace
