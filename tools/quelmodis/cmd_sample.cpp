// `quelmodis sample DIR`: writes the synthetic granule used by the tests and the demo.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/quelmodis/command.h"
#include "tools/quelmodis/front_end.h"
#include "tools/quelmodis/sample_granule.h"

namespace {

// coded and platform are kept beside the options because they are translated into enum values when
// the command runs.
struct SampleArgs {
  std::string folder;
  quel::sample::SampleOptions options;
  bool coded = false;
  std::string platform = "terra";
};

// The parser checks each option by itself; what depends on two options together is checked in the
// callback, before a file is written.
const quel::cli::RegisterCommand kRegisterSample(90, [](CLI::App& app) {
  auto args = std::make_shared<SampleArgs>();
  CLI::App* cmd = app.add_subcommand(
      "sample",
      "Write a small synthetic MODIS Level-1B granule (1 km, 500 m, 250 m and geolocation HDF4 "
      "files) into DIR");
  cmd->add_option("DIR", args->folder, "Folder to write into (created when missing)")->required();
  cmd->add_option("--scans", args->options.scans, "Number of 10-line scans")
      ->check(CLI::Range(1, 203))
      ->capture_default_str();
  cmd->add_option("--columns", args->options.columns, "1 km samples per line (full scan: 1354)")
      ->check(CLI::Range(2, 1354))
      ->capture_default_str();
  // The upper bound 1352 leaves room for 2 samples, the smallest value that --columns accepts.
  cmd->add_option("--first-column", args->options.first_column,
                  "Where the cut starts inside the 1354-sample scan")
      ->check(CLI::Range(0, 1352))
      ->capture_default_str();
  cmd->add_flag("--coded", args->coded,
                "Test pattern instead of a landscape: band 1 holds the sample index, band 2 the "
                "line index, every other band 100 x its band number (+50 for 13hi and 14hi)");
  // The leading exclamation mark makes this a negative flag: giving it stores false in
  // uncertainty, and leaving it out keeps the initial value.
  cmd->add_flag("!--no-uncertainty", args->options.uncertainty,
                "Leave out the *_Uncert_Indexes and *_Samples_Used SDS, as some real files do");
  cmd->add_option("--platform", args->platform,
                  "terra (MOD files) or aqua (MYD files, Aqua's emissive band constants)")
      ->check(CLI::IsMember({"terra", "aqua"}, CLI::ignore_case))
      ->capture_default_str();
  cmd->add_flag("--archive-names", args->options.archive_names,
                "Archive file names (MOD021KM.A2026350.0300.061.<production>.hdf, ...) instead "
                "of A2026350_0300.MOD021KM.hdf, ...");
  cmd->callback([args]() {
    // Works on a copy, so the parsed arguments stay as the user gave them.
    quel::sample::SampleOptions options = args->options;
    if (args->coded) options.pattern = quel::sample::SamplePattern::kCoded;
    const bool aqua = args->platform == "aqua" || args->platform == "Aqua" ||
                      args->platform == "AQUA";
    options.platform = aqua ? quel::modis::Platform::Aqua : quel::modis::Platform::Terra;
    // Both values can be within their own range and still run past the scan: 1300 + 100 = 1400 is
    // refused, while 1352 + 2 = 1354 just fits.
    if (options.first_column + options.columns > 1354) {
      quel::cli::SetExitCode(quel::cli::Fail("--first-column + --columns must not exceed 1354"));
      return;
    }
    std::vector<std::string> files;
    std::string error;
    // On failure the callback ends here, so no file is noted or listed as written.
    if (!quel::sample::WriteSampleGranule(args->folder, options, &files, &error)) {
      quel::cli::SetExitCode(quel::cli::Fail(error));
      return;
    }
    std::printf("%s granule: %d scans x %d columns at 1 km\n",
                quel::modis::PlatformName(options.platform), options.scans, options.columns);
    // The list comes from the writer, so the names noted and printed are those it reports,
    // whichever naming scheme was chosen.
    for (const std::string& f : files) {
      quel::cli::NoteWritten(f);
      std::printf("  %s\n", f.c_str());
    }
    // Success is set last, after the files have been noted and listed.
    quel::cli::SetExitCode(0);
  });
});

}  // namespace
