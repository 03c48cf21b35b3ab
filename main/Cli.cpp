#include "main/Cli.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ostream>

#include "main/CliDocs.h"
#include "main/Version.h"
#include "model/Helpers.h"
#include "model/Installation.h"
#include "model/Paths.h"
#include "store/Errors.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

namespace {

// The command the mistake was made in: the innermost one given.
const CLI::App& InnermostCommand(const CLI::App& app) {
    const CLI::App* command = &app;
    while (!command->get_subcommands().empty())
        command = command->get_subcommands().front();
    return *command;
}

std::string ExitCodesFooter() {
    std::string text = "Exit status:";
    for (const auto& c : kExitCodes)
        text += fmt::format("\n  {}  {}", c.code, c.meaning);
    return text + '\n';
}

}  // namespace

std::string VersionText() {
    std::string commit = ARDMARK_COMMIT;
    return commit.empty() ? fmt::format("ardmark {}", ARDMARK_VERSION)
                          : fmt::format("ardmark {} (commit {})", ARDMARK_VERSION, commit);
}

std::unique_ptr<CliDefinition> BuildCli() {
    auto cli = std::make_unique<CliDefinition>();
    CLI::App& app = cli->app;
    app.require_subcommand(0, 1);
    // The global options may come after the command as well ("ardmark letters ... --root R"):
    // subcommands made from here on pass what they do not know to their parents.
    app.fallthrough();
    app.add_option("--root", cli->root,
                   "Data root (default: $ARDMARK_ROOT, else ~/.local/share/ardmark)")
        ->type_name("DIR");
    app.set_version_flag("--version", VersionText(), "Print the program's version and exit");
    // For the build, which writes the manual page and the completion from these definitions.
    app.add_flag("--man", cli->man, "Write the manual page (roff) to standard output")->group("");
    app.add_flag("--bash-completion", cli->completion,
                 "Write the bash completion script to standard output")
        ->group("");
    app.footer(ExitCodesFooter());

    // Every command family lives in a file of its own under main/commands/.
    for (auto add :
         {AddDumpCommands, AddSetupCommands, AddQuestionnaireCommands, AddPlacementCommands,
          AddIntakeCommands, AddPostCommands, AddExportCommands, AddLetterCommands,
          AddMaintenanceCommands, AddUtilizationCommands, AddItemCommands, AddSheetCommands,
          AddScanCommands, AddReviewCommands, AddDbCommands, AddMailCommands, AddImportCommands})
        cli->groups.push_back(add(app));
    return cli;
}

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err, const GuiRunner& gui) {
    auto cli = BuildCli();
    CLI::App& app = cli->app;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        // A usage mistake: the reason, then the usage of the command it was made in.
        const CLI::App& command = InnermostCommand(app);
        std::vector<std::string> names;
        for (const CLI::App* p = command.get_parent(); p; p = p->get_parent())
            names.insert(names.begin(), p->get_name());
        const std::string parents = fmt::format("{}", fmt::join(names, " "));
        err << "ardmark: " << e.what() << "\n\n" << command.help(parents);
        return 2;
    }
    if (cli->man) {
        out << ManPage(app);
        return 0;
    }
    if (cli->completion) {
        out << BashCompletion(app);
        return 0;
    }
    fs::path root = store::ResolveDataRoot(
        cli->root.empty() ? std::nullopt : std::optional<std::string>(cli->root));
    // Students' numbers and birth dates: what the program creates is its user's alone, or its
    // staff group's when the installation names one.
    store::RestrictNewFiles(root);
    try {
        store::UseDatabaseOf(root);
        for (auto& group : cli->groups)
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
