// quelmodis ndvi | ndsi | ndwi | rvi | evi | vswi | lst | cloud | pti: the formula products, one
// subcommand per row of the product table; and quelmodis calc: any formula over chosen bands.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "products/formula/formula_framework.h"
#include "products/formula/formula_table.h"
#include "quelImgProc.h"
#include "quelModisProduction.h"
#include "quelProgress.h"
#include "quelRasterData.h"
#include "tools/quelmodis/command.h"
#include "tools/quelmodis/settings_check.h"

namespace {

using quel::formula::ProductDef;

using quel::cli::OutputOptions;

// Turns command lines into calls of the library's formula engine, in two ways. For the products,
// AddProductCommand builds a subcommand from a table row, and RunProduct merges the parameter
// file's values with the options given, packs them into the row's binary record and calls the
// row's produce function. For calc, RunCalc opens the sources named in the inputs, checks the
// formula and calls the single-image or multi-image function. Both resolve the output options
// first, since the data type comes from there, and both leave the final call to
// OutputOptions::Produce, which supplies the path and driver.
struct ProductArgs {
  const ProductDef* def = nullptr;
  std::string source;
  std::string nightSource;  // PTI: the raster of inputs 13 and 14
  std::string paramFile;
  std::string window;
  OutputOptions out;
  std::vector<int> bands;            // per entry, in file order
  std::vector<double> coefficients;  // per coefficient
  std::vector<CLI::Option*> bandOptions;
  std::vector<CLI::Option*> coefficientOptions;
};

// Numbers in the C form whatever the locale: "xmin,ymin,xmax,ymax".
bool ParseWindow(const std::string& text, D_RECT* rect) {
  // The numbers are collected here and `rect` is written only after all checks have passed, so a
  // refused text leaves it unchanged.
  double v[4];
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < 4; ++i) {
    while (p < end && *p == ' ') ++p;
    // from_chars does not skip blanks itself, hence the loops on both sides of it: "10, 20 ,30,40"
    // is accepted. It takes no leading plus sign, so "+10" is refused.
    auto [next, ec] = std::from_chars(p, end, v[i]);
    if (ec != std::errc()) return false;
    p = next;
    while (p < end && *p == ' ') ++p;
    // A comma is required after the first three numbers only; whatever follows the fourth is left
    // for the test against `end` below.
    if (i < 3) {
      if (p == end || *p != ',') return false;
      ++p;
    }
  }
  // from_chars also reads "inf" and "nan" as numbers, and an infinite edge could pass the order
  // test below.
  for (double x : v)
    if (!std::isfinite(x)) return false;
  // p != end refuses leftover text, such as the ",5" of "1,2,3,4,5". The strict comparisons also
  // refuse a window of no width or height, such as 5,0,5,10.
  if (p != end || !(v[0] < v[2] && v[1] < v[3])) return false;
  *rect = {v[0], v[1], v[2], v[3]};
  return true;
}

// to_chars without a precision gives the shortest text that reads back as the same double,
// whatever the locale: 0.1 becomes "0.1", where std::to_string would give "0.100000".
std::string ShortNumber(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : "?";
}

// ---- the products ----

// The band numbers and coefficients of a run: those the product would use with this parameter
// file (its values when it exists, else the fresh ones), then the options given. Returns
// whether any band or coefficient option was given.
bool EffectiveValues(const ProductArgs& a, QVRSDataType type, std::vector<int>* bands,
                     std::vector<double>* coefs) {
  const ProductDef& def = *a.def;
  // A null path asks for the values without a parameter file.
  const quel::formula::FormulaSettings values = quel::formula::PreviewFormulaSettings(
      def, a.paramFile.empty() ? nullptr : a.paramFile.c_str(), type);
  bool given = false;
  for (int i = 0; i < def.bandCount; ++i) {
    // count() is what tells a given option from an absent one; the stored number cannot, because
    // the vectors are filled with zeros at registration. This relies on bandOptions, bands and the
    // table's entries sharing one index.
    const bool option = a.bandOptions[i]->count() > 0;
    bands->push_back(option ? a.bands[i] : values.Bands[i].BandNo);
    given = given || option;
  }
  for (int j = 0; j < def.coefficientCount; ++j) {
    const bool option = a.coefficientOptions[j]->count() > 0;
    coefs->push_back(option ? a.coefficients[j] : values.Coefficients[j]);
    given = given || option;
  }
  return given;
}

int RunProduct(ProductArgs& a) {
  const ProductDef& def = *a.def;
  std::string error;
  if (!a.out.Resolve({a.source, a.nightSource, a.paramFile}, &error)) {
    return quel::cli::Fail(error);
  }
  // Valid only after Resolve has succeeded, which is why the output options are settled before
  // anything else.
  const auto type = static_cast<QVRSDataType>(a.out.resolvedType);
  D_RECT window{};
  const bool hasWindow = !a.window.empty();
  if (hasWindow && !ParseWindow(a.window, &window)) {
    return quel::cli::Fail("--window needs xmin,ymin,xmax,ymax with xmin < xmax and ymin < ymax");
  }
  if (!quel::cli::CheckSettingsFile(a.paramFile, quel::cli::SettingsKind::Product, def.command, true)) return 1;

  quel::cli::OpenRaster day;
  if (!day.Open(a.source, false, "raster", &error)) return quel::cli::Fail(error);
  const bool pti = def.engine == quel::formula::FormulaEngine::Multi;
  // Declared out here although only PTI opens it: `rasters` holds plain handles, so both images
  // must stay open until Produce has returned.
  quel::cli::OpenRaster night;
  if (pti && !a.nightSource.empty() && !night.Open(a.nightSource, false, "raster", &error)) {
    return quel::cli::Fail(error);
  }
  // PTI's inputs 13 and 14 (night bands 31 and 32) come from the night image.
  std::vector<void*> rasters(def.bandCount, day.get());
  if (pti) {
    for (int k = 12; k < def.bandCount; ++k) {
      // Without --night the day image serves these two inputs as well. The index is zero-based, so
      // k = 12 and 13 are inputs 13 and 14.
      rasters[k] = night.get() ? night.get() : day.get();
    }
  }

  std::vector<int> bands;
  std::vector<double> coefs;
  const bool given = EffectiveValues(a, type, &bands, &coefs);

  // A record goes along when options were given, or when there is no parameter file at all.
  // Doubles, so that the record's coefficients are aligned.
  std::vector<double> record((def.paramSize + sizeof(double) - 1) / sizeof(double), 0.0);
  // The size in doubles is rounded up so the whole record fits: a paramSize of 20 gives (20 + 7) /
  // 8 = 3 doubles, 24 bytes. Bytes that no table entry covers stay zero.
  auto* bytes = reinterpret_cast<unsigned char*>(record.data());
  for (int i = 0; i < def.bandCount; ++i) {
    // The offsets come from the product table, so a change in the layout of a product's parameter
    // struct has to show there too. memcpy writes at them without needing a typed pointer to the
    // struct.
    std::memcpy(bytes + def.bands[i].paramOffset, &bands[i], sizeof(int32_t));
  }
  for (int j = 0; j < def.coefficientCount; ++j) {
    std::memcpy(bytes + def.coefficients[j].paramOffset, &coefs[j], sizeof(double));
  }
  // With a parameter file and no band or coefficient option, the record is withheld and the file
  // alone decides. One option is enough to send a full record, whose other fields then carry the
  // values EffectiveValues took from the preview.
  const void* param = given || a.paramFile.empty() ? record.data() : nullptr;
  const char* paramFile = a.paramFile.empty() ? nullptr : a.paramFile.c_str();
  // The lambda must use the path and driver it is handed, not those in the options. It borrows
  // locals by reference, so it is only valid while this function runs.
  return a.out.Produce(def.command, [&](const char* path, const char* driver) {
    return def.produce(rasters.data(), hasWindow ? &window : nullptr, path, driver, type,
                       paramFile, param, nullptr);
  });
}

void AddProductCommand(CLI::App& app, const ProductDef& def) {
  auto args = std::make_shared<ProductArgs>();
  // Only the address is kept, so the table row has to outlive the parsed command.
  args->def = &def;
  std::string summary = def.summary;
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(summary[0]));
  CLI::App* cmd = app.add_subcommand(def.command, summary);
  // PTI gets --night in place of --window, so its window text stays empty and RunProduct passes a
  // null window for it.
  const bool pti = def.engine == quel::formula::FormulaEngine::Multi;
  cmd->add_option(
         "SRC", args->source,
         pti ? "Day image: inputs 1-12 (and 13-14 unless --night is given)" : "Source image")
      ->required();
  quel::cli::AddOutputOptions(cmd, &args->out, def.defaultTypeName);
  cmd->add_option("--param-file", args->paramFile,
                  "Parameter file (INI): read when it exists, else created with the fresh values");
  quel::cli::AddStrictOption(cmd);
  if (pti) {
    cmd->add_option("--night", args->nightSource, "Night image: inputs 13 and 14 (night 31, 32)");
  } else {
    cmd->add_option("--window", args->window,
                    def.wholeRaster ? "Ignored: the mask always covers the whole raster"
                                    : "Processing window in map units: xmin,ymin,xmax,ymax");
  }
  // Both vectors get their final size before any option is added: CLI11 keeps a reference to the
  // element it fills, and a later reallocation would leave that reference dangling.
  args->bands.resize(def.bandCount);
  args->coefficients.resize(def.coefficientCount);
  for (int i = 0; i < def.bandCount; ++i) {
    const quel::formula::BandEntryDef& b = def.bands[i];
    // Pushed in table order, because EffectiveValues pairs option i with band i.
    args->bandOptions.push_back(cmd->add_option(std::string("--") + b.option, args->bands[i],
                                                std::string("Band number of the ") + b.meaning +
                                                    " (\"" + b.section + "\"; default " +
                                                    std::to_string(b.bandNo) + ")")
                                    ->group("Bands"));
  }
  for (int j = 0; j < def.coefficientCount; ++j) {
    const quel::formula::CoefficientDef& c = def.coefficients[j];
    std::string name;
    // Option names are the table's keys in lower case, so two keys of one product must differ in
    // more than case; CLI11 throws when an option name is added twice.
    for (const char* p = c.key; *p; ++p) name += static_cast<char>(std::tolower(*p));
    args->coefficientOptions.push_back(cmd->add_option("--" + name, args->coefficients[j],
                                                       std::string("Coefficient ") + c.key +
                                                           " (\"" + c.section + "\"; default " +
                                                           ShortNumber(c.value) + ")")
                                           ->check(quel::cli::FiniteNumber())
                                           ->group("Coefficients"));
  }
  cmd->footer(
      "Band and coefficient options override the parameter file for this run only; the file is "
      "never rewritten once it exists.");
  cmd->callback([args]() { quel::cli::SetExitCode(RunProduct(*args)); });
}

const quel::cli::RegisterCommand kRegisterProducts(30, [](CLI::App& app) {
  for (const ProductDef* def : quel::formula::kFormulaProducts) AddProductCommand(app, *def);
});

// ---- calc ----

struct CalcArgs {
  std::string formula;
  std::vector<std::string> inputs;  // SRC:band
  OutputOptions out;
};

// The formula, then a caret under the byte where it stops parsing.
std::string FormulaError(const std::string& formula, int offset, const char* message) {
  // The padding that puts the caret under the failing byte. For "I1 + * I2" and offset 5 it is
  // five blanks, which places the caret under the "*". Tabs are copied as tabs so that both lines
  // advance alike, and an offset past the end puts the caret just after the last byte.
  std::string caret;
  for (int i = 0; i < offset && i < static_cast<int>(formula.size()); ++i) {
    caret += formula[i] == '\t' ? '\t' : ' ';
  }
  return std::string("cannot parse the formula at byte ") + std::to_string(offset) + ": " +
         message + "\n  " + formula + "\n  " + caret + "^";
}

int RunCalc(CalcArgs& a) {
  std::string error;
  std::vector<std::string> paths;  // the SRC of each SRC:band
  // The last colon separates the band, so a path may contain colons itself. With no colon, rfind
  // gives npos and the whole text is taken as the path; the loop below then refuses that input.
  for (const std::string& input : a.inputs) paths.push_back(input.substr(0, input.rfind(':')));
  if (!a.out.Resolve(paths, &error)) return quel::cli::Fail(error);
  const auto type = static_cast<QVRSDataType>(a.out.resolvedType);
  const int count = static_cast<int>(a.inputs.size());
  if (count > 14) return quel::cli::Fail("at most 14 inputs (I1..I14)");

  // Each distinct source is opened once.
  std::map<std::string, std::unique_ptr<quel::cli::OpenRaster>> opened;
  // Runs parallel to `bands`, one element per input in the order I1, I2 and so on. The handles
  // belong to `opened`, which has to live until Produce has returned.
  std::vector<void*> sources;
  std::vector<int32_t> bands;
  for (const std::string& input : a.inputs) {
    const std::size_t colon = input.rfind(':');
    int band = 0;
    const char* digits = colon == std::string::npos ? nullptr : input.c_str() + colon + 1;
    const char* end = input.c_str() + input.size();
    // Catches both a missing colon and one with nothing after it, as in "image.tif:".
    if (!digits || digits == end) {
      return quel::cli::Fail("--input " + input + ": expected SRC:band, such as image.tif:2");
    }
    const auto parsed = std::from_chars(digits, end, band);
    // The pointer test refuses trailing text such as "2x", the error code refuses a number too
    // large for int. "-1" does parse, and is refused by the range test on the band below.
    if (parsed.ptr != end || parsed.ec != std::errc()) {
      return quel::cli::Fail("--input " + input + ": the band must be a whole number from 1, " +
                             "such as image.tif:2");
    }
    const std::string path = input.substr(0, colon);
    // operator[] inserts an empty pointer for a new path, so null means not opened yet. The key is
    // the text as typed: "a.tif" and "./a.tif" count as two sources.
    auto& handle = opened[path];
    if (!handle) {
      handle = std::make_unique<quel::cli::OpenRaster>();
      if (!handle->Open(path, false, "raster", &error)) return quel::cli::Fail(error);
    }
    const int available = qvRSGetRasterCount(handle->get());
    if (band < 1 || band > available) {
      return quel::cli::Fail("unknown band " + std::to_string(band) + " of " + path + ": it has " +
                           std::to_string(available) + " band" + (available == 1 ? "" : "s"));
    }
    sources.push_back(handle->get());
    bands.push_back(band);
  }

  int32_t offset = 0;
  char message[256];
  // Checked before Produce is called, so a formula that does not parse is reported with its
  // position and no production starts.
  if (quelCheckFormula(a.formula.c_str(), count, &offset, message, sizeof message) != 0) {
    return quel::cli::Fail(FormulaError(a.formula, offset, message));
  }

  // Counts distinct paths, not inputs: a.tif:1 with a.tif:2 is a single source, and sources[0]
  // then stands for all of them.
  const bool single = opened.size() == 1;
  return a.out.Produce(
      "calc",
      [&](const char* path, const char* driver) {
        return single ? quelSigleImgFormular(sources[0], bands.data(), count, nullptr,
                                             a.formula.c_str(), "calc", path, type, driver,
                                             nullptr)
                      : quelMultiImgFormular(sources.data(), bands.data(), count,
                                             a.formula.c_str(), "calc", path, type, driver,
                                             nullptr, nullptr);
      },
      [] { return quelGetEngineLastErrorMsg(); });
}

const quel::cli::RegisterCommand kRegisterCalc(39, [](CLI::App& app) {
  auto args = std::make_shared<CalcArgs>();
  CLI::App* cmd = app.add_subcommand(
      "calc",
      "Evaluate a band-math formula (I1..I14, + - * /, IF, AND, OR, comparisons) over "
      "chosen bands");
  cmd->add_option("--formula", args->formula, "The formula; Ik is the k-th --input")->required();
  // The order on the command line is the numbering in the formula, and TakeAll keeps every
  // repetition instead of one value.
  cmd->add_option("--input", args->inputs,
                  "SRC:band, repeated: I1 is the first; several sources are sampled on the "
                  "first one's grid")
      ->required()
      ->type_name("SRC:BAND")
      ->expected(1)
      ->allow_extra_args(false)  // one SRC:band per --input: OUT after it stays OUT
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  quel::cli::AddOutputOptions(cmd, &args->out, "float32");
  cmd->callback([args]() { quel::cli::SetExitCode(RunCalc(*args)); });
});

}  // namespace
