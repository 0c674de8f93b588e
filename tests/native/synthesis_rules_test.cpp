// The three compositing rules, cell by cell, on hand-checked inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

#include "products/native/synthesis.h"

namespace {

using quel::SynthesisRule;

constexpr double ND = 253, W = 254, C = 255;

struct RuleCase {
  const char* name;
  std::vector<double> values;  // one per input, in list order
  int max_water;
  int max_cloud;
  double mean, maximum, minimum;
};

// Default processor: no-data 253, water 254, cloud 255, scale 1, offset 0, no special scaling.
const RuleCase kRuleCases[] = {
    {"all_valid", {10, 20, 60}, 0, 0, 30, 60, 10},
    {"every_input_nodata", {ND, ND, ND}, 0, 0, ND, ND, ND},
    {"nodata_left_out", {ND, 20, 40}, 0, 0, 30, 40, 20},
    {"water_over_its_limit", {W, 20, 40}, 0, 0, W, W, W},
    // Within the limit the mean leaves water out while max and min let it take part.
    {"water_within_limit", {W, 20, 40}, 1, 0, 30, W, 20},
    {"cloud_within_limit", {10, C, 40}, 0, 1, 25, C, 10},
    // Over both limits the mean prefers cloud, max and min prefer water.
    {"cloud_and_water_over_limits", {C, W, 40}, 0, 0, C, W, W},
    {"cloud_over_limit_only", {C, 10, 40}, 0, 0, C, C, C},
    // Only specials within the limits: the mean has no valid value, max and min take them.
    {"only_water_within_limit", {W, ND, ND}, 1, 0, W, W, W},
    {"limits_not_reached", {W, C, 30}, 2, 2, 30, C, 30},
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class RuleTable : public ::testing::TestWithParam<RuleCase> {};

// Each case fills a block of 7 x 1 cells, so the rules' wide and single-cell paths both see it.
TEST_P(RuleTable, MeanMaxMin) {
  const RuleCase& c = GetParam();
  constexpr int kCells = 7;
  SynthesisProcessor p;
  std::vector<std::vector<double>> blocks;
  for (double v : c.values) {
    p.inputs.push_back(std::make_unique<CGeoRasterWindow>());
    blocks.emplace_back(kCells, v);
  }
  p.max_water_count = c.max_water;
  p.max_cloud_count = c.max_cloud;
  std::vector<const double*> arrays;
  for (const auto& b : blocks) arrays.push_back(b.data());
  const struct {
    SynthesisRule rule;
    double expected;
    const char* name;
  } rules[] = {
      {MeanRule, c.mean, "mean"}, {MaxRule, c.maximum, "maximum"}, {MinRule, c.minimum, "minimum"}};
  for (const auto& r : rules) {
    std::vector<double> out(kCells, -1);
    r.rule(p, arrays.data(), out.data(), kCells, 1);
    EXPECT_EQ(out, std::vector<double>(kCells, r.expected)) << r.name;
  }
}

// When the no-data value equals the water value, no-data wins: it is tested first.
TEST(SynthesisRules, NoDataTestedBeforeWaterAndCloud) {
  SynthesisProcessor p;
  p.inputs.push_back(std::make_unique<CGeoRasterWindow>());
  p.inputs.push_back(std::make_unique<CGeoRasterWindow>());
  p.src_nodata = 254;  // also the water value
  p.src_cloud = 254;
  const std::vector<double> a(6, 254.0), b = {10, 10, 10, 10, 10, 254};
  const double* arrays[] = {a.data(), b.data()};
  std::vector<double> out(6);
  MeanRule(p, arrays, out.data(), 3, 2);
  EXPECT_EQ(out, (std::vector<double>{10, 10, 10, 10, 10, 254}));
  MaxRule(p, arrays, out.data(), 3, 2);
  EXPECT_EQ(out, (std::vector<double>{10, 10, 10, 10, 10, 254}));
}

INSTANTIATE_TEST_SUITE_P(Synthesis, RuleTable, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Scale, offset and special-value scaling over a block of several cells: the rules run over
// every cell of the block, not only the first.
TEST(SynthesisRules, ScaleOffsetAndSpecialScalingOverABlock) {
  struct Case {
    bool special_scaling;
    double scale, offset;
    double composite, nodata, water, cloud;  // expected outputs
  };
  const Case cases[] = {
      {false, 0.5, 0.0, 5.0, 253.0, 254.0, 255.0},
      {true, 0.5, 0.0, 5.0, 126.5, 127.0, 127.5},
      // The offset is added before scaling: a mean of 10 with offset 2 and scale 0.1 is 1.2.
      {false, 0.1, 2.0, 1.2, 253.0, 254.0, 255.0},
      {true, 0.1, 2.0, 1.2, 25.5, 25.6, 25.7},
  };
  // Four cells: a composite of 10, all no-data, water over the limit, cloud over the limit.
  const double a[] = {8, ND, W, C};
  const double b[] = {12, ND, 1, 1};
  const double* arrays[] = {a, b};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "special " << c.special_scaling << " scale " << c.scale
                                    << " offset " << c.offset);
    SynthesisProcessor p;
    p.inputs.push_back(std::make_unique<CGeoRasterWindow>());
    p.inputs.push_back(std::make_unique<CGeoRasterWindow>());
    p.special_scaling = c.special_scaling;
    p.output_scale = c.scale;
    p.output_offset = c.offset;
    double out[4];
    MeanRule(p, arrays, out, 2, 2);
    EXPECT_NEAR(out[0], c.composite, 1e-12);
    EXPECT_NEAR(out[1], c.nodata, 1e-12);
    EXPECT_NEAR(out[2], c.water, 1e-12);
    EXPECT_NEAR(out[3], c.cloud, 1e-12);
    MaxRule(p, arrays, out, 4, 1);
    EXPECT_NEAR(out[0], c.scale * (12 + c.offset), 1e-12);
    EXPECT_NEAR(out[1], c.nodata, 1e-12);
  }
}

// A huge no-data value must not swallow the valid values next to it.
TEST(SynthesisRules, MeanIgnoresMagnitudeOfNoData) {
  SynthesisProcessor p;
  for (int i = 0; i < 3; ++i) p.inputs.push_back(std::make_unique<CGeoRasterWindow>());
  p.src_nodata = -3.4e38;
  const double a = -3.4e38, b = 0.5, c = 0.25;
  const double* arrays[] = {&a, &b, &c};
  double out = 0;
  MeanRule(p, arrays, &out, 1, 1);
  EXPECT_NEAR(out, 0.375, 1e-15);
}

}  // namespace
