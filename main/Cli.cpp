#include "main/Cli.h"

#include <CLI/CLI.hpp>

#include <ostream>

#include "main/commands/CommandGroup.h"
#include "model/Helpers.h"
#include "model/Installation.h"
#include "model/Paths.h"
#include "store/Errors.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err, const GuiRunner& gui) {
    CLI::App app{"Ardmark: scoring, placement and records of mark-sense answer sheets", "ardmark"};
    app.require_subcommand(0, 1);
    std::string rootOption;
    app.add_option("--root", rootOption,
                   "Data root (default: $ARDMARK_ROOT, else ~/.local/share/ardmark)");

    // Every command family lives in a file of its own under main/commands/.
    CommandGroups groups;
    for (auto add :
         {AddDumpCommands, AddSetupCommands, AddQuestionnaireCommands, AddPlacementCommands,
          AddIntakeCommands, AddPostCommands, AddExportCommands, AddLetterCommands,
          AddMaintenanceCommands, AddUtilizationCommands, AddItemCommands, AddSheetCommands,
          AddScanCommands, AddReviewCommands, AddDbCommands, AddMailCommands, AddImportCommands})
        groups.push_back(add(app));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e, out, err);
    }
    fs::path root = store::ResolveDataRoot(
        rootOption.empty() ? std::nullopt : std::optional<std::string>(rootOption));
    // Students' numbers and birth dates: what the program creates is its user's alone, or its
    // staff group's when the installation names one.
    store::RestrictNewFiles(root);
    try {
        store::UseDatabaseOf(root);
        for (auto& group : groups)
            if (auto rc = group->RunIfChosen(root, out, err)) return *rc;
    } catch (const store::GaveUpOpening&) {
        // The user gave up opening a table: the retry prompt has said so, the command stops.
        return 1;
    } catch (const store::StoreError& e) {
        err << "ardmark: " << e.what() << '\n';
        return 1;
    }
    if (gui) return gui(root);
    out << app.help();
    return 0;
}

}  // namespace ardmark::cli
