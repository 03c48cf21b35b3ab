/*
 * Renders reports to PDF files in a temporary directory and reads them back with pdftotext and
 * pdfinfo, checking text, page breaks, positions and document properties. Most cases build a
 * ReportContent, pass it through the fixture's Export and split the extracted text into pages. The
 * reports written piece by piece are compared page by page with the same report exported whole.
 * Their callbacks hand over one piece per call and return false at the end; where the pieces are
 * needed twice, the callback also rewinds itself at that point. The failure cases use a device
 * with limited room, paths in directories that do not exist and a callback that throws.
 */
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QIODevice>
#include <QPdfWriter>
#include <QPrinter>

#include <fmt/format.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "reports/Report.h"
#include "reports/forms/Printing.h"
#include "reports/render/ReportRenderer.h"
#include "tests/TestUtil.h"
#include "tests/reports/Fixtures.h"
#include "tests/reports/QtSupport.h"

using namespace ardmark::reports;
using ardmark::test::At;
using ardmark::test::Find;
using ardmark::test::LineOf;
using ardmark::test::PdfInfo;
using ardmark::test::PdfText;
using ardmark::test::SplitPages;
using ardmark::test::Words;

namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". The text searched for must not be empty, as an empty string is found at every
// position.
int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++count;
    return count;
}

// One section with a row per student under a header with a blank line below it. Roster(0) still
// has that section, empty, so cases can fill sections[0] themselves or clear the sections and keep
// the header.
ReportContent Roster(int students) {
    ReportContent content;
    content.title = "Class Roster";
    content.date = "12/15/2026";
    content.header.lines = {LineOf({At("Class Roster", 0.5),
                                    At("{date}  Page {page} of {pages}", 4.0, 0, Align::Right)}),
                            Line{}};
    auto& section = content.AddSection();
    for (int i = 1; i <= students; ++i)
        section.AddLine({At(fmt::format("Student{:03}", i), 0.5), At("Placed", 3.0)});
    return content;
}

class PdfReport : public ::testing::Test {
protected:
    // Fonts and text layout in Qt need an application object, even when the output is only a PDF.
    void SetUp() override { ardmark::test::TheApplication(); }

    // Returns the path so that calls can be nested in PdfText or PdfInfo. A name used twice in one
    // test writes to the same path, and a ReportError from the export passes through to the case.
    std::filesystem::path Export(const ReportContent& content, const std::string& name) {
        auto path = m_dir / name;
        ExportPdf(content, QString::fromStdString(path.string()));
        return path;
    }

    // Body rows of the page's font that fit on one page of the content.
    int RowsPerPage(const ReportContent& content) {
        QPdfWriter writer(QString::fromStdString((m_dir / "measure.pdf").string()));
        // The page setup comes before the renderer is built, because the size and margins of the
        // writer's page decide how many rows fit.
        ApplyPageSetup(content.page, writer);
        ReportRenderer renderer(content, writer);
        // Counts the body items of the first page, so the content has to be longer than one page;
        // a shorter one would give just its own row count. Callers measure Roster(200) and use the
        // result for Roster(0), whose header takes the same room.
        return static_cast<int>(renderer.Pages().at(0).body.size());
    }

    // GoogleTest builds a new fixture for each test, so each starts with a directory of its own.
    // The failed-write case depends on that when it counts the files left.
    ardmark::test::TempDir m_dir;
};

}  // namespace

TEST_F(PdfReport, HeaderNumbersEveryPageAndNoRowIsLostOrRepeated) {
    auto pdf = Export(Roster(150), "roster.pdf");
    auto text = PdfText(pdf);
    auto pages = SplitPages(text);
    ASSERT_GE(pages.size(), 2u);
    EXPECT_EQ(PdfInfo(pdf, "Pages"), std::to_string(pages.size()));
    // 8.5 by 11 inches at 72 points an inch, which the report gets without setting a page.
    EXPECT_EQ(PdfInfo(pdf, "Page size"), "612 x 792 pts (letter)");
    EXPECT_EQ(PdfInfo(pdf, "Title"), "Class Roster");
    for (std::size_t p = 0; p < pages.size(); ++p) {
        EXPECT_NE(pages[p].find(fmt::format("Page {} of {}", p + 1, pages.size())),
                  std::string::npos)
            << pages[p].substr(0, 200);
        EXPECT_NE(pages[p].find("12/15/2026"), std::string::npos);
        // The title is printed by the header only, so a second hit on a page would mean a repeated
        // header.
        EXPECT_EQ(Count(pages[p], "Class Roster"), 1);
    }
    std::size_t last = 0;
    for (int i = 1; i <= 150; ++i) {
        auto name = fmt::format("Student{:03}", i);
        // The count runs over the text of all pages: 0 means a row lost at a page break, 2 a row
        // printed on both sides of it. The growing position then proves the order.
        ASSERT_EQ(Count(text, name), 1) << name;
        EXPECT_GT(text.find(name), last) << name;
        last = text.find(name);
    }
}

TEST_F(PdfReport, SectionsRestartPageNumbering) {
    auto content = Roster(90);
    auto& letter = content.AddSection();
    letter.AddLine({At("Dear Student", 1.0)});
    auto pages = SplitPages(PdfText(Export(content, "sections.pdf")));
    ASSERT_GE(pages.size(), 3u);
    // The letter fills the last page alone, so the roster has all the others. With three pages the
    // numbers run "1 of 2", "2 of 2", then "1 of 1".
    auto first = pages.size() - 1;
    for (std::size_t p = 0; p < first; ++p)
        EXPECT_NE(pages[p].find(fmt::format("Page {} of {}", p + 1, first)), std::string::npos);
    EXPECT_NE(pages.back().find("Page 1 of 1"), std::string::npos);
    EXPECT_NE(pages.back().find("Dear Student"), std::string::npos);
}

TEST_F(PdfReport, MinLinesLeftMovesTheBlockToTheNextPage) {
    auto content = Roster(0);
    int rows = RowsPerPage(Roster(200));
    // Leaves exactly three rows free on the first page. If 50 rows fit, 47 fillers are added: a
    // block that needs 3 lines still fits, one that needs 4 must move.
    for (int i = 0; i < rows - 3; ++i)
        content.sections[0].AddLine({At(fmt::format("filler{}", i), 0.5)});
    // Taken before the block is added, so it is the index of BLOCKHEAD, whose rule the loop
    // changes in place.
    auto blockIndex = content.sections[0].body.size();
    content.sections[0].AddLine({At("BLOCKHEAD", 0.5)});
    content.sections[0].AddLine({At("BLOCKTAIL", 0.5)});
    for (int needed : {3, 4}) {
        std::get<Line>(content.sections[0].body[blockIndex]).rules.minLinesLeft = needed;
        auto pages = SplitPages(PdfText(Export(content, fmt::format("keep{}.pdf", needed))));
        // Index of the page that must hold the block, and so also one less than the number of
        // pages: 0 when it fits, 1 when it moves.
        std::size_t expected = needed == 3 ? 0 : 1;
        ASSERT_EQ(pages.size(), expected + 1) << needed;
        EXPECT_NE(pages[expected].find("BLOCKHEAD"), std::string::npos) << needed;
        EXPECT_NE(pages[expected].find("BLOCKTAIL"), std::string::npos) << needed;
    }
}

TEST_F(PdfReport, StyledTextStillExtracts) {
    ReportContent content;
    Span bold = At("BOLDWORD", 0.5);
    bold.bold = true;
    Span under = At("UNDERWORD", 2.0);
    under.underline = true;
    Span italic = At("ITALICWORD", 4.0);
    italic.italic = true;
    italic.fontSize = 14;
    // The phrase is wider than its 1.2 inches. With Overflow::Wrap its last word must still be in
    // the PDF on a further line, while the narrow span beside it keeps the default and loses its
    // end.
    Span wrapped = At("wrapping words continue below", 1.0, 1.2);
    wrapped.overflow = Overflow::Wrap;
    auto& section = content.AddSection();
    section.AddLine({bold, under, italic});
    section.AddLine({wrapped, At("CUTTHISTEXTAFTERWARDS", 3.0, 0.5)});
    // Extracted without -layout, since only the presence of the words matters here and not their
    // columns.
    auto text = PdfText(Export(content, "styles.pdf"), false);
    for (const char* word : {"BOLDWORD", "UNDERWORD", "ITALICWORD", "wrapping", "below"})
        EXPECT_NE(text.find(word), std::string::npos) << word;
    EXPECT_NE(text.find("CUT"), std::string::npos);
    // The part beyond the half inch must be missing from the extracted text, not merely hidden on
    // the page.
    EXPECT_EQ(text.find("AFTERWARDS"), std::string::npos);
}

TEST_F(PdfReport, TextSitsAtItsInchesAndAlignments) {
    ReportContent content;
    content.header.lines = {LineOf({At("HEADWORD", 0.5)})};
    auto& section = content.AddSection();
    section.AddLine({At("LEFTCOL", 1.0), At("RIGHTEDGE", 4.0, 0, Align::Right)});
    section.AddLine({At("MIDDLE", 2.0, 2.0, Align::Center)});
    section.AddRichText("<p>RICHWORD</p>", 3.0, 2.0);
    auto words = Words(Export(content, "positions.pdf"));
    // Positions count from the edge of the paper, not from the margin: 1.0 inch is 72 points.
    // Words reports points too, and 1.5 points are allowed for the glyphs' own shape.
    EXPECT_NEAR(Find(words, "LEFTCOL").xMin, 72, 1.5);
    // A width of 0 reaches to the right margin: 8.5 inches of paper less 0.5 is 8.0, or 576
    // points.
    EXPECT_NEAR(Find(words, "RIGHTEDGE").xMax, 576, 1.5);
    const auto& middle = Find(words, "MIDDLE");
    // The column starts at 2.0 inches and is 2.0 wide, so its middle lies at 3.0 inches, 216
    // points.
    EXPECT_NEAR((middle.xMin + middle.xMax) / 2, 216, 1.5);
    const auto& rich = Find(words, "RICHWORD");
    EXPECT_NEAR(rich.xMin, 216, 1.5);
    // Rich text is measured on the device: 10 pt there is 10 pt on the page too.
    const auto& plain = Find(words, "LEFTCOL");
    EXPECT_NEAR(rich.yMax - rich.yMin, plain.yMax - plain.yMin, 2);
    const auto& head = Find(words, "HEADWORD");
    // The header begins at the top margin of half an inch, 36 points, and within 10 points below
    // it.
    EXPECT_GE(head.yMin, 36);
    EXPECT_LT(head.yMin, 46);
    EXPECT_LT(head.yMax, plain.yMin + 1);
}

TEST_F(PdfReport, LandscapeAndMarginsComeFromTheContent) {
    ReportContent content;
    content.page.orientation = Orientation::Landscape;
    content.page.margins = {1.0, 1.0, 1.0, 1.0};
    content.AddSection().AddLine({At("CORNER", 1.0), At("FAREDGE", 5.0, 0, Align::Right)});
    auto pdf = Export(content, "landscape.pdf");
    EXPECT_EQ(PdfInfo(pdf, "Page size"), "792 x 612 pts (letter)");
    auto words = Words(pdf);
    // Still 72 points with a margin of 1.0 inch; were the margin added to the position, the word
    // would start at 144.
    EXPECT_NEAR(Find(words, "CORNER").xMin, 72, 1.5);
    EXPECT_GE(Find(words, "CORNER").yMin, 72);
    // 11 inches of landscape paper less the 1.0 inch margin leaves 10 inches, 720 points.
    EXPECT_NEAR(Find(words, "FAREDGE").xMax, 720, 1.5);
}

TEST_F(PdfReport, RichTextFlowsAcrossPagesOnceOrMovesWhole) {
    // One paragraph of many lines, so a page ends inside it, then short paragraphs.
    std::string html = "<p style=\"font-family:'Courier New'; font-size:11pt\">";
    // Every seventh word is bold, so the long paragraph changes its format many times and a page
    // end falls among such changes.
    for (int i = 1; i <= 900; ++i)
        html += i % 7 ? fmt::format("w{:03} ", i) : fmt::format("<b>w{:03}</b> ", i);
    html += "</p>";
    for (int i = 1; i <= 20; ++i)
        html += fmt::format("<p>para{:02}</p>", i);
    auto content = Roster(0);
    content.sections[0].AddLine({At("Intro", 0.5)});
    content.sections[0].AddRichText(html, 1.0, 6.0);
    auto text = PdfText(Export(content, "rich.pdf"), false);
    EXPECT_GE(SplitPages(text).size(), 2u);
    std::size_t last = 0;
    // Runs through the 900 words and then the 20 paragraphs: i = 905 looks for "para05". Each must
    // be there once and after the one before, so a line lost or painted twice at a page end fails
    // here.
    for (int i = 1; i <= 920; ++i) {
        auto word = i <= 900 ? fmt::format("w{:03}", i) : fmt::format("para{:02}", i - 900);
        ASSERT_EQ(Count(text, word), 1) << word;
        EXPECT_GT(text.find(word), last) << word;
        last = text.find(word);
    }

    auto kept = Roster(0);
    int rows = RowsPerPage(Roster(200));
    // Leaves two free rows on the first page for a block of three paragraphs, so it has to break
    // unless it is kept together.
    for (int i = 0; i < rows - 2; ++i)
        kept.sections[0].AddLine({At("filler", 0.5)});
    kept.sections[0].AddRichText("<p>first line</p><p>second line</p><p>THIRDLINE</p>", 1.0);
    auto split = SplitPages(PdfText(Export(kept, "split.pdf")));
    ASSERT_EQ(split.size(), 2u);
    EXPECT_NE(split[0].find("first line"), std::string::npos);
    EXPECT_NE(split[1].find("THIRDLINE"), std::string::npos);
    // The rich block was added last, so it is the back of the body. Only its flag changes between
    // the two exports, which makes the flag the sole reason for the different break.
    std::get<RichBlock>(kept.sections[0].body.back()).keepTogether = true;
    auto whole = SplitPages(PdfText(Export(kept, "whole.pdf")));
    ASSERT_EQ(whole.size(), 2u);
    // With the flag set the whole block leaves the first page, although its first line had room
    // there.
    EXPECT_EQ(whole[0].find("first line"), std::string::npos);
    EXPECT_NE(whole[1].find("first line"), std::string::npos);
}

// A long section laid out as its rows come gives the very pages of the whole section: the
// column heads repeated, rows kept together across page ends, page numbers of the whole
// ("{pages}" needs the counting pass). Rows come in chunks freed as their pages are painted.
TEST_F(PdfReport, ALongSectionWrittenAsItComesGivesTheSamePages) {
    ReportContent whole = Roster(0);
    whole.sections.clear();
    whole.footer.lines = {LineOf({At("Page {page} of {pages}", 0.5)})};
    Section& head = whole.AddSection();
    head.AddLine({At("The Long Roster", 0.5)});
    head.AddRunningHeader({LineOf({At("Number", 0.5), At("Name", 2.0)})});
    std::vector<std::vector<BodyItem>> chunks;
    for (int i = 1; i <= 400; ++i) {
        Section rows;
        // Groups of one to four lines: i = 3 gives 1 + 3 = 4 lines, i = 4 gives 1. The 400 groups
        // make 1000 lines, enough for page ends to fall at different places within a group.
        int n = 1 + i % 4;
        for (int k = 0; k < n; ++k)
            rows.body.push_back(LineOf({At(fmt::format("{:04}-{}", i, k), 0.5),
                                        At(k == 0 ? fmt::format("Student{:04}", i) : "", 2.0)},
                                       k == 0 ? n : 0));
        // The same items go into a chunk and into the whole section, so differing pages can only
        // come from the way they are laid out.
        chunks.push_back(rows.body);
        for (auto& item : rows.body)
            head.body.push_back(item);
    }
    auto expected = SplitPages(PdfText(Export(whole, "long-whole.pdf")));
    // Carries the title, header, footer and page setup only; the body reaches the export through
    // the start section and the callback.
    ReportContent frame = whole;
    frame.sections.clear();
    Section start;
    // The first two items are the heading and the running header with the column heads. They are
    // given as the start, since the chunks hold rows only.
    start.body.assign(whole.sections[0].body.begin(), whole.sections[0].body.begin() + 2);
    std::size_t next = 0;
    int asked = 0;
    auto path = m_dir / "long-streamed.pdf";
    int pages = ExportPdfLong(
        frame, start,
        [&](std::vector<BodyItem>& items) {
            ++asked;
            if (next == chunks.size()) {
                // The export asks for all rows a second time, so the callback rewinds as it
                // reports the end; without this the painting pass would get no rows.
                next = 0;
                return false;
            }
            items = chunks[next++];
            return true;
        },
        QString::fromStdString(path.string()));
    // 400 chunks and one call that returns false make 401 calls a pass, 802 in all.
    EXPECT_EQ(asked, 2 * (static_cast<int>(chunks.size()) + 1)) << "counted, then painted";
    auto streamed = SplitPages(PdfText(path));
    // Guards the comparison: a roster of a page or two would hardly test the repeated heads and
    // the breaks.
    ASSERT_GT(expected.size(), 5u);
    EXPECT_EQ(pages, static_cast<int>(expected.size()));
    ASSERT_EQ(streamed.size(), expected.size());
    for (std::size_t p = 0; p < expected.size(); ++p)
        EXPECT_EQ(streamed[p], expected[p]) << "page " << p + 1;
}

TEST_F(PdfReport, PrintingToAPdfPrinterRepeatsTheReportForEachCopy) {
    auto content = Roster(90);
    // PdfInfo returns an empty string when the key is not found, and std::stoi then throws, so a
    // missing file ends the test here.
    auto single = std::stoi(PdfInfo(Export(content, "one.pdf"), "Pages"));
    QPrinter printer(QPrinter::HighResolution);
    auto path = m_dir / "printed.pdf";
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(path.string()));
    PrintReport(content, printer, 2);
    EXPECT_EQ(PdfInfo(path, "Pages"), std::to_string(2 * single));
    auto text = PdfText(path);
    EXPECT_EQ(Count(text, "Student090"), 2);
    // Each copy numbers its pages from 1 and keeps the total of a single copy, not of both
    // together.
    EXPECT_EQ(Count(text, fmt::format("Page 1 of {}", single)), 2);
}

// A printer that does not start is named (or no printer is said to be installed), and the
// message points to the preview's PDF.
TEST_F(PdfReport, APrinterThatDoesNotStartIsNamed) {
    EXPECT_EQ(PrinterFailure(""),
              "No printer is installed.  The preview can save the report as a PDF file "
              "(\"Save as PDF\").");
    EXPECT_EQ(PrinterFailure("Office"),
              "The printer \"Office\" did not start.  The preview can save the report as a PDF "
              "file (\"Save as PDF\").");
    // A printer whose output cannot be opened does not start.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // The parent directories do not exist, so the output file cannot be created.
    printer.setOutputFileName(QString::fromStdString((m_dir / "no" / "such" / "dir.pdf").string()));
    try {
        PrintReport(Roster(2), printer, 1);
        // Reached only when PrintReport returns normally, which would mean the failed start went
        // unreported.
        ADD_FAILURE() << "no error";
    } catch (const ReportError& e) {
        EXPECT_NE(std::string(e.what()).find("Save as PDF"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("printer  did"), std::string::npos) << e.what();
    }
}

TEST_F(PdfReport, UnwritablePathThrows) {
    // Export adds the name to the temporary directory, where "missing/dir" was never created, so
    // the file cannot be opened.
    EXPECT_THROW(Export(Roster(3), "missing/dir/report.pdf"), ReportError);
}

namespace {

// A disk that fills after `room` bytes: later writes fail as a full disk's do.
class FillingDevice final : public QIODevice {
public:
    // Opens itself, so a test can pass the device to an export right after building it.
    explicit FillingDevice(qint64 room) : m_room(room) { open(QIODevice::WriteOnly); }

protected:
    // QIODevice declares this pure virtual, so it has to be defined although the device is only
    // written to.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 length) override {
        // A write larger than the room left is refused whole and uses none of it: with 100 bytes,
        // a write of 60 passes and leaves 40, then one of 50 fails.
        if (length > m_room) {
            // The report's error message must end with this text, so it is set before the failure
            // is returned.
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        m_room -= length;
        return length;
    }

private:
    qint64 m_room;
};

}  // namespace

// A write that fails fails the report, at the next section rather than after all of them,
// and the failure is named; a stopped or failed report leaves an older file whole.
TEST_F(PdfReport, AFailedWriteFailsTheReport) {
    ReportContent frame = Roster(0);
    frame.sections.clear();
    int asked = 0;
    auto letters = [&](Section& section) {
        if (++asked > 400) return false;
        // Starts from an empty section on each call, so lines of the previous letter cannot remain
        // in the one passed in.
        section = Section();
        for (int k = 0; k < 30; ++k)
            section.AddLine({At(fmt::format("Letter {} line {}", asked, k), 0.5)});
        return true;
    };
    FillingDevice full(20000);
    try {
        ExportPdfStream(frame, letters, full, QStringLiteral("l.pdf"));
        ADD_FAILURE() << "no error after " << asked << " letters";
    } catch (const ReportError& e) {
        // The message joins the name given to the export, "l.pdf", with the device's own error
        // text.
        EXPECT_EQ(std::string(e.what()),
                  "Cannot write the PDF file l.pdf: No space left on device");
    }
    // The callback offers up to 400 letters; stopping earlier shows that the failure was noticed
    // while writing and not after the last letter.
    EXPECT_LT(asked, 400);

    // A roster is counted first, then written: it stops in the writing pass.
    int rows = 0, passes = 1;
    FillingDevice fullToo(20000);
    auto rosterRows = [&](std::vector<BodyItem>& items) {
        // Call 2001 ends a pass: the row number returns to 0 for the next one and the pass is
        // counted.
        if (++rows > 2000) {
            rows = 0;
            ++passes;
            return false;
        }
        items = {LineOf({At(fmt::format("Student{:04}", rows), 0.5)})};
        return true;
    };
    EXPECT_THROW(ExportPdfLong(frame, Section(), rosterRows, fullToo, QStringLiteral("r.pdf")),
                 ReportError);
    // Pass 1 ended and pass 2 began. The row count alone would not show this, as it is also 0
    // right after a pass has run to its end; a finished writing pass would have left 3 here.
    EXPECT_EQ(passes, 2);
    EXPECT_LT(rows, 2000);
    // A one-page report is mostly written as it ends: a failure there fails it too.
    FillingDevice tight(100);
    EXPECT_THROW(ExportPdf(Roster(1), tight, QStringLiteral("x.pdf")), ReportError);

    // A stop leaves the older file and nothing beside it.
    auto old = m_dir / "old.pdf";
    ardmark::test::WriteFile(old, "the older letters");
    asked = 0;
    auto stopping = [&](Section& section) {
        // Both callbacks raise the same counter. The first call takes it to 1 and letters to 2,
        // the second call to 3, so the export is stopped after one letter has been handed over.
        if (++asked == 3) throw std::runtime_error("stopped");
        return letters(section);
    };
    EXPECT_THROW(ExportPdfStream(frame, stopping, QString::fromStdString(old.string())),
                 std::runtime_error);
    EXPECT_EQ(ardmark::test::ReadFile(old), "the older letters");
    // The older file must be the only entry: a partly written file left beside it would make the
    // count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), {}), 1);
}

TEST_F(PdfReport, WindowsFontNamesResolveToInstalledLookAlikes) {
    QString mono = ResolveFontFamily("Courier New");
    EXPECT_TRUE(QFontDatabase::hasFamily(mono)) << mono.toStdString();
    EXPECT_TRUE(QFontInfo(QFont(mono)).fixedPitch()) << mono.toStdString();
    EXPECT_TRUE(QFontDatabase::hasFamily(ResolveFontFamily("Arial")));
    // A family that is installed keeps its name; only missing ones are replaced.
    EXPECT_EQ(ResolveFontFamily("DejaVu Sans"), QStringLiteral("DejaVu Sans"));
}

// Written a section at a time, a report gives the very pages the whole report gives: shared
// and per-section rich blocks, a section over several pages, page numbers per section.
TEST_F(PdfReport, SectionsWrittenOneAtATimeGiveTheSamePages) {
    ReportContent content = Roster(0);
    content.sections.clear();
    content.footer.lines = {LineOf({At("Page {page} of {pages}", 0.5)})};
    const std::string shared = "<p>We wish you every success in your studies.</p>";
    for (int i = 1; i <= 6; ++i) {
        Section& s = content.AddSection();
        s.AddRichText(shared, 0.5);
        s.AddLine({At(fmt::format("Dear Student{:02}", i), 0.5)});
        s.AddRichText(fmt::format("<p>Your own note, number <b>{}</b>.</p>", i), 1.0, 5.0);
        // The third letter gets 90 lines and runs over several pages, the others 3 lines and one
        // page each, so both kinds are compared.
        for (int k = 0; k < (i == 3 ? 90 : 3); ++k)
            s.AddLine({At(fmt::format("result {}-{}", i, k), 0.5)});
    }
    auto whole = SplitPages(PdfText(Export(content, "whole-letters.pdf")));
    ReportContent frame = content;
    frame.sections.clear();
    std::size_t next = 0;
    auto path = m_dir / "streamed-letters.pdf";
    std::size_t written = ExportPdfStream(
        frame,
        [&](Section& section) {
            // Does not rewind, unlike the callback of the long section: each section is asked for
            // once, as page totals here count within a section.
            if (next == content.sections.size()) return false;
            section = content.sections[next++];
            return true;
        },
        QString::fromStdString(path.string()));
    // The return value counts sections, while ExportPdfLong returns the number of pages.
    EXPECT_EQ(written, content.sections.size());
    auto streamed = SplitPages(PdfText(path));
    ASSERT_GT(whole.size(), content.sections.size());  // the third section spans pages
    ASSERT_EQ(streamed.size(), whole.size());
    for (std::size_t p = 0; p < whole.size(); ++p)
        EXPECT_EQ(streamed[p], whole[p]) << "page " << p + 1;
    // The text shared by all letters must be printed in each of the six, not just where it is
    // first used.
    EXPECT_EQ(Count(PdfText(path), "We wish you every success"), 6);

    // Printed a section at a time on a printer that cannot make copies (PDF output): the
    // sections are asked for again for the second copy, which gives the same pages again.
    QPrinter printer(QPrinter::HighResolution);
    auto printed = m_dir / "printed-letters.pdf";
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(printed.string()));
    // The export above left the index at the end, so it is set back before printing begins.
    next = 0;
    int asked = 0;
    PrintReportStream(
        frame,
        [&](Section& section) {
            ++asked;
            if (next == content.sections.size()) {
                // Rewinds for the second copy, which asks for the sections again from the first.
                next = 0;
                return false;
            }
            section = content.sections[next++];
            return true;
        },
        printer, 2);
    // Six sections and the closing call make 7 calls a copy, 14 for both.
    EXPECT_EQ(asked, 2 * (static_cast<int>(content.sections.size()) + 1));
    auto copies = SplitPages(PdfText(printed));
    ASSERT_EQ(copies.size(), 2 * whole.size());
    for (std::size_t p = 0; p < copies.size(); ++p)
        EXPECT_EQ(copies[p], whole[p % whole.size()]) << "printed page " << p + 1;
}
