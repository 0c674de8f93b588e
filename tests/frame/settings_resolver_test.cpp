/*
 * Checks how settings are put together from a parameter file, a caller's record and fresh
 * defaults. A table first pins down which step PlanParamFile picks for a rule, path, record and
 * use. The ResolveSettings tests then run the resolver over a small record whose read and write
 * callbacks only log the call and set marked values, so the source of each result can be told.
 * Order matters: the file step comes first, and the permitted record parts are laid over its
 * result. The last test applies parts of a mismatched record directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/last_error.h"
#include "frame/settings_resolver.h"
#include "support/temp_dir.h"

namespace {

using quel::ParamFileStep;
using quel::ParamFileUse;
using quel::SettingsRule;
using quel::SettingsUse;
using quel::WithoutEither;

// The last member is a bit mask of the record parts that may replace resolved values; here only
// band numbers.
constexpr SettingsRule kReadOrCreate{ParamFileUse::ReadOrCreate, WithoutEither::Refuse,
                                     quel::kRecordBandNumbers};
constexpr SettingsRule kReadOnly{ParamFileUse::ReadOnly, WithoutEither::Refuse,
                                 quel::kRecordBandNumbers};
// A mask of 0 lets a record contribute nothing, and with neither file nor record the fresh values
// are used instead of a refusal.
constexpr SettingsRule kReadOnlyOrFresh{ParamFileUse::ReadOnly, WithoutEither::FreshValues, 0};

// None is a null path, while Missing is a real name with no file behind it. The rules treat the
// two differently.
enum class Path { None, Missing, Existing };

// Every rule against every kind of path, with and without a record, for a run and a preview.
TEST(PlanParamFile, TableOfRules) {
  quel_test::TempDir dir;
  const std::string existing = dir.file("existing.ini");
  ASSERT_TRUE(quel_test::WriteFileBytes(existing, "[S]\nK=1\n"));
  // Only the name is made. The cases can share it because planning creates nothing, so the file is
  // still missing for each later case.
  const std::string missing = dir.file("missing.ini");
  struct Case {
    const char* name;
    SettingsRule rule;
    Path path;
    bool record;
    SettingsUse use;
    ParamFileStep step;
  };
  const Case cases[] = {
      {"create: nothing given", kReadOrCreate, Path::None, false, SettingsUse::Run,
       ParamFileStep::Refuse},
      {"create: record only", kReadOrCreate, Path::None, true, SettingsUse::Run,
       ParamFileStep::None},
      {"create: missing file", kReadOrCreate, Path::Missing, false, SettingsUse::Run,
       ParamFileStep::Create},
      {"create: missing file and a record", kReadOrCreate, Path::Missing, true, SettingsUse::Run,
       ParamFileStep::Create},
      {"create: existing file", kReadOrCreate, Path::Existing, true, SettingsUse::Run,
       ParamFileStep::Read},
      {"create: preview of a missing file", kReadOrCreate, Path::Missing, false,
       SettingsUse::Preview, ParamFileStep::None},
      {"create: preview of an existing file", kReadOrCreate, Path::Existing, false,
       SettingsUse::Preview, ParamFileStep::Read},
      {"create: preview without a file", kReadOrCreate, Path::None, false, SettingsUse::Preview,
       ParamFileStep::Refuse},
      {"read-only: nothing given", kReadOnly, Path::None, false, SettingsUse::Run,
       ParamFileStep::Refuse},
      {"read-only: record only", kReadOnly, Path::None, true, SettingsUse::Run,
       ParamFileStep::None},
      {"read-only: missing file is read, never created", kReadOnly, Path::Missing, false,
       SettingsUse::Run, ParamFileStep::Read},
      {"read-only: existing file", kReadOnly, Path::Existing, true, SettingsUse::Run,
       ParamFileStep::Read},
      {"fresh values: nothing given", kReadOnlyOrFresh, Path::None, false, SettingsUse::Run,
       ParamFileStep::None},
      {"fresh values: a file", kReadOnlyOrFresh, Path::Missing, false, SettingsUse::Run,
       ParamFileStep::Read},
  };
  for (const Case& c : cases) {
    const char* path = c.path == Path::None      ? nullptr
                       : c.path == Path::Missing ? missing.c_str()
                                                 : existing.c_str();
    EXPECT_EQ(quel::PlanParamFile(c.rule, path, c.record, c.use), c.step) << c.name;
  }
}

// A small settings record with every kind of part.
struct Fake {
  // The member defaults play the part of the fresh values: bands 1 and 2, scale 1.0, coefficient
  // 0.5 and "fresh".
  int32_t band[2] = {1, 2};
  double scale = 1.0;
  double coefficient = 0.5;
  std::string landCover = "fresh";
};

// Hands out pointers into f, so the result is usable only while f lives, and writing through it
// changes f. The scale is left out, which is why no rule can take it from a record.
quel::RecordFields FieldsOf(Fake& f) {
  quel::RecordFields fields;
  fields.bandNumbers = {&f.band[0], &f.band[1]};
  fields.coefficients = {&f.coefficient};
  fields.landCover = &f.landCover;
  return fields;
}

// Keeps the order of the callbacks and a copy of the settings as they were at the write, which
// later changes to the settings do not touch.
struct Recorder {
  std::vector<std::string> calls;
  Fake written;
};

bool Resolve(const SettingsRule& rule, const char* path, const Fake* record, Fake* settings,
             Recorder* log, SettingsUse use = SettingsUse::Run) {
  return quel::ResolveSettings(
      rule, path, record, settings,
      [&](const char*, Fake* s) {
        // Stands in for reading a file: 4.0 and 40 differ from both the fresh values and the test
        // record, so they mark what came from the file.
        log->calls.push_back("read");
        s->scale = 4.0;
        s->band[0] = 40;
      },
      [&](const char*, const Fake* s) {
        log->calls.push_back("write");
        log->written = *s;
      },
      FieldsOf, use);
}

// A new file gets the fresh values: the record is applied after the write, and only the parts
// the rule names; scales never come from a record.
TEST(ResolveSettings, RecordPartsApplyAfterTheFileAndOnlyAsTheRuleSays) {
  quel_test::TempDir dir;
  const std::string missing = dir.file("missing.ini");
  Fake record;
  record.band[0] = 11, record.band[1] = 12, record.scale = 9.0, record.coefficient = 7.0;
  record.landCover = "given";
  struct Case {
    unsigned parts;
    int32_t band0;
    double coefficient;
    const char* landCover;
  } cases[] = {
      {0, 1, 0.5, "fresh"},
      {quel::kRecordBandNumbers, 11, 0.5, "fresh"},
      {quel::kRecordCoefficients, 1, 7.0, "fresh"},
      {quel::kRecordLandCover, 1, 0.5, "given"},
      {quel::kRecordBandNumbers | quel::kRecordCoefficients | quel::kRecordLandCover, 11, 7.0,
       "given"},
  };
  // The write callback only logs and puts nothing on disk, so the path is still missing in each
  // round and each case takes the creating branch.
  for (const Case& c : cases) {
    const SettingsRule rule{ParamFileUse::ReadOrCreate, WithoutEither::Refuse, c.parts};
    Fake settings;
    Recorder log;
    ASSERT_TRUE(Resolve(rule, missing.c_str(), &record, &settings, &log)) << c.parts;
    EXPECT_EQ(log.calls, std::vector<std::string>{"write"}) << c.parts;
    // Band 1 in the written copy, while the record has 11, shows that the record was applied after
    // the write.
    EXPECT_EQ(log.written.band[0], 1) << c.parts;
    EXPECT_EQ(log.written.landCover, "fresh") << c.parts;
    EXPECT_EQ(settings.band[0], c.band0) << c.parts;
    EXPECT_DOUBLE_EQ(settings.coefficient, c.coefficient) << c.parts;
    EXPECT_EQ(settings.landCover, c.landCover) << c.parts;
    EXPECT_DOUBLE_EQ(settings.scale, 1.0) << c.parts;
  }

  // An existing file is read, then the record's band numbers replace the file's.
  ASSERT_TRUE(quel_test::WriteFileBytes(missing, "[S]\nK=1\n"));
  Fake settings;
  Recorder log;
  ASSERT_TRUE(Resolve(kReadOrCreate, missing.c_str(), &record, &settings, &log));
  EXPECT_EQ(log.calls, std::vector<std::string>{"read"});
  // The read set this band to 40 and the record then replaced it with 11. The scale keeps the
  // file's 4.0, not the record's 9.0.
  EXPECT_EQ(settings.band[0], 11);
  EXPECT_DOUBLE_EQ(settings.scale, 4.0);
}

TEST(ResolveSettings, PreviewAndRefusalWriteNothing) {
  quel_test::TempDir dir;
  const std::string missing = dir.file("missing.ini");
  Fake settings;
  Recorder log;
  // A preview of a missing file succeeds on the fresh values, without the write that a run would
  // make.
  EXPECT_TRUE(Resolve(kReadOrCreate, missing.c_str(), nullptr, &settings, &log,
                      SettingsUse::Preview));
  EXPECT_FALSE(Resolve(kReadOrCreate, nullptr, nullptr, &settings, &log));
  EXPECT_TRUE(log.calls.empty());
  EXPECT_EQ(settings.band[0], 1);
}

// A parameter file that exists but cannot be read fails the resolution with its reason, under
// every rule and with or without a record: it is neither read nor replaced by a fresh one.
TEST(ResolveSettings, AnUnreadableFileFailsWithItsReason) {
  quel_test::TempDir dir;
  const std::string folder = dir.file("folder.ini");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const Fake record;
  for (const SettingsRule& rule : {kReadOrCreate, kReadOnly, kReadOnlyOrFresh}) {
    // Two paths that exist but are no regular files. "/dev/zero" never reaches an end, so an
    // attempt to read it whole would not finish.
    for (const std::string& path : {folder, std::string("/dev/zero")}) {
      // The cast gives both list elements the type const Fake*; a bare nullptr would keep the
      // list's type from being deduced.
      for (const Fake* given : {static_cast<const Fake*>(nullptr), &record}) {
        Fake settings;
        Recorder log;
        // Cleared so that the reason examined below must come from this call and not from an
        // earlier round.
        quel::ClearLastError();
        EXPECT_FALSE(Resolve(rule, path.c_str(), given, &settings, &log)) << path;
        EXPECT_TRUE(log.calls.empty()) << path;
        const std::string why = quel::LastError();
        EXPECT_NE(why.find(path), std::string::npos) << why;
        EXPECT_NE(why.find(path == folder ? "is a folder" : "not a regular file"),
                  std::string::npos)
            << why;
      }
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// A record whose parts have other lengths than the settings' (another product's) changes
// nothing, not even the parts that would fit.
TEST(ApplyRecordParts, AnotherShapeChangesNothing) {
  Fake settings;
  int32_t oneBand = 50;
  double coefficient = 8.0;
  quel::RecordFields other;
  // One band against the settings' two. The single coefficient would fit, yet it must stay 0.5 as
  // well: the shapes are compared as a whole before anything is copied.
  other.bandNumbers = {&oneBand};
  other.coefficients = {&coefficient};
  quel::ApplyRecordParts(quel::kRecordBandNumbers | quel::kRecordCoefficients, other,
                         FieldsOf(settings));
  EXPECT_EQ(settings.band[0], 1);
  EXPECT_DOUBLE_EQ(settings.coefficient, 0.5);
}

}  // namespace
