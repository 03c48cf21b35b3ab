// "letters", "roster" and "atbfiles": the letter window's printing commands without a window.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <QGuiApplication>
#include <QString>

#include <ostream>

#include "main/CliPrompts.h"
#include "main/commands/CommandGroup.h"
#include "main/commands/Common.h"
#include "main/commands/Progress.h"
#include "main/commands/Reports.h"
#include "model/Clock.h"
#include "model/Installation.h"
#include "reports/AtbFiles.h"
#include "reports/Letters.h"
#include "reports/render/ReportRenderer.h"
#include "store/TextHelpers.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

namespace {

// Students' results become letters, a roster or the ATB e-mail files, through a parser group that
// binds its options here and is later asked to run the chosen command. Letters and the roster
// share one path: the tables are opened, settings read, students chosen, and each student's
// results fetched only as the PDF writer asks for the next piece. The ATB path reads the chosen
// students' results together and hands back a record of the run, which the mail command uses too.
// Errors go to the error stream and give a non-zero code or an empty result.
struct PrintOptions {
    int period = 0;
    bool master = false, temporary = false, all = false, noPlacement = false;
    std::vector<std::string> ssns;
    std::string pdf;
};

// "123456789" or "123-45-6789" as the tables keep it.
std::string StoredSsn(const std::string& text) {
    // Only the length and the missing hyphen are tested, not that the characters are digits. Text
    // of another length goes to the lookup as typed, so "12345678" is reported as an unknown
    // student, not as a malformed number.
    if (text.size() == 9 && text.find('-') == std::string::npos) return store::FormatSSN(text);
    return text;
}

// The students a command prints: the given SSNs in their order (as rows chosen on the
// "Multiple" page), or with --all every student of the list (the "Selection" page).
// The students chosen, in the order given (or by last name for --all); their results are read
// as each is printed.
std::optional<std::vector<reports::StudentInfo>> ChooseStudents(reports::LetterTables& tables,
                                                                const PrintOptions& o,
                                                                std::ostream& err) {
    // With --all the given numbers are never looked at; the option parser already refuses the two
    // together.
    if (o.all) {
        auto all = tables.Students(reports::StudentOrder::LastName);
        if (all.empty()) {
            err << "ardmark: No records are available.\n";
            return std::nullopt;
        }
        return all;
    }
    std::vector<reports::StudentInfo> chosen;
    // One unknown number ends the whole command before anything is printed, so the user never gets
    // a document with a student silently left out. A number given twice is looked up twice and
    // appears twice.
    for (const auto& ssn : o.ssns) {
        auto s = tables.FindStudent(StoredSsn(ssn));
        if (!s) {
            // The message shows the number as typed. The table name comes from the options, not
            // from the tables object, so a caller must keep o.master in step with the source it
            // opened.
            err << fmt::format("ardmark: no student {} in the {} tables\n", ssn,
                               o.master ? "master" : "temporary");
            return std::nullopt;
        }
        chosen.push_back(*s);
    }
    if (chosen.empty()) {
        err << "ardmark: No records are selected.\n";
        return std::nullopt;
    }
    return chosen;
}

// Holds the results of all the students at once, in the order of the list. Print avoids this and
// reads one student at a time; it suits the ATB files, whose writer takes the full list.
std::vector<reports::StudentResults> ResultsOf(reports::LetterTables& tables,
                                               const std::vector<reports::StudentInfo>& students) {
    std::vector<reports::StudentResults> results;
    results.reserve(students.size());
    for (const auto& s : students)
        results.push_back(tables.Results(s));
    return results;
}

// The parser keeps references to the fields of o, so o must stay at its address until parsing is
// over. The exclusions only refuse both of a pair; that one of each pair was given is left to
// CheckSourceAndStudents in Print.
void AddPrintOptions(CLI::App* cmd, PrintOptions& o, bool pdf) {
    cmd->add_option("--period", o.period, "Testing period")->required()->check(CLI::Range(1, 999));
    auto* m = cmd->add_flag("--master", o.master, "The master tables");
    auto* t = cmd->add_flag("--temporary", o.temporary, "The temporary tables");
    m->excludes(t);
    auto* ssn = cmd->add_option("--ssn", o.ssns, "Students by social security number, in order");
    auto* all = cmd->add_flag("--all", o.all, "Every student of the tables");
    ssn->excludes(all);
    if (pdf) {
        cmd->add_option("--pdf", o.pdf, "PDF file to write")->required();
        cmd->add_flag("--no-placement", o.noPlacement, "Leave the course placements out");
    }
}

class LetterCommands final : public CommandGroup {
public:
    // Each subcommand has its own PrintOptions, so an option given to one cannot show up in
    // another. The parser writes straight into these members, which is why the object has to exist
    // before the command line is parsed.
    explicit LetterCommands(CLI::App& app) {
        m_letters = app.add_subcommand("letters", "Write students' result letters as a PDF");
        AddPrintOptions(m_letters, m_letterOptions, true);
        m_roster = app.add_subcommand("roster", "Write the roster of students as a PDF");
        AddPrintOptions(m_roster, m_rosterOptions, true);
        m_atb = app.add_subcommand(
            "atbfiles", "Write the ATB results e-mail's files (atblettr.txt, ATBFile.csv/.txt)");
        // The range of 999 to 999 makes any other period a parse error. The number is not passed
        // on afterwards: WriteAtbFilesForCommand names 999 itself.
        m_atb->add_option("--period", m_atbOptions.period, "Testing period (999)")
            ->required()
            ->check(CLI::Range(999, 999));
        m_atb->add_option("--inst", m_inst, "Institution code of the students")->required();
        m_atb->add_option("--ssn", m_atbOptions.ssns, "Students by social security number")
            ->required();
    }

    // A subcommand converts to true once the parser has met it on the command line. The empty
    // result means that none of these three was chosen, which differs from 0, a command that ran
    // and succeeded.
    std::optional<int> RunIfChosen(const fs::path& root, std::ostream& out,
                                   std::ostream& err) override {
        if (*m_letters) return Print(root, m_letterOptions, false, out, err);
        if (*m_roster) return Print(root, m_rosterOptions, true, out, err);
        if (*m_atb) return AtbFiles(root, out, err);
        return std::nullopt;
    }

private:
    int Print(const fs::path& root, PrintOptions o, bool roster, std::ostream& out,
              std::ostream& err) {
        if (int rc = CheckSourceAndStudents(o.master, o.temporary, o.all, !o.ssns.empty(), err))
            return rc;
        if (!CheckOutputFolder(o.pdf, err)) return 1;
        auto state = PeriodState(root, o.period, err);
        if (!state) return 1;
        CliPrompts prompts(err);
        reports::LetterTables tables(
            *state, o.master ? reports::DataSource::Master : reports::DataSource::Temporary,
            prompts);
        reports::LetterSettings settings;
        tables.Open();
        reports::ReadLetterSettings(*state, prompts, settings);
        reports::LetterTables::Snapshot still(tables);
        auto students = ChooseStudents(tables, o, err);
        if (!students) return 1;

        SystemClock clock;
        bool atb = state->currentTPKind == 2;
        reports::LetterRun run{&tables, &settings, !o.noPlacement && !atb, atb, clock.Today(), {}};
        auto app = GuiForReports();
        // The PDF is written beside its final name and renamed when whole: a stop or an error
        // (a full disk among them) leaves no partial file and an older file of that name
        // untouched.
        const QString pdf = QString::fromStdString(o.pdf);
        try {
            InterruptWatch interrupt;
            if (!roster) {
                // Letters go out one at a time, so memory stays flat however many there are.
                std::size_t next = 0;
                ProgressBar bar(err, "Letters");
                reports::ExportPdfStream(
                    reports::LetterFrame(run),
                    [&](reports::Section& section) {
                        if (InterruptWatch::Requested()) throw StoppedByUser{};
                        bar.Update(static_cast<std::int64_t>(next),
                                   static_cast<std::int64_t>(students->size()));
                        if (next == students->size()) return false;
                        section =
                            reports::BuildLetterSection(tables.Results((*students)[next++]), run);
                        return true;
                    },
                    pdf);
            } else {
                // The roster is laid out twice, to count its pages and to draw them, a
                // student's rows at a time, so memory stays flat however long it is.
                reports::ReportContent frame = reports::RosterHead(run, clock.Now());
                reports::Section head = std::move(frame.sections.front());
                frame.sections.clear();
                const auto passes = reports::LongSectionCountsPages(frame, head) ? 2 : 1;
                const auto total = static_cast<std::int64_t>(passes * students->size());
                std::int64_t done = 0;
                std::size_t next = 0;
                ProgressBar bar(err, "Roster");
                reports::ExportPdfLong(
                    frame, head,
                    [&](std::vector<reports::BodyItem>& items) {
                        if (InterruptWatch::Requested()) throw StoppedByUser{};
                        bar.Update(done, total);
                        if (next == students->size()) {
                            next = 0;
                            return false;
                        }
                        ++done;
                        reports::Section rows;
                        reports::AddRosterRows(rows, tables.Results((*students)[next++]), run,
                                               frame.page);
                        items = std::move(rows.body);
                        return true;
                    },
                    pdf);
            }
        } catch (const StoppedByUser&) {
            err << fmt::format("ardmark: stopped by the user; {} was not written\n", o.pdf);
            return 1;
        } catch (const reports::ReportError& e) {
            err << "ardmark: " << e.what() << '\n';
            return 1;
        }
        out << fmt::format("{} for {} student{} written to {}\n", roster ? "Roster" : "Letters",
                           students->size(), students->size() == 1 ? "" : "s", o.pdf);
        return 0;
    }

    // The files are written first, because the message printed here is built from the data that
    // the writing returns.
    int AtbFiles(const fs::path& root, std::ostream& out, std::ostream& err) {
        auto run = WriteAtbFilesForCommand(root, m_inst, m_atbOptions.ssns, out, err);
        if (!run) return 1;
        for (const auto& line :
             reports::AtbEmailMessage(run->data, run->count, run->install.contactEmail))
            out << line << '\n';
        return 0;
    }

    CLI::App* m_letters = nullptr;
    CLI::App* m_roster = nullptr;
    CLI::App* m_atb = nullptr;
    PrintOptions m_letterOptions, m_rosterOptions, m_atbOptions;
    std::string m_inst;
};

}  // namespace

// Shared by "atbfiles" and "mail atb", so both write the same files. It reads period 999 from the
// master tables only. An empty result means the reason is already on err and the caller just has
// to fail.
std::optional<AtbFilesRun> WriteAtbFilesForCommand(const fs::path& root, const std::string& inst,
                                                   const std::vector<std::string>& ssns,
                                                   std::ostream& out, std::ostream& err) {
    auto state = PeriodState(root, 999, err);
    if (!state) return std::nullopt;
    CliPrompts prompts(err);
    reports::LetterTables tables(*state, reports::DataSource::Master, prompts);
    tables.Open();
    reports::LetterTables::Snapshot still(tables);
    PrintOptions options;
    // The tables are already the master ones; the flag is set so that an unknown student is
    // reported against the right tables.
    options.master = true;
    options.ssns = ssns;
    auto students = ChooseStudents(tables, options, err);
    if (!students) return std::nullopt;
    // The data slot starts empty and is filled by the writer below. Without stored installation
    // details a default record stands in, so the run goes on with its default values.
    AtbFilesRun run{*state,
                    store::ReadInstallation(root).value_or(store::Installation{}),
                    {},
                    static_cast<int>(students->size())};
    SystemClock clock;
    try {
        run.data = reports::WriteAtbEmailFiles(root, tables, ResultsOf(tables, *students), inst,
                                               run.install.organisation, clock.Today());
        out << fmt::format("Written: {}, {}, {}\n", (root / "atblettr.txt").string(),
                           (root / "ATBFile.csv").string(), (root / "ATBFile.txt").string());
        // The check comes after the writing, so the three files are on disk and named on out even
        // when this fails. The empty result keeps the mail command from sending them.
        if (run.data.mismatch) {
            err << "ardmark: " << reports::AtbMismatchMessage(inst) << '\n';
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        err << "ardmark: " << e.what() << '\n';
        return std::nullopt;
    }
    return run;
}

// The group lives on the heap, so handing over the pointer does not move the members that the
// parser refers to.
std::unique_ptr<CommandGroup> AddLetterCommands(CLI::App& app) {
    return std::make_unique<LetterCommands>(app);
}

}  // namespace ardmark::cli
