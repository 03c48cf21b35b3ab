// "export" and "upload": the letter window's export and upload files without a window.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <ostream>

#include "main/CliPrompts.h"
#include "main/commands/CommandGroup.h"
#include "main/commands/Common.h"
#include "main/commands/Progress.h"
#include "model/Clock.h"
#include "model/Helpers.h"
#include "reports/Export.h"
#include "reports/ExportFields.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::cli {

namespace fs = std::filesystem;
using reports::ExportMode;

namespace {

// What the parser stores for one of the two commands. An empty fields, type or out means the
// option was not given, and Run then falls back on the saved choice or settings.
struct ExportOptions {
    int period = 0;
    bool master = false, temporary = false, all = false;
    std::string fields;  // captions, comma-separated
    std::string type;    // "delimited" or "fixed"
    std::string out;
    std::vector<std::string> ssns;
};

// Gives a command the options that both share. The parser keeps references to the members of `o`,
// so `o` must stay in place until parsing is over.
void AddOptions(CLI::App* cmd, ExportOptions& o) {
    cmd->add_option("--period", o.period, "Testing period")->required()->check(CLI::Range(1, 999));
    auto* m = cmd->add_flag("--master", o.master, "The master tables");
    auto* t = cmd->add_flag("--temporary", o.temporary, "The temporary tables");
    // The parser refuses both flags together; giving neither is left to CheckSourceAndStudents,
    // and the same holds for --ssn and --all below.
    m->excludes(t);
    cmd->add_option("--fields", o.fields,
                    "Fields by their captions, comma-separated and in file order, such as "
                    "\"Social Security Number,Age,Test\" (default: the saved choice)");
    cmd->add_option("--type", o.type, "File type (default: the one last used)")
        ->check(CLI::IsMember({"delimited", "fixed"}));
    cmd->add_option("--out", o.out, "Text file to write (default: the one last used)");
    auto* ssn = cmd->add_option(
        "--ssn", o.ssns, "Students by social security number, in order: one line per assessment");
    auto* all =
        cmd->add_flag("--all", o.all, "Every student in SSN order, each with the first assessment");
    ssn->excludes(all);
}

// Cuts the text at every comma and keeps blanks and empty pieces as they are. "Age,Test" gives
// "Age" and "Test"; "Age," gives "Age" and an empty caption, because the loop still runs once when
// start equals the size.
std::vector<std::string> SplitCaptions(const std::string& text) {
    std::vector<std::string> captions;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        captions.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return captions;
}

// Every student of the source's student table in SSN order.
std::vector<std::string> AllStudents(const ProgramState& state, bool master, Prompts& prompts) {
    store::Table students(state.currentTPDataDir, master ? "StudMast" : "StudTemp");
    store::OpenOrGiveUp(students, prompts);
    // The tag must be active before the walk, as it is what puts the numbers in SSN order.
    students.SetActiveTag("SSN");
    std::vector<std::string> ssns;
    students.BeginRead();  // every student, even while another workstation posts
    for (students.First(); !students.Eof(); students.Next())
        ssns.push_back(students.AsString("SSN"));
    students.Commit();
    return ssns;
}

// Offers two commands that differ in their ExportMode and share everything else through Run. Each
// has its own option set, so what is parsed for one never shows up in the other.
class ExportCommands final : public CommandGroup {
public:
    explicit ExportCommands(CLI::App& app) {
        m_export = app.add_subcommand("export", "Write an export file of students' results");
        AddOptions(m_export, m_exportOptions);
        m_upload = app.add_subcommand(
            "upload", "Write the upload file an institution loads into its student system");
        AddOptions(m_upload, m_uploadOptions);
    }

    std::optional<int> RunIfChosen(const fs::path& root, std::ostream& out,
                                   std::ostream& err) override {
        if (*m_export) return Run(root, ExportMode::Export, m_exportOptions, out, err);
        if (*m_upload) return Run(root, ExportMode::Upload, m_uploadOptions, out, err);
        return std::nullopt;
    }

private:
    // Returns 0 when the file was written, 2 when the arguments do not stand and 1 for the other
    // failures handled here. The arguments are checked before the period's state is asked for, so
    // a wrong command line ends early.
    static int Run(const fs::path& root, ExportMode mode, const ExportOptions& o, std::ostream& out,
                   std::ostream& err) {
        if (int rc = CheckSourceAndStudents(o.master, o.temporary, o.all, !o.ssns.empty(), err))
            return rc;
        auto state = PeriodState(root, o.period, err);
        if (!state) return 1;
        CliPrompts prompts(err);

        // The saved choice is loaded first and stays in force unless --fields is given. Captions
        // the tree refuses end the command with 2, before any student is read.
        reports::FieldTree tree = reports::LoadFieldChoice(state->setupDir, mode, prompts);
        if (!o.fields.empty()) {
            try {
                tree.ChooseByCaptions(SplitCaptions(o.fields));
            } catch (const reports::FieldTreeError& e) {
                err << "ardmark: " << e.what() << '\n';
                return 2;
            }
        }
        // Supplies the file name and format used below wherever --out or --type is missing.
        reports::ExportSettings settings = reports::ReadExportSettings(root, mode);

        reports::ExportParams params;
        params.state = *state;
        params.source = o.master ? reports::ExportSource::Master : reports::ExportSource::Temporary;
        params.mode = mode;
        params.definitions = tree.ChosenDefinitions();
        // The page goes with the way students were picked: Selection for the whole student table,
        // Multiple for the numbers listed, which keep the order of the command line.
        if (o.all) {
            params.page = reports::ExportPage::Selection;
            params.ssns = AllStudents(*state, o.master, prompts);
        } else {
            params.page = reports::ExportPage::Multiple;
            // "123456789" or "123-45-6789" as the tables keep it.
            for (const auto& ssn : o.ssns)
                params.ssns.push_back(ssn.size() == 9 && ssn.find('-') == std::string::npos
                                          ? store::FormatSSN(ssn)
                                          : ssn);
        }
        params.announce = false;
        params.output = o.out.empty() ? fs::path(settings.filename) : fs::path(o.out);
        // Fixed can be the last case without a test of its own because the option accepts just
        // "delimited" and "fixed".
        params.format = o.type.empty()          ? settings.format
                        : o.type == "delimited" ? reports::FileFormat::Delimited
                                                : reports::FileFormat::Fixed;

        SystemClock clock;
        reports::ExportResult r;
        try {
            // Stopped between two students, the text file is not written at all (it is only
            // written, whole, once every record is in EXPORT.DBF).
            InterruptWatch interrupt;
            ProgressBar bar(err, reports::ModeWord(mode));
            // The callback has no result to return, so it asks for a stop by throwing; the
            // exception unwinds RunExport and is caught below. The request is tested before the
            // bar moves, on each call.
            r = reports::RunExport(params, prompts, clock, [&bar](std::size_t done, std::size_t n) {
                if (InterruptWatch::Requested()) throw StoppedByUser{};
                bar.Update(static_cast<std::int64_t>(done), static_cast<std::int64_t>(n));
            });
        } catch (const StoppedByUser&) {
            err << fmt::format("ardmark: stopped by the user; {} was not written\n",
                               params.output.string());
            return 1;
        }
        if (!r.fileWritten) {
            // The message is kept for the case where fields and students were both present and
            // still no record came out. Other causes return 1 with nothing added here.
            if (r.records == 0 && !params.definitions.empty() && !params.ssns.empty())
                err << "ardmark: no records to write; no file was written\n";
            return 1;
        }
        out << fmt::format("{} file: {}\nRecords: {}\n", reports::ModeWord(mode),
                           params.output.string(), r.records);
        return 0;
    }

    // Both pointers refer to subcommands the application owns; they serve to ask, after parsing,
    // which one was given.
    CLI::App* m_export = nullptr;
    CLI::App* m_upload = nullptr;
    ExportOptions m_exportOptions, m_uploadOptions;
};

}  // namespace

// The returned object holds the variables the parser writes to, so the caller must keep it until
// parsing is done and RunIfChosen has been called.
std::unique_ptr<CommandGroup> AddExportCommands(CLI::App& app) {
    return std::make_unique<ExportCommands>(app);
}

}  // namespace ardmark::cli
