// How every product gets the settings it computes with: the fresh values, then the parameter
// file, then what the caller's record may override. A product states its rule as a
// SettingsRule; the steps are taken here only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/failure_reasons.h"
#include "frame/last_error.h"
#include "frame/settings_file.h"

namespace quel {

// What a product does with its parameter file.
enum class ParamFileUse {
  // An existing file is read; a path that does not exist is created with the fresh values,
  // before the caller's record applies, so a new file never holds a caller's values.
  ReadOrCreate,
  // Read as it stands (a missing file reads as an empty one) and never written.
  ReadOnly,
};

// What happens when neither a record nor a parameter file is given.
enum class WithoutEither {
  Refuse,       // the computation fails
  FreshValues,  // the fresh values are used
};

// The parts of a caller's record that replace the resolved values (a bit set).
enum RecordPart : unsigned {
  kRecordBandNumbers = 1u << 0,   // every band entry's BandNo, scales and offsets stay
  kRecordCoefficients = 1u << 1,  // every coefficient
  kRecordLandCover = 1u << 2,     // the land-cover path
};

struct SettingsRule {
  ParamFileUse file;
  WithoutEither withoutEither;
  unsigned recordParts;  // RecordPart bits
};

// A run may create the parameter file; a preview (what a run would use, for a front end that
// merges its own options) never writes.
enum class SettingsUse { Run, Preview };

enum class ParamFileStep { Refuse, None, Read, Create };

// The step a resolution takes with the parameter file (null: none given). Tests whether the
// file exists only where the rule needs to know.
ParamFileStep PlanParamFile(const SettingsRule& rule, const char* paramFile, bool hasRecord,
                            SettingsUse use);

// The fields of a settings record a caller may give, as pointers into that record. A product
// lists them once (band numbers in entry order, coefficients in file order); empty parts are
// parts it does not have.
struct RecordFields {
  std::vector<int32_t*> bandNumbers;
  std::vector<double*> coefficients;
  std::string* landCover = nullptr;
};

// Copies the `parts` of `from` over `to`. A record of another shape (another product's, or one
// resized by hand) changes nothing: it is never read past its end.
void ApplyRecordParts(unsigned parts, const RecordFields& from, const RecordFields& to);

// Resolves into `*settings`, which holds the fresh values on entry. `read(path, Settings*)` and
// `write(path, const Settings*)` are the product's reader and writer of its parameter file;
// `fields(Settings&)` lists its RecordFields. False, with the reason recorded, when the rule
// refuses or when the parameter file exists but cannot be read (a preview records it too).
template <class Settings, class Read, class Write, class Fields>
bool ResolveSettings(const SettingsRule& rule, const char* paramFile, const Settings* record,
                     Settings* settings, Read&& read, Write&& write, Fields&& fields,
                     SettingsUse use = SettingsUse::Run) {
  switch (PlanParamFile(rule, paramFile, record != nullptr, use)) {
    case ParamFileStep::Refuse:
      return Failure(false, kNoSettingsGiven);
    case ParamFileStep::Read:
      if (!SettingsFileReadable(paramFile)) return false;
      read(paramFile, settings);
      break;
    case ParamFileStep::Create:
      write(paramFile, static_cast<const Settings*>(settings));
      break;
    case ParamFileStep::None:
      break;
  }
  if (record != nullptr && rule.recordParts != 0) {
    Settings given = *record;  // a copy, so the record is only read
    ApplyRecordParts(rule.recordParts, fields(given), fields(*settings));
  }
  return true;
}

}  // namespace quel
