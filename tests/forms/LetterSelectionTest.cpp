// The letter window's "Selectio&n" page: sets built with the connectors, the log, saved
// filters, and the list the other commands then use.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

#include "reports/forms/LetterForm.h"
#include "reports/forms/SelectionDialogs.h"
#include "reports/forms/SelectionPanel.h"
#include "tests/forms/FormTestHelpers.h"
#include "tests/reports/LetterFixture.h"

using namespace ardmark;
using ardmark::forms::TLetterForm;
using ardmark::forms::TSelectionPanel;
using ardmark::store::Date;

namespace {

// A criterion for an exact match, with the field name doubling as its label. In the selection
// text, Exact("SEX", "2") appears as (UPPER(SEX) = UPPER('2')), so letter case does not count.
reports::Criterion Exact(const char* field, const char* value) {
    reports::Criterion c;
    c.field = field;
    c.label = field;
    c.matchType = 2;
    c.value = value;
    return c;
}

// Period 998: four students, two of them women; scaled scores 99 and 60.
void Fill(test::LetterData& d) {
    d.Select(998);
    // Each row holds the number, the last name and the SEX value. The tests count on two rows of
    // each value: ADAMS and CLARK have 2, BAKER and DAVIS have 1.
    const char* rows[][3] = {{"111-11-1111", "ADAMS", "2"},
                             {"222-22-2222", "BAKER", "1"},
                             {"333-33-3333", "CLARK", "2"},
                             {"444-44-4444", "DAVIS", "1"}};
    for (auto& r : rows) {
        d.Student(r[0], r[1], "ANN");
        store::Table t(d.state.currentTPDataDir, "StudMast");
        t.Open();
        // FindKey searches by the active index, so the SSN tag has to be set before the student
        // just added can be found and edited.
        t.SetActiveTag("SSN");
        t.FindKey({store::Value{std::string(r[0])}});
        t.Edit();
        t.SetString("SEX", r[2]);
        t.Post();
    }
    // DAVIS gets no assessment. A score of 99 therefore picks ADAMS and BAKER, and DAVIS stays out
    // of the combined set in the first case.
    d.Assessment("111-11-1111", "L01", Date(2026, 9, 1), 99);
    d.Assessment("222-22-2222", "L01", Date(2026, 9, 1), 99);
    d.Assessment("333-33-3333", "L01", Date(2026, 9, 1), 60);
    // Puts the working folder under the fixture's own root, so that each case has its own.
    d.state.tempDir = d.root.path() / "VOLRATMP";
}

// Text of a status label looked up by object name. The name must exist, since the result of the
// search is used without a check.
QString Status(TLetterForm& form, const char* panel) {
    return form.findChild<QLabel*>(QLatin1String(panel))->text();
}

}  // namespace

class LetterSelectionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Follows one chain of sets from start to Clear. The steps depend on each other: each row
    // count comes from the sets made before it, and the log is expected to hold only the sets that
    // took effect.
    void setsBuildTheListAndTheLog() {
        test::LetterData d;
        Fill(d);
        d.state.accessLevel = 100;
        std::vector<reports::ReportContent> printed;
        TLetterForm form(d.state, TLetterForm::Letter, reports::DataSource::Master,
                         QStringLiteral("Letter"), d.prompts, d.clock);
        QVERIFY(form.Opened());
        form.SetReportSink(
            [&](const reports::ReportContent& c, bool, int) { printed.push_back(c); });
        auto* notebook = test::Child<QTabWidget>(form, "Notebook1");
        QVERIFY(notebook->isTabEnabled(2));
        notebook->setCurrentIndex(2);
        auto* panel = form.Selection();
        auto* group = test::Child<QGroupBox>(form, "gbSelection");
        auto* criteria = test::Child<QComboBox>(form, "cbCriteria");
        QCOMPARE(criteria->count(), 4);
        QCOMPARE(criteria->itemText(3), QStringLiteral("Placement Criteria"));
        QCOMPARE(group->title(), QStringLiteral("Selection Set 1"));
        // Before the first set there is nothing to connect to, so the connectors and the filter
        // box start disabled.
        QVERIFY(!test::Child<QRadioButton>(form, "rbOR")->isEnabled());
        QVERIFY(!test::Child<QCheckBox>(form, "chkFilter")->isEnabled());
        QCOMPARE(Status(form, "StatusPanel1"), QStringLiteral("Records: 4"));

        // Women (SEX 2): ADAMS and CLARK.
        std::vector<reports::Criterion> next = {Exact("SEX", "2")};
        // Stands in for the criteria dialog. It reads `next` by reference, so giving that variable
        // a new value later changes what the next Set Filter receives.
        panel->SetCriteriaPrompt(
            [&](reports::CriterionKind, const std::vector<reports::Criterion>& given)
                -> std::optional<std::vector<reports::Criterion>> {
                // An empty optional means the dialog was cancelled. If earlier criteria were
                // handed in, no set would be made and the row counts below would be wrong.
                if (!given.empty()) return std::nullopt;  // each Set Filter starts empty
                return next;
            });
        test::Child<QPushButton>(form, "btnSetFilt")->click();
        auto* grid = test::Child<QTableView>(form, "wwDBGrid3");
        QCOMPARE(grid->model()->rowCount(), 2);
        QCOMPARE(Status(form, "StatusPanel1"), QStringLiteral("Records: 2"));
        QCOMPARE(Status(form, "StatusPanel2"), QStringLiteral("Filtered"));
        // The first filter fills set 1, so the number does not move yet. It becomes 2 with the
        // second filter.
        QCOMPARE(group->title(), QStringLiteral("Selection Set 1"));
        QVERIFY(test::Child<QRadioButton>(form, "rbOR")->isEnabled());
        test::Shot(form, "letter-selection-page.png");

        // (OR) a scaled score of 99 on the whole table: BAKER joins.
        criteria->setCurrentIndex(1);
        QVERIFY(test::Child<QCheckBox>(form, "chkFilter")->isEnabled());
        // The score alone matches ADAMS and BAKER. Joined with ADAMS and CLARK from set 1 this
        // gives ADAMS, BAKER and CLARK, so 3 rows and not 4.
        test::Child<QRadioButton>(form, "rbORP")->setChecked(true);
        next = {Exact("TRANSF_SCR", "99")};
        test::Child<QPushButton>(form, "btnSetFilt")->click();
        QCOMPARE(grid->model()->rowCount(), 3);
        QCOMPARE(group->title(), QStringLiteral("Selection Set 2"));

        // A value that makes no condition leaves the set and says why.
        next = {Exact("TRANSF_SCR", "9x")};
        test::Child<QPushButton>(form, "btnSetFilt")->click();
        QCOMPARE(grid->model()->rowCount(), 3);
        QVERIFY(d.prompts.shown.back().text.find("is not a number") != std::string::npos);

        // Cancel in the dialog changes nothing.
        panel->SetCriteriaPrompt(
            [](reports::CriterionKind, const std::vector<reports::Criterion>&) {
                return std::optional<std::vector<reports::Criterion>>{};
            });
        test::Child<QPushButton>(form, "btnSetFilt")->click();
        QCOMPARE(grid->model()->rowCount(), 3);

        auto log = panel->Sets().Log();
        // Four times Set Filter was pressed, but the value "9x" and the cancelled dialog left no
        // entry, so two remain.
        QCOMPARE(log.size(), std::size_t{2});
        // The connection is compared without the blanks around it, so the test does not depend on
        // how the log pads its columns.
        QCOMPARE(QString::fromStdString(log[1].connection).trimmed(), QStringLiteral("ORP"));
        QVERIFY(panel->Sets().ViewText().find("(UPPER(SEX) = UPPER('2'))") != std::string::npos);

        // Preview prints the list of the set.
        test::Child<QPushButton>(form, "btnDisplayPrint")->click();
        QCOMPARE(printed.size(), std::size_t{1});
        // One section for each student of the set. No rows were marked in the grid; on this page
        // the list itself is the choice.
        QCOMPARE(printed[0].sections.size(), std::size_t{3});

        // Clear: the whole table again, set 1, connectors off with AND.
        test::Child<QPushButton>(form, "btnClear")->click();
        QCOMPARE(grid->model()->rowCount(), 4);
        QCOMPARE(Status(form, "StatusPanel2"), QString());
        QCOMPARE(group->title(), QStringLiteral("Selection Set 1"));
        QVERIFY(test::Child<QRadioButton>(form, "rbAND")->isChecked());
        QVERIFY(panel->Sets().Log().empty());
    }

    void savedFiltersAreSavedLoadedAndDeleted() {
        test::LetterData d;
        Fill(d);
        TLetterForm form(d.state, TLetterForm::Letter, reports::DataSource::Master,
                         QStringLiteral("Letter"), d.prompts, d.clock);
        auto* panel = form.Selection();
        // Starts from no saved filters even if an earlier run left a file. Removing a file that is
        // not there is no error.
        std::filesystem::remove(panel->FilterFile(reports::CriterionKind::Student));

        // No file yet: nothing to load.
        test::Child<QPushButton>(form, "btnLoad")->click();
        QCOMPARE(d.prompts.shown.back().text, std::string("You do not have any saved filters."));

        panel->SetCriteriaPrompt(
            [](reports::CriterionKind, const std::vector<reports::Criterion>&) {
                return std::optional<std::vector<reports::Criterion>>{{Exact("SEX", "1")}};
            });
        test::Child<QPushButton>(form, "btnSetFilt")->click();
        // One answer for each of the two Save clicks. Giving the same name twice is what brings up
        // the question about overwriting.
        d.prompts.inputs = {"Men", "Men"};
        test::Child<QPushButton>(form, "btnSave")->click();
        d.prompts.answers = {Button::No};
        test::Child<QPushButton>(form, "btnSave")->click();  // exists: No keeps it
        QCOMPARE(d.prompts.shown.back().text, std::string("\"Men\" already exists.  Overwrite?"));
        QCOMPARE(d.prompts.shown.back().kind, BoxKind::Warning);
        // No is the default, so pressing Enter keeps the filter that was saved first.
        QCOMPARE(d.prompts.shown.back().defaultButton, Button::No);
        // Opens the saved filters by their path, apart from the window, so the checks see what was
        // really stored. The same object is asked again after the delete and must then give an
        // empty list.
        reports::SavedFilters file(panel->FilterFile(reports::CriterionKind::Student));
        QCOMPARE(file.Names(), std::vector<std::string>{"Men"});

        // Load it after a clear: the set of the men again.
        test::Child<QPushButton>(form, "btnClear")->click();
        panel->SetFilterChooser([](const std::vector<std::string>& names) {
            // Picks the first saved name in place of the chooser dialog. Load and Delete both use
            // this chooser, so it is set once for the two.
            return std::optional<TSelectionPanel::FilterChoice>({{}, names.front()});
        });
        test::Child<QPushButton>(form, "btnLoad")->click();
        // Clear had brought back all 4 rows, so 2 rows show that the loaded filter was applied
        // again: BAKER and DAVIS.
        QCOMPARE(test::Child<QTableView>(form, "wwDBGrid3")->model()->rowCount(), 2);

        // Delete it through the same dialog.
        test::Child<QPushButton>(form, "btnDelete")->click();
        QVERIFY(file.Names().empty());
    }

    void theCriterionDialogMakesCriteria() {
        test::LetterData d;
        Fill(d);
        forms::TFilterDialog dialog(reports::CriterionKind::Student, d.state.currentTPSetupDir);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Filter Student Criteria"));
        // The value belongs to the field chosen at the time. Moving on to field 11 keeps "SMI" for
        // LNAME, so Criteria() later returns two entries in the order of the fields.
        dialog.ChooseField(2);  // LNAME
        auto* value = test::Child<QComboBox>(dialog, "edtValue");
        value->setEditText(QStringLiteral("SMI"));
        // AQ fields offer the answers A to F.
        dialog.ChooseField(11);
        QCOMPARE(value->count(), 6);
        value->setEditText(QStringLiteral("C"));
        auto criteria = dialog.Criteria();
        QCOMPARE(criteria.size(), std::size_t{2});
        QCOMPARE(criteria[0].field, std::string("LNAME"));
        QCOMPARE(criteria[0].matchType, 0);  // the student dialog starts at the beginning
        QCOMPARE(criteria[1].value, std::string("C"));
        test::Shot(dialog, "filter-student-criteria.png");

        forms::TFilterDialog place(reports::CriterionKind::Placement, d.state.currentTPSetupDir);
        QCOMPARE(place.windowTitle(), QStringLiteral("Filter Placement Criteria "));
        // Here the expected answer is that there is no such button, so the search result itself is
        // tested for null.
        QVERIFY(!place.findChild<QRadioButton*>(QStringLiteral("rbMatch1")));  // no "anywhere"
        QVERIFY(test::Child<QRadioButton>(place, "rbMatch4")->isChecked());    // a range first
    }
};

QTEST_MAIN(LetterSelectionTest)
#include "LetterSelectionTest.moc"
