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

// Each adds its subcommands to `app` (definitions in the matching main/commands/*Commands.cpp).
std::unique_ptr<CommandGroup> AddDumpCommands(CLI::App& app);           // dump
std::unique_ptr<CommandGroup> AddSetupCommands(CLI::App& app);          // init, periods, tests
std::unique_ptr<CommandGroup> AddQuestionnaireCommands(CLI::App& app);  // questionnaire
std::unique_ptr<CommandGroup> AddPlacementCommands(CLI::App& app);      // rules, recalc
std::unique_ptr<CommandGroup> AddIntakeCommands(CLI::App& app);         // score, forms, read
std::unique_ptr<CommandGroup> AddPostCommands(CLI::App& app);           // post
std::unique_ptr<CommandGroup> AddExportCommands(CLI::App& app);         // export, upload
std::unique_ptr<CommandGroup> AddLetterCommands(CLI::App& app);         // letters, roster, atbfiles
// count, reindex, purge, backup
std::unique_ptr<CommandGroup> AddMaintenanceCommands(CLI::App& app);
// utilization, usage, retest
std::unique_ptr<CommandGroup> AddUtilizationCommands(CLI::App& app);
std::unique_ptr<CommandGroup> AddItemCommands(CLI::App& app);    // items
std::unique_ptr<CommandGroup> AddSheetCommands(CLI::App& app);   // sheets print
std::unique_ptr<CommandGroup> AddScanCommands(CLI::App& app);    // scan
std::unique_ptr<CommandGroup> AddReviewCommands(CLI::App& app);  // review
std::unique_ptr<CommandGroup> AddDbCommands(CLI::App& app);      // db check, db migrate
std::unique_ptr<CommandGroup> AddMailCommands(CLI::App& app);    // mail atb, settings
std::unique_ptr<CommandGroup> AddImportCommands(CLI::App& app);  // import qta, import remote

}  // namespace ardmark::cli
