// The letter window: pages, order and search, choosing rows, what Preview/Print produce, and
// the e-mail controls.
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

#include "reports/forms/LetterForm.h"
#include "tests/reports/LetterFixture.h"

using namespace ardmark;
using ardmark::forms::TLetterForm;
using ardmark::store::Date;

namespace {

// One call of the report sink, kept by value so that a test can look at the report after the
// command has returned. The fields stand in the order of the sink's arguments, which lets the
// sinks fill them with a plain braced list.
struct Printed {
    reports::ReportContent content;
    bool preview = false;
    int copies = 0;
};

// Period 999 with three students of two institutions.
void FillAtb(test::LetterData& d) {
    d.Select(999);
    d.Student("111-11-1111", "GARCIA", "MARIA", "ABCD");
    // The empty first name matters: the letter test expects this student as "NGUYEN", with no
    // comma after it, while SMITH comes out as "SMITH, JOHN".
    d.Student("222-22-2222", "NGUYEN", "", "ABCD");
    // The one student outside ABCD. She sorts last when the list is ordered with OrderClick(4),
    // and her code is what stops the e-mail command when all rows are selected.
    d.Student("333-33-3333", "SMITH", "JOHN", "ZZZZ");
    d.Assessment("111-11-1111", "L01", Date(2026, 10, 1), 97);
    d.Assessment("222-22-2222", "L02", Date(2026, 10, 1), 50);
    d.Assessment("333-33-3333", "L01", Date(2026, 10, 1), 99);
    // Gives the code ABCD a name in the institution table. ZZZZ gets no row here, and the e-mail
    // test looks for ABCD in the institution list.
    store::Table inst(d.state.setupDir, "INSTID");
    inst.Open();
    inst.Append();
    inst.SetString("CODE", "ABCD");
    inst.SetString("COLLEGE", "Alpha College");
    inst.Post();
}

// Reads each student's name back out of a finished letter: the second span of the second footer
// line, one name per section. The at() calls throw when a line or span is missing, so a changed
// footer layout fails the test instead of reading past the end. Every section passed in must have
// a footer.
std::vector<std::string> Names(const reports::ReportContent& content) {
    std::vector<std::string> names;
    for (const auto& section : content.sections)
        names.push_back(section.footer->lines.at(1).spans.at(1).text);
    return names;
}

}  // namespace

class LetterFormTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void singlePageLetterOfTheCurrentStudent() {
        test::LetterData d;
        FillAtb(d);
        // Set before the window is made, because the order it starts in depends on the level and
        // is checked right after the constructor.
        d.state.accessLevel = 90;
        std::vector<Printed> printed;
        TLetterForm form(d.state, TLetterForm::Letter, reports::DataSource::Master,
                         QStringLiteral("Letter"), d.prompts, d.clock);
        QVERIFY(form.Opened());
        // The sink takes the report in place of a printer or a preview window. It writes to the
        // local vector by reference, so the vector is declared before the form and outlives it.
        form.SetReportSink([&](const reports::ReportContent& c, bool preview, int copies) {
            printed.push_back({c, preview, copies});
        });
        QCOMPARE(form.windowTitle(), QStringLiteral("Letter from Master - Ability to Benefit"));
        auto* notebook = form.findChild<QTabWidget*>(QStringLiteral("Notebook1"));
        QCOMPARE(notebook->currentIndex(), 0);
        QVERIFY(notebook->isTabEnabled(2));
        // Below level 100 the list is in last-name order; placements are left out at 999.
        QVERIFY(form.findChild<QRadioButton*>(QStringLiteral("RadioButton2"))->isChecked());
        QVERIFY(form.findChild<QRadioButton*>(QStringLiteral("RadioButton6"))->isChecked());
        QVERIFY(!form.findChild<QCheckBox*>(QStringLiteral("chkPlacement"))->isChecked());

        auto* search = form.findChild<QLineEdit*>(QStringLiteral("wwIncrementalSearch1"));
        // Typing in lower case moves the current row to SMITH, and a single-page letter is made
        // for the current row alone. That is why one name is expected below.
        QTest::keyClicks(search, QStringLiteral("smi"));
        form.btnDisplayPrintClick();
        QCOMPARE(printed.size(), std::size_t{1});
        QVERIFY(printed[0].preview);
        QCOMPARE(Names(printed[0].content), std::vector<std::string>{"SMITH, JOHN"});

        // By social security number, then Print with copies.
        form.OrderClick(1);
        QVERIFY(form.findChild<QRadioButton*>(QStringLiteral("RadioButton9"))->isChecked());
        // A new order empties the search box. Otherwise the digits typed next would follow "smi"
        // and find nobody.
        QVERIFY(search->text().isEmpty());
        QTest::keyClicks(search, QStringLiteral("222"));
        // The output choice is found by its caption among all radio buttons. Checking "Print" also
        // renames the command button, which the next check relies on.
        auto radios = form.findChildren<QRadioButton*>();
        for (auto* r : radios)
            if (r->text() == QStringLiteral("Print")) r->setChecked(true);
        auto* button = form.findChild<QPushButton*>(QStringLiteral("btnDisplayPrint"));
        QCOMPARE(button->text(), QStringLiteral("&Print"));
        form.findChild<QSpinBox*>(QStringLiteral("EdtCopies"))->setValue(3);
        button->click();
        QCOMPARE(printed.size(), std::size_t{2});
        QVERIFY(!printed[1].preview);
        // The copies from the spin box reach the sink as its third argument, and the preview flag
        // is now off.
        QCOMPARE(printed[1].copies, 3);
        QCOMPARE(Names(printed[1].content), std::vector<std::string>{"NGUYEN"});
    }

    // The roster works on a chosen set of rows instead of the current one, so this case follows
    // the selection through its changes: none, two picked out of order, all, dropped by a new
    // order, and none again.
    void multiplePageTakesExactlyTheChosenRowsInOrder() {
        test::LetterData d;
        FillAtb(d);
        std::vector<Printed> printed;
        TLetterForm form(d.state, TLetterForm::Roster, reports::DataSource::Master,
                         QStringLiteral("Roster"), d.prompts, d.clock);
        form.SetReportSink([&](const reports::ReportContent& c, bool preview, int copies) {
            printed.push_back({c, preview, copies});
        });
        auto* notebook = form.findChild<QTabWidget*>(QStringLiteral("Notebook1"));
        QCOMPARE(notebook->currentIndex(), 1);
        QVERIFY(!notebook->isTabVisible(0));
        auto* grid = form.findChild<QTableView*>(QStringLiteral("wwDBGrid2"));
        // Watches the grid's model for the rest of the case and reports a broken model rule, such
        // as rows changing without the matching signals, as a failure of this test.
        QAbstractItemModelTester tester(grid->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto* status = form.findChild<QLabel*>(QStringLiteral("StatusPanel1"));
        QCOMPARE(status->text(), QStringLiteral("Records Selected: 0"));

        form.btnDisplayPrintClick();
        // With no rows chosen the command ends at the message and the sink is not called.
        QVERIFY(printed.empty());
        QCOMPARE(d.prompts.shown.back().text, std::string("No records are selected."));

        auto* selection = grid->selectionModel();
        // No Clear flag is given, so the second select adds to the first. With Clear the count
        // below would be 1, not 2.
        auto flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
        selection->select(grid->model()->index(2, 0), flags);  // SMITH
        selection->select(grid->model()->index(0, 0), flags);  // GARCIA
        QCOMPARE(status->text(), QStringLiteral("Records Selected: 2"));
        // The numbers come back in the order the rows were chosen, not in list order: row 2 was
        // selected before row 0, so 333-33-3333 stands first.
        QCOMPARE(form.SelectedSsns(), (std::vector<std::string>{"333-33-3333", "111-11-1111"}));
        form.btnDisplayPrintClick();
        QCOMPARE(printed.size(), std::size_t{1});
        QCOMPARE(printed[0].content.title, std::string("Volra ATB Roster"));

        form.btnAllClick();
        QCOMPARE(status->text(), QStringLiteral("Records Selected: 3"));
        form.OrderClick(4);  // the list is read again in another order
        QCOMPARE(status->text(), QStringLiteral("Records Selected: 0"));
        // In this order the row with code ZZZZ is last, which shows that the rows were really read
        // again and not just deselected.
        QCOMPARE(grid->model()->index(2, 5).data().toString(), QStringLiteral("ZZZZ"));
        form.btnAllClick();
        // A picture is saved only when the variable names a folder. All rows are selected just
        // before it, so the picture shows a marked list, and the short wait lets the window paint
        // first.
        if (auto dir = qEnvironmentVariable("ARDMARK_SCREENSHOT_DIR"); !dir.isEmpty()) {
            form.show();
            QTest::qWait(50);
            form.grab().save(dir + QStringLiteral("/letter-window.png"));
        }
        form.btnNoneClick();
        QCOMPARE(status->text(), QStringLiteral("Records Selected: 0"));
    }

    void rosterLayoutFollowsThePlacementChoice() {
        test::LetterData d;
        d.Select(998);
        d.Student("111-11-1111", "GARCIA", "MARIA");
        d.Assessment("111-11-1111", "L01", Date(2026, 9, 1), 80, 33);
        std::vector<Printed> printed;
        TLetterForm form(d.state, TLetterForm::Roster, reports::DataSource::Master,
                         QStringLiteral("Roster"), d.prompts, d.clock);
        form.SetReportSink([&](const reports::ReportContent& c, bool preview, int copies) {
            printed.push_back({c, preview, copies});
        });
        form.btnAllClick();
        auto* placement = form.findChild<QCheckBox*>(QStringLiteral("chkPlacement"));
        // Period 998 starts with placements included, the opposite of period 999 in the first
        // case.
        QVERIFY(placement->isChecked());
        form.btnDisplayPrintClick();
        // The rows stay selected between the two previews, so the check box is the one thing that
        // differs: landscape with placements, portrait without.
        placement->setChecked(false);
        form.btnDisplayPrintClick();
        QCOMPARE(printed.size(), std::size_t{2});
        QCOMPARE(printed[0].content.title, std::string("Volra Assessment and Placement Roster"));
        QCOMPARE(printed[0].content.page.orientation, reports::Orientation::Landscape);
        QCOMPARE(printed[1].content.page.orientation, reports::Orientation::Portrait);
    }

    // With no printer the message comes with the progress window closed: left open, the
    // window-modal progress would cover the box and keep it from its buttons.
    void aPrinterThatDoesNotStartClosesTheProgressFirst() {
        // QSKIP leaves the test function at once, so nothing below runs on a computer that has a
        // printer.
        if (!QPrinterInfo::availablePrinters().isEmpty())
            QSKIP("a printer is installed; this test would print");
        test::LetterData d;
        FillAtb(d);
        // Enough students for the progress to be shown while their results are read.
        for (int i = 0; i < 30; ++i)
            d.Student(qPrintable(QStringLiteral("500-00-%1").arg(1000 + i)), "MORE", "ANN");
        // No report sink is set on this form, so Print goes on to look for a real printer.
        TLetterForm form(d.state, TLetterForm::Letter, reports::DataSource::Master,
                         QStringLiteral("Letter"), d.prompts, d.clock);
        // With no delay the progress window may appear at once; with a longer one a quick run
        // could end before it showed, and the test would prove nothing.
        form.SetProgressDelay(0);
        form.show();
        for (auto* r : form.findChildren<QRadioButton*>())
            if (r->text() == QStringLiteral("Print")) r->setChecked(true);
        // The third page prints the whole list of its selection set, here the 3 students of
        // FillAtb and the 30 added ones, without rows having to be marked.
        form.findChild<QTabWidget*>(QStringLiteral("Notebook1"))->setCurrentIndex(2);
        bool progressShown = false;
        // Gets one entry for each message box. Comparing it with a list of a single false checks
        // two things at once: exactly one box came up, and no progress window was visible at that
        // moment.
        std::vector<bool> progressOpenAtBox;
        d.prompts.onShow = [&](const test::ScriptedPrompts::Shown&) {
            auto* progress = form.findChild<QProgressDialog*>(QStringLiteral("LetterProgress"));
            progressOpenAtBox.push_back(progress && progress->isVisible());
        };
        // Seen while the results are read, so that the test knows the progress did show.
        QTimer watch;
        // A timer of 0 fires whenever events are processed, so it can look at the window while the
        // command is still running. The flag is only ever raised, so one sighting is enough.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* progress = form.findChild<QProgressDialog*>(QStringLiteral("LetterProgress"));
            progressShown = progressShown || (progress && progress->isVisible());
        });
        watch.start(0);
        form.btnDisplayPrintClick();
        QVERIFY(progressShown);
        QCOMPARE(progressOpenAtBox, std::vector<bool>{false});
        QVERIFY(d.prompts.shown.back().text.starts_with("No printer is installed."));
        // The progress window must be gone as a child of the form, not merely hidden.
        QVERIFY(!form.findChild<QProgressDialog*>(QStringLiteral("LetterProgress")));
    }

    void emailControlsOnlyForTheServiceInTheAtbPeriod() {
        test::LetterData d;
        FillAtb(d);
        for (int level : {90, 100}) {
            d.state.accessLevel = level;
            TLetterForm form(d.state, TLetterForm::Letter, reports::DataSource::Master,
                             QStringLiteral("Letter"), d.prompts, d.clock);
            // A child of a window that was not shown reports isVisible() as false, so without this
            // call the check for level 100 would fail.
            form.show();
            auto* notebook = form.findChild<QTabWidget*>(QStringLiteral("Notebook1"));
            auto* email = form.findChild<QPushButton*>(QStringLiteral("btnEmail"));
            QVERIFY(!email->isVisible());
            notebook->setCurrentIndex(1);
            // The button belongs to the second page and appears there at level 100 but not at 90.
            // On the first page it is hidden at both levels.
            QCOMPARE(email->isVisible(), level == 100);
        }
    }

    void emailWritesTheFilesAndStopsAtAnotherInstitution() {
        test::LetterData d;
        FillAtb(d);
        d.state.accessLevel = 100;
        TLetterForm form(d.state, TLetterForm::Letter, reports::DataSource::Master,
                         QStringLiteral("Letter"), d.prompts, d.clock);
        auto* notebook = form.findChild<QTabWidget*>(QStringLiteral("Notebook1"));
        notebook->setCurrentIndex(1);
        auto* email = form.findChild<QPushButton*>(QStringLiteral("btnEmail"));
        QVERIFY(!email->isEnabled());
        auto* lookUp = form.findChild<QComboBox*>(QStringLiteral("LookUpCode"));
        // The entry is matched by its beginning, since its text may go on after the code. If
        // nothing matched, findText would give -1, no entry would be chosen and the next check
        // would fail.
        lookUp->setCurrentIndex(lookUp->findText(QStringLiteral("ABCD"), Qt::MatchStartsWith));
        QVERIFY(email->isEnabled());
        // Nothing selected: the message, and no file written over.
        email->click();
        QCOMPARE(d.prompts.shown.back().text, std::string("No records are selected."));
        QVERIFY(!std::filesystem::exists(d.root / "atblettr.txt"));
        QVERIFY(!std::filesystem::exists(d.root / "ATBFile.csv"));
        form.btnAllClick();  // SMITH is of ZZZZ
        email->click();
        // GARCIA and NGUYEN match the chosen code and SMITH does not, so the command stops with a
        // message that names the chosen code.
        QCOMPARE(d.prompts.shown.back().text,
                 std::string("The Institutional Codes of the selected records do not match ABCD"));
        // Unlike the empty selection above, this stop comes after writing has begun: all three
        // files exist although the command did not finish.
        QVERIFY(std::filesystem::exists(d.root / "atblettr.txt"));
        QVERIFY(std::filesystem::exists(d.root / "ATBFile.txt"));
        QVERIFY(std::filesystem::exists(d.root / "ATBFile.csv"));
    }
};

QTEST_MAIN(LetterFormTest)
#include "LetterFormTest.moc"
