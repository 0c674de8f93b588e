/*
 * Groups Level-1B files into granules by their names, picks one and shows it to the library under
 * names it can read. ScanFolder does the grouping for one folder, and the two Find functions apply
 * it to a folder or a whole tree. ChooseGranule selects from such a scan, and PresentedGranule
 * either passes on the granule's own folder or builds links in a temporary one. The archiveNames
 * flag set during the scan decides between the two. The presented folder is usable only while its
 * object lives.
 */
#include "tools/quelmodis/granule_discovery.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "quelBaseEnv.h"
#include "quelSystem.h"

namespace quel::cli {
namespace {

namespace fs = std::filesystem;

// The names the library looks for, by place.
const char* const kLibraryKinds[4] = {"MOD021KM", "MOD02HKM", "MOD02QKM", "MOD03"};
// Indexed by place like kLibraryKinds and GranuleFiles::files, so the three must keep the same
// order. The platform letters are left off because MOD and MYD names share these endings.
const char* const kArchiveKinds[4] = {"021KM", "02HKM", "02QKM", "03"};

std::string JoinPath(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// Whether `text` at `at` is `count` digits followed by `then`.
bool DigitsThen(const std::string& text, std::size_t at, std::size_t count, char then) {
  if (text.size() < at + count) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return text.size() > at + count && text[at + count] == then;
}

// "MOD021KM.A2026350.0300.061.2026351000000.HDF" (upper case): the granule and the file's place.
bool ParseArchiveName(const std::string& upper, std::string* id, int* place) {
  if (upper.compare(0, 3, "MOD") != 0 && upper.compare(0, 3, "MYD") != 0) return false;
  for (int p = 0; p < 4; ++p) {
    const std::string kind = kArchiveKinds[p];
    std::size_t at = 3 + kind.size();
    // The length test comes first because compare throws when its start lies past the end of the
    // string.
    if (upper.size() < at + 2 || upper.compare(3, kind.size(), kind) != 0 ||
        upper.compare(at, 2, ".A") != 0) {
      continue;
    }
    at += 2;
    // In the example above, day is 10 and time is 18, so the collection starts at 23, the
    // production stamp at 27 and ".HDF" at 40. Each check also proves the name long enough for the
    // next offset.
    const std::size_t day = at, time = day + 8;
    if (!DigitsThen(upper, day, 7, '.') || !DigitsThen(upper, time, 4, '.') ||
        !DigitsThen(upper, time + 5, 3, '.') || !DigitsThen(upper, time + 9, 13, '.') ||
        upper.compare(time + 22, std::string::npos, ".HDF") != 0) {
      return false;
    }
    *id = upper.substr(0, 3) + "_A" + upper.substr(day, 7) + "_" + upper.substr(time, 4);
    *place = p;
    return true;
  }
  return false;
}

// A file name's place, read case-blind as the library's own patterns are.
bool ParseUpper(const std::string& upper, const std::string& name, std::string* id, int* place,
                bool* archiveName) {
  if (ParseArchiveName(upper, id, place)) {
    *archiveName = true;
    return true;
  }
  // "X.<anything>MOD021KM.HDF": the library takes X, the name's first part, for the granule.
  const std::size_t dot = upper.find('.');
  // A leading dot would give an empty granule name.
  if (dot == 0 || dot == std::string::npos || upper.size() < 4 ||
      upper.compare(upper.size() - 4, 4, ".HDF") != 0) {
    return false;
  }
  const std::string stem = upper.substr(0, upper.size() - 4);
  for (int p = 0; p < 4; ++p) {
    const std::string kind = kLibraryKinds[p];
    // The kind must start after the first dot, so that a name is left in front of it:
    // "X.MOD03.HDF" passes (7 > 1 + 5), while "MOD03.HDF" fails (5 > 5 + 5).
    if (stem.size() > dot + kind.size() &&
        stem.compare(stem.size() - kind.size(), kind.size(), kind) == 0) {
      *id = name.substr(0, dot);
      *place = p;
      *archiveName = false;
      return true;
    }
  }
  return false;
}

// The first part of a name, as the library reads a granule's name from its first file.
std::string FirstPart(const std::string& name) { return name.substr(0, name.find('.')); }

void ScanFolder(const std::string& folder, GranuleScan* scan) {
  std::vector<DirEntry> entries;
  // A folder that cannot be listed adds neither granules nor a problem line.
  if (!ListFolder(folder, &entries)) return;
  std::map<std::string, GranuleFiles> found;
  std::map<std::string, std::vector<std::string>> repeated;  // id -> problem lines
  std::string firstHdf;  // the file the library would read the granule's name from
  for (const DirEntry& entry : entries) {
    if (entry.isFolder) continue;
    const std::string upper = AsciiUpper(entry.name);
    // Noted before the name is parsed, so an unrelated file counts too: if "A.hdf" is listed ahead
    // of granule X's files, X does not match it below and is presented through links.
    if (firstHdf.empty() && WildcardMatch("*.hdf", entry.name)) firstHdf = entry.name;
    std::string id;
    int place = -1;
    bool archiveName = false;
    if (!ParseUpper(upper, entry.name, &id, &place, &archiveName)) continue;
    GranuleFiles& granule = found[id];
    granule.id = id;
    granule.folder = folder;
    granule.archiveNames = granule.archiveNames || archiveName;
    const std::string path = JoinPath(folder, entry.name);
    // Two files can claim one place, such as "X.a.MOD03.hdf" and "X.b.MOD03.hdf". The first stays
    // in the slot, but the whole granule is dropped below, since nothing tells which is right.
    if (!granule.files[place].empty()) {
      repeated[id].push_back(granule.files[place] + " and " + path);
      continue;
    }
    granule.files[place] = path;
  }
  for (auto& [id, granule] : found) {
    if (!repeated[id].empty()) {
      scan->problems.push_back("granule " + id + " in " + folder + " has more than one file of a " +
                               "kind (" + Joined(repeated[id]) + "); it is left out");
      continue;
    }
    std::vector<std::string> missing;
    for (int place = 0; place < 4; ++place) {
      if (granule.files[place].empty()) missing.push_back(kLibraryKinds[place]);
    }
    if (!missing.empty()) {
      scan->problems.push_back("granule " + id + " in " + folder + " is incomplete: no " +
                               Joined(missing) + " file; it is left out");
      continue;
    }
    // Shown as it is only when the library, reading the folder itself, would find this one.
    if (!granule.archiveNames && (found.size() > 1 || FirstPart(firstHdf) != id)) {
      // From here on the flag means that the granule needs links, even if its files already carry
      // the library's names.
      granule.archiveNames = true;
    }
    scan->granules.push_back(granule);
  }
}

std::string TemporaryFolder() {
  const QuelEnvDirectories* dirs = GetEnvDirectories();
  return dirs && *dirs->TempDir ? dirs->TempDir : "/tmp";
}

}  // namespace

bool ParseGranuleFileName(const std::string& name, std::string* id, int* place,
                          bool* archiveName) {
  return ParseUpper(AsciiUpper(name), name, id, place, archiveName);
}

GranuleScan FindGranulesIn(const std::string& folder) {
  GranuleScan scan;
  ScanFolder(folder, &scan);
  return scan;
}

GranuleScan FindGranulesUnder(const std::string& root) {
  GranuleScan all;
  std::vector<std::string> pending{root};
  std::map<std::string, std::string> seen;  // id -> folder it was first found in
  while (!pending.empty()) {
    const std::string folder = pending.back();
    pending.pop_back();
    GranuleScan here;
    ScanFolder(folder, &here);
    for (GranuleFiles& granule : here.granules) {
      // Only complete granules get this far, so an incomplete copy in one folder does not hide a
      // complete one found later.
      const auto [at, fresh] = seen.emplace(granule.id, folder);
      if (!fresh) {
        all.problems.push_back("granule " + granule.id + " is in both " + at->second + " and " +
                               folder + "; only the first is used");
        continue;
      }
      all.granules.push_back(std::move(granule));
    }
    all.problems.insert(all.problems.end(), here.problems.begin(), here.problems.end());
    std::vector<DirEntry> entries;
    if (!ListFolder(folder, &entries)) continue;
    // Sorted names, pushed in reverse: folders are visited in name order.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      // With subfolders a and b, b is pushed first and a is popped first, and everything below a
      // is visited before b. This order settles which copy of a repeated granule is kept.
      if (entry->isFolder && !entry->name.empty() && entry->name[0] != '.') {
        pending.push_back(JoinPath(folder, entry->name));
      }
    }
  }
  std::sort(all.granules.begin(), all.granules.end(),
            [](const GranuleFiles& a, const GranuleFiles& b) { return a.id < b.id; });
  return all;
}

bool ChooseGranule(const GranuleScan& scan, const std::string& folder, const std::string& wanted,
                   GranuleFiles* chosen, std::string* error) {
  std::vector<std::string> ids;
  for (const GranuleFiles& granule : scan.granules) {
    // The match is exact, including case. Archive ids are upper case, while other ids keep the
    // case of the file name.
    if (!wanted.empty() && granule.id == wanted) {
      *chosen = granule;
      return true;
    }
    ids.push_back(granule.id);
  }
  if (wanted.empty() && scan.granules.size() == 1) {
    *chosen = scan.granules.front();
    return true;
  }
  // Added only when no complete granule was found, where the granules left out are the likely
  // explanation.
  const std::string problems = scan.problems.empty() ? "" : " (" + Joined(scan.problems) + ")";
  if (ids.empty()) {
    *error = "no complete granule in " + folder +
             ": a granule is four files, *MOD021KM.hdf, *MOD02HKM.hdf, *MOD02QKM.hdf and "
             "*MOD03.hdf sharing a base name, or the archive names MOD021KM.A<day>.<time>..." +
             problems;
  } else if (wanted.empty()) {
    *error = folder + " holds " + std::to_string(ids.size()) + " granules (" + Joined(ids) +
             "); choose one with --granule";
  } else {
    *error = "no granule " + wanted + " in " + folder + " (it holds " + Joined(ids) + ")";
  }
  return false;
}

PresentedGranule::~PresentedGranule() {
  // scratch_ stays empty when the granule is shown in its own folder, so the user's input folder
  // is never removed here.
  if (!scratch_.empty()) RemoveFolderTree(scratch_);
}

bool PresentedGranule::Present(const GranuleFiles& granule, std::string* error) {
  if (!granule.archiveNames) {
    folder_ = granule.folder;
    return true;
  }
  // mkdtemp replaces the six X's in place, so it needs a writable string, which afterwards holds
  // the real path.
  std::string pattern = JoinPath(TemporaryFolder(), "quelmodis-granule-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot make a folder in " + TemporaryFolder() + " to present granule " +
             granule.id + ": " + std::strerror(errno);
    return false;
  }
  // Recorded before any link is made, so the destructor also clears up after a failure further
  // down.
  scratch_ = pattern;
  const std::string folder = JoinPath(scratch_, granule.id);
  std::error_code ec;
  fs::create_directory(folder, ec);
  for (int place = 0; place < 4 && !ec; ++place) {
    // A relative link target would be resolved from the link's own folder instead of the working
    // directory, so the path is made absolute.
    const fs::path target = fs::absolute(granule.files[place], ec);
    if (ec) break;
    // Place 0 of MOD_A2026350_0300 becomes "MOD_A2026350_0300.MOD021KM.hdf"; the id holds no dot,
    // so the first part of the name gives it back whole.
    fs::create_symlink(target, JoinPath(folder, granule.id + "." + kLibraryKinds[place] + ".hdf"),
                       ec);
  }
  if (ec) {
    *error = "cannot present granule " + granule.id + " in " + folder + ": " + ec.message();
    return false;
  }
  folder_ = folder;
  return true;
}

bool PresentInputGranule(const std::string& folder, const std::string& wanted,
                         PresentedGranule* presented, std::string* error) {
  GranuleFiles granule;
  // Present runs only after a granule was chosen, so the error text comes from the step that
  // failed.
  return ChooseGranule(FindGranulesIn(folder), folder, wanted, &granule, error) &&
         presented->Present(granule, error);
}

}  // namespace quel::cli
