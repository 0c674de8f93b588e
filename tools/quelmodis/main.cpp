// quelmodis: command-line front end of the MODIS production library.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "quelProgress.h"
#include "quelRasterData.h"
#include "tools/quelmodis/command.h"

namespace quel::cli {
namespace {

std::vector<std::pair<int, AddCommand>>& Registry() {
  static std::vector<std::pair<int, AddCommand>> commands;
  return commands;
}

int g_exit_code = 0;

}  // namespace

RegisterCommand::RegisterCommand(int order, AddCommand add) {
  Registry().emplace_back(order, std::move(add));
}

void SetExitCode(int code) { g_exit_code = code; }

int Fail(const std::string& message) {
  std::fprintf(stderr, "quelmodis: %s\n", message.c_str());
  return 1;
}

}  // namespace quel::cli

int main(int argc, char** argv) {
  CLI::App app{
      "quelmodis: thematic rasters (vegetation, snow, water, temperature, drought) from MODIS "
      "Level-1B granules",
      "quelmodis"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Show the help of every subcommand");
  // The run's own options are accepted after the subcommand too, as users place them.
  app.fallthrough();
  app.add_flag_callback(
      "--version",
      [] {
        std::printf("quelmodis %s\n", QUEL_VERSION);
        throw CLI::Success();
      },
      "Print the version and stop");
  bool quiet = false;
  app.add_flag("-q,--quiet", quiet, "No progress bar and no result line on success");
  std::vector<std::string> config;
  app.add_option("--config", config,
                 "GDAL configuration option KEY VALUE for this run, repeatable (e.g. "
                 "--config GDAL_CACHEMAX 512)")
      ->type_name("KEY VALUE")
      ->expected(2)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // Before the subcommand runs: its outputs are written under these.
  app.parse_complete_callback([&] {
    quel::cli::SetQuiet(quiet);
    if (config.size() % 2 != 0) {
      throw CLI::ValidationError("--config", "needs a KEY and a VALUE: --config KEY VALUE");
    }
    for (size_t i = 0; i + 1 < config.size(); i += 2) {
      if (qvRSSetConfigOption(config[i].c_str(), config[i + 1].c_str()) != 0) {
        throw CLI::ValidationError("--config", qvRSGetLastErrorMsg());
      }
    }
  });

  auto& registry = quel::cli::Registry();
  std::stable_sort(registry.begin(), registry.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& entry : registry) entry.second(app);

  // One line per usage error, naming the subcommand whose help tells more.
  app.failure_message([](const CLI::App* top, const CLI::Error& e) {
    std::string command = "quelmodis";
    for (const CLI::App* sub = top; sub;) {
      const std::vector<CLI::App*> chosen = sub->get_subcommands();
      sub = chosen.empty() ? nullptr : chosen.front();
      if (sub) command += " " + sub->get_name();
    }
    return command + ": " + e.what() + " (" + command + " --help tells more)\n";
  });

  // Ctrl-C becomes a stop request: the running product ends cleanly and keeps what it wrote.
  QuelInstallInterruptHandler();
  // A mistyped command would otherwise be reported as a missing one.
  const auto named = [&](CLI::App* sub) { return sub->check_name(argv[1]); };
  if (argc > 1 && argv[1][0] != '-' && app.get_subcommands(named).empty()) {
    quel::cli::Fail(std::string("unknown command '") + argv[1] +
                    "' (quelmodis --help lists the commands)");
    return quel::cli::kUsageStatus;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end with status 0; every other parse error is a usage error.
    const int status = app.exit(e);
    return status == 0 ? 0 : quel::cli::kUsageStatus;
  } catch (const std::exception& e) {
    return quel::cli::Fail(e.what());
  }
  return quel::cli::g_exit_code;
}
