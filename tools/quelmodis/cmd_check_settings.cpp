// quelmodis check-settings F: what the library will use from a settings file, and every
// warning about what it will not understand.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "tools/quelmodis/command.h"
#include "tools/quelmodis/settings_check.h"

namespace {

// Shows which values a settings file gives and what in it raised a warning. The command's callback
// hands the parsed options to RunCheck, which gets a finished result from CheckSettings and only
// prints it: values and the warning count on stdout, the warnings themselves on stderr. RunCheck's
// return value becomes the exit status through SetExitCode.
struct CheckArgs {
  std::string path;
  quel::cli::SettingsKind kind = quel::cli::SettingsKind::Batch;
  std::string product;
};

int RunCheck(const CheckArgs& a) {
  const quel::cli::SettingsCheck check = quel::cli::CheckSettings(a.path, a.kind, a.product);
  // Must come before the first printf: a file that cannot be read then ends the run with nothing
  // on stdout.
  if (!check.unreadable.empty()) return quel::cli::Fail(check.unreadable);
  std::printf("%s settings %s, as the library reads them (* from the file, else its default):\n",
              quel::cli::KindName(a.kind), a.path.c_str());
  std::string section;
  bool first = true;
  for (const quel::cli::EffectiveSetting& e : check.effective) {
    // `first` is tested as well because `section` starts empty: an opening entry with an empty
    // section name would otherwise match it and get no header. Headers follow changes of name, so
    // a section's entries have to be adjacent or its header is printed again.
    if (first || e.section != section) {
      std::printf("%s[%s]\n", first ? "" : "\n", e.section.c_str());
      section = e.section;
      first = false;
    }
    std::printf("%c %s=%s\n", e.fromFile ? '*' : ' ', e.key.c_str(), e.value.c_str());
  }
  for (const quel::cli::SettingsWarning& w : check.warnings) {
    std::fprintf(stderr, "quelmodis: warning: %s\n", w.Text().c_str());
  }
  std::printf("%s%zu warning%s\n", check.effective.empty() ? "" : "\n", check.warnings.size(),
              check.warnings.size() == 1 ? "" : "s");
  return quel::cli::StrictSettings() && !check.warnings.empty() ? 1 : 0;
}

const quel::cli::RegisterCommand kRegisterCheckSettings(85, [](CLI::App& app) {
  // CLI11 keeps references to these fields until parsing, long after this lambda has returned; the
  // callback's copy of the pointer keeps them alive.
  auto args = std::make_shared<CheckArgs>();
  CLI::App* cmd = app.add_subcommand(
      "check-settings",
      "Print the values the library will use from a settings file and warn about every section, "
      "key or value it will not understand");
  cmd->footer(
      "Exit status 0 (1 with --strict when there is a warning, and 1 for a file that cannot be "
      "read). Warnings name the file, the line and the key.");
  cmd->add_option("FILE", args->path, "Settings file (INI)")->required();
  const std::map<std::string, quel::cli::SettingsKind> kinds = {
      {"batch", quel::cli::SettingsKind::Batch},
      {"product", quel::cli::SettingsKind::Product},
      {"composite", quel::cli::SettingsKind::Composite}};
  // default_str only sets the text shown in the help; the value used without --kind is the
  // initializer in CheckArgs, so the two must be changed together.
  cmd->add_option("--kind", args->kind,
                  "batch (grid and batch --settings), product (--param-file) or composite")
      ->transform(CLI::CheckedTransformer(kinds, CLI::ignore_case).description(""))
      ->type_name("batch|product|composite")
      ->default_str("batch");
  cmd->add_option("--product", args->product,
                  "With --kind product: the command whose file it is (ndvi, lst2, lai, ...); "
                  "default every product's sections");
  quel::cli::AddStrictOption(cmd);
  cmd->callback([args]() { quel::cli::SetExitCode(RunCheck(*args)); });
});

}  // namespace
