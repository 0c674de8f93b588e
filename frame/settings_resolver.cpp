/*
 * Plans what to do with a parameter file and copies chosen record parts through lists of pointers.
 * ResolveSettings acts on the planned step first and applies the record last, so the caller's
 * values win over the file's.
 */
#include "frame/settings_resolver.h"

#include "quelSystem.h"

namespace quel {

ParamFileStep PlanParamFile(const SettingsRule& rule, const char* paramFile, bool hasRecord,
                            SettingsUse use) {
  // A record alone prevents the refusal, even under WithoutEither::Refuse.
  if (paramFile == nullptr) {
    return hasRecord || rule.withoutEither == WithoutEither::FreshValues ? ParamFileStep::None
                                                                         : ParamFileStep::Refuse;
  }
  if (rule.file == ParamFileUse::ReadOnly) return ParamFileStep::Read;
  // An existence test only: the file is not opened for it.
  if (quel::PathExists(paramFile)) return ParamFileStep::Read;
  return use == SettingsUse::Run ? ParamFileStep::Create : ParamFileStep::None;
}

void ApplyRecordParts(unsigned parts, const RecordFields& from, const RecordFields& to) {
  const bool bands = (parts & kRecordBandNumbers) != 0;
  const bool coefficients = (parts & kRecordCoefficients) != 0;
  const bool landCover = (parts & kRecordLandCover) != 0;
  // Every requested part is checked before anything is copied, so one mismatch blocks them all: 2
  // band pointers against 3 also leaves matching coefficients unchanged.
  if ((bands && from.bandNumbers.size() != to.bandNumbers.size()) ||
      (coefficients && from.coefficients.size() != to.coefficients.size()) ||
      (landCover && (from.landCover == nullptr) != (to.landCover == nullptr))) {
    return;
  }
  if (bands) {
    for (std::size_t i = 0; i < to.bandNumbers.size(); ++i) {
      *to.bandNumbers[i] = *from.bandNumbers[i];
    }
  }
  if (coefficients) {
    for (std::size_t j = 0; j < to.coefficients.size(); ++j) {
      *to.coefficients[j] = *from.coefficients[j];
    }
  }
  // The check above lets two nulls through, so testing one side covers both.
  if (landCover && to.landCover != nullptr) *to.landCover = *from.landCover;
}

}  // namespace quel
