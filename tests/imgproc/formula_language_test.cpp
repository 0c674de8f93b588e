// The formula language as the engine evaluates it: one table of formula, output type and the
// value every pixel must take, run with one and several threads and at two block heights.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "platform/imgproc/engine.h"
#include "support/raster_files.h"
#include "support/temp_dir.h"

namespace {

using quel::imgproc::EngineOptions;
using quel::imgproc::OutputTarget;

// Every pixel of input k holds kInputs[k]: distinct values so that I1 cannot pass for I10.
constexpr double kInputs[14] = {6, 2, 0, 65535, -2.5, 0.5, 3, 8, 9, 10, 11, 12, 13, 14};
constexpr int kWidth = 3, kHeight = 10;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  const char* formula;
  QVRSDataType type;
  double expected;  // NaN: the output holds NaN
};

// The normalized-difference text the vegetation products hand over, scales and offsets already
// substituted, on the given inputs.
std::string NormalizedDifference(const std::string& nir, const std::string& red) {
  const std::string n = "(1.000000)*(" + nir + "-(0.000000))";
  const std::string r = "(1.000000)*(" + red + "-(0.000000))";
  return "IF((" + nir + "=65535)OR(" + red + "=65535),253,(IF(((" + n + "-" + r +
         ")<0),0,\t\t\t\t\t\t  100*((" + n + "-" + r + ")/(" + n + "+" + r + ")))))";
}

const Case kCases[] = {
    // Precedence and associativity.
    {"I1+I2*I7", QVRS_Float64, 12},
    {"(I1+I2)*I7", QVRS_Float64, 24},
    {"I1-I2-I7", QVRS_Float64, 1},
    {"I10/I2*I7", QVRS_Float64, 15},
    {"I1+1>I7*2", QVRS_Float64, 1},
    {"2*(3+4)", QVRS_Float64, 14},
    // Unary minus binds tighter than any binary operator.
    {"-I1*I2", QVRS_Float64, -12},
    {"I1*-I2", QVRS_Float64, -12},
    {"-I2+I1", QVRS_Float64, 4},
    {"--I1", QVRS_Float64, 6},
    {"I2--I1", QVRS_Float64, 8},
    // Input tokens are read whole.
    {"I10", QVRS_Float64, 10},
    {"I1", QVRS_Float64, 6},
    {"I10-I1", QVRS_Float64, 4},
    {"I11+I1", QVRS_Float64, 17},
    {"I14", QVRS_Float64, 14},
    {"I1*10", QVRS_Float64, 60},
    // Numbers, including the "(%f)" form the products write.
    {"(1.500000)*I2", QVRS_Float64, 3},
    {"(-10.050000)+I10", QVRS_Float64, -10.05 + 10},
    {"1e2", QVRS_Float64, 100},
    {".5+I6", QVRS_Float64, 1},
    {"I4", QVRS_Float64, 65535},
    // Comparisons give 1 or 0; = is exact.
    {"I4=65535", QVRS_Float64, 1},
    {"I1=6.000001", QVRS_Float64, 0},
    {"I2<I1", QVRS_Float64, 1},
    {"I2>I1", QVRS_Float64, 0},
    {"I1<=6", QVRS_Float64, 1},
    {"I1>=6.5", QVRS_Float64, 0},
    {"I1<>6", QVRS_Float64, 0},
    {"I1<>5", QVRS_Float64, 1},
    // AND binds tighter than OR.
    {"(I4=65535)or(I2=65535)", QVRS_Float64, 1},
    {"(I1=65535)or(I2=65535)", QVRS_Float64, 0},
    {"(I1=6)and(I2=2)", QVRS_Float64, 1},
    {"(I1=6)and(I2=3)", QVRS_Float64, 0},
    {"1 or 0 and 0", QVRS_Float64, 1},
    {"(1 or 0) and 0", QVRS_Float64, 0},
    // IF, nested; a NaN condition is false.
    {"IF(I1>2,I2,I7)", QVRS_Float64, 2},
    {"if(I1>6,I2,I7)", QVRS_Float64, 3},
    {"IF(I4=65535,253,IF(I1<0,0,100*I1))", QVRS_Float64, 253},
    {"IF(I3=65535,253,IF(I5<0,0,100*I1))", QVRS_Float64, 0},
    {"IF(I3=65535,253,IF(I1<0,0,100*I1))", QVRS_Float64, 600},
    {"IF(I1<7,IF(I2<2,1,IF(I2<3,2,3)),4)", QVRS_Float64, 2},
    {"IF(I3/I3,1,2)", QVRS_Float64, 2},
    // Subtrees the compiler does in one loop, and the shapes that must not be merged.
    {"IF(7>I1,I2,I7)", QVRS_Float64, 2},
    {"IF(6<=I1,1,2)", QVRS_Float64, 1},
    {"IF(I3/I3<1,1,2)", QVRS_Float64, 2},
    {"IF(I3/I3>=0,1,2)", QVRS_Float64, 2},
    {"IF(I1>2,1,0)+(I1>2)", QVRS_Float64, 2},
    {"(I1=6)or(I1=65535)", QVRS_Float64, 1},
    {"(6=I2)or(65535=I4)", QVRS_Float64, 1},
    {"(I1=6)or(I1=6)", QVRS_Float64, 1},
    {"100*(I1/I2)", QVRS_Float64, 300},
    {"(I1/I2)*100", QVRS_Float64, 300},
    {"100*(I1/I2)+I1/I2", QVRS_Float64, 303},
    {"100*(I3/I3)", QVRS_Float64, kNaN},
    {"IF((I1-I2)<0,0,100*((I1-I2)/(I1+I2)))", QVRS_Float64, 50},
    {"IF((I2-I1)<0,-1,((I2-I1)/(I2+I1))*100)", QVRS_Float64, -1},
    {"IF((I3-I3)>=0,7,100*((I3-I3)/(I3+I3)))", QVRS_Float64, 7},
    {"IF((I3-I3)<0,7,100*((I3-I3)/(I3+I3)))", QVRS_Float64, kNaN},
    {"IF((I1-I2)<0,0,100*((I1-I2)/(I1+I2)))+(I1-I2)", QVRS_Float64, 54},
    {"IF((I1=6)or(I2=65535),253,I7)", QVRS_Float64, 253},
    {"IF((I1=65535)or(I2=65535),253,I7)", QVRS_Float64, 3},
    // A chain of comparisons is a range; a bound it equals is outside it.
    {"5<I1<7", QVRS_Float64, 1},
    {"6<I1<7", QVRS_Float64, 0},
    {"5<I1<6", QVRS_Float64, 0},
    {"7>I1>5", QVRS_Float64, 1},
    {"7>I1>6", QVRS_Float64, 0},
    {"5<I1<=6", QVRS_Float64, 1},
    {"1<I2<I7<I1", QVRS_Float64, 1},
    {"1<I7<I2", QVRS_Float64, 0},
    {"(6<I1)<1", QVRS_Float64, 1},  // parenthesised: (0) < 1
    {"6<I1<1", QVRS_Float64, 0},
    {"if(((0.000000)<((I11-I10)/(I11+I10))<(0.400000))\t\t\t\t\t\t and(I11>2),255,0)",
     QVRS_Byte, 255},
    // Division by zero follows IEEE.
    {"I1/I3", QVRS_Float64, kInf},
    {"-I1/I3", QVRS_Float64, -kInf},
    {"I3/I3", QVRS_Float64, kNaN},
    // Conversion to each output type: rounding halves away from zero, saturation, NaN to 0.
    {"I1/I3", QVRS_Byte, 255},
    {"-I1/I3", QVRS_Byte, 0},
    {"I3/I3", QVRS_Byte, 0},
    {"300", QVRS_Byte, 255},
    {"-5", QVRS_Byte, 0},
    {"2.5", QVRS_Byte, 3},
    {"2.49", QVRS_Byte, 2},
    {"I4+1", QVRS_UInt16, 65535},
    {"-1", QVRS_UInt16, 0},
    {"I6+I2", QVRS_UInt16, 3},
    {"40000", QVRS_Int16, 32767},
    {"-40000", QVRS_Int16, -32768},
    {"I5", QVRS_Int16, -3},
    {"-2.4", QVRS_Int16, -2},
    {"I3/I3", QVRS_Int16, 0},
    {"-1", QVRS_UInt32, 0},
    {"5e9", QVRS_UInt32, 4294967295.0},
    {"I1/I3", QVRS_UInt32, 4294967295.0},
    {"3e9", QVRS_Int32, 2147483647.0},
    {"-I1/I3", QVRS_Int32, -2147483648.0},
    {"I3/I3", QVRS_Int32, 0},
    {"0.1", QVRS_Float32, static_cast<double>(0.1f)},
    {"1e39", QVRS_Float32, kInf},
    {"I3/I3", QVRS_Float32, kNaN},
    // Blanks and tabs between any two tokens; any case.
    {" \t I1 \t+\tI2 ", QVRS_Float64, 8},
    {"IF\t(\tI1\t>\t2 , I2 , I7 )", QVRS_Float64, 2},
    {"I1\t\t\t\t\t\t  *2", QVRS_Float64, 12},
    {"if((i1=6)or(i2=0),i10,0)", QVRS_Float64, 10},
    {"I1 AnD I2", QVRS_Float64, 1},
    // Functions.
    {"abs(-i1)", QVRS_Float64, 6},
    {"MIN(I1,I2,I7)", QVRS_Float64, 2},
    {"MAX(I1,I2)", QVRS_Float64, 6},
    {"SQRT(I1+I7)", QVRS_Float64, 3},
    {"POW(I2,I10)", QVRS_Float64, 1024},
    {"EXP(I3)+LOG(1)", QVRS_Float64, 1},
};

struct Config {
  int threads;
  int blockRows;
};

class FormulaLanguage : public ::testing::TestWithParam<Config> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<quel_test::TempDir>();
    quel_test::Planes planes;
    for (double v : kInputs) planes.push_back({v});
    source_ =
        quel_test::WriteRaster(dir_->file("inputs.tif"),
                               quel_test::Grid{0, 0, 0, 0, kWidth, kHeight}, QVRS_Float64, planes);
  }
  static void TearDownTestSuite() {
    qvRSClose(source_);
    dir_.reset();
  }

  // Runs `formula` over the 14 inputs and checks every output pixel.
  void Check(const std::string& formula, QVRSDataType type, double expected, const std::string& out) {
    SCOPED_TRACE(formula);
    const int32_t bands[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const OutputTarget output{"test", out.c_str(), type, "GTiff", nullptr};
    const EngineOptions options{GetParam().threads, GetParam().blockRows};
    ASSERT_EQ(0, quel::imgproc::RunSingle(source_, bands, 14, nullptr, formula.c_str(), output,
                                         options));
    const quel_test::RasterContent got = quel_test::ReadRaster(out);
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(type, got.type);
    ASSERT_EQ(kWidth * kHeight, static_cast<int>(got.values.size()));
    for (size_t i = 0; i < got.values.size(); ++i) {
      if (std::isnan(expected)) {
        ASSERT_TRUE(std::isnan(got.values[i])) << "pixel " << i << " = " << got.values[i];
      } else {
        ASSERT_DOUBLE_EQ(expected, got.values[i]) << "pixel " << i;
      }
    }
  }

  static std::unique_ptr<quel_test::TempDir> dir_;
  static void* source_;
};

std::unique_ptr<quel_test::TempDir> FormulaLanguage::dir_;
void* FormulaLanguage::source_ = nullptr;

TEST_P(FormulaLanguage, EveryCaseGivesItsValueAtEveryPixel) {
  ASSERT_NE(nullptr, source_);
  int n = 0;
  for (const Case& c : kCases) {
    Check(c.formula, c.type, c.expected, dir_->file("out" + std::to_string(n++) + ".tif"));
  }
}

TEST_P(FormulaLanguage, NormalizedDifferenceAsTheProductsWriteIt) {
  ASSERT_NE(nullptr, source_);
  Check(NormalizedDifference("I1", "I2"), QVRS_Byte, 50, dir_->file("nd1.tif"));  // 100*4/8
  Check(NormalizedDifference("I2", "I1"), QVRS_Byte, 0, dir_->file("nd2.tif"));   // below 0
  Check(NormalizedDifference("I4", "I2"), QVRS_Byte, 253, dir_->file("nd3.tif"));  // fill
}

INSTANTIATE_TEST_SUITE_P(ThreadsAndBlocks, FormulaLanguage,
                         ::testing::Values(Config{1, 1}, Config{1, 7}, Config{4, 1}, Config{4, 7}),
                         [](const ::testing::TestParamInfo<Config>& info) {
                           return "threads" + std::to_string(info.param.threads) + "_rows" +
                                  std::to_string(info.param.blockRows);
                         });

}  // namespace
