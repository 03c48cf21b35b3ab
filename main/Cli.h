#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "main/commands/CommandGroup.h"

namespace ardmark::cli {

// Runs "ardmark [--root DIR] COMMAND ...": results to `out`, messages to `err`.
// Without a command the main window opens through `gui` (when given). Returns the process
// exit code: 0 done, 1 failed, 2 a usage mistake, 3 a check that found a fault.
using GuiRunner = std::function<int(const std::filesystem::path& root)>;
int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err, const GuiRunner& gui = {});

// The exit codes, as the help and the manual page state them.
struct ExitCode {
    int code;
    const char* meaning;
};
inline constexpr ExitCode kExitCodes[] = {
    {0, "The command did what it was asked."},
    {1, "It failed; the reason is on standard error."},
    {2, "A usage mistake (a missing, unknown or out-of-range option); the usage follows."},
    {3, "\"rules check\" found a level whose criteria are illogical."},
};

// Every command and option of the program, as parsing, --help, the manual page and the shell
// completion see them. The groups keep pointers into `app`, so the whole lives in one place.
struct CliDefinition {
    CLI::App app{"Ardmark: scoring, placement and records of mark-sense answer sheets", "ardmark"};
    std::string root;
    bool man = false, completion = false;
    CommandGroups groups;
};
std::unique_ptr<CliDefinition> BuildCli();

// "ardmark 0.1.0" and, for a build from a checkout, the commit it was built from.
std::string VersionText();

}  // namespace ardmark::cli
