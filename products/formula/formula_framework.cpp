/*
 * Turns a product's table row into a finished output raster. A run starts from the row's fresh
 * settings, lets the parameter file and the caller's record override them, fills the numbers into
 * the formula text and hands it to the raster engine. While the engine writes, a block callback
 * gathers statistics; after a successful run the output is reopened to store them with the
 * product's codes. Bands and coefficients are matched to the row by index alone, so the settings
 * vectors must keep the row's sizes and order.
 */
#include "products/formula/formula_framework.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include "frame/failure_reasons.h"
#include "frame/install_folders.h"
#include "frame/settings_resolver.h"
#include "frame/last_error.h"
#include "quelImgProc.h"
#include "quelRasterData.h"
#include "quelSettings.h"
#include "quelSystem.h"

namespace quel::formula {

// Both vectors come out with exactly the row's sizes, so the result passes HasProductShape. Rows
// without a processSection keep whatever SetNullValue and MaskCloudWater a new FormulaSettings
// starts with.
FormulaSettings FreshSettings(const ProductDef& def) {
  FormulaSettings s;
  for (int i = 0; i < def.bandCount; ++i) {
    const BandEntryDef& b = def.bands[i];
    s.Bands.push_back({b.bandNo, b.scale, b.offset});
  }
  for (int j = 0; j < def.coefficientCount; ++j)
    s.Coefficients.push_back(def.coefficients[j].value);
  if (def.processSection) {
    s.SetNullValue = kFreshNullValue;
    s.MaskCloudWater = kFreshMaskCloudWater;
  }
  s.Formula = def.freshFormula;
  return s;
}

namespace {

// A record of another product (or one resized by hand) must not be read past its end.
bool HasProductShape(const ProductDef& def, const FormulaSettings& s) {
  return s.Bands.size() == static_cast<std::size_t>(def.bandCount) &&
         s.Coefficients.size() == static_cast<std::size_t>(def.coefficientCount);
}

}  // namespace

const char* FormulaKeyFor(const ProductDef& def, QVRSDataType outputType) {
  // Only a ByOutputType row looks at the output type: unsigned types take formulaKey, the others
  // byTypeKey.
  if (def.keyRule == FormulaKeyRule::ByOutputType && !QVRSIsUnsignedType(outputType)) {
    return def.byTypeKey;
  }
  return def.formulaKey;
}

void ReadFormulaSettings(const ProductDef& def, const char* paramFile, FormulaSettings* settings,
                         QVRSDataType outputType) {
  // A null argument or a wrong shape leaves the settings as they were, and the caller is not told.
  if (!settings || !paramFile || !HasProductShape(def, *settings)) return;
  CIni ini;
  ini.SetPathName(paramFile);
  for (int i = 0; i < def.bandCount; ++i) {
    const char* section = def.bands[i].section;
    FormulaBandEntry& e = settings->Bands[i];
    // The value already held goes into each number lookup as its default, so the order "fresh
    // values first, file second" matters.
    e.BandNo = ini.GetInt(section, "BandNo", e.BandNo, 10);
    e.Scale = ini.GetDouble(section, "Scale", e.Scale);
    e.Offset = ini.GetDouble(section, "Offset", e.Offset);
  }
  for (int j = 0; j < def.coefficientCount; ++j) {
    const CoefficientDef& c = def.coefficients[j];
    settings->Coefficients[j] = ini.GetDouble(c.section, c.key, settings->Coefficients[j]);
  }
  if (def.processSection) {
    settings->SetNullValue =
        ini.GetInt(def.processSection, "SetNullValue", settings->SetNullValue, 10);
    // Unlike the numbers, the text lookups are given no default: what they return replaces the
    // held text, here and for the formula below.
    settings->MaskCloudWater = ini.GetString(def.processSection, "MaskCloudWater");
  }
  settings->Formula = ini.GetString(def.formulaSection, FormulaKeyFor(def, outputType));
}

void WriteFormulaSettings(const ProductDef& def, const char* paramFile,
                          const FormulaSettings* settings) {
  if (!settings || !paramFile || !HasProductShape(def, *settings)) return;
  CIni ini;
  ini.SetPathName(paramFile);
  for (int i = 0; i < def.bandCount; ++i) {
    const char* section = def.bands[i].section;
    const FormulaBandEntry& e = settings->Bands[i];
    ini.WriteInt(section, "BandNo", e.BandNo, 10);
    ini.WriteDouble(section, "Scale", e.Scale, -1);
    ini.WriteDouble(section, "Offset", e.Offset, -1);
  }
  for (int j = 0; j < def.coefficientCount; ++j) {
    const CoefficientDef& c = def.coefficients[j];
    ini.WriteDouble(c.section, c.key, settings->Coefficients[j], -1);
  }
  if (def.processSection) {
    ini.WriteInt(def.processSection, "SetNullValue", settings->SetNullValue, 10);
    ini.WriteString(def.processSection, "MaskCloudWater", settings->MaskCloudWater.c_str());
  }
  // The writer knows no output type, so the formula goes under formulaKey even for a ByOutputType
  // row.
  ini.WriteString(def.formulaSection, def.formulaKey, settings->Formula.c_str());
}

namespace {

// The band numbers and coefficients a caller's record may give.
quel::RecordFields FieldsOf(FormulaSettings& s) {
  // The fields point into the record's own vectors, so they hold only while that record lives and
  // its vectors are not resized.
  quel::RecordFields fields;
  for (FormulaBandEntry& e : s.Bands) fields.bandNumbers.push_back(&e.BandNo);
  for (double& c : s.Coefficients) fields.coefficients.push_back(&c);
  return fields;
}

FormulaSettings Resolve(const ProductDef& def, const char* paramFile,
                        const FormulaSettings* record, QVRSDataType outputType,
                        quel::SettingsUse use, bool* resolved) {
  // Starting fresh gives the vectors the sizes that the reader and writer insist on. The two
  // lambdas bind the row and output type for the shared resolver; they capture by reference, so
  // they are good only during this call.
  FormulaSettings settings = FreshSettings(def);
  *resolved = quel::ResolveSettings(
      kFormulaSettingsRule, paramFile, record, &settings,
      [&](const char* path, FormulaSettings* s) { ReadFormulaSettings(def, path, s, outputType); },
      [&](const char* path, const FormulaSettings* s) { WriteFormulaSettings(def, path, s); },
      FieldsOf, use);
  return settings;
}

}  // namespace

bool ResolveSettings(const ProductDef& def, const char* paramFile, const FormulaSettings* record,
                     QVRSDataType outputType, FormulaSettings* settings) {
  // The settings are assigned even when resolving fails, so a caller must test the result before
  // using them.
  bool resolved = false;
  *settings = Resolve(def, paramFile, record, outputType, quel::SettingsUse::Run, &resolved);
  return resolved;
}

FormulaSettings PreviewFormulaSettings(const ProductDef& def, const char* paramFile,
                                       QVRSDataType outputType) {
  // The flag is dropped: the caller gets settings either way and no sign of how they were found.
  bool resolved = false;
  return Resolve(def, paramFile, nullptr, outputType, quel::SettingsUse::Preview, &resolved);
}

// The record's type is erased here, so each field is found by the byte offset in its row; a wrong
// offset would read other bytes without any error. Needs a non-null record and settings that
// already have the product's sizes, because entries are assigned, not added.
void ApplyPublicRecord(const ProductDef& def, const void* param, FormulaSettings* settings) {
  const auto* bytes = static_cast<const unsigned char*>(param);
  for (int i = 0; i < def.bandCount; ++i) {
    std::memcpy(&settings->Bands[i].BandNo, bytes + def.bands[i].paramOffset, sizeof(int32_t));
  }
  for (int j = 0; j < def.coefficientCount; ++j) {
    std::memcpy(&settings->Coefficients[j], bytes + def.coefficients[j].paramOffset,
                sizeof(double));
  }
}

std::string MissingBand(const ProductDef& def, const FormulaSettings& settings, int bandCount) {
  // The count is tested first: a product with two inputs refuses a one-band raster even if both of
  // its band numbers are 1.
  if (bandCount < def.bandCount) return TooFewBands(def.command, def.bandCount, bandCount);
  for (int i = 0; i < def.bandCount; ++i) {
    const int32_t band = settings.Bands[i].BandNo;
    // Band numbers count from 1, so with four bands 4 passes while 0 and 5 fail; the first bad one
    // is reported. The qualified call below is needed because this function hides the one in quel.
    if (band < 1 || band > bandCount)
      return quel::MissingBand(band, def.bands[i].section, bandCount);
  }
  return std::string();
}

std::string EngineFailure(const ProductDef& def, const char* paramFile, QVRSDataType outputType,
                          int32_t code) {
  std::string reason = quelGetEngineLastErrorMsg();
  // FormulaKeyFor gets the same output type the reader had, so the message names the key that was
  // really read.
  if (code == QUEL_ENGINE_PARSE_ERROR && paramFile) {
    // With a parameter file the formula is that file's: say which key to mend.
    reason = std::string("the formula \"") + FormulaKeyFor(def, outputType) + "\" of \"" +
             def.formulaSection + "\" in " + paramFile + " does not parse: " + reason;
  }
  return reason;
}

std::string FormulaNumber(double value) {
  // to_chars with a precision prints as "%f" does in the C locale, whatever the process locale.
  char digits[400];
  // The parentheses keep a negative number whole inside the formula: with -0.5, "A-T" becomes
  // "A-(-0.500000)" instead of "A--0.500000". Six decimals also mean that 0.0000004 turns into
  // "(0.000000)". The longest finite double needs 317 characters, so the buffer is large enough.
  auto [end, ec] =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
  if (ec != std::errc()) return "(0.000000)";
  return "(" + std::string(digits, end) + ")";
}

void ReplaceAll(std::string* text, std::string_view token, std::string_view replacement) {
  // An empty token would match at every position and the loop would never end.
  if (token.empty()) return;
  std::size_t at = text->find(token);
  while (at != std::string::npos) {
    text->replace(at, token.size(), replacement);
    // The search goes on behind the inserted text, so a replacement that contains the token is not
    // replaced again: "A" to "AA" turns "ABA" into "AABAA".
    at = text->find(token, at + replacement.size());
  }
}

FormulaRun PrepareFormulaRun(const ProductDef& def, const FormulaSettings& settings) {
  FormulaRun run;
  // Upper-casing comes before the replacements, so a token from the table is found only if its
  // ASCII letters are capitals.
  run.formula = quel::AsciiUpper(settings.Formula);
  for (int k = 0; k < def.bandCount; ++k) {
    // inputOrder maps the engine's position to the row's entry: with {1, 0} the engine gets the
    // band number of entry 1 first. Tokens still belong to the entry, not the position.
    const int entry = def.inputOrder[k];
    const FormulaBandEntry& e = settings.Bands[entry];
    run.bands.push_back(e.BandNo);
    ReplaceAll(&run.formula, def.bands[entry].scaleToken, FormulaNumber(e.Scale));
    ReplaceAll(&run.formula, def.bands[entry].offsetToken, FormulaNumber(e.Offset));
  }
  for (int j = 0; j < def.coefficientCount; ++j) {
    ReplaceAll(&run.formula, def.coefficients[j].token, FormulaNumber(settings.Coefficients[j]));
  }
  return run;
}

namespace {

// Valid-only statistics of the cells as the engine writes them (whole rows, in row order), so the
// output is not read back for them. A block that cannot be added leaves them to the read-back.
struct WrittenCells {
  // Without a caller's hook, `before` stays null and Add goes straight to the statistics.
  explicit WrittenCells(const quel::ProductCodes& productCodes,
                        QuelEngineBlockHook callerHook = nullptr, void* callerContext = nullptr)
      : codes(productCodes), before(callerHook), context(callerContext) {}

  quel::ProductCodes codes;
  QuelEngineBlockHook before = nullptr;  // the caller's, ahead of the statistics
  void* context = nullptr;
  QVRSValidStatistics statistics{};
  bool complete = true;
  std::string refusal;  // why `before` refused a block

  // The engine hands back the WrittenCells object as `context`; the caller's hook gets its own
  // context instead. The hook runs first because it may change the cells, and the statistics must
  // count what is written.
  static int32_t Add(void* context, void* cells, QVRSDataType type, int32_t firstRow,
                     int32_t width, int32_t rows) {
    auto* self = static_cast<WrittenCells*>(context);
    if (self->before) {
      if (const int32_t refused = self->before(self->context, cells, type, firstRow, width, rows)) {
        self->refusal = quel::LastError();  // the engine's own reason would only say "write"
        return refused;
      }
    }
    // After one failed block the rest are skipped, since a partial sum is of no use, but 0 is
    // still returned so that the writing goes on.
    if (self->complete &&
        quel::AccumulateValidStatistics(&self->statistics, type, cells, width * rows,
                                        self->codes) != 0) {
      self->complete = false;
    }
    return 0;
  }
  // The pointer is into this object, which must outlive its use.
  const QVRSValidStatistics* Result() const { return complete ? &statistics : nullptr; }
};

// The engine writes cells only; the product's codes and valid-only statistics go on afterwards.
int32_t DescribeOutput(const ProductDef& def, const char* outputPath,
                       const QVRSValidStatistics* statistics) {
  void* output = qvRSOpen(outputPath, QVRS_Update, nullptr);
  if (output == nullptr) {
    return Failure(-1, std::string("cannot reopen the output ") + outputPath + ": " +
                           quel::RasterReason());
  }
  bool described = quel::ApplyProductCodes(output, def.codes, statistics) == 0;
  // The reason is fetched before the close, which could replace it with one of its own.
  std::string reason = described ? "" : quel::RasterReason();
  bool closed = qvRSClose(output) == 0;
  // A driver that rewrites its label on close may fail to without saying so: the output must
  // still open.
  if (described && closed) {
    void* check = qvRSOpen(outputPath, QVRS_ReadOnly, nullptr);
    if (check == nullptr) {
      described = false;
      reason = "the output no longer opens: " + quel::RasterReason();
    } else {
      qvRSClose(check);
    }
  }
  // An output without its codes and statistics is removed, so a failed run does not leave it
  // looking like a finished product.
  if (!closed || !described) {
    qvRSRemoveRaster(outputPath);
    return Failure(-1, std::string("cannot store the codes and statistics of ") + outputPath +
                           ": " + (described ? quel::RasterReason() : reason));
  }
  return 0;
}

int32_t Finished(const ProductDef& def, const char* paramFile, QVRSDataType outputType,
                 const char* outputPath, int32_t code, const WrittenCells& written) {
  // The hook's own reason goes ahead of the engine's. If the hook left no text, refusal is empty
  // and the engine's message is used.
  if (code != 0 && !written.refusal.empty()) return Failure(code, written.refusal);
  if (code != 0) return Failure(code, EngineFailure(def, paramFile, outputType, code));
  return DescribeOutput(def, outputPath, written.Result());
}

}  // namespace

int32_t ComputeSingle(const ProductDef& def, void* source, const D_RECT* window,
                      const char* outputPath, const char* driverName, QVRSDataType outputType,
                      const char* paramFile, const FormulaSettings* record, CGDataBase* database) {
  return ComputeSingleHooked(def, source, window, outputPath, driverName, outputType, paramFile,
                             record, database, nullptr, nullptr);
}

int32_t ComputeSingleHooked(const ProductDef& def, void* source, const D_RECT* window,
                            const char* outputPath, const char* driverName,
                            QVRSDataType outputType, const char* paramFile,
                            const FormulaSettings* record, CGDataBase* database,
                            QuelEngineBlockHook before, void* context) {
  // Checked before the settings are resolved, because resolving may create the parameter file.
  if (!source || !outputPath || !driverName) {
    return Failure(-1, MissingArguments("source raster, output path or driver name"));
  }
  FormulaSettings settings;
  if (!ResolveSettings(def, paramFile, record, outputType, &settings)) return -1;  // reason kept
  const std::string missing = MissingBand(def, settings, qvRSGetRasterCount(source));
  if (!missing.empty()) return Failure(-1, missing);
  const FormulaRun run = PrepareFormulaRun(def, settings);
  const char* title = quel::Caption(def.titleUtf8);
  WrittenCells written(def.codes, before, context);
  // The engine gets raw pointers into `run` and `written`, so both stay alive as locals until it
  // returns. A wholeRaster product ignores the caller's window.
  const int32_t code = quelSigleImgFormularHooked(
      source, run.bands.data(), def.bandCount, def.wholeRaster ? nullptr : window,
      run.formula.c_str(), title, outputPath, outputType, driverName, database,
      WrittenCells::Add, &written);
  return Finished(def, paramFile, outputType, outputPath, code, written);
}

int32_t ComputeMulti(const ProductDef& def, void** sources, const char* outputPath,
                     const char* driverName, QVRSDataType outputType, const char* paramFile,
                     const FormulaSettings* record, CGDataBase* database) {
  // The source pointers and names are not checked here; quelPtiProduction does that before its
  // call.
  FormulaSettings settings;
  if (!ResolveSettings(def, paramFile, record, outputType, &settings)) return -1;  // reason kept
  const FormulaRun run = PrepareFormulaRun(def, settings);
  const char* title = quel::Caption(def.titleUtf8);
  WrittenCells written(def.codes);
  const int32_t code = quelMultiImgFormularHooked(sources, run.bands.data(), def.bandCount,
                                                  run.formula.c_str(), title, outputPath,
                                                  outputType, driverName, database,
                                                  WrittenCells::Add, &written);
  return Finished(def, paramFile, outputType, outputPath, code, written);
}

int32_t ProduceSingle(const ProductDef& def, void* source, const D_RECT* window,
                      const char* outputPath, const char* driverName, QVRSDataType outputType,
                      const char* paramFile, const void* param, CGDataBase* database) {
  // Without a public record a null record is passed on, not these fresh settings: they would count
  // as a record, and their band numbers and coefficients would override those of the parameter
  // file.
  FormulaSettings settings = FreshSettings(def);
  if (param) ApplyPublicRecord(def, param, &settings);
  return ComputeSingle(def, source, window, outputPath, driverName, outputType, paramFile,
                       param ? &settings : nullptr, database);
}

}  // namespace quel::formula
