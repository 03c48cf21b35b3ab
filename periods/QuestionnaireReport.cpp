/*
 * Lays out the asked questions as a printable report. ReadAskedQuestions fetches rows from
 * TOLKQUES, and QuestionnaireReport sorts them, counts the rows of each question and then walks
 * them once, starting a block at each new Q_NO and a heading at each new kind of row. The walk
 * depends on the sort: flags reset per question are enough to print each heading once.
 */
#include "periods/QuestionnaireReport.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "model/Helpers.h"
#include "store/Table.h"

namespace ardmark::periods {

using reports::Span;
using store::QuestionRow;

namespace {

constexpr double kColumn1 = 0.5, kColumn2 = 0.75, kColumn3 = 1.0, kRightEdge = 8.0;

Span Text(std::string text, double x, bool bold = false, bool underline = false) {
    Span s;
    s.text = std::move(text);
    s.x = x;
    // The width is what remains up to the right edge, so text from any column wraps at the same
    // place: from 0.75 it is 7.25 wide.
    s.width = kRightEdge - x;
    s.overflow = reports::Overflow::Wrap;
    s.bold = bold;
    s.underline = underline;
    return s;
}

}  // namespace

std::vector<QuestionRow> ReadAskedQuestions(const std::filesystem::path& testDir,
                                            Prompts& prompts) {
    store::Table t(testDir, "TOLKQUES");
    store::OpenOrGiveUp(t, prompts);
    std::vector<QuestionRow> rows;
    for (t.First(); !t.Eof(); t.Next()) {
        auto r = store::ReadQuestionRow(t);
        if (r.ask) rows.push_back(r);
    }
    return rows;
}

reports::ReportContent QuestionnaireReport(const std::vector<QuestionRow>& input,
                                           const std::string& date, Prompts& prompts) {
    reports::ReportContent report;
    report.title = "Questionnaire";
    report.page.fontFamily = "Courier New";
    report.page.fontSize = 10;
    report.page.margins = {0.5, 0.5, 0.5, 0.5};
    report.date = date;
    reports::Line heading;
    heading.spans.push_back(Text("Questionnaire", kColumn1));
    // Covers the same stretch as the title but is aligned right, so both share one header line;
    // Cut keeps it from wrapping onto a second.
    Span right = Text("{date}  Page {page}", kColumn1);
    right.align = reports::Align::Right;
    right.overflow = reports::Overflow::Cut;
    heading.spans.push_back(right);
    report.header.lines = {heading, {}, {}, {}};

    // Each question prints its statement, then its question lines, then its responses.
    std::vector<QuestionRow> rows;
    // Filters again, so the caller may also pass rows that are not asked.
    for (const auto& r : input)
        if (r.ask) rows.push_back(r);
    std::stable_sort(rows.begin(), rows.end(), [](const QuestionRow& a, const QuestionRow& b) {
        // A statement has rNo 0 and qLineNo 0, question lines have rNo 0 and qLineNo from 1, and
        // responses have rNo from 1, which gives the printed order. The sort is stable, so rows
        // with equal keys keep their input order.
        return std::tie(a.qNo, a.rNo, a.qLineNo) < std::tie(b.qNo, b.rNo, b.qLineNo);
    });
    std::map<int, std::pair<int, int>> counts;  // Q_NO -> question lines, responses
    for (const auto& r : rows) {
        if (r.rNo > 0)
            ++counts[r.qNo].second;
        else if (r.noQLines > 0)
            ++counts[r.qNo].first;
    }

    auto& section = report.AddSection();
    std::optional<int> current;
    bool statementSeen = false, linesSeen = false, responsesSeen = false;
    for (const auto& r : rows) {
        // Blocks follow Q_NO, not the identifier: rows that share a number print together under
        // the identifier and type of the first.
        if (!current || *current != r.qNo) {
            current = r.qNo;
            statementSeen = linesSeen = responsesSeen = false;
            section.AddEmptyLines(1);
            std::string type;
            if (r.qType == "S")
                type = "Single Option";
            else if (r.qType == "M")
                type = "Multiple Options";
            else if (r.qType == "C")
                type = "Code";
            else
                prompts.Show(BoxKind::Plain, "Question type missing.  Contact TOLK", {Button::OK});
            auto& code = section.AddLine(
                {Text("Question Code: " + r.qId + "    Question Type: " + type, kColumn1, true)});
            code.rules.minLinesLeft = 4;
        }
        bool statement = r.rNo == 0 && r.noQLines == 0;
        if (r.rNo > 0 && !responsesSeen) {
            responsesSeen = true;
            // One line for the heading plus one per response, so three responses ask for 4. Rows
            // are counted, not printed lines: a response that wraps still counts as one.
            section.AddLine({Text("Responses:", kColumn2, false, true)}).rules.minLinesLeft =
                counts[r.qNo].second + 1;
        } else if (!statement && r.rNo == 0 && !linesSeen) {
            linesSeen = true;
            section.AddLine({Text("Question:", kColumn2, false, true)}).rules.minLinesLeft =
                counts[r.qNo].first + 1;
        } else if (statement && !statementSeen) {
            statementSeen = true;
            section.AddLine({Text("Statement:", kColumn2, false, true)}).rules.minLinesLeft = 2;
        }
        // The colon is added for printing and is not part of the stored statement.
        section.AddLine({Text(statement ? r.text + ":" : r.text, kColumn3)});
    }
    return report;
}

}  // namespace ardmark::periods
