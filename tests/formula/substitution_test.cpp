// What the engine is handed: the input bands in each product's order and the formula with
// every scale, offset and coefficient filled in as "(%f)".
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "products/formula/formula_framework.h"

namespace {

using quel::formula::Descriptor;
using quel::formula::FormulaProduct;
using quel::formula::FormulaSettings;
using quel::formula::FormulaRun;

FormulaRun FreshRun(FormulaProduct id) {
  const auto& def = Descriptor(id);
  return quel::formula::PrepareFormulaRun(def, quel::formula::FreshSettings(def));
}

// The test main runs under a comma-decimal locale: the point must stay a point.
TEST(FormulaNumber, PrintsSixDecimalsWithAPoint) {
  const std::vector<std::pair<double, const char*>> cases = {
      {1.0, "(1.000000)"},        {-10.05, "(-10.050000)"},   {3.6125, "(3.612500)"},
      {0.0112, "(0.011200)"},     {1.23456789, "(1.234568)"}, {4e-7, "(0.000000)"},
      {6e-7, "(0.000001)"},       {-2.5779, "(-2.577900)"},   {0.0, "(0.000000)"},
      {1e7, "(10000000.000000)"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(quel::formula::FormulaNumber(value), text) << value;
}

TEST(InputOrder, FreshValuesGiveEachProductsEngineInputs) {
  const std::vector<std::pair<FormulaProduct, std::vector<int32_t>>> cases = {
      {FormulaProduct::Ndvi, {2, 1}},
      {FormulaProduct::Ndsi, {1, 2}},
      {FormulaProduct::Ndwi, {4, 2}},  // the "4 Band" entry is I1
      {FormulaProduct::Rvi, {2, 1}},
      {FormulaProduct::Evi, {2, 1, 3}},
      {FormulaProduct::Vswi, {2, 1, 31, 32}},
      {FormulaProduct::Lst, {31, 32}},
      {FormulaProduct::Cloud, {1, 3, 4, 2}},  // band 1, 6, 26, 2 entries
      {FormulaProduct::Pti, {1, 2, 3, 4, 8, 9, 10, 11, 14, 15, 31, 32, 31, 32}},
  };
  for (const auto& [id, bands] : cases)
    EXPECT_EQ(FreshRun(id).bands, bands) << Descriptor(id).command;
}

// Every fresh formula reaches the engine fully substituted: only input tokens, the words
// IF, OR and AND, numbers and operators remain, and the parentheses balance.
TEST(Substitution, FreshFormulasKeepNoTokens) {
  for (const auto* def : quel::formula::kFormulaProducts) {
    const std::string formula = FreshRun(def->id).formula;
    std::string word;  // letters of the current run, checked when it ends
    int depth = 0;
    for (size_t i = 0; i <= formula.size(); ++i) {
      const char c = i < formula.size() ? formula[i] : ' ';
      if (std::isalpha(static_cast<unsigned char>(c))) {
        word += c;
        continue;
      }
      const bool input = word == "I" && std::isdigit(static_cast<unsigned char>(c));
      EXPECT_TRUE(word.empty() || input || word == "IF" || word == "OR" || word == "AND")
          << def->command << ": " << word << " left in " << formula;
      word.clear();
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      ASSERT_GE(depth, 0) << def->command;
    }
    EXPECT_EQ(depth, 0) << def->command;
  }
}

TEST(Substitution, FreshLstFormulaInFull) {
  EXPECT_EQ(FreshRun(FormulaProduct::Lst).formula,
            "IF((I1=65535)OR(I2=65535),253,((1.034600)*(1.000000)*(I1-(0.000000))+(2.577900)*((1."
            "000000)*(I1-(0.000000))-(1.000000)*(I2-(0.000000)))+(-10.050000)))");
}

TEST(Substitution, CoefficientsOfEachProduct) {
  const std::vector<std::pair<FormulaProduct, std::vector<const char*>>> cases = {
      {FormulaProduct::Evi, {"(100*(2.000000)*", "+(6.000000)*", "-(7.500000)*", "+(1.000000))"}},
      {FormulaProduct::Vswi, {"((3.612500)*", "+(-2.577900)*", "+(-10.050000))"}},
      {FormulaProduct::Cloud,
       {"(((0.000000)<", "<(0.400000))", ">(0.200000))", ">(0.100000)),255", "<(0.150000))",
        "<(0.120000))", "<(0.000000))),254"}},
      {FormulaProduct::Pti,
       {"((0.115000)*", "+(0.011200)*", "(0.035000)*(1.000000)*(I10-", "(((3.612500)*",
        "-(10.050000))-", "((3.612500)*", "+(1.000000))"}},
  };
  for (const auto& [id, pieces] : cases) {
    const std::string formula = FreshRun(id).formula;
    for (const char* piece : pieces)
      EXPECT_NE(formula.find(piece), std::string::npos)
          << Descriptor(id).command << " lacks " << piece << " in " << formula;
  }
}

// S1/F1 belong to the first engine input, which for NDWI is the "4 Band" entry and for the
// cloud mask the band 1 entry (S2 band 6, S3 band 26, S4 band 2).
TEST(Substitution, ScaleTokensFollowTheEngineInputs) {
  FormulaSettings ndwi = quel::formula::FreshSettings(quel::formula::kNdwi);
  ndwi.Bands[0].Scale = 0.25;  // "NDWI 2 Band"
  ndwi.Bands[1].Scale = 0.5;   // "NDWI 4 Band"
  ndwi.Formula = "s1 f1 s2 f2";
  EXPECT_EQ(quel::formula::PrepareFormulaRun(quel::formula::kNdwi, ndwi).formula,
            "(0.500000) (0.000000) (0.250000) (0.000000)");

  FormulaSettings cloud = quel::formula::FreshSettings(quel::formula::kCloud);
  for (int i = 0; i < 4; ++i) cloud.Bands[i].Offset = i + 1;  // file order 1, 2, 6, 26
  cloud.Formula = "F1 F2 F3 F4";
  EXPECT_EQ(quel::formula::PrepareFormulaRun(quel::formula::kCloud, cloud).formula,
            "(1.000000) (3.000000) (4.000000) (2.000000)");
}

// Plain substring replacement on the upper-cased text: a token inside a longer name is
// replaced too, single letters anywhere, and non-ASCII bytes are left alone.
TEST(Substitution, PlainSubstringOnUpperCasedText) {
  struct Case {
    FormulaProduct id;
    const char* formula;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {FormulaProduct::Ndvi, "s1*(i1-f1)+S10", "(1.000000)*(I1-(0.000000))+(1.000000)0"},
      {FormulaProduct::Evi, "if(i1>l,g*c1,c2)",
       "IF(I1>(1.000000),(2.000000)*(6.000000),(7.500000))"},
      {FormulaProduct::Lst, "a+b+c+abc",
       "(1.034600)+(2.577900)+(-10.050000)+(1.034600)(2.577900)(-10.050000)"},
      {FormulaProduct::Pti, "aa+a1+sa+s1", "(0.035000)+(0.115000)+(1.000000)+(1.000000)"},
      {FormulaProduct::Ndvi, "s1 \xd6\xd0 i1", "(1.000000) \xd6\xd0 I1"},
      {FormulaProduct::Ndvi, "", ""},
  };
  for (const Case& c : cases) {
    const auto& def = Descriptor(c.id);
    FormulaSettings s = quel::formula::FreshSettings(def);
    s.Formula = c.formula;
    EXPECT_EQ(quel::formula::PrepareFormulaRun(def, s).formula, c.expected) << c.formula;
  }
}

TEST(Substitution, ScalesAreRoundedToSixDecimals) {
  FormulaSettings s = quel::formula::FreshSettings(quel::formula::kNdvi);
  s.Bands[0].Scale = 0.0000004;
  s.Bands[1].Scale = 2.0000006;
  s.Bands[1].Offset = -0.1234567;
  s.Formula = "S1 S2 F2";
  EXPECT_EQ(quel::formula::PrepareFormulaRun(quel::formula::kNdvi, s).formula,
            "(0.000000) (2.000001) (-0.123457)");
}

}  // namespace
