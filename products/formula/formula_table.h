// The formula products as data: one row per product, its exported function and command-line
// default included. The mechanism in formula_framework.cpp and the command-line front end both
// read these rows; neither knows a product by name. Header-only constant data (the exports it
// points to are the shared library's), so a program that links only that library can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "products/product_codes.h"
#include "quelModisProduction.h"

namespace quel::formula {

enum class FormulaProduct { Ndvi, Ndsi, Ndwi, Rvi, Evi, Vswi, Lst, Cloud, Pti };

// One band entry: its section (keys "BandNo", "Scale", "Offset"), fresh values, the tokens that
// stand for its scale and offset, and where its band number sits in the public record.
struct BandEntryDef {
  const char* section;
  int32_t bandNo;
  double scale;
  double offset;
  const char* scaleToken;
  const char* offsetToken;
  std::size_t paramOffset;  // int32 band number in the public record
  const char* option;       // command-line option name
  const char* meaning;      // for --help
};

// One coefficient: section, key, fresh value, token, and its double in the public record.
struct CoefficientDef {
  const char* section;
  const char* key;
  double value;
  const char* token;
  std::size_t paramOffset;
};

enum class FormulaKeyRule {
  ByOutputType,  // formulaKey for the unsigned integer types, byTypeKey for every other type
  Fixed          // always formulaKey
};

enum class FormulaEngine { Single, Multi };

// Every product's exported function behind one signature: the sources (one raster, or PTI's
// fourteen, one per input), the window (PTI has none), then the export's own arguments, the
// public record as bytes of the product's record type (may be null).
using ProductionExport = int32_t (*)(void** sources, const D_RECT* window,
                                     const char* outputPath, const char* driverName,
                                     QVRSDataType outputType, const char* paramFile,
                                     const void* param, CGDataBase* database);

template <class Param, int32_t (*Export)(void*, const D_RECT*, const char*, const char*,
                                         QVRSDataType, const char*, const Param*, CGDataBase*)>
int32_t CallSingleSourceExport(void** sources, const D_RECT* window, const char* outputPath,
                               const char* driverName, QVRSDataType outputType,
                               const char* paramFile, const void* param, CGDataBase* database) {
  return Export(sources ? sources[0] : nullptr, window, outputPath, driverName, outputType,
                paramFile, static_cast<const Param*>(param), database);
}

inline int32_t CallPtiExport(void** sources, const D_RECT* /*PTI has no window*/,
                             const char* outputPath, const char* driverName,
                             QVRSDataType outputType, const char* paramFile, const void* param,
                             CGDataBase* database) {
  return quelPtiProduction(sources, outputPath, driverName, outputType,
                           paramFile, static_cast<const PtiParam*>(param), database);
}

struct ProductDef {
  FormulaProduct id;
  const char* command;  // command-line name
  const char* summary;
  const BandEntryDef* bands;           // in file order
  int bandCount;                       // also the number of engine inputs
  const CoefficientDef* coefficients;  // in file and substitution order
  int coefficientCount;
  // Engine input k reads bands[inputOrder[k]]; tokens are substituted in this order, each
  // entry's scale token before its offset token, then the coefficients.
  const int* inputOrder;
  const char* processSection;  // holds SetNullValue and MaskCloudWater; null when there is none
  const char* formulaSection;
  const char* formulaKey;  // the key every writer uses
  const char* byTypeKey;   // read for non-unsigned output types under ByOutputType
  FormulaKeyRule keyRule;
  const char* freshFormula;
  const char* titleUtf8;  // progress title, converted to GBK when used
  FormulaEngine engine;
  bool wholeRaster;       // the window is not passed on: the whole source is classified
  std::size_t paramSize;  // of the public record; every paramOffset lies within it
  ProductionExport produce;  // the product's quel...Production
  // The command line's --type default: bytes for products of small whole numbers.
  const char* defaultTypeName;
  // The values of the output that are no measurement: no data (the 253 in the formula text),
  // and water and cloud (classified, or stamped into the product by the batch's masking).
  quel::ProductCodes codes;
};

inline constexpr int32_t kFreshNullValue = 253;
inline constexpr char kFreshMaskCloudWater[] = "1";

// The normalized difference of two scaled bands, clamped at zero, as a percentage.
inline constexpr char kNormalizedDifference[] =
    "if((I1=65535)or(I2=65535),253,(if(((S1*(I1-F1)-S2*(I2-F2))<0),0,\t\t\t\t\t\t  "
    "100*((S1*(I1-F1)-S2*(I2-F2))/(S1*(I1-F1)+S2*(I2-F2))))))";

inline constexpr int kInputsInFileOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
inline constexpr int kSecondEntryFirst[] = {1, 0};

#define QUEL_OFF(record, field) offsetof(record, field)

// The rows keep a compact hand layout: one line per table column group.
// clang-format off

// ---- NDVI ----
inline constexpr BandEntryDef kNdviBands[] = {
    {"NDVI Nir Red Band", 2, 1.0, 0.0, "S1", "F1", QUEL_OFF(tagNdviParam, NirBandNo), "nir",
     "near-infrared band"},
    {"NDVI Red Band", 1, 1.0, 0.0, "S2", "F2", QUEL_OFF(tagNdviParam, RedBandNo), "red",
     "red band"},
};
inline constexpr ProductDef kNdvi{
    FormulaProduct::Ndvi, "ndvi", "normalized difference vegetation index (0-100, 253 no data)",
    kNdviBands, 2, nullptr, 0, kInputsInFileOrder, "NDVI Process Setting", "NDVI Process Setting",
    "StretchMethod", "StretchMethod2", FormulaKeyRule::ByOutputType, kNormalizedDifference,
    u8"NDVI运算...", FormulaEngine::Single, false, sizeof(tagNdviParam),
    CallSingleSourceExport<tagNdviParam, quelNdviProduction>, "byte", quel::kProductCodes};

// ---- NDSI ----
inline constexpr BandEntryDef kNdsiBands[] = {
    {"NDSI 4 Band", 1, 1.0, 0.0, "S1", "F1", QUEL_OFF(tagNdsiParam, Band4No), "band4",
     "MODIS band 4 (green)"},
    {"NDSI 6 Band", 2, 1.0, 0.0, "S2", "F2", QUEL_OFF(tagNdsiParam, Band6No), "band6",
     "MODIS band 6 (short-wave infrared)"},
};
inline constexpr ProductDef kNdsi{
    FormulaProduct::Ndsi, "ndsi", "normalized difference snow index (0-100, 253 no data)",
    kNdsiBands, 2, nullptr, 0, kInputsInFileOrder, "NDSI Process Setting", "NDSI Process Setting",
    "StretchMethod", "StretchMethod2", FormulaKeyRule::ByOutputType, kNormalizedDifference,
    u8"NDSI运算...", FormulaEngine::Single, false, sizeof(tagNdsiParam),
    CallSingleSourceExport<tagNdsiParam, quelNdsiProduction>, "byte", quel::kProductCodes};

// ---- NDWI: the "4 Band" entry is the first engine input ----
inline constexpr BandEntryDef kNdwiBands[] = {
    {"NDWI 2 Band", 2, 1.0, 0.0, "S2", "F2", QUEL_OFF(tagNdwiParam, Band2No), "band2",
     "MODIS band 2 (near infrared)"},
    {"NDWI 4 Band", 4, 1.0, 0.0, "S1", "F1", QUEL_OFF(tagNdwiParam, Band4No), "band4",
     "MODIS band 4 (green)"},
};
inline constexpr ProductDef kNdwi{
    FormulaProduct::Ndwi, "ndwi", "normalized difference water index (0-100, 253 no data)",
    kNdwiBands, 2, nullptr, 0, kSecondEntryFirst, "NDWI Process Setting", "NDWI Process Setting",
    "StretchMethod", "StretchMethod2", FormulaKeyRule::ByOutputType, kNormalizedDifference,
    u8"NDWI运算...", FormulaEngine::Single, false, sizeof(tagNdwiParam),
    CallSingleSourceExport<tagNdwiParam, quelNdwiProduction>, "byte", quel::kProductCodes};

// ---- RVI ----
inline constexpr BandEntryDef kRviBands[] = {
    {"RVI Nir Red Band", 2, 1.0, 0.0, "S1", "F1", QUEL_OFF(tagRviParam, NirBandNo), "nir",
     "near-infrared band"},
    {"RVI Red Band", 1, 1.0, 0.0, "S2", "F2", QUEL_OFF(tagRviParam, RedBandNo), "red",
     "red band"},
};
inline constexpr ProductDef kRvi{
    FormulaProduct::Rvi, "rvi", "ratio vegetation index (NIR / red, 253 no data)", kRviBands, 2,
    nullptr, 0, kInputsInFileOrder, "RVI Process Setting", "RVI Process Setting", "StretchMethod",
    nullptr, FormulaKeyRule::Fixed, "if((I1=65535)or(I2=65535),253,(S1*(I1-F1)/(S2*(I2-F2))))",
    u8"RVI运算...", FormulaEngine::Single, false, sizeof(tagRviParam),
    CallSingleSourceExport<tagRviParam, quelRviProduction>, "float32", quel::kProductCodes};

// ---- EVI ----
inline constexpr BandEntryDef kEviBands[] = {
    {"EVI Nir Red Band", 2, 1.0, 0.0, "S1", "F1", QUEL_OFF(EviParam, NirBandNo), "nir",
     "near-infrared band"},
    {"EVI Red Band", 1, 1.0, 0.0, "S2", "F2", QUEL_OFF(EviParam, RedBandNo), "red", "red band"},
    {"EVI Blue Band", 3, 1.0, 0.0, "S3", "F3", QUEL_OFF(EviParam, BlueBandNo), "blue",
     "blue band"},
};
inline constexpr CoefficientDef kEviCoefficients[] = {
    {"EVI Coefficient Setting", "C1", 6.0, "C1", QUEL_OFF(EviParam, C1)},
    {"EVI Coefficient Setting", "C2", 7.5, "C2", QUEL_OFF(EviParam, C2)},
    {"EVI Coefficient Setting", "G", 2.0, "G", QUEL_OFF(EviParam, G)},
    {"EVI Coefficient Setting", "L", 1.0, "L", QUEL_OFF(EviParam, L)},
};
inline constexpr ProductDef kEvi{
    FormulaProduct::Evi, "evi", "enhanced vegetation index (x100, 253 no data)", kEviBands, 3,
    kEviCoefficients, 4, kInputsInFileOrder, "EVI Process Setting", "EVI Process Setting",
    "StretchMethod", "StretchMethod2", FormulaKeyRule::ByOutputType,
    "if((I1=65535)or(I2=65535)or(I3=65535),253,(if(((S1*(I1-F1)-S2*(I2-F2))<0),0,"
    "\t\t\t\t\t\t(100*G*((S1*(I1-F1)-S2*(I2-F2))/(S1*(I1-F1)+C1*S2*(I2-F2)-C2*S3*(I3-F3)+L))))))",
    u8"EVI运算...", FormulaEngine::Single, false, sizeof(EviParam),
    CallSingleSourceExport<EviParam, quelEviProduction>, "float32", quel::kProductCodes};

// ---- VSWI ----
inline constexpr BandEntryDef kVswiBands[] = {
    {"VSWI Nir Red Band", 2, 1.0, 0.0, "S1", "F1", QUEL_OFF(VswiParam, NirBandNo), "nir",
     "near-infrared band"},
    {"VSWI Red Band", 1, 1.0, 0.0, "S2", "F2", QUEL_OFF(VswiParam, RedBandNo), "red", "red band"},
    {"VSWI 31 Band", 31, 1.0, 0.0, "S3", "F3", QUEL_OFF(VswiParam, Band31No), "band31",
     "MODIS band 31 (thermal)"},
    {"VSWI 32 Band", 32, 1.0, 0.0, "S4", "F4", QUEL_OFF(VswiParam, Band32No), "band32",
     "MODIS band 32 (thermal)"},
};
inline constexpr CoefficientDef kVswiCoefficients[] = {
    {"VSWI Coefficient Setting", "a", 3.6125, "A", QUEL_OFF(VswiParam, a)},
    {"VSWI Coefficient Setting", "b", -2.5779, "B", QUEL_OFF(VswiParam, b)},
    {"VSWI Coefficient Setting", "c", -10.05, "C", QUEL_OFF(VswiParam, c)},
};
inline constexpr ProductDef kVswi{
    FormulaProduct::Vswi, "vswi", "vegetation supply water index (253 no data)", kVswiBands, 4,
    kVswiCoefficients, 3, kInputsInFileOrder, "VSWI Process Setting", "VSWI Process Setting",
    "StretchMethod", "StretchMethod2", FormulaKeyRule::ByOutputType,
    "if((I1=65535)or(I2=65535)or(I3=65535)or(I4=65535),253,(if(((S1*(I1-F1)-S2*(I2-F2))<0),0,"
    "\t\t\t\t\t(1000000*((S1*(I1-F1)-S2*(I2-F2))/((S1*(I1-F1)+S2*(I2-F2))*(a*S3*(I3-F3)+b*S4*(I4-"
    "F4)+c)))))))",
    u8"VSWI运算...", FormulaEngine::Single, false, sizeof(VswiParam),
    CallSingleSourceExport<VswiParam, quelVswiProduction>, "float32", quel::kProductCodes};

// ---- LST by split window ----
inline constexpr BandEntryDef kLstBands[] = {
    {"LST 31 Band", 31, 1.0, 0.0, "S1", "F1", QUEL_OFF(LstParam, Band31No), "band31",
     "MODIS band 31 (thermal)"},
    {"LST 32 Band", 32, 1.0, 0.0, "S2", "F2", QUEL_OFF(LstParam, Band32No), "band32",
     "MODIS band 32 (thermal)"},
};
inline constexpr CoefficientDef kLstCoefficients[] = {
    {"LST Coefficient Setting", "a", 1.0346, "A", QUEL_OFF(LstParam, a)},
    {"LST Coefficient Setting", "b", 2.5779, "B", QUEL_OFF(LstParam, b)},
    {"LST Coefficient Setting", "c", -10.05, "C", QUEL_OFF(LstParam, c)},
};
inline constexpr ProductDef kLst{
    FormulaProduct::Lst, "lst", "land-surface temperature by split window (253 no data)",
    kLstBands, 2, kLstCoefficients, 3, kInputsInFileOrder, "LST Process Setting",
    "LST Process Setting", "StretchMethod", nullptr, FormulaKeyRule::Fixed,
    "if((I1=65535)or(I2=65535),253,(a*S1*(I1-F1)+b*(S1*(I1-F1)-S2*(I2-F2))+c))", u8"LST运算...",
    FormulaEngine::Single, false, sizeof(LstParam),
    CallSingleSourceExport<LstParam, quelLstProduction>, "float32", quel::kProductCodes};

// ---- Cloud and water mask: inputs are the band 1, 6, 26 and 2 entries ----
inline constexpr BandEntryDef kCloudBands[] = {
    {"Cloud Water 1 Band", 1, 0.001, 0.0, "S1", "F1", QUEL_OFF(CloudParam, Band1No), "band1",
     "MODIS band 1 (red)"},
    {"Cloud Water 2 Band", 2, 0.001, 0.0, "S4", "F4", QUEL_OFF(CloudParam, Band2No), "band2",
     "MODIS band 2 (near infrared)"},
    {"Cloud Water 6 Band", 3, 0.001, 0.0, "S2", "F2", QUEL_OFF(CloudParam, Band6No), "band6",
     "MODIS band 6 (short-wave infrared)"},
    {"Cloud Water 26 Band", 4, 0.001, 0.0, "S3", "F3", QUEL_OFF(CloudParam, Band26No), "band26",
     "MODIS band 26 (cirrus)"},
};
inline constexpr CoefficientDef kCloudCoefficients[] = {
    {"Cloud Coefficient Setting", "T1", 0.0, "T1", QUEL_OFF(CloudParam, T1)},
    {"Cloud Coefficient Setting", "T2", 0.4, "T2", QUEL_OFF(CloudParam, T2)},
    {"Cloud Coefficient Setting", "T3", 0.2, "T3", QUEL_OFF(CloudParam, T3)},
    {"Cloud Coefficient Setting", "T4", 0.1, "T4", QUEL_OFF(CloudParam, T4)},
    {"Water Coefficient Setting", "T5", 0.15, "T5", QUEL_OFF(CloudParam, T5)},
    {"Water Coefficient Setting", "T6", 0.12, "T6", QUEL_OFF(CloudParam, T6)},
    {"Water Coefficient Setting", "T7", 0.0, "T7", QUEL_OFF(CloudParam, T7)},
};
inline constexpr int kCloudInputs[] = {0, 2, 3, 1};
inline constexpr ProductDef kCloud{
    FormulaProduct::Cloud, "cloud",
    "cloud and water mask (255 cloud, 254 water, 253 no data, 0 clear; whole raster)", kCloudBands,
    4, kCloudCoefficients, 7, kCloudInputs, nullptr, "Cloud Water Detect Method", "DetectMethod",
    nullptr, FormulaKeyRule::Fixed,
    "if( (I1=65535)or(I2=65535)or(I3=65535)or(I4=65535),253,if( "
    "((T1<((S1*(I1-F1)-S2*(I2-F2))/(S1*(I1-F1)+S2*(I2-F2)))<T2)\t\t\t\t\t\t "
    "and(S1*(I1-F1)>T3))or(S3*(I3-F3)>T4),255,if(((S1*(I1-F1)<T5)and(S4*(I4-F4)<T6)and((S4*(I4-"
    "F4)-S1*(I1-F1))<T7)),254,0)))",
    u8"云水检测...", FormulaEngine::Single, true, sizeof(CloudParam),
    CallSingleSourceExport<CloudParam, quelCloudProduction>, "byte", quel::kProductCodes};

// ---- PTI: fourteen inputs, each on its own raster ----
#define QUEL_PTI_BAND(k) (QUEL_OFF(PtiParam, BandNo) + (k) * sizeof(int32_t))
inline constexpr BandEntryDef kPtiBands[] = {
    {"PTI 1 Band", 1, 1.0, 0.0, "S1", "F1", QUEL_PTI_BAND(0), "band1", "MODIS band 1"},
    {"PTI 2 Band", 2, 1.0, 0.0, "S2", "F2", QUEL_PTI_BAND(1), "band2", "MODIS band 2"},
    {"PTI 3 Band", 3, 1.0, 0.0, "S3", "F3", QUEL_PTI_BAND(2), "band3", "MODIS band 3"},
    {"PTI 4 Band", 4, 1.0, 0.0, "S4", "F4", QUEL_PTI_BAND(3), "band4", "MODIS band 4"},
    {"PTI 8 Band", 8, 1.0, 0.0, "S5", "F5", QUEL_PTI_BAND(4), "band8", "MODIS band 8"},
    {"PTI 9 Band", 9, 1.0, 0.0, "S6", "F6", QUEL_PTI_BAND(5), "band9", "MODIS band 9"},
    {"PTI 10 Band", 10, 1.0, 0.0, "S7", "F7", QUEL_PTI_BAND(6), "band10", "MODIS band 10"},
    {"PTI 11 Band", 11, 1.0, 0.0, "S8", "F8", QUEL_PTI_BAND(7), "band11", "MODIS band 11"},
    {"PTI 14 Band", 14, 1.0, 0.0, "S9", "F9", QUEL_PTI_BAND(8), "band14", "MODIS band 14"},
    {"PTI 15 Band", 15, 1.0, 0.0, "SA", "FA", QUEL_PTI_BAND(9), "band15", "MODIS band 15"},
    {"PTI Day 31 Band", 31, 1.0, 0.0, "SB", "FB", QUEL_PTI_BAND(10), "day31",
     "band 31 of the day image"},
    {"PTI Day 32 Band", 32, 1.0, 0.0, "SC", "FC", QUEL_PTI_BAND(11), "day32",
     "band 32 of the day image"},
    {"PTI Night 31 Band", 31, 1.0, 0.0, "SD", "FD", QUEL_PTI_BAND(12), "night31",
     "band 31 of the night image"},
    {"PTI Night 32 Band", 32, 1.0, 0.0, "SE", "FE", QUEL_PTI_BAND(13), "night32",
     "band 32 of the night image"},
};
#undef QUEL_PTI_BAND
inline constexpr CoefficientDef kPtiCoefficients[] = {
    {"ABE Coefficient Setting", "ABE1", 0.115, "A1", QUEL_OFF(PtiParam, ABE1)},
    {"ABE Coefficient Setting", "ABE2", 0.062, "A2", QUEL_OFF(PtiParam, ABE2)},
    {"ABE Coefficient Setting", "ABE3", 0.161, "A3", QUEL_OFF(PtiParam, ABE3)},
    {"ABE Coefficient Setting", "ABE4", 0.146, "A4", QUEL_OFF(PtiParam, ABE4)},
    {"ABE Coefficient Setting", "ABE5", 0.0112, "A5", QUEL_OFF(PtiParam, ABE5)},
    {"ABE Coefficient Setting", "ABE6", 0.092, "A6", QUEL_OFF(PtiParam, ABE6)},
    {"ABE Coefficient Setting", "ABE7", 0.093, "A7", QUEL_OFF(PtiParam, ABE7)},
    {"ABE Coefficient Setting", "ABE8", 0.091, "A8", QUEL_OFF(PtiParam, ABE8)},
    {"ABE Coefficient Setting", "ABE9", 0.049, "A9", QUEL_OFF(PtiParam, ABE9)},
    {"ABE Coefficient Setting", "ABE10", 0.035, "AA", QUEL_OFF(PtiParam, ABE10)},
    {"PTI Day Coefficient Setting", "Day1", 3.6125, "D1", QUEL_OFF(PtiParam, Day1)},
    {"PTI Day Coefficient Setting", "Day2", 2.5779, "D2", QUEL_OFF(PtiParam, Day2)},
    {"PTI Day Coefficient Setting", "Day3", 10.05, "D3", QUEL_OFF(PtiParam, Day3)},
    {"PTI Night Coefficient Setting", "Night1", 3.6125, "N1", QUEL_OFF(PtiParam, Night1)},
    {"PTI Night Coefficient Setting", "Night2", 2.5779, "N2", QUEL_OFF(PtiParam, Night2)},
    {"PTI Night Coefficient Setting", "Night3", 10.05, "N3", QUEL_OFF(PtiParam, Night3)},
    {"PTI Water Coefficient Setting", "Water1", 1.0, "W1", QUEL_OFF(PtiParam, Water1)},
    {"PTI Water Coefficient Setting", "Water2", 1.0, "W2", QUEL_OFF(PtiParam, Water2)},
};
inline constexpr ProductDef kPti{
    FormulaProduct::Pti, "pti", "PTI index from a day and a night image (253 no data)", kPtiBands,
    14, kPtiCoefficients, 18, kInputsInFileOrder, "PTI Process Setting", "PTI Process Setting",
    "StretchMethod", nullptr, FormulaKeyRule::Fixed,
    "if((I1=65535)or(I2=65535)or(I3=65535)or(I4=65535)or(I5=65535)or(I6=65535)or(I7=65535)or"
    "\t\t\t\t\t\t(I8=65535)or(I9=65535)or(I10=65535)or(I11=65535)or(I12=65535)or(I13=65535)or(I14="
    "65535),253,\t\t\t\t\t\t(100*(W1*((1-(A1*S1*(I1-F1)+A2*S2*(I2-F2)+A3*S3*(I3-F3)+A4*S4*(I4-F4)"
    "\t\t\t\t\t\t+A5*S5*(I5-F5)+A6*S6*(I6-F6)+A7*S7*(I7-F7)+A8*S8*(I8-F8)+A9*S9*(I9-F9)+"
    "\t\t\t\t\t\tAA*SA*(I10-FA)))/((D1*SB*(I11-FB)-D2*SC*(I12-FC)-D3)-"
    "\t\t\t\t\t\t(N1*SD*(I13-FD)-N2*SE*(I14-FE)-N3)))+W2)))",
    u8"PTI运算...", FormulaEngine::Multi, false, sizeof(PtiParam), CallPtiExport, "float32",
    quel::kProductCodes};

#undef QUEL_OFF
// clang-format on

inline constexpr const ProductDef* kFormulaProducts[] = {&kNdvi, &kNdsi, &kNdwi,  &kRvi, &kEvi,
                                                         &kVswi, &kLst,  &kCloud, &kPti};

constexpr const ProductDef& Descriptor(FormulaProduct id) {
  return *kFormulaProducts[static_cast<int>(id)];
}

// Every band number and coefficient of a row lies inside its public record, so copying a
// record field by field never reads or writes past its end.
constexpr bool OffsetsFitRecord(const ProductDef& def) {
  for (int i = 0; i < def.bandCount; ++i) {
    if (def.bands[i].paramOffset + sizeof(int32_t) > def.paramSize) return false;
  }
  for (int j = 0; j < def.coefficientCount; ++j) {
    if (def.coefficients[j].paramOffset + sizeof(double) > def.paramSize) return false;
  }
  return true;
}

constexpr bool EveryRowFitsItsRecord() {
  for (const ProductDef* def : kFormulaProducts) {
    if (!OffsetsFitRecord(*def)) return false;
  }
  return true;
}
static_assert(EveryRowFitsItsRecord(), "a row names a field outside its public record");

}  // namespace quel::formula
