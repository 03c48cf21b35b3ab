/*
 * Finds the students with repeated tests in the ATB period's master tables, works out how far
 * apart their tests lie, and lays the result out for printing. The table work runs in three
 * passes: a walk of AsseMast puts one record per repeating student into TEMP1, a walk of TEMP1
 * copies those students' tests into TEMP2, and a walk of TEMP2 numbers and judges them. Each pass
 * reads what the one before wrote and relies on tag order to keep a student's records together.
 * The layout step opens no table; it formats the rows it is handed, in the order given.
 */
#include "periods/RetestReport.h"

#include <fmt/format.h>

#include <set>

#include "model/Helpers.h"
#include "model/Paths.h"
#include "reports/Atb.h"
#include "reports/Letters.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::periods {

namespace fs = std::filesystem;
using store::Table;
using store::Value;

namespace {

constexpr const char* kTemp1Defs =
    "SSN,Char,11;LNAME,Char,13;FNAME,Char,10;BIRTHDATE,Date;INSTID,Char,4;";
// The first five fields repeat TEMP1's, so the second pass can copy them by name. The next four
// come from AsseMast, and TEST_NO to VIOLATION stay unfilled until the last pass.
constexpr const char* kTemp2Defs =
    "SSN,Char,11;LNAME,Char,13;FNAME,Char,10;BIRTHDATE,Date;INSTID,Char,4;CODE,Char,3;DATE,Date;"
    "CORRECT,Numeric,3,0;TRANSF_SCR,Numeric,3,0;TEST_NO,Numeric,3,0;DAYS,Numeric,6,0;"
    "ALTERNATE,Logical;VIOLATION,Logical;";

// The code is trimmed before it is compared, so "L01 " still gives VOLRA-1. A code outside the
// four prints as UNKNOWN.
std::string TestName(const std::string& code) {
    static const std::pair<const char*, const char*> names[] = {
        {"L01", "VOLRA-1"}, {"L02", "VOLRA-2"}, {"L03", "VOLRA-3"}, {"L04", "VOLRA-4"}};
    for (auto [c, name] : names)
        if (store::TrimSpaces(code) == c) return name;
    return "UNKNOWN";
}

}  // namespace

std::optional<std::vector<RetestRow>> BuildRetestTables(const fs::path& root, Prompts& prompts) {
    const fs::path dataDir = store::DataDir(root);
    const fs::path atb = store::PeriodDataDir(root, 999);
    std::vector<RetestRow> rows;
    try {
        Table::Create(dataDir, "TEMP1", kTemp1Defs);
        Table::Create(dataDir, "TEMP2", kTemp2Defs);
        Table temp1(dataDir, "TEMP1"), temp2(dataDir, "TEMP2");
        store::OpenOrGiveUp(temp1, prompts, true);
        store::OpenOrGiveUp(temp2, prompts, true);
        temp1.CreateTag({"TEMP1", "SSN", "", false, false});
        // SSN first keeps a student's tests together and DATE second puts them in time order. The
        // last pass needs both, since it numbers neighbouring records and subtracts their dates.
        temp2.CreateTag({"TEMP2", "SSN;DATE", "", false, false});
        temp1.SetActiveTag("TEMP1");
        temp2.SetActiveTag("TEMP2");

        Table asse(atb, "AsseMast"), stud(atb, "StudMast");
        store::OpenOrGiveUp(asse, prompts);
        store::OpenOrGiveUp(stud, prompts);
        stud.SetActiveTag("SSN");
        // Walked in SSN order, a record followed by another of the same SSN is a student who
        // took the test again (in stored order posting interleaves the students' records).
        asse.SetActiveTag("SSN");
        asse.BeginRead();  // the report is of one moment, even while another workstation posts
        stud.BeginRead();
        temp1.BeginTransaction();
        std::string previous;
        for (asse.First(); !asse.Eof(); asse.Next()) {
            std::string ssn = asse.AsString("SSN");
            // With three records of one SSN, the first only sets `previous`, the second appends
            // the student, and the third is turned away because TEMP1 already holds the SSN. The
            // lookup in StudMast also positions it for the field reads below; a repeating SSN with
            // no student record is left out, and so is an empty SSN.
            if (!previous.empty() && ssn == previous && stud.FindKey({Value{ssn}}) &&
                !temp1.FindKey({Value{ssn}})) {
                temp1.Append();
                temp1.SetString("SSN", ssn);
                temp1.SetString("LNAME", stud.AsString("LNAME"));
                temp1.SetString("FNAME", stud.AsString("FNAME"));
                temp1.Set("BIRTHDATE", stud.Get("BIRTHDATE"));
                temp1.SetString("INSTID", stud.AsString("INSTID"));
                temp1.Post();
            }
            previous = ssn;
        }
        temp1.Commit();

        temp2.BeginTransaction();
        for (temp1.First(); !temp1.Eof(); temp1.Next()) {
            const std::string ssn = temp1.AsString("SSN");
            // This moves AsseMast away from the end where the first pass left it, to the student's
            // first record. The SSN tag is still active, so the inner loop can stop at the first
            // different SSN.
            if (!asse.FindKey({Value{ssn}})) continue;
            for (; !asse.Eof() && asse.AsString("SSN") == ssn; asse.Next()) {
                temp2.Append();
                for (const char* f : {"SSN", "LNAME", "FNAME", "BIRTHDATE", "INSTID"})
                    temp2.Set(f, temp1.Get(f));
                for (const char* f : {"CODE", "DATE", "CORRECT", "TRANSF_SCR"})
                    temp2.Set(f, asse.Get(f));
                temp2.Post();
            }
        }
        temp2.Commit();

        // Each student's tests by date: numbered, the days between, and the retest rule.
        temp2.BeginTransaction();
        std::string student;
        int interval = 0, n = 0;
        store::Date lastDate;
        std::string lastCode;
        for (temp2.First(); !temp2.Eof(); temp2.Next()) {
            RetestRow r;
            r.ssn = temp2.AsString("SSN");
            r.lastName = temp2.AsString("LNAME");
            r.firstName = temp2.AsString("FNAME");
            r.instId = temp2.AsString("INSTID");
            r.code = temp2.AsString("CODE");
            r.birthDate = temp2.AsDate("BIRTHDATE");
            r.date = temp2.AsDate("DATE");
            r.correct = temp2.AsInteger("CORRECT");
            r.scaled = temp2.AsInteger("TRANSF_SCR");
            // The interval is taken once, from the date of the student's earliest test, and then
            // applies to all of that student's later tests.
            if (r.ssn != student) {
                student = r.ssn;
                interval = reports::RetestInterval(r.date);
                n = 0;
            }
            r.testNo = ++n;
            // A first test has nothing to be measured against, so it keeps the defaults of
            // RetestRow: 0 days, alternate true, no violation.
            if (n > 1) {
                r.days = reports::DayNumber(r.date) - reports::DayNumber(lastDate);
                r.alternate = store::TrimSpaces(r.code) != store::TrimSpaces(lastCode);
                // Suppose the interval is 60 and a student takes L01, L01 again 40 days later, and
                // L02 10 days after that. The second test is a violation (40 < 60, same form); the
                // third is not, because its form differs from the one just before. A gap equal to
                // the interval is also allowed.
                r.violation = r.days < interval && !r.alternate;
            }
            lastDate = r.date;
            lastCode = r.code;
            // Only fields outside the SSN;DATE tag are changed, so posting does not shift the
            // record within the order being walked.
            temp2.Edit();
            temp2.SetInteger("TEST_NO", r.testNo);
            temp2.SetInteger("DAYS", r.days);
            temp2.SetBoolean("ALTERNATE", r.alternate);
            temp2.SetBoolean("VIOLATION", r.violation);
            temp2.Post();
            // The row is moved from here, so `lastDate` and `lastCode` must have been taken from
            // it already.
            rows.push_back(std::move(r));
        }
        temp2.Commit();
    } catch (const store::GaveUpOpening&) {
        // Giving up on a table asks the program to end, and the rows gathered so far are dropped,
        // so a caller never gets a partial list.
        prompts.RequestTerminate();
        return std::nullopt;
    }
    return rows;
}

reports::ReportContent BuildRetestReport(const std::vector<RetestRow>& rows,
                                         std::chrono::system_clock::time_point now) {
    using namespace reports;
    ReportContent report;
    report.title = "VOLRA ATB Retest Report";
    report.page.orientation = Orientation::Landscape;
    const double l = report.page.margins.left, w = report.page.RightEdge() - l;
    // Column heads in two rows, as the narrow columns need.
    struct Col {
        const char *title, *title2;
        double x, width;
        Align align;
    };
    // Positions are offsets from the left margin, and each column ends before the next begins; the
    // last one ends at l + 10.0. A column with a one-row heading has an empty second title.
    const Col cols[] = {{"Soc. Sec. #", "", l, 1.1, Align::Left},
                        {"Name", "", l + 1.15, 2.6, Align::Left},
                        {"Test", "", l + 3.8, 0.9, Align::Left},
                        {"Test Date", "", l + 4.75, 0.95, Align::Left},
                        {"Scaled", "Score", l + 5.75, 0.7, Align::Right},
                        {"Test", "Number", l + 6.5, 0.7, Align::Right},
                        {"Days", "Between", l + 7.3, 0.8, Align::Right},
                        {"ATB Retest", "Violation", l + 8.2, 1.0, Align::Center},
                        {"Insti-", "tution", l + 9.3, 0.7, Align::Left}};
    report.header.lines.push_back(LineOf({TextSpan(report.title, l, w, Align::Center, true)}));
    report.header.lines.push_back(Line{});
    std::vector<Span> heads, heads2;
    for (const auto& c : cols) {
        heads.push_back(TextSpan(c.title, c.x, c.width, c.align, true));
        heads2.push_back(TextSpan(c.title2, c.x, c.width, c.align, true));
    }
    report.header.lines.push_back(LineOf(std::move(heads)));
    report.header.lines.push_back(LineOf(std::move(heads2)));
    report.footer.lines.push_back(
        LineOf({TextSpan(RosterTimestamp(now), l, w / 2),
                TextSpan("Page {page} of {pages}", l + w / 2, w / 2, Align::Right)}));
    Section& section = report.AddSection();
    for (const auto& r : rows) {
        std::string last = store::TrimSpaces(r.lastName), first = store::TrimSpaces(r.firstName);
        // One text per entry of `cols`, in the same order. The loop below pairs them by index and
        // runs to the size of `cols`, so a column added to one must be added to the other. A
        // student without a first name gets the last name alone, with no comma, and an empty date
        // prints as blank.
        const std::string texts[] = {r.ssn,
                                     first.empty() ? last : fmt::format("{}, {}", last, first),
                                     TestName(r.code),
                                     r.date.IsEmpty()
                                         ? std::string()
                                         : fmt::format("{:02}/{:02}/{:02}", r.date.Month(),
                                                       r.date.Day(), r.date.Year() % 100),
                                     std::to_string(r.scaled),
                                     std::to_string(r.testNo),
                                     std::to_string(r.days),
                                     r.violation ? "Yes" : "No",
                                     r.instId};
        std::vector<Span> spans;
        for (std::size_t i = 0; i < std::size(cols); ++i)
            spans.push_back(TextSpan(texts[i], cols[i].x, cols[i].width, cols[i].align));
        section.AddLine(std::move(spans));
    }
    return report;
}

}  // namespace ardmark::periods
