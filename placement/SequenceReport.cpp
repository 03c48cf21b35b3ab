/*
 * Gathers the stored levels of one placement sequence and lays them out as a portrait report. The
 * work is split in two: ReadSequenceReport reads the tables and runs the logic test, and may
 * prompt the user while doing so; BuildSequenceReport turns the resulting SequenceReportData into
 * header and body lines without going back to the tables. The data handed from one to the other is
 * a plain copy, and the print time is passed in rather than read from the clock.
 */
#include "placement/SequenceReport.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "store/LocalSql.h"

namespace ardmark::placement {

namespace fs = std::filesystem;

SequenceReportData ReadSequenceReport(const fs::path& setupDir, const SequenceKey& sequence,
                                      Prompts& prompts) {
    SequenceReportData data;
    data.sequence = sequence;
    for (const auto& l : ReadLevels(setupDir, sequence.Code(), prompts)) {
        SequenceReportLevel out;
        out.level = l.row;
        const auto criteria = ReadCriteria(setupDir, l.row.code, prompts);
        // The level's criteria are printed from the one numbered 1 on; a level whose numbering
        // starts elsewhere prints none.
        auto first = std::find_if(criteria.begin(), criteria.end(),
                                  [](const StoredCriterion& c) { return c.row.order == 1; });
        if (first != criteria.end()) {
            // Holds the same rows as out.conditions, so the logic test judges exactly the lines
            // that are printed, not criteria that stand before number 1.
            std::vector<CriterionRow> test;
            for (auto it = first; it != criteria.end(); ++it) {
                out.conditions.push_back(it->row.condition);
                test.push_back(it->row);
            }
            // The verdict is recognised by its exact wording: if the text CheckLogic returns
            // changes, this comparison has to change with it, or the warning drops out of the
            // report. A level with nothing to print skips the test and keeps illogical at false.
            out.illogical = CheckLogic(setupDir, test) == "Criteria are illogical.";
        }
        data.levels.push_back(std::move(out));
    }
    return data;
}

namespace {

// m/d/yy h:nn:ss, the hour of a 24-hour clock.
std::string HeaderTimestamp(std::chrono::system_clock::time_point now) {
    // tm_mon counts from 0 and tm_year from 1900, so 5 March 2024 at 14:07:09 has tm_mon 2 and
    // tm_year 124 and comes out as "3/5/24 14:07:09".
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("{}/{}/{:02} {}:{:02}:{:02}", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The lines of a memo, without the carriage returns of the line ends.
std::vector<std::string> MemoLines(const std::string& memo) {
    // "a\r\nb\r\n" gives "a" and "b": a final line end opens no further line. "a\n\n" gives "a"
    // and an empty line, so blank lines inside a memo survive.
    std::vector<std::string> lines;
    std::string line;
    for (char c : memo) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

reports::ReportContent BuildSequenceReport(const SequenceReportData& data,
                                           std::chrono::system_clock::time_point now) {
    using namespace reports;
    ReportContent report;
    report.title = "View Placement Sequence";
    report.page.orientation = Orientation::Portrait;
    const double l = report.page.margins.left;
    const double right = report.page.RightEdge();
    const double w = right - l;
    // The labels are 1.75 wide, so 1.8 leaves a narrow gap before the values.
    const double value = l + 1.8;  // where the values stand beside their labels
    auto wrapped = [](std::string text, double x, double width = 0) {
        Span s = TextSpan(std::move(text), x, width);
        s.overflow = Overflow::Wrap;
        return s;
    };
    // The name the levels carry (SUBJECTNA), which the opener's name stands in for when there
    // are none.
    std::string name =
        data.levels.empty() ? data.sequence.name : data.levels.front().level.subjectName;

    Band& header = report.header;
    Span title = TextSpan(report.title, l, w, Align::Center, true);
    title.fontSize = 14;
    header.lines.push_back(LineOf({title}));
    header.lines.push_back(Line{});
    header.lines.push_back(LineOf(
        {TextSpan("Placement Sequence:", l, 1.75, Align::Left, true), TextSpan(name, value, 2.6),
         TextSpan(HeaderTimestamp(now), right - 2.2, 2.2, Align::Right)}));
    header.lines.push_back(LineOf({TextSpan("Subject:", l, 1.75, Align::Left, true),
                                   TextSpan(data.sequence.subject, value, 2.6),
                                   TextSpan("Page {page}", right - 2.2, 2.2, Align::Right)}));
    header.lines.push_back(LineOf({TextSpan("Sequence:", l, 1.75, Align::Left, true),
                                   TextSpan(data.sequence.letter, value, 2.6)}));
    header.lines.push_back(LineOf({RuleSpan(l, w)}));
    header.lines.push_back(Line{});

    Section& section = report.AddSection();
    const double indent = l + 0.3;
    const double text = indent + 1.1;
    for (const auto& lv : data.levels) {
        // The level's heading stays with its placement lines.
        section.body.push_back(
            LineOf({TextSpan("Level:", l, 0.7, Align::Left, true),
                    TextSpan(LevelShown(lv.level.level), l + 0.7, 0.6, Align::Left, true),
                    TextSpan(lv.level.code, l + 1.4, 0.8, Align::Left, true)},
                   4));
        section.AddLine({TextSpan("Placement:", indent, 1.05, Align::Left, true),
                         wrapped(lv.level.placement, text)});
        // The second placement line carries no label; it stands under the first in the same text
        // column.
        section.AddLine({wrapped(lv.level.comment, text)});
        auto memo = MemoLines(lv.level.message);
        for (std::size_t i = 0; i < memo.size(); ++i) {
            std::vector<Span> spans;
            if (i == 0) spans.push_back(TextSpan("Message:", indent, 1.05, Align::Left, true));
            spans.push_back(wrapped(memo[i], text));
            section.AddLine(std::move(spans));
        }
        if (lv.conditions.empty()) {
            section.AddLine(
                {TextSpan("Criteria:", indent, 1.05, Align::Left, true), TextSpan("None", text)});
        } else {
            // As with the message, the label goes on the first line and the later ones line up
            // beneath its text.
            for (std::size_t i = 0; i < lv.conditions.size(); ++i) {
                std::vector<Span> spans;
                if (i == 0) spans.push_back(TextSpan("Criteria:", indent, 1.05, Align::Left, true));
                spans.push_back(wrapped(lv.conditions[i], text));
                section.AddLine(std::move(spans));
            }
            if (lv.illogical) {
                Span warning = TextSpan("(Criteria are illogical)", text, 0, Align::Left, true);
                warning.italic = true;
                section.AddLine({warning});
            }
        }
        section.AddEmptyLines(1);
    }
    return report;
}

}  // namespace ardmark::placement
