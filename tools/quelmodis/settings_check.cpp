/*
 * Compares a settings file with the schema of its kind, collecting warnings and the value each key
 * ends up with. CheckSettings scans the file into lines and walks them once, remembering the
 * current section and the keys seen, then AddEffective reads the values through CIni.
 * CheckSettingsFile prints the warnings and, when the strict flag is set, turns them into a
 * failure. That flag is state shared by the whole process, so AddStrictOption has to run before
 * the command line is parsed and the check after it.
 */
#include "tools/quelmodis/settings_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "quelSettings.h"
#include "quelSystem.h"
#include "tools/quelmodis/command.h"
#include "tools/quelmodis/front_end.h"
#include "tools/quelmodis/ini_lines.h"
#include "tools/quelmodis/settings_value.h"

namespace quel::cli {

namespace {

// The --strict option is bound to this variable by reference and parsing writes to it, so it has
// to outlive the command object.
bool g_strict = false;

// ---- names ----

bool SameName(const std::string& a, const std::string& b) {
  return AsciiUpper(a) == AsciiUpper(b);
}

// Levenshtein distance in a single row: after round i, row[j] is the cost of turning the first i
// characters of a into the first j of b. "SCAL" against "SCALE" gives 1.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous round's value at j - 1, which row[j - 1] has lost by the time it is
    // needed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " (did you mean X?)" for the closest of `names` when it is near enough to be a typo.
std::string Suggestion(const std::string& typed, const std::vector<std::string>& names,
                       const char* open, const char* close) {
  const std::string upper = AsciiUpper(typed);
  size_t best = SIZE_MAX;
  std::string bestName;
  for (const std::string& name : names) {
    const size_t d = EditDistance(upper, AsciiUpper(name));
    // The strict comparison keeps the first of equally close names, so schema order breaks ties.
    if (d < best) best = d, bestName = name;
  }
  // One edit per four typed characters, but at least 1 and at most 3: a 5-letter name allows 1, an
  // 8-letter name 2, and 12 letters or more 3.
  const size_t limit = std::max<size_t>(1, std::min<size_t>(3, typed.size() / 4));
  if (bestName.empty() || best > limit) return "";
  return std::string(" (did you mean ") + open + bestName + close + "?)";
}

// ---- the file ----

const SectionSchema* FindSection(const std::vector<SectionSchema>& schema,
                                 const std::string& name) {
  // A schema section without a name matches whatever is asked for, which lets composite files name
  // their sections freely. The result points into the schema vector, so that vector must stay
  // alive and unchanged while the pointer is used.
  for (const SectionSchema& s : schema) {
    if (s.name.empty() || SameName(s.name, name)) return &s;
  }
  return nullptr;
}

const KeySchema* FindKey(const SectionSchema& section, const std::string& name) {
  for (const KeySchema& k : section.keys) {
    if (SameName(k.key, name)) return &k;
  }
  return nullptr;
}

std::vector<std::string> SectionNames(const std::vector<SectionSchema>& schema) {
  std::vector<std::string> names;
  for (const SectionSchema& s : schema) names.push_back(s.name);
  return names;
}

std::vector<std::string> KeyNames(const SectionSchema& section) {
  std::vector<std::string> names;
  for (const KeySchema& k : section.keys) names.push_back(k.key);
  return names;
}

// "a.ini" gives ".", "/a.ini" gives "/" and "x/y/a.ini" gives "x/y".
std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  *text = out.str();
  return true;
}

// Every key of the schema as the library will use it: the file's reading, else the fallback.
// Composite files: the sections the file has, each with the compositing keys.
void AddEffective(const std::vector<SectionSchema>& schema, const std::vector<IniLine>& lines,
                  const CIni& ini, SettingsKind kind, SettingsCheck* check) {
  std::vector<std::string> sections;
  if (kind == SettingsKind::Composite) {
    // The composite schema has a single unnamed section, so the names have to come from the file.
    // A section repeated in another case is listed once, under its first spelling.
    for (const IniLine& line : lines) {
      if (line.kind != IniLine::Section) continue;
      bool seen = false;
      for (const std::string& s : sections) seen = seen || SameName(s, line.name);
      if (!seen) sections.push_back(line.name);
    }
  } else {
    sections = SectionNames(schema);
  }
  for (const std::string& name : sections) {
    // Not null here: the name comes from this very schema, or the unnamed composite section
    // matches it.
    const SectionSchema& section = *FindSection(schema, name);
    for (const KeySchema& k : section.keys) {
      EffectiveSetting e{name, k.key, k.fallback, false};
      if (ini.IsKeyExist(name.c_str(), k.key.c_str())) {
        const std::string text = ini.GetString(name.c_str(), k.key.c_str());
        // Only the value is kept; the problem text belongs to the walk over the lines, which turns
        // it into a warning.
        e.value = ReadSetting(ini, name, k, text).value;
        e.fromFile = true;
      }
      check->effective.push_back(std::move(e));
    }
  }
}

}  // namespace

std::string SettingsWarning::Text() const {
  return file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message;
}

SettingsCheck CheckSettings(const std::string& path, SettingsKind kind, const std::string& product,
                            bool created) {
  SettingsCheck check;
  const std::vector<SectionSchema> schema = SettingsSchema(kind, product);
  const auto warn = [&](int line, const std::string& message) {
    check.warnings.push_back({path, line, message});
  };
  CIni ini;
  ini.SetPathName(path.c_str());
  std::vector<IniLine> lines;
  if (!quel::PathExists(path)) {
    const std::string folder = Folder(path);
    // A missing file that will be created in an existing folder passes without a warning.
    if (!created) {
      warn(0, "no such file; every key takes its default");
    } else if (!quel::PathExists(folder)) {
      warn(0, "cannot be created: its folder " + folder +
                  " does not exist; the fresh values are used and nothing is saved");
    }
  } else if (!ini.IsReadable()) {
    check.unreadable = ini.LastError();  // the library refuses it too, with this reason
  } else {
    std::string text;
    if (!ReadWholeFile(path, &text)) check.unreadable = "cannot read " + path;
    lines = ScanIni(text);
  }

  // A product's parameter file may be the batch file or another product's: sections some
  // reader knows are only skipped.
  std::vector<SectionSchema> known;
  if (kind == SettingsKind::Product) {
    known = SettingsSchema(SettingsKind::Batch);
    // FindSection stops at its first match, so for a section present in both lists the batch
    // version is the one consulted.
    for (SectionSchema& s : SettingsSchema(SettingsKind::Product)) known.push_back(std::move(s));
  }
  const SectionSchema* section = nullptr;
  std::string sectionName;
  // A null section has two causes: no header yet, or an unknown one. This flag tells them apart,
  // so the keys under an unknown header do not each add a warning to the one given for the header.
  bool inUnknown = false;
  // "SECTION]KEY" -> its latest line and how it was written there
  std::map<std::string, std::pair<int, std::string>> seenKeys;
  for (const IniLine& line : lines) {
    if (line.kind == IniLine::Stray) {
      warn(line.number, "\"" + line.name + "\" is neither [section] nor key=value; it is ignored");
    } else if (line.kind == IniLine::Section) {
      sectionName = line.name;
      section = FindSection(schema, line.name);
      inUnknown = section == nullptr;
      // For batch and composite files the known list is empty, so this lookup finds nothing and an
      // unknown section does get its warning.
      if (inUnknown && FindSection(known, line.name) == nullptr) {
        warn(line.number, "[" + line.name + "] is not a section a " +
                              std::string(KindName(kind)) + " file has" +
                              Suggestion(line.name, SectionNames(known.empty() ? schema : known),
                                         "[", "]") +
                              "; its keys are ignored");
      }
    } else if (section == nullptr) {
      if (!inUnknown) warn(line.number, line.name + " stands before any section; it is ignored");
    } else if (const KeySchema* key = FindKey(*section, line.name)) {
      // A key given twice: the library keeps the last value, an edit of the first is lost.
      const std::string where = AsciiUpper(sectionName) + "]" + AsciiUpper(line.name);
      const std::string written = "[" + sectionName + "] " + line.name;
      const auto earlier = seenKeys.find(where);
      if (earlier != seenKeys.end()) {
        warn(earlier->second.first, earlier->second.second + " is given again on line " +
                                        std::to_string(line.number) +
                                        "; only the last one is used");
      }
      seenKeys[where] = {line.number, written};
      const Reading reading = ReadSetting(ini, sectionName, *key, line.value);
      if (!reading.problem.empty()) {
        warn(line.number,
             "[" + sectionName + "] " + line.name + "=" + line.value + " " + reading.problem);
      }
    } else if (const SectionSchema* other = FindSection(known, sectionName);
               other == nullptr || FindKey(*other, line.name) == nullptr) {
      // In a product file, a key that the known list has in this section is skipped silently.
      // Batch and composite files have no such list, so there each unrecognised key warns.
      warn(line.number, "[" + sectionName + "] " + line.name +
                            " is not a key of this section" +
                            Suggestion(line.name, KeyNames(*section), "", "") + "; it is ignored");
    }
  }
  // Runs for a missing file too, so the fallbacks are still listed; a composite file then yields
  // nothing, having no sections.
  AddEffective(schema, lines, ini, kind, &check);
  return check;
}

void AddStrictOption(CLI::App* cmd) {
  // Each run builds its command table afresh; a run in the same process must not inherit the
  // --strict of the one before.
  g_strict = false;
  cmd->add_flag("--strict", g_strict,
                "Fail on any settings warning (unknown section or key, a value that does not "
                "parse, a parameter file that cannot be created) before reading any raster");
}

bool StrictSettings() { return g_strict; }

bool CheckSettingsFile(const std::string& path, SettingsKind kind, const std::string& product,
                       bool created) {
  if (path.empty()) return true;
  const SettingsCheck check = CheckSettings(path, kind, product, created);
  for (const SettingsWarning& w : check.warnings) {
    NoteWarning(w.Text());
  }
  // Only warnings count: an unreadable file adds none, and strict mode lets it through to the
  // library, which gives the reason itself.
  if (!g_strict || check.warnings.empty()) return true;
  Fail(path + ": " + std::to_string(check.warnings.size()) + " settings warning" +
       (check.warnings.size() == 1 ? "" : "s") + " and --strict: nothing was done");
  return false;
}

}  // namespace quel::cli
