// "import qta" and "import remote": the File menu's imports without a window.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>

#include "imports/QtaImport.h"
#include "imports/RemoteImport.h"
#include "intake/SendToTemp.h"
#include "main/CliPrompts.h"
#include "main/commands/CommandGroup.h"
#include "main/commands/Common.h"
#include "main/commands/Progress.h"
#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "placement/Evaluate.h"
#include "store/Errors.h"
#include "store/IniFile.h"
#include "store/TextHelpers.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

namespace {

struct QtaOptions {
    std::string qtaDir;
    int fromPeriod = 0;
    int period = 0;
    std::vector<std::string> dates;
    bool allDates = false;
    std::vector<std::string> ssns;
};

// The entries of r.counts, the SendRow values and kSendRowLabels share one numbering, so a new row
// must go in at the same place in each. The placements row is printed only when placementRowShown
// is set.
void PrintCounts(const intake::SendResult& r, std::ostream& out) {
    for (std::size_t i = 0; i < r.counts.size(); ++i) {
        if (static_cast<intake::SendRow>(i) == intake::SendRow::Placements && !r.placementRowShown)
            continue;
        out << fmt::format("{} {} before, {} added\n", intake::kSendRowLabels[i],
                           r.counts[i].before, r.counts[i].added);
    }
}

// Works by narrowing: the period here, the TOLK_CPT directory, its period, the dates, the rows of
// those dates and last the chosen students. A step that leaves nothing ends the import, so
// SendToTemporary is reached only with at least one row. Returns 2 for a date that cannot be read,
// 1 for the other failures handled here, and 0 only if the result is complete.
int RunImportQta(const fs::path& root, const QtaOptions& o, std::ostream& out, std::ostream& err) {
    auto state = PeriodState(root, o.period, err);
    if (!state) return 1;
    // The code comes from the ini file in the data root and must be in the state before
    // SendToTemporary receives it.
    state->institutionCode = store::IniFile(root / store::inikeys::ArdmarkIni)
                                 .ReadString(store::inikeys::InstitutionCode);
    const fs::path qtaDir = o.qtaDir;
    if (!imports::IsQtaDirectory(qtaDir)) {
        err << "ardmark: " << imports::kInvalidQtaDirectory << '\n';
        return 1;
    }
    CliPrompts prompts(err);
    auto periods = imports::LoadQtaPeriods(qtaDir, prompts);
    if (!periods) return 1;
    // Without this check an unknown period number would go on to BuildDateImport as if it existed.
    if (std::none_of(periods->begin(), periods->end(),
                     [&](const auto& p) { return p.number == o.fromPeriod; })) {
        err << fmt::format("ardmark: TOLK_CPT has no testing period {}\n", o.fromPeriod);
        return 1;
    }
    std::vector<store::Date> dates;
    try {
        auto offered = imports::BuildDateImport(root, qtaDir, o.fromPeriod, prompts);
        // The offered dates are those BuildDateImport finds for the period; --all-dates takes them
        // as they stand, while named dates are checked against them one by one.
        if (o.allDates) {
            dates = offered;
        } else {
            for (const auto& text : o.dates) {
                // A text can parse and still give an empty date, so both results are refused.
                auto d = store::Date::TryParse(text);
                if (!d || d->IsEmpty()) {
                    err << fmt::format("ardmark: {} is not a date (MM/DD/YYYY)\n", text);
                    return 2;
                }
                // One date without a test ends the import even if the others were good; nothing
                // has been sent at this point.
                if (std::find(offered.begin(), offered.end(), *d) == offered.end()) {
                    err << fmt::format("ardmark: no test of TOLK_CPT period {} is dated {}\n",
                                       o.fromPeriod, d->ToText());
                    return 1;
                }
                dates.push_back(*d);
            }
        }
        // With named dates the list cannot be empty here: each was either added or has ended the
        // import, and RunIfChosen asks for at least one. It is --all-dates that gets here with
        // nothing, when no dates were offered.
        if (dates.empty()) {
            err << "ardmark: " << imports::kNoDateSelected << '\n';
            return 1;
        }
        auto rows = imports::BuildTestImport(root, qtaDir, o.fromPeriod, dates, prompts);
        std::vector<imports::ImportRow> chosen;
        // Without --ssn the rows of all chosen dates go in. With it the comparison is exact, so a
        // number must be typed with its hyphens; unlike the export, nothing is reformatted here. A
        // number without rows adds nothing and passes unmentioned as long as another one has some.
        if (o.ssns.empty()) {
            chosen = rows;
        } else {
            // In the order the students were named, as rows chosen one after another.
            for (const auto& ssn : o.ssns)
                for (const auto& r : rows)
                    if (r.ssn == ssn) chosen.push_back(r);
        }
        if (chosen.empty()) {
            err << "ardmark: " << imports::kNoRecordSelected << '\n';
            return 1;
        }
        intake::SendOptions options;
        // For a period that gets no placements the evaluator stays as SendOptions set it up.
        if (intake::PeriodGetsPlacements(o.period))
            options.evaluatePlacements = placement::TemporaryEvaluation(
                state->currentTPDataDir, state->currentTPSetupDir, prompts);
        intake::SendResult result;
        {
            // The bar and the watch live for this block only, so both have ended before
            // PrintCounts writes.
            InterruptWatch interrupt;
            ProgressBar bar(err, "Importing");
            // A stop is taken where a batch of students has just been committed.
            options.progress = [&bar, batch = options.batchSize](std::size_t done,
                                                                 std::size_t total) {
                bar.Update(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
                // With a batch size of 50 and 120 students a stop can take effect at 50 and 100,
                // but not at 120, when all are done. In between, a request waits for the next full
                // batch. The size was copied when the callback was made, so a batchSize changed
                // after that would not be seen here.
                if (InterruptWatch::Requested() && done % static_cast<std::size_t>(batch) == 0 &&
                    done < total)
                    throw StoppedByUser{};
            };
            result = intake::SendToTemporary(
                *state, qtaDir, imports::MakeSendRequest(o.fromPeriod, o.period, chosen), options,
                prompts);
        }
        // Counts are printed for an incomplete result as well; the exit code tells the two apart.
        PrintCounts(result, out);
        return result.Completed() ? 0 : 1;
    } catch (const StoppedByUser&) {
        err << "ardmark: import stopped by the user; the students taken in so far stay in the "
               "temporary tables, not yet placed (import again: nothing is added twice, and "
               "everyone chosen is placed)\n";
        return 1;
    } catch (const store::GaveUpOpening&) {
        err << "ardmark: a table could not be opened\n";
        return 1;
    }
}

// Without merge the archives are only listed, and an empty medium means the FTP server.
struct RemoteOptions {
    bool ftp = false;
    std::string medium;
    bool list = false, merge = false, backup = false;
};

// A list line with its tabs, anything else that could act on a terminal escaped.
std::string ListLine(const std::string& line) {
    std::string out;
    std::size_t start = 0;
    // Each pass escapes the text up to the next tab and puts the tab back, so the columns survive;
    // what follows the last tab is escaped on return.
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        out += store::EscapeControls(line.substr(start, tab - start)) + '\t';
    return out + store::EscapeControls(line.substr(start));
}

void PrintSummary(const imports::ProcessSummary& s, std::ostream& out) {
    out << imports::ProcessedText(s.processed) << '\n';
    out << fmt::format("Archives merged: {}\nStudents added: {}\nAssessments added: {}\n", s.merged,
                       s.studentsAdded, s.assessmentsAdded);
    // Archive names come from the medium or the server, so they are escaped as the list lines are.
    for (const auto& name : s.failed)
        out << "Not taken: " << store::EscapeControls(name) << '\n';
}

// The bar counts the archives as each one begins; Ctrl-C stops before the next archive, so
// every archive is taken in whole or not at all.
imports::StatusSink ArchiveProgress(ProgressBar& bar, std::size_t total) {
    // The count is shown before it is raised: with three archives the bar reads 0, 1 and 2 of 3 as
    // they begin, and the callers set it to 3 of 3 afterwards. The callback holds a reference to
    // the bar, which must outlive it.
    return [&bar, total, done = std::size_t{0}](const std::string& text) mutable {
        // Status texts without this prefix neither move the count nor offer a stopping point. If
        // the import code changed its wording, the bar would stand still and Ctrl-C would go
        // unnoticed here.
        if (text.rfind("Processing File: ", 0) != 0) return;
        if (InterruptWatch::Requested()) throw StoppedByUser{};
        bar.Update(static_cast<std::int64_t>(done++), static_cast<std::int64_t>(total));
    };
}

// Both routes have the same shape: list the archives of the medium or of the FTP server, end there
// unless --merge was given, otherwise hand over every listed name and print the summary. A stop
// leaves by exception, so no summary is printed for it.
int RunImportRemote(const fs::path& root, const RemoteOptions& o, std::ostream& out,
                    std::ostream& err) {
    // Only the success of PeriodState counts here; the state it returns is dropped, and
    // MakeRemoteContext starts from the root.
    if (!PeriodState(root, 999, err)) return 1;
    CliPrompts prompts(err);
    const imports::RemoteSettings settings = imports::ReadRemoteSettings(root);
    const bool backup = o.backup;
    try {
        if (!o.medium.empty()) {
            // The medium is prepared for a plain listing too, since ListMedium reads it next.
            if (!imports::PrepareMedium(o.medium)) {
                err << "ardmark: Drive is not ready or unavailable.\n";
                return 1;
            }
            auto entries = imports::ListMedium(o.medium, backup);
            if (!o.merge) {
                for (const auto& e : entries)
                    out << ListLine(imports::MediumLine(e)) << '\n';
                return 0;
            }
            std::vector<std::string> names;
            names.reserve(entries.size());
            for (const auto& e : entries)
                names.push_back(e.name);
            auto ctx = imports::MakeRemoteContext(root, settings.archivePassword);
            InterruptWatch interrupt;
            ProgressBar bar(err, "Merging");
            auto summary = imports::MergeFromMedium(o.medium, names, backup, ctx, prompts,
                                                    ArchiveProgress(bar, names.size()));
            // Marks the last archive as finished, which the callback cannot do. An exception skips
            // this, so a stopped import does not show a full bar.
            bar.Update(static_cast<std::int64_t>(names.size()),
                       static_cast<std::int64_t>(names.size()));
            bar.Finish();
            PrintSummary(summary, out);
            return summary.failed.empty() ? 0 : 1;
        }
        imports::FtpClient ftp(settings);
        std::vector<imports::ListingEntry> files;
        std::vector<std::string> backupNames;
        if (!imports::ConnectAndList(ftp, backup, files, backupNames, prompts)) return 1;
        if (!o.merge) {
            for (const auto& e : files)
                out << ListLine(imports::ListingLine(e)) << '\n';
            return 0;
        }
        std::vector<std::string> names;
        names.reserve(files.size());
        for (const auto& e : files)
            names.push_back(e.name);
        auto ctx = imports::MakeRemoteContext(root, settings.archivePassword);
        InterruptWatch interrupt;
        ProgressBar bar(err, "Downloading");
        // The flag has the opposite sense to the one MergeFromMedium takes: !backup here, backup
        // there.
        auto summary = imports::DownloadArchives(ftp, names, !backup, ctx, prompts,
                                                 ArchiveProgress(bar, names.size()));
        bar.Update(static_cast<std::int64_t>(names.size()),
                   static_cast<std::int64_t>(names.size()));
        bar.Finish();
        ftp.Disconnect();
        PrintSummary(summary, out);
        // One failed archive is enough for exit code 1, even if the summary also counts merged
        // ones.
        return summary.failed.empty() ? 0 : 1;
    } catch (const StoppedByUser&) {
        err << "ardmark: import stopped by the user; the archives taken in so far stay taken "
               "in, the others stay where they were (import again for them)\n";
        return 1;
    } catch (const store::GaveUpOpening&) {
        err << "ardmark: a table could not be opened\n";
        return 1;
    }
}

class ImportCommands final : public CommandGroup {
public:
    // CLI11 keeps references to m_q and m_r and fills them while parsing, so this object may not
    // move before then. "import" alone is a parse error, which is why RunIfChosen asks only about
    // the two commands under it.
    explicit ImportCommands(CLI::App& app) {
        m_import = app.add_subcommand("import", "Take in records of TOLK_CPT or remote archives");
        m_import->require_subcommand(1);
        m_qta = m_import->add_subcommand(
            "qta", "Copy a TOLK_CPT period's records into a period's temporary tables");
        m_qta->add_option("--qta-dir", m_q.qtaDir, "The TOLK_CPT directory")->required();
        m_qta->add_option("--from-period", m_q.fromPeriod, "TOLK_CPT testing period")
            ->required()
            ->check(CLI::Range(1, 999));
        m_qta->add_option("--period", m_q.period, "Our testing period")
            ->required()
            ->check(CLI::Range(1, 999));
        auto* date = m_qta->add_option("--date", m_q.dates, "Test dates, MM/DD/YYYY");
        auto* all = m_qta->add_flag("--all-dates", m_q.allDates, "Every test date");
        // The parser can refuse the two together but accepts the lack of both; RunIfChosen checks
        // for that.
        date->excludes(all);
        m_qta->add_option("--ssn", m_q.ssns, "Only these students (NNN-NN-NNNN)");

        m_remote = m_import->add_subcommand(
            "remote", "List or merge remote ATB archives of the FTP server or a medium");
        auto* ftp = m_remote->add_flag("--ftp", m_r.ftp, "The FTP server (the default)");
        auto* medium =
            m_remote->add_option("--medium", m_r.medium, "A directory standing for the diskette");
        ftp->excludes(medium);
        auto* list = m_remote->add_flag("--list", m_r.list, "List the archives (the default)");
        auto* merge = m_remote->add_flag("--merge", m_r.merge, "Take every archive in");
        list->excludes(merge);
        m_remote->add_flag("--backup", m_r.backup, "The backup directory instead of the data");
    }

    std::optional<int> RunIfChosen(const fs::path& root, std::ostream& out,
                                   std::ostream& err) override {
        if (*m_qta) {
            if (m_q.dates.empty() && !m_q.allDates) {
                err << "ardmark: say --date or --all-dates\n";
                return 2;
            }
            return RunImportQta(root, m_q, out, err);
        }
        if (*m_remote) return RunImportRemote(root, m_r, out, err);
        return std::nullopt;
    }

private:
    // The App objects belong to their parent App; these pointers serve to ask later which command
    // was used.
    CLI::App *m_import = nullptr, *m_qta = nullptr, *m_remote = nullptr;
    QtaOptions m_q;
    RemoteOptions m_r;
};

}  // namespace

std::unique_ptr<CommandGroup> AddImportCommands(CLI::App& app) {
    return std::make_unique<ImportCommands>(app);
}

}  // namespace ardmark::cli
