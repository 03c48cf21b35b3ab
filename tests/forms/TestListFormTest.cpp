/*
 * Drives the test and score window against real tables on disk and checks both what its widgets
 * show and what reaches the tables. One database is built once and copied to a new directory
 * before each case, so a case may change or lock tables without touching the next one. A case that
 * needs a period shown at the start writes its name to ARDMARK.ini before constructing the window,
 * because the period is picked during construction. Prompts are answered from a script, and stored
 * results are read back through separate table objects or ReadTests once the window has written
 * them.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <memory>

#include "model/DatabaseBuild.h"
#include "model/IniKeys.h"
#include "model/Paths.h"
#include "periods/TestList.h"
#include "periods/TestingPeriods.h"
#include "periods/forms/TestListForm.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using namespace ardmark::forms;
using ardmark::test::ScriptedPrompts;
namespace fs = std::filesystem;

namespace {

// IDENTIFY of a table's records in natural order, as "CODE=1", "CODE=0" or "CODE=-".
std::string Snapshot(const fs::path& root, int period, const char* table) {
    // The table object is local, so the table is released again on return and a later exclusive
    // open is not blocked by it.
    store::Table t(store::PeriodDataDir(root, period), table);
    t.Open();
    std::string out;
    for (t.First(); !t.Eof(); t.Next()) {
        if (!out.empty()) out += ' ';
        // Null is tested before the value, so an unset flag stays distinct from a false one: L01
        // true and L02 null give "L01=1 L02=-". An empty table gives an empty string.
        out += t.AsString("CODE") + '=' +
               (t.IsNull("IDENTIFY")      ? "-"
                : t.AsBoolean("IDENTIFY") ? "1"
                                          : "0");
    }
    return out;
}

}  // namespace

class TestListFormTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Periods 5 and 6, each with an L01 and an L02 score in the temporary and master tables;
    // built once, copied fresh for each case.
    void initTestCase() {
        // Kept as a member because init() copies from this directory before every case.
        m_template = std::make_unique<test::TempDir>();
        ScriptedPrompts prompts;
        FixedClock clock(store::Date(2026, 12, 15));
        store::InitialAccounts accounts{"m", "v"};
        // The context holds the address of accounts, so accounts has to be declared first and
        // outlive it.
        store::BuildContext ctx{m_template->path(), {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        // AddPeriod returns an error text, and an empty one means the period was added.
        QCOMPARE(periods::AddPeriod(ctx, {5, "Spring 2026", "01/10/2026", "05/20/2026", ""}),
                 std::string());
        QCOMPARE(periods::AddPeriod(ctx, {6, "Fall 2026", "09/01/2026", "12/20/2026", ""}),
                 std::string());
        for (int period : {5, 6})
            for (const char* name : {"AsseTemp", "AsseMast"}) {
                // Every flag starts true, in four tables of two records each. A case therefore
                // sees a write as 1 turning to 0, and an untouched period or table as still 1.
                store::Table t(store::PeriodDataDir(m_template->path(), period), name);
                t.Open();
                for (const char* code : {"L01", "L02"}) {
                    t.Append();
                    t.SetString("CODE", code);
                    t.SetBoolean("IDENTIFY", true);
                    t.Post();
                }
            }
    }

    void init() {
        // Qt Test calls this before each case. Replacing the pointer also destroys the previous
        // case's directory.
        m_root = std::make_unique<test::TempDir>();
        // Without the recursive option the period directories below the root would not be copied.
        fs::copy(m_template->path(), m_root->path(), fs::copy_options::recursive);
        // Drops the answers, recorded messages and terminate flag left by the previous case.
        m_prompts = ScriptedPrompts();
    }

    void captionPeriodsAndColumns() {
        // Has to come before the window is constructed; "Fall 2026" is the second entry of the
        // list, hence index 1 below.
        SetCurrentName("Fall 2026");
        TTestListForm w(m_root->path(), m_prompts);
        QVERIFY(w.Opened());
        QCOMPARE(w.windowTitle(), QStringLiteral("Test/Scores"));
        bool labelFound = false;
        // The label is looked up by its text, in which both spaces between the words count.
        for (auto* label : w.findChildren<QLabel*>())
            labelFound = labelFound || label->text() == QStringLiteral("Testing  Period:");
        QVERIFY(labelFound);
        QCOMPARE(w.findChild<QPushButton*>(QStringLiteral("btnClose"))->text(),
                 QStringLiteral("&Close"));

        auto* cb = w.findChild<QComboBox*>(QStringLiteral("cbTP"));
        QVERIFY(cb);
        QVERIFY(!cb->isEditable());
        QStringList items;
        for (int i = 0; i < cb->count(); ++i)
            items << cb->itemText(i);
        // The two added periods come first, followed by two that initTestCase does not add itself
        // but that come with the built database.
        QCOMPARE(items,
                 (QStringList{QStringLiteral("Spring 2026"), QStringLiteral("Fall 2026"),
                              QStringLiteral("Research"), QStringLiteral("Ability to Benefit")}));
        QCOMPARE(cb->currentIndex(), 1);
        // The number is padded to three digits, so period 6 is shown as "006".
        QCOMPARE(w.Session().ShownNumber(), std::string("006"));

        auto* grid = w.findChild<QTableView*>(QStringLiteral("wwDBGrid1"));
        QVERIFY(grid);
        auto* model = grid->model();
        QStringList headers;
        for (int c = 0; c < model->columnCount(); ++c)
            headers << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{QStringLiteral("Code"), QStringLiteral("Test"),
                                       QStringLiteral("Form"), QStringLiteral("Test Abbreviation"),
                                       QStringLiteral("Scan?"), QStringLiteral("Print?")}));
        QCOMPARE(model->rowCount(), 6);
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("L01"));
        QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("S01"));

        const QModelIndex code = model->index(0, TestGridModel::Code);
        // Both ways in are checked: the flags keep the view from opening an editor, and setData
        // refuses a direct call and leaves the value alone.
        QVERIFY(!(model->flags(code) & Qt::ItemIsEditable));
        QVERIFY(!model->setData(code, QStringLiteral("Z99"), Qt::EditRole));
        QCOMPARE(code.data().toString(), QStringLiteral("L01"));
        for (int c : {TestGridModel::Scan, TestGridModel::Print}) {
            QVERIFY(model->flags(model->index(0, c)) & Qt::ItemIsUserCheckable);
            // Row 0 is L01 and row 2 is S01. One is checked and the other is not, so a model that
            // returned the same state for every row would fail.
            QCOMPARE(model->index(0, c).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
            QCOMPARE(model->index(2, c).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        }
    }

    void noCurrentNameShowsNoPeriod() {
        TTestListForm w(m_root->path(), m_prompts);
        QVERIFY(w.Opened());
        QCOMPARE(w.PeriodList()->count(), 4);
        // The periods are still listed, but none is chosen: no selection, an empty grid and no
        // shown period, rather than a fallback to the first entry.
        QCOMPARE(w.PeriodList()->currentIndex(), -1);
        QCOMPARE(w.Grid()->model()->rowCount(), 0);
        QVERIFY(!w.Session().ShownPeriod());
    }

    void togglingPrintThenClosingUpdatesIdentify() {
        SetCurrentName("Spring 2026");
        TTestListForm w(m_root->path(), m_prompts);
        // The window must really be visible here, or the check after the click that it has gone
        // would prove nothing.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* grid = w.Grid();
        const QModelIndex print = grid->model()->index(0, TestGridModel::Print);
        grid->setCurrentIndex(print);
        QTest::keyClick(grid, Qt::Key_Space);  // toggles the check box of the current cell
        QCOMPARE(print.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        // The toggle changes only the grid's model so far; the score tables are marked when the
        // window closes.
        QCOMPARE(Snapshot(m_root->path(), 5, "AsseTemp"), std::string("L01=1 L02=1"));

        QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
        QVERIFY(!w.isVisible());
        for (const char* name : {"AsseTemp", "AsseMast"}) {
            // Row 0 is test L01, so only the L01 scores of period 5 lose their flag, in both
            // tables. Period 6 has scores with the same codes and must keep them.
            QCOMPARE(Snapshot(m_root->path(), 5, name), std::string("L01=0 L02=1"));
            QCOMPARE(Snapshot(m_root->path(), 6, name), std::string("L01=1 L02=1"));
        }
        // An ordinary close must not ask for the program to end.
        QVERIFY(!m_prompts.terminate);
    }

    // Text typed into a cell reaches the table of its own period, cut to the field width,
    // even when the period is changed or the window closed while the cell is still open.
    void openEditorsAreWrittenToTheirPeriod() {
        SetCurrentName("Spring 2026");
        TTestListForm w(m_root->path(), m_prompts);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* grid = w.Grid();

        // Opens the editor of a cell and fills it but does not commit it, so the step after each
        // call has to save the text. A failed check in here returns from the lambda only.
        auto type = [&](int row, int column, const QString& text, int maxLength) {
            const QModelIndex cell = grid->model()->index(row, column);
            grid->setCurrentIndex(cell);
            grid->edit(cell);
            QLineEdit* editor = nullptr;  // a closed editor lingers hidden until deleted
            for (auto* e : grid->viewport()->findChildren<QLineEdit*>())
                if (e->isVisible()) editor = e;
            QVERIFY(editor);
            // The editor's limit is the field width, and setText cuts to it: the 21 characters of
            // "Reading Comprehension" become the 20 of "Reading Comprehensio".
            QCOMPARE(editor->maxLength(), maxLength);
            editor->setText(text);
        };
        type(0, TestGridModel::Test, QStringLiteral("Reading Comprehension"), 20);
        // The open text belongs to period 5 and must be written there before the grid moves on to
        // period 6.
        w.PeriodList()->setCurrentIndex(1);
        QCOMPARE(w.Session().ShownNumber(), std::string("006"));
        type(1, TestGridModel::Abbreviation, QStringLiteral("Sentence Skills"), 7);
        // Even reject() writes the open cell; it does not discard the edit.
        w.reject();

        auto five = periods::ReadTests(m_root->path(), 5, m_prompts);
        auto six = periods::ReadTests(m_root->path(), 6, m_prompts);
        QCOMPARE(five[0].test, std::string("Reading Comprehensio"));
        QCOMPARE(six[1].abbreviation, std::string("Sentenc"));
        // Guards against the text landing in both periods: the same cell of the other period must
        // still differ.
        QVERIFY(six[0].test != five[0].test);
        QVERIFY(five[1].abbreviation != six[1].abbreviation);
    }

    // A table another workstation holds and the user gives up: opening, the window does not
    // open; showing another period, or marking the scores as the window closes, the window
    // closes with the tables as they were. Each time the program is to end.
    void aTableGivenUpEndsTheProgram() {
        const std::string cancelled = "Cancelled.  The program will be terminated.";
        SetCurrentName("Spring 2026");
        {
            store::Table held(store::SetupDir(m_root->path()), "TOLKTP");
            // Exclusive mode is set before Open, so the window being constructed cannot get the
            // table and has to ask.
            held.SetExclusive(true);
            held.Open();
            ScriptedPrompts prompts;
            prompts.answers = {Button::Cancel};
            TTestListForm w(m_root->path(), prompts);
            QVERIFY(!w.Opened());
            QVERIFY(prompts.TerminateRequested());
            QCOMPARE(prompts.shown.back().text, cancelled);
        }
        {
            // Each of the first two parts has its own prompts, so a terminate request from one
            // cannot satisfy the check of the next.
            ScriptedPrompts prompts;
            TTestListForm w(m_root->path(), prompts);
            QVERIFY(w.Opened());
            w.show();
            {
                // Period 5 is already shown, so only the switch to period 6 meets the held table.
                // The inner block releases it straight after the switch.
                store::Table held(store::PeriodSetupDir(m_root->path(), 6), "Test");
                held.SetExclusive(true);
                held.Open();
                prompts.answers = {Button::Cancel};
                w.PeriodList()->setCurrentIndex(1);
            }
            QVERIFY(prompts.TerminateRequested());
            QCOMPARE(prompts.shown.back().text, cancelled);
            QVERIFY(!w.Opened());
            QCoreApplication::processEvents();  // the window closes once the handler returned
            QVERIFY(!w.isVisible());
        }
        TTestListForm w(m_root->path(), m_prompts);
        w.show();
        auto* model = w.Grid()->model();
        // Clearing Print for L01 gives the closing window a flag to write into the score tables.
        QVERIFY(model->setData(model->index(0, TestGridModel::Print), int(Qt::Unchecked),
                               Qt::CheckStateRole));
        // Only the master table is held; the temporary one stays free.
        store::Table held(store::PeriodDataDir(m_root->path(), 5), "AsseMast");
        held.SetExclusive(true);
        held.Open();
        m_prompts.answers = {Button::Cancel};
        w.accept();
        QVERIFY(m_prompts.TerminateRequested());
        QCOMPARE(m_prompts.shown.back().text, cancelled);
        QVERIFY(!w.Opened());
        QVERIFY(!w.isVisible());
        // The exclusive hold must end first, or Snapshot could not open AsseMast itself.
        held.Close();
        // AsseTemp had already taken the cleared L01 flag when AsseMast could not be opened, and
        // that write is not undone. AsseMast keeps its old flags.
        QCOMPARE(Snapshot(m_root->path(), 5, "AsseTemp"), std::string("L01=0 L02=1"));
        QCOMPARE(Snapshot(m_root->path(), 5, "AsseMast"), std::string("L01=1 L02=1"));
    }

private:
    void SetCurrentName(const std::string& name) {
        // The window is given only the root directory and the prompts, so the name can reach it
        // only through the saved file. Call this before constructing the window.
        store::IniFile ini(m_root->path() / "ARDMARK.ini");
        ini.WriteString(store::inikeys::CurrentName, name);
        ini.Save();
    }

    std::unique_ptr<test::TempDir> m_template;
    std::unique_ptr<test::TempDir> m_root;
    ScriptedPrompts m_prompts;
};

QTEST_MAIN(TestListFormTest)
#include "TestListFormTest.moc"
