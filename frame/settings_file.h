// The one test every reader of a settings file makes before it reads: a file that exists but
// cannot be read (not a regular file, too large, unreadable) fails the call with its reason,
// rather than reading as an empty file. A path that does not exist still reads as empty.
#pragma once

namespace quel {

// True when `path` can be read as a settings file (or does not exist); otherwise false with
// the settings library's reason recorded as the thread's failure reason.
bool SettingsFileReadable(const char* path);

}  // namespace quel
