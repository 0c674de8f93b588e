// Subcommand registry of the quelmodis front end: each command family lives in its own file
// and registers itself with a static RegisterCommand object.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace quelcli {

using AddCommand = std::function<void(CLI::App& app)>;

// `order` sorts the subcommands in --help (smaller first).
struct RegisterCommand {
  RegisterCommand(int order, AddCommand add);
};

// The exit status main returns; set by the subcommand that ran.
void SetExitCode(int code);

// Prints "quelmodis: <message>" on stderr and returns the failure status 1.
int Fail(const std::string& message);

}  // namespace quelcli
