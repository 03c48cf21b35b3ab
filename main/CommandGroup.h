#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

namespace CLI {
class App;
}

namespace ardmark::cli {

// A family of subcommands kept in its own file: it adds its commands and options to the
// application before parsing, and runs when one of them was given.
class CommandGroup {
public:
    virtual ~CommandGroup() = default;
    // The exit code when one of the group's commands was chosen; nothing otherwise.
    virtual std::optional<int> RunIfChosen(const std::filesystem::path& root, std::ostream& out,
                                           std::ostream& err) = 0;
};

using CommandGroups = std::vector<std::unique_ptr<CommandGroup>>;

// Each adds its subcommands to `app` (definitions in the matching *Commands.cpp).
std::unique_ptr<CommandGroup> AddExportCommands(CLI::App& app);  // export, upload
std::unique_ptr<CommandGroup> AddLetterCommands(CLI::App& app);  // letters, roster, atbfiles, demo
// count, reindex, purge, backup
std::unique_ptr<CommandGroup> AddMaintenanceCommands(CLI::App& app);
// utilization, usage, retest
std::unique_ptr<CommandGroup> AddUtilizationCommands(CLI::App& app);

}  // namespace ardmark::cli
