// quelmodis: command-line front end of the MODIS production library.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "quelProgress.h"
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
      "Level-1B granules"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Show the help of every subcommand");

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
    return quel::cli::Fail(std::string("unknown command '") + argv[1] +
                         "' (quelmodis --help lists the commands)");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const std::exception& e) {
    return quel::cli::Fail(e.what());
  }
  return quel::cli::g_exit_code;
}
