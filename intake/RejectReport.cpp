/*
 * Loads the two lists of students whose records were held back, one from a reading and one from
 * posting, and lays each out as a letter-size printed report. The Load functions fill plain row
 * vectors ordered by SSN. The Report functions take such rows in whatever order, sort a copy
 * again, and build a header, a footer and one section of text lines. Both reports start from the
 * same page frame and place their cells by an array of six column edges, so headings and fields
 * line up.
 */
#include "intake/RejectReport.h"

#include <algorithm>

#include "model/Helpers.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::intake {

namespace fs = std::filesystem;
using reports::Align;
using reports::Line;
using reports::Span;

namespace {

// Letter paper with quarter-inch margins all round.
constexpr double kMargin = 0.25;
constexpr double kRight = reports::kLetterShortSide - kMargin;

Span Cell(std::string text, double x, double width, bool bold = false) {
    return TextSpan(std::move(text), x, width, Align::Left, bold);
}

// Both lists print last and first name as "Last," then "First".
std::string WithComma(const std::string& lastName) {
    return store::TrimSpaces(lastName) + ",";
}

// Works for both row types because it needs only an `ssn` member. The sort is stable, so rows
// sharing an SSN keep the order in which they were read or passed in.
template <typename Row>
void SortBySsn(std::vector<Row>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.ssn < b.ssn; });
}

// Builds the frame both lists share: title and date line, a blank line, page footer. Callers
// append their heading lines after it, so the order of their push_back calls is the order on
// paper.
reports::ReportContent ListReport(const std::string& title, const std::string& date) {
    reports::ReportContent report;
    report.title = title;
    report.date = date;
    report.page.margins = {kMargin, kMargin, kMargin, kMargin};
    report.page.fontFamily = "Arial";
    report.page.fontSize = 10;
    Span heading = Cell(title, kMargin, 6.5, true);
    heading.fontSize = 12;
    // The box spans the whole width between the margins, so right alignment sets the date against
    // the right margin on the title's own line. The braces are still literal text here; the date
    // itself travels in report.date.
    Span printed = Cell("{date}", kMargin, kRight - kMargin);
    printed.align = Align::Right;
    report.header.lines.push_back(Line{{heading, printed}, {}});
    report.header.lines.emplace_back();
    Span page = Cell("Page {page} of {pages}", kMargin, kRight - kMargin);
    page.align = Align::Center;
    report.footer.lines.push_back(Line{{page}, {}});
    return report;
}

// Five names need six edges: column i runs from columns[i] to columns[i + 1], less 0.1 inch so
// neighbours do not touch. With edges 0.25 and 1.5 the first cell is 1.15 wide.
Line Headings(const std::array<const char*, 5>& names, const std::array<double, 6>& columns) {
    Line line;
    for (std::size_t i = 0; i < names.size(); ++i) {
        Span s = Cell(names[i], columns[i], columns[i + 1] - columns[i] - 0.1, true);
        s.underline = true;
        line.spans.push_back(s);
    }
    return line;
}

}  // namespace

std::string BatchFormText(int form) {
    if (form < 1 || form > 4) return {};
    return "VOLRA, Form " + std::to_string(form);
}

std::vector<RejectRow> LoadReadingRejects(const fs::path& workDir, Prompts& prompts) {
    auto rows = ReadRejects(workDir, prompts);
    // TEMPREAD is read on its SSN tag; a list without it (an older index lost) is sorted here.
    SortBySsn(rows);
    return rows;
}

std::vector<ConflictRow> LoadPostingConflicts(const fs::path& dataDir, Prompts& prompts) {
    std::vector<ConflictRow> rows;
    // A missing table means no conflicts and returns before the opening step, so the user is not
    // prompted about it.
    if (!store::Table::Exists(dataDir, "TEMPMAST")) return rows;
    store::Table t(dataDir, "TEMPMAST");
    store::OpenOrGiveUp(t, prompts);
    // The braces fill ConflictRow by position, so the columns must stay in the order of its
    // members: temporary names first, then master names.
    for (t.First(); !t.Eof(); t.Next())
        rows.push_back({t.AsString("SSN"), t.AsString("LNAMET"), t.AsString("FNAMET"),
                        t.AsString("LNAMEM"), t.AsString("FNAMEM")});
    SortBySsn(rows);
    return rows;
}

reports::ReportContent ReadingRejectReport(const std::vector<RejectRow>& input,
                                           const std::string& date) {
    constexpr std::array<double, 6> columns = {kMargin, 1.5, 3.1, 4.6, 5.8, 6.8};
    reports::ReportContent report =
        ListReport("List of Student Records not Posted to Temporary.", date);
    report.header.lines.push_back(Headings(kReadingRejectHeadings, columns));
    report.header.lines.emplace_back();
    std::vector<RejectRow> rows = input;
    SortBySsn(rows);
    auto& section = report.AddSection();
    for (const auto& r : rows) {
        // The fields stand in the order of kReadingRejectHeadings; changing one order without the
        // other would put values under the wrong caption.
        const std::string fields[] = {r.ssn, WithComma(r.lastName), store::TrimSpaces(r.firstName),
                                      r.birthDate.ToText(), r.form};
        Line line;
        for (std::size_t i = 0; i < std::size(fields); ++i)
            line.spans.push_back(Cell(fields[i], columns[i], columns[i + 1] - columns[i] - 0.1));
        section.body.emplace_back(std::move(line));
    }
    return report;
}

reports::ReportContent PostingConflictReport(const std::vector<ConflictRow>& input,
                                             const std::string& date) {
    constexpr std::array<double, 6> columns = {kMargin, 1.5, 3.0, 4.6, 6.1, kRight};
    reports::ReportContent report =
        ListReport("List of Student Records not Posted to the Master Database", date);
    // The group captions sit over pairs of name columns: the temporary one from 1.5 to 4.6 less
    // the gap, 3.0 wide, the master one from 4.6 to the right margin.
    Span temporary = Cell("--------------Temporary--------------", columns[1],
                          columns[3] - columns[1] - 0.1, true);
    Span master = Cell("-------------------Master-------------------", columns[3],
                       columns[5] - columns[3], true);
    temporary.align = master.align = Align::Center;
    report.header.lines.push_back(Line{{temporary, master}, {}});
    report.header.lines.push_back(Headings(kPostingConflictHeadings, columns));
    report.header.lines.emplace_back();
    std::vector<ConflictRow> rows = input;
    SortBySsn(rows);
    auto& section = report.AddSection();
    for (const auto& r : rows) {
        // Five fields for the five headings, the two temporary names before the two master names,
        // matching the group captions above them.
        const std::string fields[] = {r.ssn, WithComma(r.lastNameTemp),
                                      store::TrimSpaces(r.firstNameTemp), WithComma(r.lastNameMast),
                                      store::TrimSpaces(r.firstNameMast)};
        Line line;
        for (std::size_t i = 0; i < std::size(fields); ++i)
            line.spans.push_back(Cell(fields[i], columns[i], columns[i + 1] - columns[i] - 0.1));
        section.body.emplace_back(std::move(line));
    }
    return report;
}

}  // namespace ardmark::intake
