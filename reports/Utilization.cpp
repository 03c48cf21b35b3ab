/*
 * Rebuilds the ATB usage tables in the root directory from the master tables of one fixed period.
 * `RunUtilization` settles institution and kind for each test, counts the tests per institution,
 * kind and month, and returns the rows that `BuildUtilizationReport` prints. `RunUsage` fills the
 * same ATBUsage table in another form and only counts records, so the form on disk is that of the
 * latest run. When a table cannot be opened and the user gives up, both ask the program to
 * terminate and set `gaveUp` in the result.
 */
#include "reports/Utilization.h"

#include <fmt/format.h>

#include "model/Helpers.h"
#include "model/Paths.h"
#include "reports/Letters.h"
#include "store/Table.h"

namespace ardmark::reports {

namespace fs = std::filesystem;
using store::Table;
using store::Value;

namespace {

constexpr const char* kReptDefs =
    "INSTID,Char,4;College,Char,40;Month,Char,6;Count,Numeric,8;REMOTE,Char,1,0;";
// The form for counting. Grpnumber and S04 are in it because the copy goes by field name and the
// first pass of `RunUtilization` needs both; Month starts out for that pass to fill.
constexpr const char* kUsageDefs =
    "INSTID,Char,4;SSN,Char,11;DATE,Date,4;Month,Char,6;REMOTE,Char,1;Grpnumber,Char,7;S04,Char,1;";
// The form `RunUsage` leaves behind. REMOTE is numeric here but a character in the counting form,
// so the two functions set it through different calls.
constexpr const char* kUsageFormDefs = "INSTID,Char,4;SSN,Char,11;DATE,Date,4;REMOTE,Numeric,1,0;";
constexpr const char* kUsersDefs =
    "College,Char,40;Code,Char,4;InstCont,Char,40;IC-email,Char,40;Phone,Char,13;";
constexpr int kAtbPeriod = 999;

// ATBUsage afresh in the form given, holding every assessment of the ATB period's master
// table (fields matched by name), and left open.
void WriteUsageTable(const fs::path& root, const char* defs, Table& usage, Prompts& prompts) {
    Table::Create(root, "ATBUsage", defs);
    store::OpenOrGiveUp(usage, prompts);
    Table asse(store::PeriodDataDir(root, kAtbPeriod), "AsseMast");
    store::OpenOrGiveUp(asse, prompts);
    asse.CopyInto(usage);
}

// ATBUsers afresh: a copy of the institutions. Returns its rows.
std::int64_t WriteUsersTable(const fs::path& root, Prompts& prompts) {
    Table::Create(root, "ATBUsers", kUsersDefs);
    Table users(root, "ATBUsers"), inst(store::SetupDir(root), "INSTID");
    store::OpenOrGiveUp(users, prompts);
    store::OpenOrGiveUp(inst, prompts);
    inst.CopyInto(users);
    return users.RecordCount();
}

// March 2004 gives "200403". The zero padding makes text order equal to time order, which the
// range check in `RunUtilization` relies on. A test without a date gets an empty month.
std::string MonthOf(const store::Date& d) {
    return d.IsEmpty() ? std::string() : fmt::format("{:04}{:02}", d.Year(), d.Month());
}

}  // namespace

// Needs a four-digit year and a two-digit month to compare properly with `MonthOf`: "2004" and
// "03" give "200403", while a month of "3" would give "20043", which sorts after "200412".
std::string MonthBound(const std::string& year, const std::string& month) {
    return year + month;
}

// Works in passes that build on each other: set kind, institution and month, fill in institutions
// still blank, count groups along an index, then write ATBRept and ATBUsers. After giving up, the
// result holds whatever had been counted by then.
Utilization RunUtilization(const fs::path& root, const UtilizationChoice& choice,
                           Prompts& prompts) {
    Utilization u;
    const fs::path data = store::PeriodDataDir(root, kAtbPeriod);
    try {
        Table::Create(root, "ATBRept", kReptDefs);
        Table usage(root, "ATBUsage");
        WriteUsageTable(root, kUsageDefs, usage, prompts);
        // Mail-in tests take the batch's institution; remote ones have S04 2.
        usage.BeginTransaction();
        for (usage.First(); !usage.Eof(); usage.Next()) {
            usage.Edit();
            std::string remote = usage.AsString("S04");
            usage.SetString("REMOTE", remote);
            // Anything but "2" counts as mail-in, so after this pass REMOTE holds "1" or "2" and
            // nothing else.
            if (remote != "2") {
                usage.SetString("INSTID", usage.AsString("Grpnumber"));
                usage.SetString("REMOTE", "1");
            }
            usage.SetString("Month", MonthOf(usage.AsDate("DATE")));
            usage.Post();
        }
        usage.Commit();
        {
            // A test without an institution takes its student's.
            Table stud(data, "StudMast");
            store::OpenOrGiveUp(stud, prompts);
            stud.SetActiveTag("SSN");
            usage.BeginTransaction();
            for (usage.First(); !usage.Eof(); usage.Next()) {
                // Runs after the first pass because a blank Grpnumber there leaves a mail-in test
                // without an institution. If the student is not found either, the test stays blank
                // and is counted under the blank institution.
                if (!store::TrimSpaces(usage.AsString("INSTID")).empty()) continue;
                if (!stud.FindKey({Value{usage.AsString("SSN")}})) continue;
                usage.Edit();
                usage.SetString("INSTID", stud.AsString("INSTID"));
                usage.Post();
            }
            usage.Commit();
        }
        // Brings equal institution, kind and month together, so one walk can count each group. It
        // also sets the order of the result: by institution, then mail-in before remote, then
        // month.
        usage.CreateTag({"TEMP3", "INSTID;REMOTE;MONTH", "", false, false});
        usage.SetActiveTag("TEMP3");
        usage.First();
        while (!usage.Eof()) {
            UtilizationRow row{usage.AsString("INSTID"), "", usage.AsString("Month"),
                               usage.AsString("REMOTE") != "1", 0};
            const std::string kind = usage.AsString("REMOTE");
            // Counts one group and stops on the first record of the next. Three tests of March and
            // two of April for the same institution and kind give two rows, with counts 3 and 2.
            while (!usage.Eof() && usage.AsString("INSTID") == row.instId &&
                   usage.AsString("REMOTE") == kind && usage.AsString("Month") == row.month) {
                ++row.count;
                usage.Next();
            }
            // The choice is applied only after counting, when the cursor has already left the
            // group, so `continue` cannot meet the same group again. Both bounds are included.
            if (row.month < choice.from || row.month > choice.to) continue;
            if (kind == "1" ? !choice.mailIn : !(choice.remote && kind == "2")) continue;
            (kind == "1" ? u.mailInTotal : u.remoteTotal) += row.count;
            u.rows.push_back(row);
        }
        usage.Close();

        Table inst(store::SetupDir(root), "INSTID");
        store::OpenOrGiveUp(inst, prompts);
        inst.SetActiveTag("CODE");
        Table rept(root, "ATBRept");
        store::OpenOrGiveUp(rept, prompts);
        rept.BeginTransaction();
        // Taken by reference, so the college name reaches the returned rows as well as ATBRept. An
        // institution code that is not found leaves the name empty.
        for (auto& row : u.rows) {
            if (inst.FindKey({Value{row.instId}})) row.college = inst.AsString("COLLEGE");
            rept.Append();
            rept.SetString("INSTID", row.instId);
            rept.SetString("College", row.college);
            rept.SetString("Month", row.month);
            rept.SetString("REMOTE", row.remote ? "2" : "1");
            rept.SetInteger("Count", row.count);
            rept.Post();
        }
        rept.Commit();
        inst.Close();
        WriteUsersTable(root, prompts);
    } catch (const store::GaveUpOpening&) {
        // Only giving up on a table is handled here; other store errors go on to the caller.
        prompts.RequestTerminate();
        u.gaveUp = true;
    }
    return u;
}

// Differs from `RunUtilization` in its source: institution and kind come from the student's record
// for every test, not from the batch or S04.
Usage RunUsage(const fs::path& root, Prompts& prompts) {
    Usage result;
    const fs::path data = store::PeriodDataDir(root, kAtbPeriod);
    try {
        Table usage(root, "ATBUsage");
        WriteUsageTable(root, kUsageFormDefs, usage, prompts);
        Table stud(data, "StudMast");
        store::OpenOrGiveUp(stud, prompts);
        stud.SetActiveTag("SSN");
        usage.BeginTransaction();
        for (usage.First(); !usage.Eof(); usage.Next()) {
            // A test whose student is missing keeps the values copied from the master table and is
            // still part of the record count below.
            if (!stud.FindKey({Value{usage.AsString("SSN")}})) continue;
            usage.Edit();
            usage.SetString("INSTID", stud.AsString("INSTID"));
            // A SPECIAL4 of 2 means remote; every other value is stored as 1.
            usage.SetInteger("REMOTE", stud.AsInteger("SPECIAL4") == 2 ? 2 : 1);
            usage.Post();
        }
        usage.Commit();
        result.tests = usage.RecordCount();
        usage.Close();
        result.institutions = WriteUsersTable(root, prompts);
    } catch (const store::GaveUpOpening&) {
        prompts.RequestTerminate();
        result.gaveUp = true;
    }
    return result;
}

std::string UsageMessage(const Usage& usage) {
    return fmt::format("Records in ATBUsage.adt: {}\n\rRecords in ATBUsers.adt: {}", usage.tests,
                       usage.institutions);
}

// Expects the rows in the order `RunUtilization` gives them. A subtotal closes each run of equal
// institutions, so an institution in two separate runs would get two subtotals.
ReportContent BuildUtilizationReport(const Utilization& u, const UtilizationChoice& choice,
                                     std::chrono::system_clock::time_point now) {
    ReportContent report;
    report.title = "VOLRA ATB Utilization Report";
    report.page.fontFamily = "Courier New";
    report.page.fontSize = 10;
    const double l = report.page.margins.left, w = report.page.RightEdge() - l;
    // Left edges of the columns in inches; the spans of the headings and of the rows share them
    // and the same widths, which keeps them aligned.
    const double id = l, college = l + 1.0, month = l + 4.3, kind = l + 5.1, count = l + 6.5;
    report.header.lines.push_back(LineOf({TextSpan(report.title, l, w, Align::Center, true)}));
    report.header.lines.push_back(LineOf(
        {TextSpan("Date Range: (" + choice.from + " - " + choice.to + ")", l, w, Align::Center)}));
    report.header.lines.push_back(Line{});
    report.header.lines.push_back(LineOf({TextSpan("College ID", id, 0.95, Align::Left, true),
                                          TextSpan("College", college, 3.2, Align::Left, true),
                                          TextSpan("Yr/Mon", month, 0.8, Align::Left, true),
                                          TextSpan("Mail-In/Remote", kind, 1.4, Align::Left, true),
                                          TextSpan("Count", count, 0.9, Align::Right, true)}));
    report.header.lines.push_back(LineOf({RuleSpan(l, w)}));

    report.footer.lines.push_back(LineOf({RuleSpan(l, w)}));
    report.footer.lines.push_back(
        LineOf({TextSpan(RosterTimestamp(now), l, w / 2),
                TextSpan("Page {page} of {pages}", l + w / 2, w / 2, Align::Right)}));
    // These totals split all rows by kind, while the subtotals in the body add both kinds of one
    // institution.
    report.footer.lines.push_back(
        LineOf({TextSpan(fmt::format("Total Mail-In: {}", u.mailInTotal), l, w / 2),
                TextSpan(fmt::format("Total Remote:  {}", u.remoteTotal), l + w / 2, w / 2,
                         Align::Right)}));

    Section& section = report.AddSection();
    // The outer loop has no step of its own. The inner one always takes at least the row that
    // `inst` was read from, so it moves on. Without rows the section stays empty.
    for (std::size_t i = 0; i < u.rows.size();) {
        const std::string inst = u.rows[i].instId;
        std::int64_t total = 0;
        for (; i < u.rows.size() && u.rows[i].instId == inst; ++i) {
            const auto& r = u.rows[i];
            section.AddLine({TextSpan(r.instId, id, 0.95), TextSpan(r.college, college, 3.2),
                             TextSpan(r.month, month, 0.8),
                             TextSpan(r.remote ? "Remote" : "Mail-In", kind, 1.4),
                             TextSpan(std::to_string(r.count), count, 0.9, Align::Right)});
            // Runs over kinds and months alike: 3 mail-in and 2 remote tests give a total of 5.
            total += r.count;
        }
        section.AddLine({TextSpan("Total:", kind, 1.4, Align::Left, true),
                         TextSpan(std::to_string(total), count, 0.9, Align::Right, true)});
        section.AddLine({RuleSpan(l, w)});
    }
    return report;
}

}  // namespace ardmark::reports
