/*
 * Asks a temporary CIni about the path; no setting value is fetched here.
 */
#include "frame/settings_file.h"

#include "frame/last_error.h"
#include "quelSettings.h"

namespace quel {

bool SettingsFileReadable(const char* path) {
  CIni ini;
  ini.SetPathName(path);
  if (ini.IsReadable()) return true;
  return Failure(false, ini.LastError());
}

}  // namespace quel
