// quelmodis granules: the granules found under a folder, for a user or for a program (--json).
#include <cstdio>
#include <memory>
#include <string>

#include "quelSystem.h"
#include "tools/quelmodis/command.h"
#include "tools/quelmodis/granule_discovery.h"

namespace {

// Lists the granules found below a folder, as tab-separated lines for people or as one JSON object
// for programs. The callback passes the options to RunGranules, which gets a complete scan from
// FindGranulesUnder before printing any of it. PrintJson writes both granules and problems into
// the object, with JsonText quoting the strings; in the plain form the problems go to stderr, so
// stdout holds granule lines only.
struct GranulesArgs {
  std::string root;
  bool json = false;
};

// A JSON string: quotes, backslashes and control characters escaped; other bytes as they are
// (file names are bytes; a reader decoding them as UTF-8 sees them as the file system gives them).
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there, pass
    // the test against 0x20 and be escaped as a control character.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void PrintJson(const quel::cli::GranuleScan& scan) {
  std::printf("{\"granules\": [");
  for (std::size_t i = 0; i < scan.granules.size(); ++i) {
    const quel::cli::GranuleFiles& g = scan.granules[i];
    // The comma goes before an element, except the first, so there is no trailing comma and an
    // empty list is still valid JSON.
    std::printf("%s\n  {\"id\": %s, \"folder\": %s, \"archive_names\": %s, \"files\": [%s, %s, %s, %s]}",
                i == 0 ? "" : ",", JsonText(g.id).c_str(), JsonText(g.folder).c_str(),
                g.archiveNames ? "true" : "false", JsonText(g.files[0]).c_str(),
                JsonText(g.files[1]).c_str(), JsonText(g.files[2]).c_str(),
                JsonText(g.files[3]).c_str());
  }
  std::printf("],\n \"problems\": [");
  for (std::size_t i = 0; i < scan.problems.size(); ++i) {
    std::printf("%s\n  %s", i == 0 ? "" : ",", JsonText(scan.problems[i]).c_str());
  }
  std::printf("]}\n");
}

int RunGranules(const GranulesArgs& args) {
  if (!quel::IsFolder(args.root)) return quel::cli::Fail("no such folder: " + args.root);
  const quel::cli::GranuleScan scan = quel::cli::FindGranulesUnder(args.root);
  if (args.json) {
    PrintJson(scan);
  } else {
    for (const quel::cli::GranuleFiles& g : scan.granules) {
      std::printf("%s\t%s\n", g.id.c_str(), g.folder.c_str());
    }
    for (const std::string& problem : scan.problems) {
      std::fprintf(stderr, "quelmodis: warning: %s\n", problem.c_str());
    }
  }
  std::fflush(stdout);
  // Comes after the output, so with --json a program still receives a whole object, with its
  // problems, when no granule was found; the failure shows in the exit status.
  if (scan.granules.empty()) return quel::cli::Fail("no complete granule under " + args.root);
  return 0;
}

const quel::cli::RegisterCommand kRegisterGranules(25, [](CLI::App& app) {
  auto args = std::make_shared<GranulesArgs>();
  CLI::App* cmd = app.add_subcommand(
      "granules", "List the MODIS Level-1B granules under a folder and its subfolders");
  cmd->footer(
      "A granule is four files in one folder: X.MOD021KM.hdf, X.MOD02HKM.hdf, X.MOD02QKM.hdf "
      "and X.MOD03.hdf (granule X), or the archive names "
      "MOD021KM.A<yyyyddd>.<hhmm>.<collection>.<production>.hdf, MOD02HKM..., MOD02QKM..., "
      "MOD03... (MYD... for Aqua; granule MOD_A<yyyyddd>_<hhmm>), any collection and "
      "production time. A folder may hold several. Prints a line per granule (name, folder), "
      "or with --json an object {\"granules\": [{\"id\", \"folder\", \"archive_names\", "
      "\"files\"}], \"problems\": [...]}; incomplete or repeated granules are said as "
      "warnings and left out. Exit status 0 when a granule was found, 1 otherwise.");
  cmd->add_option("ROOT", args->root, "Folder to search")->required();
  cmd->add_flag("--json", args->json, "Print JSON for programs");
  cmd->callback([args]() {
    const quel::cli::QuietStdout quiet;
    quel::cli::SetExitCode(RunGranules(*args));
  });
});

}  // namespace
