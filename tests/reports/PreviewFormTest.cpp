/*
 * Drives the preview window as a user would, through its actions, scroll bar and modal dialogs,
 * and checks the outcome in the window or in the PDF it writes. Each case builds its report with
 * Letters and hands it to the form; PDFs are read back through pdftotext and pdfinfo. The fixture
 * creates the QApplication before a widget is made. A modal dialog blocks the test body, so the
 * callback that answers it has to be registered with WhenModal before the call that opens it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QGraphicsView>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QScrollBar>
#include <QSpinBox>

#include <fmt/format.h>

#include <filesystem>
#include <iterator>

#include "reports/forms/PreviewForm.h"
#include "reports/render/ReportRenderer.h"
#include "tests/ScriptedFileChoices.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"
#include "tests/reports/Fixtures.h"
#include "tests/reports/QtSupport.h"

using namespace ardmark::reports;
using ardmark::forms::ShowReportPreview;
using ardmark::forms::TPreviewForm;
using ardmark::test::At;
using ardmark::test::PdfInfo;
using ardmark::test::PdfText;
using ardmark::test::WhenModal;

namespace {

ReportContent Letters(int students) {
    ReportContent content;
    content.title = "Placement Letters";
    content.header.lines = {
        ardmark::test::LineOf({At("Page {page} of {pages}", 4.0, 0, Align::Right)})};
    for (int i = 1; i <= students; ++i) {
        auto& section = content.AddSection();
        // Eighty lines overflow one page but fit on two, so n students give 2n pages. The cases
        // rely on it: three students must preview as 6 pages, and the header of a letter ends at
        // "Page 2 of 2".
        for (int line = 0; line < 80; ++line)
            section.AddLine({At(fmt::format("Student{:02} line{:02}", i, line), 1.0)});
    }
    return content;
}

class PreviewForm : public ::testing::Test {
protected:
    void SetUp() override { ardmark::test::TheApplication(); }
    ardmark::test::TempDir m_dir;
};

}  // namespace

TEST_F(PreviewForm, OpensMaximisedAtPageWidthShowingEveryPage) {
    auto content = Letters(2);
    // The exported PDF is the yardstick: the preview must lay out as many pages as pdfinfo counts
    // in it.
    auto pdf = m_dir / "all.pdf";
    ExportPdf(content, QString::fromStdString(pdf.string()));
    TPreviewForm form(content);
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.objectName(), QStringLiteral("TPreviewForm"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Placement Letters"));
    EXPECT_TRUE(form.isMaximized());
    EXPECT_EQ(form.Preview()->zoomMode(), QPrintPreviewWidget::FitToWidth);
    EXPECT_EQ(std::to_string(form.Preview()->pageCount()), PdfInfo(pdf, "Pages"));
    EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("actPrint")), form.PrintAction());
    EXPECT_EQ(form.findChild<QAction*>(QStringLiteral("actSavePdf")), form.SavePdfAction());
    // Had both the lookup and the accessor returned null, the two comparisons above would still
    // hold, so the actions are checked for null as well.
    ASSERT_NE(form.PrintAction(), nullptr);
    ASSERT_NE(form.SavePdfAction(), nullptr);
}

// The heading of page 1 is in view when the window opens; the page counter names the page
// shown after every move, by the buttons or by scrolling.
TEST_F(PreviewForm, OpensAtTheTopOfPageOneAndCountsThePageShown) {
    TPreviewForm form(Letters(3));
    form.show();
    QApplication::processEvents();  // shown, maximised, fitted
    QApplication::processEvents();
    auto* view = form.Preview()->findChild<QGraphicsView*>();
    ASSERT_NE(view, nullptr);
    auto* bar = view->verticalScrollBar();
    // Without this the next check would prove little: a bar with nothing to scroll is at its
    // minimum anyway.
    EXPECT_GT(bar->maximum(), bar->minimum()) << "pages at page width overflow the window";
    EXPECT_EQ(bar->value(), bar->minimum());
    EXPECT_EQ(form.Preview()->zoomMode(), QPrintPreviewWidget::FitToWidth);
    const int pages = form.Preview()->pageCount();
    ASSERT_EQ(pages, 6);  // two pages a student
    // The window counts through the whole report, here "Page 2 of 6", while the printed header
    // restarts with each student and says "of 2".
    auto page = [pages](int n) { return QStringLiteral("Page %1 of %2").arg(n).arg(pages); };
    EXPECT_EQ(form.PageText(), page(1));
    // Saves a picture of the window only when the variable names a directory; no expectation
    // depends on it.
    if (auto dir = qEnvironmentVariable("ARDMARK_SCREENSHOT_DIR"); !dir.isEmpty())
        form.grab().save(dir + QStringLiteral("/preview.png"));

    form.findChild<QAction*>(QStringLiteral("actNextPage"))->trigger();
    EXPECT_EQ(form.Preview()->currentPage(), 2);
    EXPECT_EQ(form.PageText(), page(2));
    form.findChild<QAction*>(QStringLiteral("actPreviousPage"))->trigger();
    EXPECT_EQ(form.PageText(), page(1));
    // No events are processed between the move and the check, so the counter has to follow the
    // scroll bar at once.
    bar->setValue(bar->maximum());
    EXPECT_EQ(form.PageText(), page(pages));
}

TEST_F(PreviewForm, ShowReportPreviewIsModal) {
    bool seen = false;
    bool maximised = false;
    // Rejecting the form ends the modal loop; otherwise ShowReportPreview would not return and the
    // flags would never be checked.
    WhenModal<TPreviewForm>([&](TPreviewForm* form) {
        seen = true;
        maximised = form->isMaximized();
        form->reject();
    });
    ShowReportPreview(Letters(1));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(maximised);
}

TEST_F(PreviewForm, SaveAsPdfWritesTheReport) {
    TPreviewForm form(Letters(2));
    auto direct = m_dir / "direct.pdf";
    EXPECT_TRUE(form.SaveAsPdf(QString::fromStdString(direct.string())));
    auto text = PdfText(direct);
    // The last line of the last student, so a report cut short on its way to the file is noticed.
    EXPECT_NE(text.find("Student02 line79"), std::string::npos);
    EXPECT_NE(text.find("Page 2 of 2"), std::string::npos);

    // Through the action: the file asked for proposes the report's title, and a name
    // without .pdf gets it.
    ardmark::test::ScriptedFileChoices files;
    // The answers serve the first two requests in order; the third trigger finds none left, which
    // stands for a cancelled choice. The dot in "kept.v2" checks that .pdf is appended, not put in
    // place of ".v2".
    files.answers = {m_dir / "letters", m_dir / "kept.v2"};
    form.SavePdfAction()->trigger();
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_EQ(files.requests[0].kind, ardmark::FileRequest::Kind::Save);
    EXPECT_EQ(files.requests[0].caption, "Save as PDF");
    EXPECT_EQ(files.requests[0].start, "Placement Letters.pdf");
    EXPECT_EQ(files.requests[0].filter, "PDF files (*.pdf)");
    EXPECT_NE(PdfText(m_dir / "letters.pdf").find("Student01 line00"), std::string::npos);
    form.SavePdfAction()->trigger();
    EXPECT_TRUE(std::filesystem::exists(m_dir / "kept.v2.pdf"));

    // A cancelled choice writes nothing.
    auto count = [&] {
        // A directory iterator can be walked once only, so every count opens a new one.
        auto entries = std::filesystem::directory_iterator(m_dir.path());
        return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
    };
    auto before = count();
    form.SavePdfAction()->trigger();
    EXPECT_EQ(files.requests.size(), 3u);
    EXPECT_EQ(count(), before);
}

TEST_F(PreviewForm, PrintActionPrintsTheCopiesChosenInTheDialog) {
    TPreviewForm form(Letters(1));
    form.show();
    QApplication::processEvents();
    int pages = form.Preview()->pageCount();
    auto out = m_dir / "printed.pdf";
    WhenModal<QPrintDialog>([&](QPrintDialog* dialog) {
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
        auto* copies = dialog->findChild<QSpinBox*>(QStringLiteral("copies"));
        if (!file || !copies) {
            ADD_FAILURE() << "the print dialog has no file name or copies field";
            // The dialog must be closed on this path too, or its modal loop would keep the test
            // waiting.
            dialog->reject();
            return;
        }
        file->setText(QString::fromStdString(out.string()));
        copies->setValue(3);
        // accept() is virtual, so the call through QDialog still runs the print dialog's own
        // override.
        static_cast<QDialog*>(dialog)->accept();
    });
    form.PrintAction()->trigger();
    // One student makes two pages, so three copies must give six.
    EXPECT_EQ(PdfInfo(out, "Pages"), std::to_string(3 * pages));
}
