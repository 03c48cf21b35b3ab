/*
 * Works the student editor window as a user would and checks both what it shows and what reaches
 * the tables. initTestCase builds one database with period 5 and three placement levels; init
 * empties the data tables and selects period 5 before each case, so cases do not depend on one
 * another. Most cases call AddStudents, open a TEditForm on the shared state, act through its
 * navigators, grids and menu actions, and read the tables back with Records. Message boxes are
 * replaced by ScriptedPrompts, which uses up the answers given to it and then answers Yes, and
 * which keeps what was shown for checking.
 */
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "intake/forms/EditForm.h"
#include "intake/forms/EditModels.h"
#include "intake/forms/EditNavigator.h"
#include "intake/forms/SsnDialog.h"
#include "main/forms/MainForm.h"
#include "model/DatabaseBuild.h"
#include "model/Paths.h"
#include "periods/TestingPeriods.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"

using namespace ardmark;
using namespace ardmark::forms;
using ardmark::intake::EditorMode;
using ardmark::intake::ResultKind;
using ardmark::test::ScriptedPrompts;
using store::Date;
using store::Table;
using store::Value;
using Nav = TEditNavigator;
using Fields = std::vector<std::pair<std::string, Value>>;

using ardmark::test::Child;
using ardmark::test::OnModal;
using ardmark::test::Shot;

namespace {

// The parameter type settles that the Value holds a string, so a literal in a field list is not
// left to convert by itself.
Value S(const std::string& s) {
    return Value{s};
}
// The date of the test, score and placement records of AddStudents; the grids show it as
// 09/15/2025.
const Value kSept15{Date(2025, 9, 15)};

// Posts one record through a table object of its own, which is gone on return and so does not
// stand in the way of a window or an exclusive opening later. Fields not named in the list stay as
// Append leaves them.
std::int64_t Add(const std::filesystem::path& dir, const std::string& table, const Fields& f) {
    Table t(dir, table);
    t.Open();
    t.Append();
    for (const auto& [name, value] : f)
        t.Set(name, value);
    t.Post();
    return t.RecNo();
}

// "SSN|CODE|DATE" (or the fields asked for) of every record, in record order.
QStringList Records(const std::filesystem::path& dir, const std::string& table,
                    const std::vector<std::string>& fields = {"SSN", "CODE", "DATE"}) {
    // A separate table object sees posted records, not an edit still pending in a window; the
    // cases rely on this to show that a refused or dropped edit was not written. A test record of
    // AddStudents reads "111-11-1111|L01|09/15/2025", and an empty field leaves nothing between
    // its bars.
    Table t(dir, table);
    t.Open();
    QStringList rows;
    for (t.First(); !t.Eof(); t.Next()) {
        QStringList parts;
        for (const auto& f : fields)
            parts << QString::fromStdString(t.AsString(f));
        rows << parts.join(QLatin1Char('|'));
    }
    return rows;
}

// Finds the column by its caption, so the cases do not depend on column positions. An unknown
// caption gives a text that names it, which makes the caller's comparison fail with a readable
// message. The row is not checked here.
QString Cell(const QAbstractItemModel* m, int row, const QString& label,
             int role = Qt::DisplayRole) {
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->headerData(c, Qt::Horizontal).toString() == label)
            return m->data(m->index(row, c), role).toString();
    return QStringLiteral("<no column %1>").arg(label);
}

// Captions in the model's own column order, so that a comparison also checks the order.
QStringList Labels(const QAbstractItemModel* m) {
    QStringList l;
    for (int c = 0; c < m->columnCount(); ++c)
        l << m->headerData(c, Qt::Horizontal).toString();
    return l;
}

// Every model of the window under QAbstractItemModelTester for as long as the window lives.
void Test(TEditForm& w) {
    std::vector<QAbstractItemModel*> models = {w.Students()};
    for (auto k : {ResultKind::Test, ResultKind::Score, ResultKind::Placement})
        models.push_back(w.Results(k));
    // The window is the tester's parent and deletes it, so nothing needs to keep the pointer. In
    // QtTest mode a model that breaks the rules for its signals or indexes fails the running case.
    for (auto* m : models)
        new QAbstractItemModelTester(m, QAbstractItemModelTester::FailureReportingMode::QtTest, &w);
}

// Types into the cell's editor, as a user does, and leaves the editor open.
void Type(EditGrid* grid, int row, const QString& label, const QString& text) {
    // The QVERIFY and QFAIL in here return from this helper and not from its caller: the case is
    // marked as failed but goes on with its next line. The text stays in the open editor until
    // something takes it, such as Post, Enter or FinishEditing, so callers can test what happens
    // to text not yet in the record.
    auto* m = grid->model();
    for (int c = 0; c < m->columnCount(); ++c) {
        if (m->headerData(c, Qt::Horizontal).toString() != label) continue;
        grid->setCurrentIndex(m->index(row, c));
        // Moving to the cell closes an editor open elsewhere; one left open is this cell's.
        if (!grid->Delegate()->OpenEditor()) grid->edit(m->index(row, c));
        QWidget* editor = grid->Delegate()->OpenEditor();
        QVERIFY(editor);
        // A column may be edited through a combo box. setCurrentText then picks the matching entry
        // or, if the box is editable, puts the text in as typed.
        if (auto* combo = qobject_cast<QComboBox*>(editor))
            combo->setCurrentText(text);
        else
            qobject_cast<QLineEdit*>(editor)->setText(text);
        return;
    }
    QFAIL(qPrintable(QStringLiteral("no column ") + label));
}

}  // namespace

class EditFormTest : public QObject {
    Q_OBJECT

    test::TempDir root;
    FixedClock clock{Date(2026, 12, 15)};
    // Handed to the windows and read by Dir. A case may switch it to another period, since init
    // selects period 5 again before the next one.
    ProgramState state;

    // Follows the selected period, so after a Select the same call names another folder.
    std::filesystem::path Dir() const { return state.currentTPDataDir; }

    // Starts from a new ProgramState, so nothing of the earlier selection is carried over.
    void Select(int number, const std::string& label) {
        state = ProgramState::ForRoot(root.path());
        state.SelectPeriod(number, label);
    }

    // The students ADAMS, BAKER, SMITH, SMYTHE and YOUNG, SSNs 111-11-1111 to 555-55-5555 in
    // that order; ADAMS with a test, a score and a placement record in both modes.
    void AddStudents() {
        // The two arrays go together by index. The records are entered in neither name nor SSN
        // order, so a window that showed them in record order would fail. Sorted, both orders
        // agree: Adams is row 0 and Young row 4 either way, which is why the search case expects
        // the same row after changing the order.
        const char* names[] = {"Smith", "Adams", "Young", "Smythe", "Baker"};
        const char* ssns[] = {"333-33-3333", "111-11-1111", "555-55-5555", "444-44-4444",
                              "222-22-2222"};
        for (const char* table : {"StudTemp", "StudMast"})
            for (int i = 0; i < 5; ++i)
                Add(Dir(), table,
                    {{"SSN", S(ssns[i])}, {"LNAME", S(names[i])}, {"FNAME", S("Pat")}});
        for (const char* suffix : {"Temp", "Mast"}) {
            // Completes the table names: "Asse" with "Temp" is AsseTemp, with "Mast" AsseMast.
            // Both sets get equal records, so a case can change one set and check that the other
            // is untouched.
            const std::string s = suffix;
            Add(Dir(), "Asse" + s,
                {{"SSN", S("111-11-1111")}, {"CODE", S("L01")}, {"DATE", kSept15}});
            Add(Dir(), "Scor" + s,
                {{"SSN", S("111-11-1111")},
                 {"CODE", S("S01")},
                 {"DATE", kSept15},
                 {"SCORE", Value{std::int64_t{42}}}});
            // Both flags are set, and in master mode the Status column shows such a record as
            // "Active".
            Add(Dir(), "Plac" + s,
                {{"SSN", S("111-11-1111")},
                 {"CODE", S("EA10")},
                 {"DATE", kSept15},
                 {"P_STATUS", Value{true}},
                 {"DUPLICATE", Value{true}}});
            // The window has no page for this table. The record is there to show that changing an
            // SSN or deleting a student reaches it too.
            Add(Dir(), "Addr" + s, {{"SSN", S("111-11-1111")}});
        }
    }

private Q_SLOTS:
    void initTestCase() {
        ScriptedPrompts prompts;
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        QCOMPARE(periods::AddPeriod(ctx, {5, "Spring", "01/01/2026", "06/30/2026", ""}),
                 std::string());
        auto setup = store::PeriodSetupDir(root.path(), 5);
        // The first letter of the code picks the subject, so EA10 and EA20 are English and MA10 is
        // Math. EA10 and EA20 belong to one sequence, which the status case needs for telling the
        // higher level from the lower.
        for (const char* code : {"EA10", "EA20", "MA10"})
            Add(setup, "PlacLevl",
                {{"CODE", S(code)},
                 {"SUBJECTNA", S(code[0] == 'E' ? "English" : "Math")},
                 {"PLACEMENT", S(std::string("Course ") + code)},
                 {"COMMENT", S("")}});
    }

    void init() {
        // Every case starts from empty data tables of both periods.
        for (int period : {5, 999})
            for (const char* t : {"StudTemp", "StudMast", "AddrTemp", "AddrMast", "AsseTemp",
                                  "AsseMast", "ScorTemp", "ScorMast", "PlacTemp", "PlacMast"}) {
                // Zap needs the table to itself, so exclusive use is set before Open. A window
                // left over from an earlier case would still hold its tables here, so each case
                // must have closed its own. Period 999 is not added by initTestCase itself; its
                // tables come from BuildAtStart.
                Table table(store::PeriodDataDir(root.path(), period), t);
                table.SetExclusive(true);
                table.Open();
                table.Zap();
            }
        Select(5, "Spring");
    }

    // With no student there is no current record, so the actions and buttons that need one must be
    // off, and opening the window must neither ask nor report anything.
    void emptyTablesLeaveNothingToDo() {
        ScriptedPrompts prompts;
        TEditForm w(state, prompts, EditorMode::Temporary, QStringLiteral("Edit Student Record"));
        QVERIFY(w.Opened());
        Test(w);
        QCOMPARE(w.windowTitle(), QStringLiteral("Edit Student Record"));
        QCOMPARE(w.Students()->rowCount(), 0);
        QCOMPARE(w.CountLine(ResultKind::Test)->text(), QStringLiteral("Test Records: 0 of 0"));
        QCOMPARE(w.CountLine(ResultKind::Score)->text(), QStringLiteral("Score Records: 0 of 0"));
        QCOMPARE(w.CountLine(ResultKind::Placement)->text(),
                 QStringLiteral("Placement Records: 0 of 0"));
        QVERIFY(!w.findChild<QAction*>(QStringLiteral("EditSocialSecurityNumber1"))->isEnabled());
        QVERIFY(!w.findChild<QAction*>(QStringLiteral("DeleteStudentRecord1"))->isEnabled());
        QVERIFY(!w.StudentNavigator()->ButtonOf(Nav::Edit)->isEnabled());
        QVERIFY(!w.StudentNavigator()->ButtonOf(Nav::Bookmark)->isEnabled());
        QVERIFY(!w.ResultNavigator(ResultKind::Score)->isEnabled());
        // The ATB period keeps the test page only.
        QVERIFY(w.Pages()->isTabVisible(0));
        QVERIFY(w.Pages()->isTabVisible(1));
        // Replaces the shared state while the first window still exists; that window is not used
        // after this point.
        Select(999, "Ability to Benefit");
        TEditForm atb(state, prompts, EditorMode::Master, QStringLiteral("Edit Master - ATB"));
        QVERIFY(atb.Pages()->isTabVisible(0));
        QVERIFY(!atb.Pages()->isTabVisible(1));
        QVERIFY(!atb.Pages()->isTabVisible(2));
        QCOMPARE(atb.Pages()->tabText(0), QStringLiteral("&Test Records"));
        QVERIFY(prompts.shown.empty());
    }

    void gridsShowTheStudentAndHisRecords() {
        AddStudents();
        // Both modes go through the same checks because they share the window but differ in their
        // tables and in the columns of the placement page.
        for (EditorMode mode : {EditorMode::Temporary, EditorMode::Master}) {
            ScriptedPrompts prompts;
            TEditForm w(state, prompts, mode, QStringLiteral("Edit"));
            Test(w);
            auto* students = w.Students();
            QCOMPARE(students->rowCount(), 5);
            // Name order, at the first record.
            QCOMPARE(w.CurrentStudentRow(), 0);
            QCOMPARE(Cell(students, 0, QStringLiteral("Last Name")), QStringLiteral("Adams"));
            QCOMPARE(Cell(students, 4, QStringLiteral("Last Name")), QStringLiteral("Young"));
            // The first fourteen columns have captions of their own. Those after them include
            // fields shown under their table name, of which MNAME is checked as an example.
            QCOMPARE(Labels(students).mid(0, 14),
                     (QStringList{QStringLiteral("Soc. Sec. #"), QStringLiteral("Inst Code"),
                                  QStringLiteral("Last Name"), QStringLiteral("First Name"),
                                  QStringLiteral("Birth Date"), QStringLiteral("Q4:LG"),
                                  QStringLiteral("Q5:Eth"), QStringLiteral("Q6:Sex"),
                                  QStringLiteral("Q8:Lvl"), QStringLiteral("Form"),
                                  QStringLiteral("Spec Code"), QStringLiteral("Score 1"),
                                  QStringLiteral("Score 2"), QStringLiteral("Score 3")}));
            QVERIFY(Labels(students).contains(QStringLiteral("MNAME")));
            QCOMPARE(w.CurrentSsn(), std::string("111-11-1111"));
            QCOMPARE(w.CountLine(ResultKind::Test)->text(), QStringLiteral("Test Records: 1 of 1"));
            QCOMPARE(w.CountLine(ResultKind::Score)->text(),
                     QStringLiteral("Score Records: 1 of 1"));

            auto* tests = w.Results(ResultKind::Test);
            // The expected name is read from the setup table, so the case does not repeat its
            // contents. FindKey searches by the active index, so the CODE tag has to be set before
            // it.
            Table test(state.currentTPSetupDir, "Test");
            test.Open();
            test.SetActiveTag("CODE");
            QVERIFY(test.FindKey({S("L01")}));
            QCOMPARE(Cell(tests, 0, QStringLiteral("Test")),
                     QString::fromStdString(test.AsString("TEST") + " " + test.AsString("FORM")));
            QCOMPARE(Cell(tests, 0, QStringLiteral("Test Date")), QStringLiteral("09/15/2025"));
            QCOMPARE(Cell(w.Results(ResultKind::Score), 0, QStringLiteral("Score Name")),
                     QStringLiteral("Score 1"));
            QCOMPARE(Cell(w.Results(ResultKind::Score), 0, QStringLiteral("Value")),
                     QStringLiteral("42"));
            // Calculated columns on silver.
            const int testColumn = Labels(tests).indexOf(QStringLiteral("Test"));
            QCOMPARE(tests->data(tests->index(0, testColumn), Qt::BackgroundRole)
                         .value<QBrush>()
                         .color(),
                     QColor(0xC0, 0xC0, 0xC0));

            auto* plac = w.Results(ResultKind::Placement);
            // Valid and Status stand between Date and Code in master mode and are absent in
            // temporary mode. The list is built in the same order because the whole of it is
            // compared.
            const bool master = mode == EditorMode::Master;
            QStringList expected = {QStringLiteral("Soc. Sec. #"), QStringLiteral("Date")};
            if (master) expected << QStringLiteral("Valid") << QStringLiteral("Status");
            expected << QStringLiteral("Code") << QStringLiteral("Subj") << QStringLiteral("Seq")
                     << QStringLiteral("Level") << QStringLiteral("Placement");
            QCOMPARE(Labels(plac), expected);
            // For the code EA10 the grid shows subject Engl and level 1.0, and the level table
            // filled in initTestCase supplies the course name in the last column.
            QCOMPARE(Cell(plac, 0, QStringLiteral("Subj")), QStringLiteral("Engl"));
            QCOMPARE(Cell(plac, 0, QStringLiteral("Level")), QStringLiteral("1.0"));
            QCOMPARE(Cell(plac, 0, QStringLiteral("Placement")),
                     QStringLiteral("English: Course EA10 "));
            if (master) QCOMPARE(Cell(plac, 0, QStringLiteral("Status")), QStringLiteral("Active"));

            if (master) {
                w.resize(1100, 720);
                w.Pages()->setCurrentIndex(2);
                Shot(w, "editor.png");
                // Back to the first page, so that the remaining checks run alike in both modes.
                w.Pages()->setCurrentIndex(0);
            }
            // Another student has none of these records.
            w.StudentNavigator()->Click(Nav::Next);
            QCOMPARE(w.CurrentSsn(), std::string("222-22-2222"));
            QCOMPARE(tests->rowCount(), 0);
            QCOMPARE(w.CountLine(ResultKind::Test)->text(), QStringLiteral("Test Records: 0 of 0"));
            // Tests are corrected, never added; scores and placements can be.
            QVERIFY(!w.ResultNavigator(ResultKind::Test)->ButtonOf(Nav::Insert));
            QVERIFY(w.ResultNavigator(ResultKind::Score)->ButtonOf(Nav::Insert)->isEnabled());
            QVERIFY(!w.ResultNavigator(ResultKind::Score)->ButtonOf(Nav::Edit)->isEnabled());
        }
    }

    void searchBySsnAndByName() {
        AddStudents();
        ScriptedPrompts prompts;
        TEditForm w(state, prompts, EditorMode::Master, QStringLiteral("Edit"));
        Test(w);
        w.show();
        // Key clicks and the focus check below need a window that is shown and active, so the case
        // waits for that before typing.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto* search = w.SearchBox();
        // The cursor moves as the text grows or shrinks, with no key to start the search: "smy"
        // passes over Smith to Smythe, and taking off the "y" goes back to Smith, the first name
        // from "sm" on.
        QTest::keyClicks(search, QStringLiteral("smy"));
        QCOMPARE(w.CurrentSsn(), std::string("444-44-4444"));  // SMYTHE
        QTest::keyClick(search, Qt::Key_Backspace);            // "sm": SMITH comes first
        QCOMPARE(w.CurrentSsn(), std::string("333-33-3333"));
        QTest::keyClicks(search, QStringLiteral("zz"));  // after every name: the last one
        QCOMPARE(w.CurrentSsn(), std::string("555-55-5555"));

        // By SSN: the box is emptied and keeps the focus; the grid follows the SSN order.
        w.findChild<QRadioButton*>(QStringLiteral("rbSSN"))->click();
        QVERIFY(search->text().isEmpty());
        QCOMPARE(QApplication::focusWidget(), search);
        QCOMPARE(w.CurrentSsn(), std::string("555-55-5555"));  // the same student
        QCOMPARE(w.CurrentStudentRow(), 4);
        QCOMPARE(Cell(w.Students(), 0, QStringLiteral("Soc. Sec. #")),
                 QStringLiteral("111-11-1111"));
        // Digits typed without dashes find 222-22-2222, and further down "333-3" with its dash
        // works as well.
        QTest::keyClicks(search, QStringLiteral("2222"));
        QCOMPARE(w.CurrentSsn(), std::string("222-22-2222"));
        // Without clearing, the next keys would be added to the "2222" already in the box.
        search->clear();
        QTest::keyClicks(search, QStringLiteral("333-3"));
        QCOMPARE(w.CurrentSsn(), std::string("333-33-3333"));
        // Changing the order back keeps the student found by SSN and does not jump to the first
        // row.
        w.findChild<QRadioButton*>(QStringLiteral("rbName"))->click();
        QCOMPARE(Cell(w.Students(), 0, QStringLiteral("Last Name")), QStringLiteral("Adams"));
        QCOMPARE(w.CurrentSsn(), std::string("333-33-3333"));
        QVERIFY(prompts.shown.empty());
    }

    // A score dated 01/01/1900 is refused with its message; the record keeps what was typed,
    // with the cursor on the date, and stays with its student; 01/02/1900 is taken, with the
    // bookkeeping of a posted score.
    void badScoreDateIsRefused() {
        AddStudents();
        // Taken before any typing, to compare the whole table after the refusal.
        const auto before = Records(Dir(), "ScorTemp");
        ScriptedPrompts prompts;
        TEditForm w(state, prompts, EditorMode::Temporary, QStringLiteral("Edit"));
        Test(w);
        w.show();
        w.Pages()->setCurrentIndex(1);
        auto* grid = w.ResultGrid(ResultKind::Score);
        auto* scores = w.Results(ResultKind::Score);
        // The score is changed together with the date so that the case can see whether a refused
        // post also keeps the valid part of the edit.
        Type(grid, 0, QStringLiteral("Value"), QStringLiteral("77"));
        Type(grid, 0, QStringLiteral("Date"), QStringLiteral("01/01/1900"));
        w.ResultNavigator(ResultKind::Score)->Click(Nav::Post);
        QCOMPARE(prompts.shown.size(), size_t{1});
        QCOMPARE(prompts.shown[0].text, std::string("A score date must be entered."));
        QCOMPARE(prompts.shown[0].kind, BoxKind::Error);
        QCOMPARE(Records(Dir(), "ScorTemp"), before);
        QVERIFY(scores->Editing());
        QCOMPARE(Cell(scores, 0, QStringLiteral("Date")), QStringLiteral("01/01/1900"));
        QCOMPARE(Cell(scores, 0, QStringLiteral("Value")), QStringLiteral("77"));
        QCOMPARE(grid->currentIndex().column(), scores->ColumnOf(QStringLiteral("Date")));

        // Leaving the student tries the post again: refused, the cursor stays with him.
        w.StudentNavigator()->Click(Nav::Next);
        QCOMPARE(prompts.shown.size(), size_t{2});
        QCOMPARE(w.CurrentSsn(), std::string("111-11-1111"));
        QCOMPARE(w.CurrentStudentRow(), 0);
        QCOMPARE(Cell(scores, 0, QStringLiteral("Value")), QStringLiteral("77"));

        // Corrected, it is taken as the student is left.
        Type(grid, 0, QStringLiteral("Date"), QStringLiteral("01/02/1900"));
        w.StudentNavigator()->Click(Nav::Next);
        // Still two messages: the corrected record was posted by leaving the student, without a
        // click on Post.
        QCOMPARE(prompts.shown.size(), size_t{2});
        QCOMPARE(w.CurrentSsn(), std::string("222-22-2222"));
        // The fields after the score are filled in by the editor and were not typed: TP is 5, like
        // the selected period, and IDENTIFY is False.
        QCOMPARE(Records(Dir(), "ScorTemp", {"SSN", "DATE", "SCORE", "TP", "IDENTIFY"}),
                 QStringList{QStringLiteral("111-11-1111|01/02/1900|77|5|False")});

        // A new score without a code is refused, kept as typed with the code to choose; the
        // navigator's Cancel drops it.
        w.StudentNavigator()->Click(Nav::Prior);
        w.ResultNavigator(ResultKind::Score)->Click(Nav::Insert);
        QCOMPARE(scores->rowCount(), 2);
        Type(grid, 1, QStringLiteral("Date"), QStringLiteral("03/02/2026"));
        Shot(w, "editor-scores.png");
        w.ResultNavigator(ResultKind::Score)->Click(Nav::Post);
        QCOMPARE(prompts.shown.back().text, std::string("A score code must be selected."));
        // The new row counts in the grid but not in the table: the model has 2 rows while Records,
        // further down, finds 1 until a post succeeds.
        QCOMPARE(scores->rowCount(), 2);
        QVERIFY(scores->Inserting());
        QCOMPARE(Cell(scores, 1, QStringLiteral("Date")), QStringLiteral("03/02/2026"));
        QCOMPARE(grid->currentIndex(), scores->index(1, scores->ColumnOf(QStringLiteral("Code"))));
        QCOMPARE(Records(Dir(), "ScorTemp").size(), 1);
        w.ResultNavigator(ResultKind::Score)->Click(Nav::Cancel);
        QCOMPARE(scores->rowCount(), 1);
        QCOMPARE(Records(Dir(), "ScorTemp").size(), 1);
    }

    // A text the field cannot take is named by the column's caption and opened again as typed.
    void badTextIsNamedByItsCaptionAndKept() {
        AddStudents();
        ScriptedPrompts prompts;
        TEditForm w(state, prompts, EditorMode::Temporary, QStringLiteral("Edit"));
        w.show();
        auto* grid = w.StudentGrid();
        Type(grid, 0, QStringLiteral("Birth Date"), QStringLiteral("13/45/2026"));
        // False means that the text was not taken; the one message shown names the column and
        // quotes the text.
        QVERIFY(!grid->FinishEditing());
        QCOMPARE(prompts.shown.size(), size_t{1});
        QCOMPARE(prompts.shown[0].text,
                 std::string("Birth Date: '13/45/2026' is not a valid date."));
        // The editor with the refused text opens again from the event loop, so pending events must
        // run before it is looked for.
        QCoreApplication::processEvents();
        auto* editor = qobject_cast<QLineEdit*>(grid->Delegate()->OpenEditor());
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("13/45/2026"));
        QCOMPARE(grid->currentIndex().column(),
                 w.Students()->ColumnOf(QStringLiteral("Birth Date")));
        // Refused again on the navigator's Post: nothing is written.
        w.StudentNavigator()->Click(Nav::Post);
        QCOMPARE(prompts.shown.size(), size_t{2});
        QVERIFY(Records(Dir(), "StudTemp", {"SSN", "BIRTHDATE"})
                    .contains(QStringLiteral("111-11-1111|")));
    }

    // Escape drops the edit in progress and never posts it; closing with an edit pending asks.
    void escapeDropsEditsAndClosingAsks() {
        AddStudents();
        // Compared after the block, when the window is already destroyed, so a write made while
        // closing would show up as well.
        const auto before = Records(Dir(), "AsseMast");
        {
            ScriptedPrompts prompts;
            TEditForm w(state, prompts, EditorMode::Master, QStringLiteral("Edit"));
            w.show();
            w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w));
            auto* grid = w.ResultGrid(ResultKind::Test);
            auto* tests = w.Results(ResultKind::Test);
            // "99" typed and taken into the record; Escape drops it, the window stays.
            Type(grid, 0, QStringLiteral("Code"), QStringLiteral("99"));
            // Enter moves the text from the editor into the record without posting it. The record
            // is then in edit with no editor open, which is the state where Escape must cancel the
            // record and leave the window standing.
            QTest::keyClick(grid->Delegate()->OpenEditor(), Qt::Key_Return);
            QCoreApplication::processEvents();  // the grid takes an Enter's text queued
            QVERIFY(!grid->Delegate()->OpenEditor());
            QVERIFY(tests->Editing());
            QTest::keyClick(grid, Qt::Key_Escape);
            QVERIFY(!tests->Editing());
            QVERIFY(w.isVisible());
            QCOMPARE(Cell(tests, 0, QStringLiteral("Code")), QStringLiteral("L01"));
            // Typed into the open cell: the first Escape closes the cell, the second the
            // window, and nothing was asked or written.
            Type(grid, 0, QStringLiteral("Code"), QStringLiteral("99"));
            // Here the text is still in the editor and never reached the record. Closing the
            // editor therefore leaves nothing to cancel, and the next Escape goes to the window.
            QTest::keyClick(grid->Delegate()->OpenEditor(), Qt::Key_Escape);
            QVERIFY(!grid->Delegate()->OpenEditor());
            QVERIFY(!tests->Editing());
            QTest::keyClick(grid, Qt::Key_Escape);
            QVERIFY(!w.isVisible());
            QVERIFY(prompts.shown.empty());
        }
        QCOMPARE(Records(Dir(), "AsseMast"), before);

        struct Case {
            Button answer;
            bool open;     // the window stays
            bool written;  // "Lee" reached the table
        };
        // The students are not entered anew between the three answers, so Yes must come last: once
        // it has written "Lee", the checks that the name is absent would fail. The window left
        // open after Cancel is destroyed with its edit pending, and the next round shows that this
        // wrote nothing.
        for (const Case& c : {Case{Button::Cancel, true, false}, Case{Button::No, false, false},
                              Case{Button::Yes, false, true}}) {
            ScriptedPrompts prompts;
            TEditForm w(state, prompts, EditorMode::Temporary, QStringLiteral("Edit"));
            w.show();
            // The editor stays open, so Close has to notice text that has not reached the record
            // yet.
            Type(w.StudentGrid(), 0, QStringLiteral("First Name"), QStringLiteral("Lee"));
            prompts.answers = {c.answer};
            w.findChild<QAction*>(QStringLiteral("Close1"))->trigger();
            QCOMPARE(prompts.shown.size(), size_t{1});
            QCOMPARE(prompts.shown[0].text, std::string(TEditForm::kKeepEditQuestion));
            QCOMPARE(w.isVisible(), c.open);
            QCOMPARE(Records(Dir(), "StudTemp", {"SSN", "FNAME"})
                         .contains(QStringLiteral("111-11-1111|Lee")),
                     c.written);
        }
    }

    // On the master tables a posted placement enables "Update Status", which marks the highest
    // placement of each sequence; deleting a record asks first.
    void placementsGetTheirStatus() {
        AddStudents();
        ScriptedPrompts prompts;
        TEditForm w(state, prompts, EditorMode::Master, QStringLiteral("Edit"));
        Test(w);
        w.show();
        w.Pages()->setCurrentIndex(2);
        auto* grid = w.ResultGrid(ResultKind::Placement);
        auto* plac = w.Results(ResultKind::Placement);
        auto* update = w.findChild<QPushButton*>(QStringLiteral("btnUpdateStatus"));
        // Adams already has a placement, but the button stays off until a placement is posted in
        // this window.
        QVERIFY(!update->isEnabled());
        w.ResultNavigator(ResultKind::Placement)->Click(Nav::Insert);
        // A new placement starts out as valid, without the user ticking it.
        QCOMPARE(Cell(plac, 1, QStringLiteral("Valid"), Qt::CheckStateRole).toInt(),
                 static_cast<int>(Qt::Checked));
        Type(grid, 1, QStringLiteral("Date"), QStringLiteral("03/02/2026"));
        Type(grid, 1, QStringLiteral("Code"), QStringLiteral("EA20"));
        w.ResultNavigator(ResultKind::Placement)->Click(Nav::Post);
        QVERIFY(prompts.shown.empty());
        QVERIFY(update->isEnabled());
        QCOMPARE(plac->rowCount(), 2);
        update->click();
        QVERIFY(!update->isEnabled());
        // DUPLICATE is True on the placement that counts and False on the one passed over. EA10
        // came from AddStudents with True and loses it to EA20, the higher level of the same
        // sequence; the grid shows the two as "Lower Level" and "Active".
        QCOMPARE(Records(Dir(), "PlacMast", {"CODE", "DUPLICATE"}),
                 (QStringList{QStringLiteral("EA10|False"), QStringLiteral("EA20|True")}));
        // Shown in code order now.
        QCOMPARE(Cell(plac, 0, QStringLiteral("Status")), QStringLiteral("Lower Level"));
        QCOMPARE(Cell(plac, 1, QStringLiteral("Status")), QStringLiteral("Active"));

        QCOMPARE(w.findChild<QAction*>(QStringLiteral("DeleteRecord1"))->text(),
                 QStringLiteral("&Delete Placement Record"));
        // Row 1 holds EA20, so the deletion takes the active placement and leaves the lower one.
        grid->setCurrentIndex(plac->index(1, 0));
        // Just the first question gets a scripted answer. The list is then used up, and the second
        // deletion is answered Yes.
        prompts.answers = {Button::No};
        w.DeleteResultRecord();
        QCOMPARE(prompts.shown.back().text,
                 std::string("Delete placement record for:  111-11-1111 ?"));
        QCOMPARE(plac->rowCount(), 2);
        w.DeleteResultRecord();  // Yes
        QCOMPARE(plac->rowCount(), 1);
        // EA10 is active again without a click on the update button: deleting a placement works
        // out the status of those left.
        QCOMPARE(Records(Dir(), "PlacMast", {"CODE", "DUPLICATE"}),
                 QStringList{QStringLiteral("EA10|True")});
        QCOMPARE(Cell(plac, 0, QStringLiteral("Status")), QStringLiteral("Active"));
        QCOMPARE(w.CountLine(ResultKind::Placement)->text(),
                 QStringLiteral("Placement Records: 1 of 1"));
    }

    // The SSN changes through its dialog, and every record of the student goes with it.
    void changingAnSsnMovesAllRecords() {
        AddStudents();
        ScriptedPrompts prompts;
        TEditForm w(state, prompts, EditorMode::Temporary, QStringLiteral("Edit"));
        Test(w);
        w.show();
        QString shown;
        // Starts as true, and the text above starts empty, so the checks after the dialog fail if
        // it never came up.
        bool okBeforeComplete = true;
        // Set up before the action is triggered, since the trigger does not return until the
        // dialog is closed. What is seen inside is kept in the variables above and compared
        // afterwards.
        OnModal<TEditSSNForm>(&w, [&](TEditSSNForm* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Edit Social Security Number"));
            shown = d->Field()->text();
            Shot(*d, "edit-ssn.png");
            // Four digits are not a whole SSN, so OK must be off. The nine digits set next are
            // enough, and they come out with dashes as 987-65-4321.
            d->Field()->setText(QStringLiteral("9876"));
            okBeforeComplete = d->findChild<QPushButton*>(QStringLiteral("btnOK"))->isEnabled();
            d->Field()->setText(QStringLiteral("987654321"));
            d->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
        });
        w.findChild<QAction*>(QStringLiteral("EditSocialSecurityNumber1"))->trigger();
        QCOMPARE(shown, QStringLiteral("111-11-1111"));
        QVERIFY(!okBeforeComplete);
        QCOMPARE(w.CurrentSsn(), std::string("987-65-4321"));
        // The new SSN sorts last among the five, so the row is asked from the window; the cursor
        // must still be on Adams.
        QCOMPARE(Cell(w.Students(), w.CurrentStudentRow(), QStringLiteral("Last Name")),
                 QStringLiteral("Adams"));
        QCOMPARE(w.CountLine(ResultKind::Test)->text(), QStringLiteral("Test Records: 1 of 1"));
        // Adams owned the one record in each of these tables, so the new SSN must be all that is
        // left. StudTemp holds five students and is checked separately with contains.
        for (const char* t : {"AddrTemp", "AsseTemp", "ScorTemp", "PlacTemp"}) {
            auto rows = Records(Dir(), t, {"SSN"});
            QCOMPARE(rows, QStringList{QStringLiteral("987-65-4321")});
        }
        QVERIFY(Records(Dir(), "StudTemp", {"SSN"}).contains(QStringLiteral("987-65-4321")));
        // The master tables are another mode's.
        QCOMPARE(Records(Dir(), "AsseMast", {"SSN"}), QStringList{QStringLiteral("111-11-1111")});
        QVERIFY(prompts.shown.empty());
    }

    void deletingAStudentAsksAndTakesHisRecords() {
        AddStudents();
        ScriptedPrompts prompts;
        TEditForm w(state, prompts, EditorMode::Master, QStringLiteral("Edit"));
        Test(w);
        w.show();
        // Answers the first attempt; the second finds the list empty and gets Yes.
        prompts.answers = {Button::No};
        w.findChild<QAction*>(QStringLiteral("DeleteStudentRecord1"))->trigger();
        QCOMPARE(prompts.shown.size(), size_t{1});
        QCOMPARE(prompts.shown[0].text,
                 std::string("Delete complete record for Soc. Sec. #: 111-11-1111"));
        // No is the default button, so pressing Enter by habit deletes nothing.
        QCOMPARE(prompts.shown[0].defaultButton, Button::No);
        QCOMPARE(w.Students()->rowCount(), 5);
        w.findChild<QAction*>(QStringLiteral("DeleteStudentRecord1"))->trigger();
        QCOMPARE(w.Students()->rowCount(), 4);
        QCOMPARE(w.CurrentSsn(), std::string("222-22-2222"));  // BAKER took the row
        // Adams owned the one record in each of these tables, so deleting him must leave them
        // empty. The temporary copy of his test record, checked next, must remain.
        for (const char* t : {"AddrMast", "AsseMast", "ScorMast", "PlacMast"})
            QVERIFY2(Records(Dir(), t).isEmpty(), t);
        QCOMPARE(Records(Dir(), "AsseTemp").size(), 1);
    }

    // A table another program holds and the user gives up: opening, the window does not open;
    // deleting, nothing is deleted and the window closes. Either way the program is to end.
    void aTableGivenUpEndsTheProgram() {
        AddStudents();
        {
            // Held before the window is made, so that its opening meets the table. Cancel gives
            // up, and the table is let go at the end of the block for the second part.
            Table held(Dir(), "ScorMast");
            held.SetExclusive(true);
            held.Open();
            ScriptedPrompts prompts;
            prompts.answers = {Button::Cancel};
            TEditForm w(state, prompts, EditorMode::Master, QStringLiteral("Edit"));
            QVERIFY(!w.Opened());
            QVERIFY(prompts.TerminateRequested());
            QCOMPARE(prompts.shown.back().text,
                     std::string("Cancelled.  The program will be terminated."));
        }
        ScriptedPrompts prompts;
        TEditForm w(state, prompts, EditorMode::Master, QStringLiteral("Edit"));
        QVERIFY(w.Opened());
        w.show();
        // Taken only after the window has opened, so that it is the deletion that meets it.
        Table held(Dir(), "AddrMast");
        held.SetExclusive(true);
        held.Open();
        // Yes confirms the deletion, Cancel gives up the held table.
        prompts.answers = {Button::Yes, Button::Cancel};
        w.findChild<QAction*>(QStringLiteral("DeleteStudentRecord1"))->trigger();
        QVERIFY(prompts.TerminateRequested());
        QVERIFY(!w.isVisible());
        held.Close();
        // Giving up one table must leave the others whole: all five students and the test record
        // of Adams are still there, although the deletion had been confirmed.
        QCOMPARE(Records(Dir(), "StudMast", {"SSN"}).size(), 5);
        QCOMPARE(Records(Dir(), "AsseMast").size(), 1);
        QCOMPARE(w.result(), int(QDialog::Rejected));
    }

    // A name change moves the student in the name order, and the cursor goes with him;
    // closing the window posts the edit still open.
    void editedStudentsArePosted() {
        AddStudents();
        ScriptedPrompts prompts;
        {
            // The block destroys the window before the table is read, so the last check sees the
            // final state.
            TEditForm w(state, prompts, EditorMode::Temporary, QStringLiteral("Edit"));
            Test(w);
            w.show();
            auto* grid = w.StudentGrid();
            // Brings the cursor to Adams in row 0, the row edited next.
            QTest::keyClicks(w.SearchBox(), QStringLiteral("ada"));
            Type(grid, 0, QStringLiteral("Last Name"), QStringLiteral("Zimmer"));
            w.StudentNavigator()->Click(Nav::Post);
            // Zimmer sorts after Young, so the record goes from row 0 to row 4. The SSN shows that
            // the cursor is on the same student and not on whoever now fills row 0.
            QCOMPARE(w.CurrentStudentRow(), 4);
            QCOMPARE(w.CurrentSsn(), std::string("111-11-1111"));
            QCOMPARE(w.CountLine(ResultKind::Test)->text(), QStringLiteral("Test Records: 1 of 1"));
            // The bookmark brings him back from elsewhere.
            w.StudentNavigator()->Click(Nav::Bookmark);
            // First is now Baker, 222-22-2222, since Adams became Zimmer and left the top. The
            // bookmark must find the student himself and not a row number.
            w.StudentNavigator()->Click(Nav::First);
            QCOMPARE(w.CurrentSsn(), std::string("222-22-2222"));
            w.StudentNavigator()->Click(Nav::GotoBookmark);
            QCOMPARE(w.CurrentSsn(), std::string("111-11-1111"));
            Type(grid, 4, QStringLiteral("First Name"), QStringLiteral("Lee"));
            w.accept();  // asked first; the scripted answer is Yes
            QCOMPARE(prompts.shown.back().text, std::string(TEditForm::kKeepEditQuestion));
        }
        QVERIFY(Records(Dir(), "StudTemp", {"SSN", "LNAME", "FNAME"})
                    .contains(QStringLiteral("111-11-1111|Zimmer|Lee")));
    }

    // The navigator's steps over more students than a page.
    void navigatorMovesByRecordsAndPages() {
        // The two-digit numbers keep text order and number order the same, N02 before N10, so row
        // i holds the SSN ending in i.
        for (int i = 0; i < 30; ++i)
            Add(Dir(), "StudMast",
                {{"SSN", S(fmt::format("100-00-{:04}", i))},
                 {"LNAME", S(fmt::format("N{:02}", i))}});
        ScriptedPrompts prompts;
        TEditForm w(state, prompts, EditorMode::Master, QStringLiteral("Edit"));
        Test(w);
        auto* nav = w.StudentNavigator();
        QVERIFY(!nav->ButtonOf(Nav::Prior)->isEnabled());
        nav->Click(Nav::NextPage);
        // A page is ten records: 0 to 10, one step to 11, and back a page to 1. Another page back
        // would go below the first record and stops at row 0.
        QCOMPARE(w.CurrentStudentRow(), 10);
        nav->Click(Nav::Next);
        QCOMPARE(w.CurrentStudentRow(), 11);
        nav->Click(Nav::PriorPage);
        QCOMPARE(w.CurrentStudentRow(), 1);
        nav->Click(Nav::PriorPage);
        QCOMPARE(w.CurrentStudentRow(), 0);
        nav->Click(Nav::Last);
        QCOMPARE(w.CurrentStudentRow(), 29);
        QCOMPARE(w.CurrentSsn(), std::string("100-00-0029"));
        // On the last record there is nowhere further to go, and without a bookmark set there is
        // none to return to.
        QVERIFY(!nav->ButtonOf(Nav::Next)->isEnabled());
        QVERIFY(!nav->ButtonOf(Nav::GotoBookmark)->isEnabled());
    }

    // The main window opens the editor under the captions of its commands.
    void mainWindowCommandsOpenTheEditor() {
        store::Installation install;
        install.serviceUserHash = install.serviceCodeHash = "x";
        install.masterPasswordHash = install.volraPasswordHash = "x";
        // The main window gets a state of its own, since choosing a period there changes it; the
        // shared one stays as init left it.
        ProgramState mainState = ProgramState::ForRoot(root.path());
        ScriptedPrompts prompts;
        TMainForm main(mainState, prompts, clock, install);
        QVERIFY(main.Started());
        // The editing commands need a period, so Spring is chosen before they are checked and
        // triggered.
        main.PeriodList()->setCurrentIndex(main.PeriodList()->findText(QStringLiteral("Spring")));
        struct Case {
            const char* action;
            QString caption;
            EditorMode mode;
        };
        // The first and the last command both open the temporary tables and differ in the caption
        // alone: the menu command names the period, the button does not.
        for (const auto& c :
             {Case{"EditTemporary1", QStringLiteral("Edit Temporary - Spring"),
                   EditorMode::Temporary},
              Case{"EditMaster1", QStringLiteral("Edit Master - Spring"), EditorMode::Master},
              Case{"btnEditTemp", QStringLiteral("Edit Student Record"), EditorMode::Temporary}}) {
            // Empty again for each command, so an editor that does not open fails the comparison
            // and cannot pass on the caption of the one before.
            QString caption;
            EditorMode mode{};
            QObject owner;
            OnModal<TEditForm>(&owner, [&](TEditForm* d) {
                caption = d->windowTitle();
                mode = d->Editor().Mode();
                // Closes the editor from inside its own event loop; without this the trigger below
                // would not return.
                d->findChild<QAction*>(QStringLiteral("Close1"))->trigger();
            });
            QVERIFY(main.Action(QString::fromUtf8(c.action))->isEnabled());
            main.Action(QString::fromUtf8(c.action))->trigger();
            QCOMPARE(caption, c.caption);
            QVERIFY(mode == c.mode);
        }
    }
};

QTEST_MAIN(EditFormTest)
#include "EditFormTest.moc"
