// The work folder of one batch run: a folder of its own inside "<output>/<granule>_BATCH/", made
// fresh for the run, so that nothing an earlier or killed run left is taken for this run's work
// and nothing of theirs is deleted with it.
#pragma once

#include <string>
#include <vector>

namespace quel {

// Makes "<batchFolder>run-<local time>-<pid>[-n]/" (batchFolder ends with '/'), a folder no one
// else has made. False, with the reason, when it cannot be made.
bool MakeRunFolder(const std::string& batchFolder, std::string* runFolder, std::string* why);

// Names of the entries of a folder; none when it does not exist.
std::vector<std::string> FolderEntryNames(const std::string& folder);

// Removes `folder` when it is empty (and only then); true when it is gone.
bool RemoveFolderIfEmpty(const std::string& folder);

}  // namespace quel
