#include "tools/quelmodis/front_end.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quelRasterData.h"
#include "tools/quelmodis/command.h"

namespace quel::cli {
namespace {

std::vector<std::pair<int, AddCommand>>& Registry() {
  static std::vector<std::pair<int, AddCommand>> commands;
  return commands;
}

// The state of the run in progress; RunArguments lets one run at a time use it.
std::mutex g_run_mutex;
int g_exit_code = 0;
bool g_echo = true;
RunRecord g_record;

// The whole command table with the run's own options (-q, --config, --version).
struct Program {
  CLI::App app{
      "quelmodis: thematic rasters (vegetation, snow, water, temperature, drought) from MODIS "
      "Level-1B granules",
      "quelmodis"};
  bool quiet = false;
  std::vector<std::string> config;

  Program() {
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
    app.add_flag("-q,--quiet", quiet, "No progress bar and no result line on success");
    app.add_option("--config", config,
                   "GDAL configuration option KEY VALUE for this run, repeatable (e.g. "
                   "--config GDAL_CACHEMAX 512)")
        ->type_name("KEY VALUE")
        ->expected(2)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Before the subcommand runs: its outputs are written under these.
    app.parse_complete_callback([this] {
      SetQuiet(quiet);
      if (config.size() % 2 != 0) {
        throw CLI::ValidationError("--config", "needs a KEY and a VALUE: --config KEY VALUE");
      }
      for (size_t i = 0; i + 1 < config.size(); i += 2) {
        if (qvRSSetConfigOption(config[i].c_str(), config[i + 1].c_str()) != 0) {
          throw CLI::ValidationError("--config", qvRSGetLastErrorMsg());
        }
      }
    });

    auto& registry = Registry();
    std::stable_sort(registry.begin(), registry.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : registry) entry.second(app);
    app.failure_message(UsageLine);
  }

  // A --config option holds for its run only (a host process runs many).
  ~Program() {
    for (size_t i = 0; i + 1 < config.size(); i += 2) qvRSSetConfigOption(config[i].c_str(), nullptr);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // One line per usage error, naming the subcommand whose help tells more.
  static std::string UsageLine(const CLI::App* top, const CLI::Error& e) {
    std::string command = "quelmodis";
    for (const CLI::App* sub = top; sub;) {
      const std::vector<CLI::App*> chosen = sub->get_subcommands();
      sub = chosen.empty() ? nullptr : chosen.front();
      if (sub) command += " " + sub->get_name();
    }
    return command + ": " + e.what() + " (" + command + " --help tells more)\n";
  }
};

void NoteFailure(const std::string& line) {
  g_record.failures.push_back(line);
  if (g_echo) std::fprintf(stderr, "quelmodis: %s\n", line.c_str());
}

}  // namespace

RegisterCommand::RegisterCommand(int order, AddCommand add) {
  Registry().emplace_back(order, std::move(add));
}

void SetExitCode(int code) { g_exit_code = code; }

int Fail(const std::string& message) {
  NoteFailure(message);
  return 1;
}

void NoteWarning(const std::string& text) {
  g_record.warnings.push_back(text);
  if (g_echo) std::fprintf(stderr, "quelmodis: warning: %s\n", text.c_str());
}

void NoteResult(int32_t code, const std::string& reason, bool stopped) {
  g_record.code = code;
  g_record.reason = reason;
  g_record.stopped = g_record.stopped || stopped;
}

void NoteWritten(const std::string& path) { g_record.written.push_back(path); }

void NoteBatch(const quel::BatchReport& report) {
  g_record.batchRan = true;
  g_record.batch = report;
  g_record.stopped = g_record.stopped || report.stopped;
}

RunRecord RunArguments(const std::vector<std::string>& args, bool echo) {
  const std::lock_guard<std::mutex> lock(g_run_mutex);
  g_record = RunRecord();
  g_exit_code = 0;
  g_echo = echo;
  const auto finish = [](int status) {
    RunRecord record = std::move(g_record);
    record.status = status;
    // A failure that no library call gave a code to is a refusal of the options.
    if (status != 0 && record.code == 0) record.code = -1;
    if (status == kStoppedStatus) record.stopped = true;
    g_record = RunRecord();
    g_echo = true;
    return record;
  };

  Program program;
  CLI::App& app = program.app;
  // A mistyped command would otherwise be reported as a missing one.
  if (!args.empty() && !args[0].empty() && args[0][0] != '-' &&
      app.get_subcommands([&](CLI::App* sub) { return sub->check_name(args[0]); }).empty()) {
    Fail("unknown command '" + args[0] + "' (quelmodis --help lists the commands)");
    return finish(kUsageStatus);
  }
  std::vector<const char*> argv{"quelmodis"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
  } catch (const CLI::ParseError& e) {
    // --help and --version end with status 0; every other parse error is a usage error.
    if (echo) return finish(app.exit(e) == 0 ? 0 : kUsageStatus);
    if (e.get_exit_code() == 0) return finish(0);
    std::string line = Program::UsageLine(&app, e);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    g_record.failures.push_back(line);
    return finish(kUsageStatus);
  } catch (const std::exception& e) {
    return finish(Fail(e.what()));
  }
  return finish(g_exit_code);
}

std::vector<CommandInfo> DescribeCommands() {
  const std::lock_guard<std::mutex> lock(g_run_mutex);
  Program program;
  std::vector<CommandInfo> commands;
  for (const CLI::App* sub : program.app.get_subcommands({})) {
    CommandInfo command{sub->get_name(), sub->get_description(), sub->get_footer(), {}};
    for (const CLI::Option* opt : sub->get_options()) {
      if (opt == sub->get_help_ptr() || opt == sub->get_help_all_ptr()) continue;
      OptionInfo info;
      info.positional = opt->get_lnames().empty() && opt->get_snames().empty();
      info.name = info.positional ? opt->get_name() : opt->get_lnames().front();
      info.description = opt->get_description();
      info.typeName = opt->get_type_name();
      info.defaultText = opt->get_default_str();
      info.required = opt->get_required();
      info.flag = opt->get_expected_max() == 0;
      info.values = std::max(opt->get_type_size(), 1);
      // A list given in one value (--window a,b,c,d) is not a repeated option; a flag counted
      // by repetition (-vv) is still a flag.
      info.repeated = !info.flag &&
                      (opt->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll ||
                       (opt->get_items_expected_max() > info.values && opt->get_delimiter() == '\0'));
      command.options.push_back(std::move(info));
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace quel::cli
