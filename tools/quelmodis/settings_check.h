// Checks of the settings files the front end hands to the library. The library reads them
// leniently (a misspelt key is absent, "abc" reads as the default); these checks tell the user
// what was not understood, naming the file, the line and the key, and what is used instead.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "tools/quelmodis/settings_schema.h"

namespace quel::cli {

struct SettingsWarning {
  std::string file;
  int line = 0;  // 0: about the file as a whole
  std::string message;
  // "F:12: message" ("F: message" without a line).
  std::string Text() const;
};

// A key as the library will use it.
struct EffectiveSetting {
  std::string section;
  std::string key;
  std::string value;
  bool fromFile = false;  // false: the library's value for an absent key
};

struct SettingsCheck {
  std::vector<SettingsWarning> warnings;
  std::vector<EffectiveSetting> effective;  // Composite: only the sections present
  // Why a file that exists cannot be read ("" when it can); not a warning, as the library
  // refuses such a file itself and says why.
  std::string unreadable;
};

// Checks `path` against the schema of `kind` (`product` narrows a Product file, see
// SettingsSchema). `created`: the library creates the file when it is missing (a product's
// parameter file, a compositing file), so a missing folder is reported.
SettingsCheck CheckSettings(const std::string& path, SettingsKind kind,
                            const std::string& product = "", bool created = false);

// Declares --strict on a command that reads a settings file (one flag shared by all of them).
void AddStrictOption(CLI::App* cmd);
bool StrictSettings();

// The commands' hook: checks `path` (nothing to do when empty), prints every warning on stderr
// as "quelmodis: warning: ..." and returns false when --strict was given and there was a
// warning (said on stderr), so the command stops before reading any raster.
bool CheckSettingsFile(const std::string& path, SettingsKind kind,
                       const std::string& product = "", bool created = false);

}  // namespace quel::cli
