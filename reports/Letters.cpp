/*
 * Builds the report content of student letters, the ATB and assessment rosters and a plain-text
 * version of the ATB letters. BuildLetters takes the page set-up from LetterFrame and adds a
 * section per student, whereas a roster is one section, begun by RosterHead and extended by
 * AddRosterRows. These pieces can also be called one student at a time. ReadLetterSettings
 * supplies the texts and switches that the letter functions reach through LetterRun. Page breaks
 * are left to the layout, guided by the line rules set here.
 */
#include "reports/Letters.h"

#include <fmt/format.h>

#include <ctime>
#include <regex>

#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "reports/TextDevice.h"
#include "store/IniFile.h"
#include "store/TextHelpers.h"

namespace ardmark::reports {

namespace {

using store::TrimSpaces;

constexpr const char* kLetterFont = "Arial";
// One millimetre in inches, so the 13.97 mm left margin below is 0.55 inch.
constexpr double kMm = 1.0 / 25.4;

// A width of 0 lets the text run to the right margin, which is also the area it is centred in.
Span At(std::string text, double x, double width = 0, Align align = Align::Left) {
    return TextSpan(std::move(text), x, width, align);
}

Span Bold(Span s) {
    s.bold = true;
    return s;
}

Span Sized(Span s, double points) {
    s.fontSize = points;
    return s;
}

// A line that starts a new page when fewer than `minLines` lines are left on this one.
void AddKept(Section& section, std::vector<Span> spans, int minLines) {
    // A minimum of 0 switches the check off, which callers use for all but the first row of a
    // group.
    section.AddLine(std::move(spans)).rules.minLinesLeft = minLines;
}

std::string Number(std::int64_t n) {
    return std::to_string(n);
}

// An unknown code gives an empty text, so the row still prints with its date and score.
std::string TestAndForm(const LetterTables& tables, const std::string& code) {
    const TestInfo* t = tables.Test(code);
    return t ? TrimSpaces(t->test) + " " + TrimSpaces(t->form) : std::string();
}

std::string Abbreviation(const LetterTables& tables, const std::string& code) {
    const TestInfo* t = tables.Test(code);
    return t ? TrimSpaces(t->abbreviation) : std::string();
}

// The rich text of a stored block: HTML as the set-up dialog writes it, or plain text typed
// into the table by other means.
std::string AsHtml(const std::string& stored) {
    if (stored.find('<') != std::string::npos) return stored;
    // Plain text becomes a single paragraph. Carriage returns are dropped and line feeds become
    // breaks, so a Windows line end gives one break and not two.
    std::string html = "<p>";
    for (char c : stored) {
        if (c == '&')
            html += "&amp;";
        else if (c == '<')
            html += "&lt;";
        else if (c == '>')
            html += "&gt;";
        else if (c == '\n')
            html += "<br>";
        else if (c != '\r')
            html += c;
    }
    return html + "</p>";
}

// A block as the letter prints it: at 12 points, whatever sizes the stored text names.
std::string AtLetterSize(const std::string& stored) {
    // Built once, as compiling a regex is costly. The match stops at a semicolon or quote, so
    // "font-size:10pt; color:red" loses its size and keeps the colour, and the attribute's closing
    // quote survives.
    static const std::regex size(R"(font-size\s*:\s*[^;"']*;?)", std::regex::icase);
    return std::regex_replace(AsHtml(stored), size, "");
}

// Letters: columns of the results, inches from the page's left edge.
constexpr double kLeft = 13.97 * kMm;
constexpr double kColTest = kLeft + 0.3;
constexpr double kColDate = kLeft + 2.2;
// Scores are right-aligned between 3.95 and 4.65 inches, which leaves a gap before the outcome
// column at 5.05.
constexpr double kColScore = kLeft + 3.4;
constexpr double kScoreWidth = 0.7;
constexpr double kColOutcome = kLeft + 4.5;

void AddHeading(Section& section, const LetterSettings& settings, const store::Date& today) {
    if (settings.standardHeading) {
        for (std::size_t i = 0; i < settings.headingLines.size(); ++i) {
            Span s = At(settings.headingLines[i], kLeft, 0, Align::Center);
            // Only the first heading line, the institution's name, is set large and bold.
            if (i == 0) s = Sized(Bold(s), 14);
            section.AddLine({s});
        }
    } else {
        // Unlike the two blocks, the letter head does not go through AtLetterSize, so it keeps the
        // font sizes stored with it.
        section.AddRichText(AsHtml(settings.letterHead), kLeft);
    }
    if (settings.printDate) {
        section.AddEmptyLines();
        section.AddLine({At(LongDate(today), kLeft, 0, Align::Center)});
    }
    section.AddEmptyLines();
}

void AddResults(Section& section, const StudentResults& r, const LetterRun& run) {
    // Four lines cover this sentence, the two heading rows of an ATB letter and one result, so the
    // heading is not left alone at the bottom of a page.
    AddKept(section, {At("Your test results are:", kLeft)}, 4);
    if (run.atbPeriod) section.AddLine({Bold(At("Scaled", kColScore, kScoreWidth, Align::Right))});
    section.AddLine({Bold(At("Test", kColTest)), Bold(At("Date", kColDate)),
                     Bold(At("Score", kColScore, kScoreWidth, Align::Right)),
                     Bold(At(run.atbPeriod ? "Outcome" : "", kColOutcome))});
    // A student's rows stay together on one page.
    int rows = static_cast<int>(r.assessments.size() + (run.atbPeriod ? 0 : r.scores.size()));
    // The first row, whether assessment or score, asks for room for all of them; the others ask
    // for none. With 5 rows and 3 lines left, the whole group moves to the next page. A group
    // longer than a page moves once and then splits normally.
    bool first = true;
    for (const auto& a : r.assessments) {
        std::vector<Span> spans = {
            At(LetterTestName(a.code), kColTest), At(a.date.ToText(), kColDate),
            At(Number(run.atbPeriod ? a.scaled : a.correct), kColScore, kScoreWidth, Align::Right)};
        // The outcome is judged against the full history, not just the assessments printed in this
        // letter.
        if (run.atbPeriod) spans.push_back(At(LetterOutcome(a, r.history).text, kColOutcome));
        AddKept(section, std::move(spans), first ? rows : 0);
        first = false;
    }
    if (!run.atbPeriod) {
        for (const auto& s : r.scores) {
            const TestInfo* t = run.tables->Test(s.code);
            AddKept(section,
                    {At(s.date.ToText(), kColDate),
                     At(Number(s.score), kColScore, kScoreWidth, Align::Right),
                     At(t ? TrimSpaces(t->test) : std::string(), kColOutcome)},
                    first ? rows : 0);
            first = false;
        }
    }
}

void AddPlacements(Section& section, const StudentResults& r, const LetterRun& run) {
    // Returns before the heading is written, so a letter without placements has no empty list.
    if (!run.includePlacement || r.placements.empty()) return;
    section.AddEmptyLines();
    AddKept(section, {At("Your course placements are:", kLeft)}, 3);
    for (const auto& code : r.placements) {
        const LevelInfo* level = run.tables->Level(code);
        // A code missing from the level table is printed itself, so the placement is not lost from
        // the letter.
        std::string message = level ? TrimSpaces(level->message) : TrimSpaces(code);
        std::vector<Span> spans;
        double x = kColTest;
        // With the subject "Math" the prefix is "Math: ", 6 characters, so the message moves 0.6
        // inch right, from 0.85 to 1.45. Without a level there is no subject name and the message
        // starts at the column.
        if (run.settings->sequenceNames && level) {
            std::string prefix = TrimSpaces(level->subjectName) + ": ";
            spans.push_back(At(prefix, kColTest));
            // The message starts 2.54 mm further right per character of its prefix.
            x += 0.1 * static_cast<double>(prefix.size());
        }
        Span text = At(message, x);
        // Wrapped rows continue under the message at x, while the prefix span has text on the
        // first row alone.
        text.overflow = Overflow::Wrap;
        spans.push_back(text);
        section.AddLine(std::move(spans));
    }
}

// In an ATB period the last assessment in the list chooses the note; with assessments ordered by
// date that is the latest one. Other periods, and ATB students without assessments, get the lower
// block.
void AddNote(Section& section, const StudentResults& r, const LetterRun& run) {
    AtbNote note = AtbNote::LowerBlock;
    if (run.atbPeriod && !r.assessments.empty())
        note = LetterOutcome(r.assessments.back(), r.history).note;
    section.AddEmptyLines();
    if (note == AtbNote::Fixed90)
        section.AddLine({Sized(At(kFixed90Note, kLeft), 12)});
    else
        section.AddRichText(AtLetterSize(run.settings->block2), kLeft);
}

Band LetterFooter(const StudentInfo& s) {
    Band footer;
    // The page is taken as 8.5 inches wide, so the footer runs from 0.55 to 7.95 inches, a rule of
    // 7.4.
    double right = 8.5 - kLeft;
    footer.lines.push_back(LineOf({RuleSpan(kLeft, right - kLeft)}));
    footer.lines.push_back(
        // Each value a blank or more beyond its bold label (12 pt Arial).
        LineOf({Bold(At("NAME:", kLeft)), At(ListName(s), kLeft + 0.7, 2.8),
                Bold(At("ID:", kLeft + 3.6)), At(s.ssn, kLeft + 3.95, 1.3),
                Bold(At("DOB:", kLeft + 5.3)), At(s.birthDate.ToText(), kLeft + 5.85, 1.0)}));
    // The placeholders are filled in by the layout per section, so each letter counts its own
    // pages.
    footer.lines.push_back(
        LineOf({Sized(At("Page {page} of {pages}", kLeft, right - kLeft, Align::Right), 8)}));
    return footer;
}

// Rosters: the shared page footer with the print time and page number.
Band RosterFooter(const PageSetup& page, std::chrono::system_clock::time_point now) {
    Band footer;
    double left = page.margins.left;
    double width = page.RightEdge() - left;
    footer.lines.push_back(LineOf({RuleSpan(left, width)}));
    // The time and the page number each get half the width. No page total is printed, so this text
    // does not depend on the page count being known beforehand.
    footer.lines.push_back(LineOf({At(RosterTimestamp(now), left, width / 2),
                                   At("Page {page}", left + width / 2, width / 2, Align::Right)}));
    return footer;
}

PageSetup RosterPage(Orientation orientation) {
    PageSetup page;
    page.orientation = orientation;
    // 6.35 mm is a quarter of an inch on each side.
    page.margins = {6.35 * kMm, 6.35 * kMm, 6.35 * kMm, 6.35 * kMm};
    page.fontFamily = kLetterFont;
    page.fontSize = 9;
    return page;
}

}  // namespace

void ReadLetterSettings(const ProgramState& state, Prompts& prompts, LetterSettings& settings) {
    store::IniFile ini(state.appDir / store::inikeys::ArdmarkIni);
    // The ini value is a number: 0 selects the institution's address lines, any other value the
    // stored letter head.
    settings.standardHeading = ini.ReadInteger(store::inikeys::LetterHead) == 0;
    settings.printDate = ini.ReadBool(store::inikeys::LetterDate);
    settings.sequenceNames = ini.ReadBool(store::inikeys::IncludeSequenceName);
    settings.headingLines = {ini.ReadString(store::inikeys::InstitutionName),
                             ini.ReadString(store::inikeys::InstitutionStreet),
                             ini.ReadString(store::inikeys::InstitutionCity) + ", " +
                                 ini.ReadString(store::inikeys::InstitutionState) + "  " +
                                 ini.ReadString(store::inikeys::InstitutionZip)};

    store::Table rpt(state.setupDir, "RPTSETUP");
    store::OpenOrGiveUp(rpt, prompts);
    rpt.SetActiveTag("TPNUMBER");
    // When the current period has no row, the blocks keep whatever the caller's settings already
    // held. The same goes for the letter head if its table is empty.
    if (rpt.FindKey({store::Value{std::int64_t{state.currentTPNumber}}})) {
        settings.block1 = rpt.AsString("BLOCK1");
        settings.block2 = rpt.AsString("BLOCK2");
    }
    store::Table head(state.setupDir, "LETTERHD");
    store::OpenOrGiveUp(head, prompts);
    head.First();
    if (!head.Eof()) settings.letterHead = head.AsString("LETTERHEAD");
}

std::string LongDate(const store::Date& date) {
    static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    // An empty date has no month to look up, so it must be caught before the table is indexed. The
    // table counts from 0: month 3 reads entry 2, "March".
    if (date.IsEmpty()) return {};
    return fmt::format("{} {}, {}", kMonths[date.Month() - 1], date.Day(), date.Year());
}

std::string RosterTimestamp(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    // Converts to the workstation's local time and writes into our own tm rather than a shared
    // static one.
    localtime_r(&t, &tm);
    // Twelve-hour clock: hour 0 prints as 12 AM, 12 as 12 PM and 13 as 1 PM.
    int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    // tm_mon counts from 0 and tm_year from 1900, so 2005 is stored as 105 and prints as 05.
    return fmt::format("{}/{}/{:02} {}:{:02}:{:02} {}", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100,
                       hour, tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
}

// The "Last, First" form of rosters and footers; without a first name the comma is left out as
// well.
std::string ListName(const StudentInfo& s) {
    std::string last = TrimSpaces(s.lname), first = TrimSpaces(s.fname);
    return first.empty() ? last : last + ", " + first;
}

// The "First Last" form used to address a letter, with the last name alone when there is no first
// name.
std::string AddressName(const StudentInfo& s) {
    std::string last = TrimSpaces(s.lname), first = TrimSpaces(s.fname);
    return first.empty() ? last : first + " " + last;
}

namespace {

// Tells the run's progress; false when the user stopped it.
bool Going(const LetterRun& run, std::size_t done, std::size_t total) {
    // A run without a progress callback cannot be stopped and always goes on.
    return !run.progress || run.progress(done, total);
}

}  // namespace

// Holds everything the letters share but no sections. The margins come to 0.55 inch at the sides
// and to 1.05 and 0.35 inch for the other two. The date is what the layout puts into date
// placeholders of header and footer text.
ReportContent LetterFrame(const LetterRun& run) {
    ReportContent report;
    report.title = "Letter";
    report.page.margins = {kLeft, 26.67 * kMm, kLeft, 8.89 * kMm};
    report.page.fontFamily = kLetterFont;
    report.page.fontSize = 12;
    report.date = run.today.ToText();
    return report;
}

Section BuildLetterSection(const StudentResults& r, const LetterRun& run) {
    Section section;
    // The footer names the student, so it belongs to the section; the paginator prefers it to the
    // report's own.
    section.footer = LetterFooter(r.student);
    // From here on the order of the calls is the order on the page.
    AddHeading(section, *run.settings, run.today);
    section.AddRichText(AtLetterSize(run.settings->block1), kLeft);
    section.AddEmptyLines();
    section.AddLine({Bold(At("To:", kLeft)), At(AddressName(r.student), kLeft + 0.45)});
    section.AddEmptyLines();
    AddResults(section, r, run);
    AddPlacements(section, r, run);
    AddNote(section, r, run);
    return section;
}

ReportContent BuildLetters(const std::vector<StudentResults>& students, const LetterRun& run) {
    ReportContent report = LetterFrame(run);
    for (std::size_t i = 0; i < students.size(); ++i) {
        // Progress is reported before each letter and once more after the last, so three students
        // give 0, 1, 2 and 3 of 3. When the user stops the run, the result is an empty report
        // without sections, not a partial one.
        if (!Going(run, i, students.size())) return {};
        report.sections.push_back(BuildLetterSection(students[i], run));
    }
    if (!Going(run, students.size(), students.size())) return {};
    return report;
}

namespace {

// The columns of the ATB roster and of the assessment roster, in inches.
struct AtbColumns {
    // Members are initialised in the order declared here, so l has to stay ahead of those computed
    // from it.
    double l, w, ssn, name, test, date, score, outcome;
    explicit AtbColumns(const PageSetup& page)
        : l(page.margins.left),
          w(page.RightEdge() - l),
          ssn(l),
          name(l + 1.1),
          test(l + 3.5),
          date(l + 4.4),
          score(l + 5.3),
          outcome(l + 6.2) {}
};

struct AssessmentColumns {
    // With placements, their column spans 5.5 to 9.4 inches from the left margin and the score
    // follows at 9.6. Without them the score moves into the place at 5.5. As above, l must be
    // declared first.
    double l, w, ruleWidth, ssn, name, test, date, place, placeWidth, score, scoreWidth;
    AssessmentColumns(const PageSetup& page, bool withPlacements)
        : l(page.margins.left),
          w(page.RightEdge() - l),
          // The header rule: 10.4479 inches landscape, 5.3542 portrait.
          ruleWidth(withPlacements ? 10.4479 : 5.3542),
          ssn(l),
          name(l + 1.0),
          test(l + 3.0),
          date(l + 4.6),
          place(l + 5.5),
          placeWidth(3.9),
          score(withPlacements ? l + 9.6 : l + 5.5),
          scoreWidth(0.6) {}
};

void AddAtbRows(Section& section, const StudentResults& r, const LetterRun& run,
                const AtbColumns& c) {
    std::vector<Span> lead = {At(r.student.ssn, c.ssn), At(ListName(r.student), c.name, 2.3)};
    // A student without assessments still gets one row, with number and name alone.
    auto rows = static_cast<int>(std::max<std::size_t>(r.assessments.size(), 1));
    if (r.assessments.empty()) AddKept(section, lead, rows);
    bool first = true;
    for (const auto& a : r.assessments) {
        // Number and name appear on the student's first row only; later rows start at the test
        // column.
        std::vector<Span> spans = first ? lead : std::vector<Span>{};
        spans.push_back(At(Abbreviation(*run.tables, a.code), c.test));
        spans.push_back(At(a.date.ToText(), c.date));
        spans.push_back(At(Number(a.scaled), c.score, 0.7, Align::Right));
        spans.push_back(At(LetterOutcome(a, r.history).text, c.outcome));
        // The first row asks for space for all the student's rows, so the group starts on a new
        // page if it would not fit.
        AddKept(section, std::move(spans), first ? rows : 0);
        first = false;
    }
}

void AddAssessmentRows(Section& section, const StudentResults& r, const LetterRun& run,
                       const AssessmentColumns& c) {
    const bool withPlacements = run.includePlacement;
    // Results run down the left columns and placements down their own column beside them;
    // the student's first row carries the number and name.
    std::vector<std::vector<Span>> left, right;
    for (const auto& a : r.assessments)
        left.push_back({At(TestAndForm(*run.tables, a.code), c.test, 1.5),
                        At(a.date.ToText(), c.date),
                        At(Number(a.correct), c.score, c.scoreWidth, Align::Right)});
    for (const auto& s : r.scores)
        left.push_back({At(Abbreviation(*run.tables, s.code), c.test, 1.5),
                        At(s.date.ToText(), c.date),
                        At(Number(s.score), c.score, c.scoreWidth, Align::Right)});
    if (withPlacements) {
        for (const auto& code : r.placements) {
            const LevelInfo* level = run.tables->Level(code);
            if (!level) {
                // Without a level there is no label or text to show, so the bare code fills the
                // row.
                right.push_back({At(TrimSpaces(code), c.place, c.placeWidth)});
                continue;
            }
            // "Math: " has 6 characters, so its texts start about 0.5 inch into the 3.9 inch
            // column.
            std::string label = TrimSpaces(level->subjectName) + ": ";
            // The texts start 0.0833 inch further right per character of the label.
            double x = c.place + 0.0833 * static_cast<double>(label.size());
            std::vector<Span> spans = {At(label, c.place)};
            // The first non-empty text shares the label's row and the second gets a row without
            // label. If the placement text is blank, the comment moves up beside the label.
            for (const auto* text : {&level->placement, &level->comment}) {
                std::string t = TrimSpaces(*text);
                if (t.empty()) continue;
                // The width shrinks by the label's offset, so the text still ends at the column's
                // right edge, clear of the score.
                spans.push_back(At(t, x, c.place + c.placeWidth - x));
                right.push_back(std::move(spans));
                // A moved-from vector has no guaranteed content, so it is cleared before it is
                // used for the next row.
                spans.clear();
            }
            // Both texts were blank: the label still gets a row, so the placement shows.
            if (!spans.empty()) right.push_back(std::move(spans));
        }
    }
    // Two results beside five placement rows make five rows; a student with neither still gets one
    // for the name.
    std::size_t rows = std::max<std::size_t>({left.size(), right.size(), 1});
    for (std::size_t i = 0; i < rows; ++i) {
        std::vector<Span> spans;
        if (i == 0) spans = {At(r.student.ssn, c.ssn), At(ListName(r.student), c.name, 1.9)};
        if (i < left.size()) spans.insert(spans.end(), left[i].begin(), left[i].end());
        if (i < right.size()) spans.insert(spans.end(), right[i].begin(), right[i].end());
        // The space asked for covers the longer of the two columns, which keeps results and
        // placements of one student side by side on a page.
        AddKept(section, std::move(spans), i == 0 ? static_cast<int>(rows) : 0);
    }
}

}  // namespace

ReportContent RosterHead(const LetterRun& run, std::chrono::system_clock::time_point now) {
    ReportContent report;
    if (run.atbPeriod) {
        report.title = "Volra ATB Roster";
        report.page = RosterPage(Orientation::Portrait);
        // The footer reads the margins and right edge, so the page must be set first.
        report.footer = RosterFooter(report.page, now);
        AtbColumns c(report.page);
        Section& section = report.AddSection();
        // An ordinary line, so the title prints on the first page only, while the running header
        // below returns on each later page that gets rows.
        section.AddLine({Sized(Bold(At(report.title, c.l, c.w, Align::Center)), 14)});
        section.AddEmptyLines();
        section.AddRunningHeader({LineOf({RuleSpan(c.l, c.w)}),
                                  LineOf({Bold(At("Scaled .", c.score, 0.7, Align::Right))}),
                                  LineOf({Bold(At("Soc. Sec. #", c.ssn)), Bold(At("Name", c.name)),
                                          Bold(At("Test", c.test)), Bold(At("Test Date", c.date)),
                                          Bold(At("Score", c.score, 0.7, Align::Right)),
                                          Bold(At("Outcome", c.outcome))})});
        return report;
    }
    report.title = "Volra Assessment and Placement Roster";
    bool withPlacements = run.includePlacement;
    // The placement column needs the wider landscape page.
    report.page = RosterPage(withPlacements ? Orientation::Landscape : Orientation::Portrait);
    report.footer = RosterFooter(report.page, now);
    AssessmentColumns c(report.page, withPlacements);
    Section& section = report.AddSection();
    section.AddLine({Sized(Bold(At(report.title, c.l, c.w, Align::Center)), 14)});
    section.AddEmptyLines();
    std::vector<Span> heads = {Bold(At("Soc.Sec.#", c.ssn)), Bold(At("Name", c.name)),
                               Bold(At("Test", c.test)), Bold(At("Test Date", c.date))};
    if (withPlacements) heads.push_back(Bold(At("Course Placement", c.place)));
    heads.push_back(Bold(At("Score", c.score, c.scoreWidth, Align::Right)));
    section.AddRunningHeader({LineOf({RuleSpan(c.l, c.ruleWidth)}), LineOf(std::move(heads))});
    return report;
}

// The columns are worked out anew from the page on each call. They line up with the headings only
// if page and run are the ones given to RosterHead.
void AddRosterRows(Section& section, const StudentResults& student, const LetterRun& run,
                   const PageSetup& page) {
    if (run.atbPeriod)
        AddAtbRows(section, student, run, AtbColumns(page));
    else
        AddAssessmentRows(section, student, run, AssessmentColumns(page, run.includePlacement));
}

namespace {

ReportContent BuildRoster(const std::vector<StudentResults>& students, const LetterRun& run,
                          std::chrono::system_clock::time_point now) {
    ReportContent report = RosterHead(run, now);
    std::size_t done = 0;
    for (const auto& r : students) {
        // Reports the students finished before this one. A stop discards the rows built so far and
        // returns an empty report.
        if (!Going(run, done++, students.size())) return {};
        AddRosterRows(report.sections.front(), r, run, report.page);
    }
    return report;
}

}  // namespace

ReportContent BuildAtbRoster(const std::vector<StudentResults>& students, const LetterRun& run,
                             std::chrono::system_clock::time_point now) {
    // Works on a copy with the flag forced, so heads and rows agree on the ATB layout whatever the
    // caller's run says.
    LetterRun atb = run;
    atb.atbPeriod = true;
    return BuildRoster(students, atb, now);
}

ReportContent BuildAssessmentRoster(const std::vector<StudentResults>& students,
                                    const LetterRun& run,
                                    std::chrono::system_clock::time_point now) {
    LetterRun other = run;
    other.atbPeriod = false;
    return BuildRoster(students, other, now);
}

ReportContent BuildPlainTextLetters(const std::vector<StudentResults>& students,
                                    const std::array<std::string, 3>& organisation,
                                    const store::Date& today) {
    ReportContent report;
    report.title = "atblettr";
    report.page.margins = {0, 0, 0, 0};
    report.date = today.ToText();
    // Positions are inches at 10 characters each, the density PlainTextLettersFile sets.
    constexpr double width = 6.8;  // 68 characters
    // Organisation and date go into the report's header, not the sections, so the layout repeats
    // them on every page of each letter.
    for (const auto& line : organisation)
        report.header.lines.push_back(LineOf({At(line, 0, width, Align::Center)}));
    report.header.lines.push_back(LineOf({At(LongDate(today), 0, width, Align::Center)}));
    // An empty header line keeps a blank row between the date and the letter.
    report.header.lines.push_back(LineOf({}));
    // As long as the 6.8 inch text width at 10 characters per inch.
    const std::string dashes(68, '-');
    // In characters the columns start at 0, 14, 30 and 38; scores are right-aligned in the six
    // from 30 to 35.
    const double test = 0, date = 1.4, score = 3.0, outcome = 3.8;
    for (const auto& r : students) {
        Section& section = report.AddSection();
        section.AddLine({At("To: " + AddressName(r.student), 0)});
        section.AddEmptyLines();
        for (const char* text :
             {"You recently took an \"ability to benefit\" test required by the U.S.",
              "Department of Education for students who apply for federal financial",
              "aid and do not have a high school diploma or equivalent.  The test",
              "you took is for ESL students who subsequently enroll in an ESL class",
              "or vocational program with an ESL component."})
            section.AddLine({At(text, 0)});
        section.AddEmptyLines();
        section.AddLine({At("Your test results are:", 0)});
        section.AddEmptyLines();
        section.AddLine({At("Scaled", score, 0.6, Align::Right)});
        section.AddLine({At("Test", test), At("Date", date), At("Score", score, 0.6, Align::Right),
                         At("Outcome", outcome)});
        section.AddLine({At(dashes, 0)});
        for (const auto& a : r.assessments)
            section.AddLine({At(LetterTestName(a.code), test), At(a.date.ToText(), date),
                             At(Number(a.scaled), score, 0.6, Align::Right),
                             At(LetterOutcome(a, r.history).text, outcome)});
        section.AddEmptyLines();
        section.AddLine({At(kText97Note, 0)});
        section.AddLine({At(dashes, 0)});
        section.AddLine({At("NAME: " + ListName(r.student), 0)});
        section.AddLine({At("ID:   " + r.student.ssn, 0)});
        section.AddLine({At("DOB:  " + r.student.birthDate.ToText(), 0)});
    }
    return report;
}

std::string PlainTextLettersFile(const ReportContent& content) {
    TextOptions options;
    // Must stay at 10: the columns and the 68 dashes of BuildPlainTextLetters are laid out for it,
    // and another value would shift them against each other.
    options.charsPerInch = 10;
    options.linesPerPage = 66;
    options.formFeed = true;
    options.lineEnd = "\r\n";
    return RenderText(content, options);
}

}  // namespace ardmark::reports
