/*
 * Keeps the list of testing periods in TOLKTP together with each period's set-up and data
 * directories, reports on their state, copies set-up files between them and writes the chosen
 * periods to the ini file. Adding, modifying and deleting return a message for the user, and an
 * empty string means success; giving up on opening a table leaves as an exception instead. A
 * period is a table row plus its directories, so the order in which these are made and removed
 * decides what a failure halfway leaves behind.
 */
#include "periods/TestingPeriods.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "model/Paths.h"
#include "store/Files.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::periods {

namespace fs = std::filesystem;
using store::Table;

std::vector<PeriodRow> ListPeriods(store::BuildContext& ctx) {
    Table tp(store::SetupDir(ctx.appDir), "TOLKTP");
    store::OpenOrGiveUp(tp, ctx.prompts);
    // The rows come in the order of the TPCATEGORY tag, not by number, and callers that print or
    // number the list inherit that order. The category itself is read from TPSETUP, the field
    // AddPeriod fills with "Main".
    tp.SetActiveTag("TPCATEGORY");
    std::vector<PeriodRow> rows;
    for (tp.First(); !tp.Eof(); tp.Next())
        rows.push_back({static_cast<int>(tp.AsInteger("TPNUMBER")), tp.AsString("TPLABEL"),
                        tp.AsDate("TPBEGDATE"), tp.AsDate("TPENDDATE"), tp.AsString("TPSETUP"),
                        tp.AsString("TPDESCRIBE")});
    return rows;
}

std::vector<int> FreeNumbers(const std::vector<PeriodRow>& periods) {
    std::set<int> used;
    for (const auto& p : periods)
        used.insert(p.number);
    std::vector<int> free;
    // Counting upwards leaves the result sorted, which the binary search in CheckNewPeriod needs.
    // With 1, 2 and 998 in use the result is 3 to 997 and 999; used numbers outside 1 to 999 have
    // no effect.
    for (int n = 1; n <= 999; ++n)
        if (!used.count(n)) free.push_back(n);
    return free;
}

std::string CheckNewPeriod(const NewPeriod& p, const std::vector<PeriodRow>& existing) {
    // The range is tested before the search, because 0 or 1000 is not among the free numbers
    // either and would be reported as already in use.
    if (!p.number || *p.number < 1 || *p.number > 999)
        return "You must enter a Number for the Testing Period";
    auto free = FreeNumbers(existing);
    if (!std::binary_search(free.begin(), free.end(), *p.number))
        return fmt::format("Testing period number {} is already in use", *p.number);
    return CheckPeriodFields(p);
}

// Returns the first problem found, so the order of the tests decides which message appears: blank
// fields first, then unreadable dates, then their order. A period that begins and ends on the same
// day passes. AddPeriod and ModifyPeriod call Date::Parse on the same texts later and count on
// TryParse having accepted them here.
std::string CheckPeriodFields(const NewPeriod& p) {
    if (store::TrimSpaces(p.label).empty()) return "You must enter a NAME for the Testing Period";
    if (store::TrimSpaces(p.begin).empty())
        return "You must enter a BEGIN DATE for the Testing Period";
    if (store::TrimSpaces(p.end).empty())
        return "You must enter an END DATE for the Testing Period";
    auto begin = store::Date::TryParse(p.begin);
    if (!begin) return "You entered an invalid BEGIN DATE for the Testing Period";
    auto end = store::Date::TryParse(p.end);
    if (!end) return "You entered an invalid END DATE for the Testing Period";
    if (*begin > *end) return "The BEGIN DATE is later than the END DATE for the Testing Period";
    return {};
}

std::string AddPeriod(store::BuildContext& ctx, const NewPeriod& p) {
    // The list is read from the table anew for this check, so a number taken since the user's list
    // was filled is refused.
    if (auto msg = CheckNewPeriod(p, ListPeriods(ctx)); !msg.empty()) return msg;
    int n = *p.number;
    // Built first and registered last: a period in the list always has its tables, and an
    // add that was cut short can simply be made again.
    fs::path setup = store::PeriodSetupDir(ctx.appDir, n);
    fs::path data = store::PeriodDataDir(ctx.appDir, n);
    for (const auto& dir : {setup, data}) {
        std::error_code ec;
        // A directory that already exists is no error here, which is what lets an interrupted add
        // be repeated with the same number.
        fs::create_directories(dir, ec);
        if (ec)
            return fmt::format("Unable to create the directory {}: {}", dir.string(), ec.message());
    }
    store::BuildTPSetupTables(ctx, setup, false);
    store::BuildTPDataTables(ctx, data, false);
    store::EnsureLetterBlocks(ctx, n);
    Table tp(store::SetupDir(ctx.appDir), "TOLKTP");
    store::OpenOrGiveUp(tp, ctx.prompts);
    tp.Append();
    tp.SetInteger("TPNUMBER", n);
    // Trimmed first and cut second, so leading blanks use up none of the 20 characters: "  Fall
    // Semester Main Campus" is stored as "Fall Semester Main C". The description is cut to 240 but
    // keeps its blanks.
    tp.SetString("TPLABEL", store::TrimSpaces(p.label).substr(0, 20));
    tp.SetDate("TPBEGDATE", store::Date::Parse(p.begin));
    tp.SetDate("TPENDDATE", store::Date::Parse(p.end));
    tp.SetString("TPSETUP", "Main");
    tp.SetString("TPDESCRIBE", p.description.substr(0, 240));
    tp.Post();
    return {};
}

namespace {

// Opens TOLKTP on the row of period `number`; false when the period has no row (the message
// says so).
bool OpenRow(store::BuildContext& ctx, Table& tp, int number, std::string& message) {
    // Opens the table itself, so the caller passes one that is not yet open. On true the table is
    // left standing on the matching row, which is the row that the caller's Edit or Delete then
    // acts on; message is set only on false.
    store::OpenOrGiveUp(tp, ctx.prompts);
    for (tp.First(); !tp.Eof(); tp.Next())
        if (tp.AsInteger("TPNUMBER") == number) return true;
    message = fmt::format("There is no testing period {}", number);
    return false;
}

}  // namespace

std::string ModifyPeriod(store::BuildContext& ctx, int number, const NewPeriod& p) {
    if (auto msg = CheckPeriodFields(p); !msg.empty()) return msg;
    Table tp(store::SetupDir(ctx.appDir), "TOLKTP");
    std::string message;
    if (!OpenRow(ctx, tp, number, message)) return message;
    // The row is found by the number argument, and p.number is not looked at: a period keeps its
    // number, on which its directories depend. TPSETUP is not written either, so an auxiliary
    // period stays auxiliary.
    tp.Edit();
    tp.SetString("TPLABEL", store::TrimSpaces(p.label).substr(0, 20));
    tp.SetDate("TPBEGDATE", store::Date::Parse(p.begin));
    tp.SetDate("TPENDDATE", store::Date::Parse(p.end));
    tp.SetString("TPDESCRIBE", p.description.substr(0, 240));
    tp.Post();
    return {};
}

bool CanDeletePeriod(int number) {
    return number != 998 && number != 999;
}

std::string DeleteRefusal(const std::string& label) {
    return "Unable to delete the \"" + label + "\" testing period directory.";
}

std::string DeleteQuestion(const std::string& label) {
    return "This procedure deletes testing period: " + label +
           "\n\nAre you sure you want to delete?\n\nAny data in a deleted testing period will "
           "be erased.";
}

std::string DeletePeriod(store::BuildContext& ctx, int number) {
    if (!CanDeletePeriod(number)) return "This testing period cannot be deleted.";
    try {
        // The directories go before the row. If a file cannot be removed, the period is still
        // listed and the delete can be tried again; the test for existence lets that second try
        // pass over a directory that is already gone.
        for (const auto& dir :
             {store::PeriodSetupDir(ctx.appDir, number), store::PeriodDataDir(ctx.appDir, number)})
            if (fs::exists(dir)) store::WipeDirectory(dir);
    } catch (const fs::filesystem_error& e) {
        return e.what();
    }
    Table tp(store::SetupDir(ctx.appDir), "TOLKTP");
    std::string message;
    if (!OpenRow(ctx, tp, number, message)) return message;
    tp.Delete();
    return {};
}

// The files that make a set-up complete. InstallFiles has these and also pcrittmp.adt, so a source
// lacking only that file makes InstallSetup return false although SetupComplete holds for the
// target afterwards.
const std::vector<std::string>& SetupFiles() {
    static const std::vector<std::string> files = {"test.adt",     "test.adi",     "PlacLevl.adt",
                                                   "PlacLevl.adi", "PlacCrit.adt", "PlacCrit.adi",
                                                   "Sequence.adt", "Sequence.adi"};
    return files;
}

bool SetupComplete(const fs::path& setupDir) {
    // Names are compared without regard to letter case, so "TEST.ADT" satisfies "test.adt". Only
    // presence is tested; the files are not opened.
    return std::all_of(SetupFiles().begin(), SetupFiles().end(), [&](const std::string& f) {
        return store::FindNoCase(setupDir, f).has_value();
    });
}

std::vector<PeriodRow> PeriodsWithCompleteSetup(const fs::path& root,
                                                const std::vector<PeriodRow>& periods) {
    std::vector<PeriodRow> complete;
    std::copy_if(
        periods.begin(), periods.end(), std::back_inserter(complete),
        [&](const PeriodRow& p) { return SetupComplete(store::PeriodSetupDir(root, p.number)); });
    return complete;
}

std::string EvaluationReport(const fs::path& root, const std::vector<PeriodRow>& periods,
                             const std::string& currentLabel, const store::Date& today) {
    const int widths[] = {3, 20, 10, 10, 10, 20};
    // Pads each cell to its column's width and puts two blanks between columns. There are six
    // widths, so a line may have at most six cells.
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out;
        for (std::size_t i = 0; i < cells.size(); ++i)
            out += (i ? "  " : "") + store::PadRight(cells[i], widths[i]);
        return out + "\n";
    };
    std::string report =
        line({"No.", "Testing Period", "Begin Date", "End Date", "Category", "Setup"});
    report +=
        line({"---", "--------------", "----------", "----------", "----------", "--------------"});
    // Collected while the table is being built, because they are printed below it. The incomplete
    // set-ups come first in list order, then the two checks on the current period and on today.
    std::vector<std::string> problems;
    bool todayCovered = false;
    for (const auto& p : periods) {
        const bool aux = p.category == "Aux";
        const bool complete = SetupComplete(store::PeriodSetupDir(root, p.number));
        const std::string setup = complete ? "Setup is COMPLETE" : "Setup is INCOMPLETE";
        report += line({std::to_string(p.number), p.label, p.begin.ToText(), p.end.ToText(),
                        aux ? "Auxilary" : "Main", setup});
        if (!complete) problems.push_back("Setup is INCOMPLETE for " + p.label);
        // Both end days count as inside the range. Auxiliary periods and periods lacking either
        // date do not cover today, so a day that falls only within an auxiliary period is still
        // reported as a problem.
        if (!aux && !p.begin.IsEmpty() && !p.end.IsEmpty() && p.begin <= today && today <= p.end)
            todayCovered = true;
    }
    if (currentLabel.empty()) problems.push_back("Current Testing Period is not set");
    if (!todayCovered)
        problems.push_back("Today (computer's date: " + today.ToText() +
                           ") is not in any Testing Period Date Range");
    report += "\nCurrent Testing Period: " + currentLabel + "\n\nProblems\n--------\n";
    for (const auto& problem : problems)
        report += problem + "\n";
    return report;
}

const std::vector<std::string>& InstallFiles() {
    static const std::vector<std::string> files = {"test.adt",     "test.adi",     "placlevl.adt",
                                                   "placlevl.adi", "placcrit.adt", "placcrit.adi",
                                                   "pcrittmp.adt", "sequence.adt", "sequence.adi"};
    return files;
}

std::string InstallQuestionFromDrive(const std::string& drive, const std::string& targetLabel) {
    return "This routine copies the setup files\n\n    FROM floppy disk in " + drive +
           "\n    TO testing period directory: " + targetLabel + "\n\nIs this correct?";
}

std::string InstallQuestionFromPeriod(const std::string& sourceLabel,
                                      const std::string& targetLabel) {
    return "This routine copies the setup files\n\n   FROM testing period: " + sourceLabel +
           "\n   TO testing period: " + targetLabel + "\n\nIs this correct?";
}

bool InstallSetup(const fs::path& sourceDir, const fs::path& targetSetupDir) {
    bool all = true;
    fs::create_directories(targetSetupDir);
    for (const auto& name : InstallFiles()) {
        auto source = store::FindNoCase(sourceDir, name);
        // A missing file does not stop the copying: the rest are still copied, and the target
        // keeps whatever file of that name it had. The result is true only when all nine were
        // found.
        if (!source) {
            all = false;
            continue;
        }
        // A file of the same name in another letter case is the one overwritten.
        fs::path target =
            store::FindNoCase(targetSetupDir, name).value_or(targetSetupDir / source->filename());
        // Throws on failure, leaving the files copied so far in place; InstallSetupFrom catches
        // it.
        fs::copy_file(*source, target, fs::copy_options::overwrite_existing);
    }
    return all;
}

bool InstallSetupFrom(const fs::path& root, const InstallSource& source, const PeriodRow& target,
                      Prompts& prompts) {
    fs::path from;
    std::string question;
    if (!source.period) {
        from = source.driveDir;
        question = InstallQuestionFromDrive(source.drive, target.label);
    } else {
        // Refused before the question is asked, since source and target would be the same
        // directory.
        if (source.period->number == target.number) {
            prompts.Error("Unable to copy setup to itself");
            return false;
        }
        from = store::PeriodSetupDir(root, source.period->number);
        question = InstallQuestionFromPeriod(source.period->label, target.label);
    }
    // The target's set-up files are overwritten.
    if (!prompts.ConfirmDelete(question)) return false;
    // Stays false when the copying throws, so the error box is followed by the "NOT successfully
    // copied" one. The exception is caught outside WhileBusy, and both boxes therefore come after
    // the busy stretch has ended.
    bool all = false;
    std::string failure;
    try {
        all = WhileBusy(prompts, [&] {
            return InstallSetup(from, store::PeriodSetupDir(root, target.number));
        });
    } catch (const fs::filesystem_error& e) {
        failure = e.what();
    }
    if (!failure.empty()) prompts.Error(failure);
    prompts.Show(BoxKind::Confirmation,
                 all ? "Setup Files successfully copied." : "Setup files NOT successfully copied.",
                 {Button::OK});
    // True means that the user agreed and the copying was attempted, not that it succeeded; false
    // means that nothing was touched.
    return true;
}

void WritePeriodChoices(const fs::path& appDir, const std::vector<PeriodRow>& periods,
                        const PeriodRow* current, const PeriodRow* defaultPeriod) {
    store::IniFile ini(appDir / store::inikeys::ArdmarkIni);
    const char* main = "Testing Periods";
    // Erased first because the entries are numbered: going from five periods to three would
    // otherwise leave "TP Number4" and "TP Number5" behind. A null current or default period is
    // written as number "0" with an empty name.
    ini.EraseSection(main);
    ini.WriteString(main, "Current Number", current ? std::to_string(current->number) : "0");
    ini.WriteString(main, "Current Name", current ? current->label : "");
    ini.WriteString(main, "Default Number",
                    defaultPeriod ? std::to_string(defaultPeriod->number) : "0");
    ini.WriteString(main, "Default Name", defaultPeriod ? defaultPeriod->label : "");
    ini.WriteInteger(main, "TP Total", static_cast<int>(periods.size()));
    for (std::size_t i = 0; i < periods.size(); ++i) {
        ini.WriteString(main, fmt::format("TP Number{}", i + 1), std::to_string(periods[i].number));
        ini.WriteString(main, fmt::format("TP Name{}", i + 1), periods[i].label);
    }
    const char* aux = "Auxiliary Testing Periods";
    ini.EraseSection(aux);
    int n = 0;
    // Auxiliary periods appear in both sections, numbered separately in each. For Main, Aux, Main,
    // Aux the first section numbers them 1 to 4, while here the second and fourth become 1 and 2
    // and the total is 2.
    for (const auto& p : periods) {
        if (p.category != "Aux") continue;
        ++n;
        ini.WriteString(aux, fmt::format("TP Number{}", n), std::to_string(p.number));
        ini.WriteString(aux, fmt::format("TP Name{}", n), p.label);
    }
    ini.WriteInteger(aux, "TP Total", n);
    ini.Save();
}

}  // namespace ardmark::periods
