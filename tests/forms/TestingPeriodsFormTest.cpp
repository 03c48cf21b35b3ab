// "Setup of Testing Periods" and its edit, install and evaluation dialogs.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "model/DatabaseBuild.h"
#include "model/IniKeys.h"
#include "model/Paths.h"
#include "periods/TestingPeriods.h"
#include "periods/forms/DuplicateTestForm.h"
#include "periods/forms/TestTransferForm.h"
#include "periods/forms/TestingPeriodsForm.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"

using namespace ardmark;
using namespace ardmark::forms;
using ardmark::store::Date;
using ardmark::test::ScriptedPrompts;

using ardmark::test::Child;
using ardmark::test::Shot;

namespace {

// Runs `handle` on the next modal dialog named `name` once it is shown.
void OnModal(QObject* owner, const char* name, std::function<void(QDialog*)> handle) {
    // Call it before the command that opens the dialog, since that command does not return until
    // the dialog closes. The handler therefore has to close the dialog. Only the pointer to the
    // name is captured, so pass a string literal or something that lives as long.
    test::OnModal<QDialog>(owner, std::move(handle),
                           [name](QDialog* d) { return d->objectName() == QLatin1String(name); });
}

// Column 0 holds the number without padding, so 5 matches "5" and not "005". Returns -1 when no
// row has the number, which the delete case uses to prove that a row has gone.
int RowOf(QTableWidget* grid, int number) {
    for (int r = 0; r < grid->rowCount(); ++r)
        if (grid->item(r, 0)->text() == QString::number(number)) return r;
    return -1;
}

}  // namespace

// All cases share one built database and run in the order they are declared, so changes stay:
// period 997 is gone after the delete case, and scores added to period 5 remain. Only the prompts
// are reset between cases. Keep this in mind when adding or reordering cases.
class TestingPeriodsFormTest : public QObject {
    Q_OBJECT
    test::TempDir m_root;
    ScriptedPrompts m_prompts;
    FixedClock m_clock{Date(2026, 12, 15)};
    // Cases keep the result in a local declared before the form, so the context outlives the form
    // that was given it.
    store::BuildContext Ctx() { return {m_root.path(), {}, m_prompts, m_clock, nullptr, nullptr}; }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(test::BuildRoot(m_root.path(), m_prompts, m_clock));
        auto ctx = Ctx();
        // The numbers leave gaps on purpose for the free number check: 3, 4 and 6 are the first
        // ones not taken. Only the first element names std::pair; the others take their type from
        // it.
        for (auto [n, label] : {std::pair{1, "One"}, {2, "Two"}, {5, "Five"}, {997, "Old"}})
            QVERIFY(
                periods::AddPeriod(ctx, {n, label, "09/01/2026", "12/20/2026", "notes"}).empty());
    }
    void init() { m_prompts = ScriptedPrompts(); }

    void editOffersFreeNumbersAndChecks() {
        auto ctx = Ctx();
        auto rows = periods::ListPeriods(ctx);
        // With null as its second argument the form starts as an entry for a new period, as the
        // title checked next shows.
        TTPEditForm edit(rows, nullptr, m_prompts, m_clock.Today());
        QCOMPARE(edit.windowTitle(), QStringLiteral("Add Testing Period"));
        auto* number = Child<QComboBox>(edit, "cbNumber");
        // Numbers 1, 2 and 5 are taken, so the list begins 3, 4, 6: entry 0 is 3 and entry 2 skips
        // over 5.
        QCOMPARE(number->currentText(), QStringLiteral("3"));
        QCOMPARE(number->itemText(2), QStringLiteral("6"));
        // The name is still empty, so OK must show one message and leave the dialog unaccepted.
        Child<QPushButton>(edit, "btnOK")->click();
        QCOMPARE(m_prompts.shown.size(), std::size_t{1});
        QCOMPARE(m_prompts.shown[0].text,
                 std::string("You must enter a NAME for the Testing Period"));
        // Rejected is also the result a new dialog starts with, so this shows that accept was not
        // reached.
        QCOMPARE(edit.result(), int(QDialog::Rejected));
        Child<QLineEdit>(edit, "edtName")->setText(QStringLiteral("Three"));
        Child<QPushButton>(edit, "btnOK")->click();
        QCOMPARE(edit.result(), int(QDialog::Accepted));
        QCOMPARE(*edit.Values().number, 3);
    }

    void deleteRefusesSystemPeriodsAndWipesOthers() {
        auto ctx = Ctx();
        TTPeriodForm form(ctx, {m_root.path() / "A", m_root.path() / "B"});
        QVERIFY(form.Opened());
        auto* grid = Child<QTableWidget>(form, "grdTP");
        // Period 999 comes with the built database and counts as a system period, which the type
        // in column 4 shows.
        grid->setCurrentCell(RowOf(grid, 999), 0);
        QCOMPARE(grid->item(grid->currentRow(), 4)->text(), QStringLiteral("Auxilary"));
        // No answer is scripted because the refusal is an error box and not a question.
        form.Delete();
        QCOMPARE(m_prompts.shown.back().kind, BoxKind::Error);
        QVERIFY(m_prompts.shown.back().text.starts_with("Unable to delete the \""));

        grid->setCurrentCell(RowOf(grid, 997), 0);
        // Selecting the row also fills the description, here with the notes given in initTestCase.
        QCOMPARE(Child<QPlainTextEdit>(form, "memDescription")->toPlainText(),
                 QStringLiteral("notes"));
        m_prompts.answers = {Button::OK};
        form.Delete();
        // The confirmation is still the last box shown, so a successful delete adds no message of
        // its own.
        QCOMPARE(m_prompts.shown.back().kind, BoxKind::Warning);
        QCOMPARE(m_prompts.shown.back().defaultButton, Button::Cancel);  // Enter deletes nothing
        QCOMPARE(RowOf(grid, 997), -1);
        // The period's data directory has to go along with its row in the list.
        QVERIFY(!std::filesystem::exists(store::PeriodDataDir(m_root.path(), 997)));
        Shot(form, "testing-periods.png");
    }

    void givingUpOnTheListEndsTheProgram() {
        auto ctx = Ctx();
        // The form has to load its list before the table is held below, so that the failure comes
        // from Modify and not from opening the form.
        TTPeriodForm form(ctx, {m_root.path() / "A", m_root.path() / "B"});
        auto* grid = Child<QTableWidget>(form, "grdTP");
        grid->setCurrentCell(RowOf(grid, 5), 0);
        store::Table holder(store::SetupDir(m_root.path()), "TOLKTP");
        holder.SetExclusive(true);
        holder.Open();
        // OK is pressed with nothing changed, which is enough to take Modify on to the held table.
        OnModal(&form, "TTPEditForm", [](QDialog* d) { Child<QPushButton>(*d, "btnOK")->click(); });
        // Cancel gives up on the held table. The OK is there for a further box, should one follow;
        // the loop below would then find its text.
        m_prompts.answers = {Button::Cancel, Button::OK};
        form.Modify();
        QVERIFY(m_prompts.terminate);
        for (const auto& shown : m_prompts.shown)
            QVERIFY2(shown.text != "Cancelled.", "giving up is no ordinary error");
        QCOMPARE(m_prompts.shown.back().text,
                 std::string("Cancelled.  The program will be terminated."));
    }

    void installFromAnotherPeriodAndEvaluate() {
        auto ctx = Ctx();
        TTPeriodForm form(ctx, {m_root.path() / "A", m_root.path() / "B"});
        auto* grid = Child<QTableWidget>(form, "grdTP");
        grid->setCurrentCell(RowOf(grid, 5), 0);
        OnModal(&form, "TInstallSetupForm", [this](QDialog* d) {
            // Of the two directories handed to the form, the install dialog shows the first.
            QCOMPARE(Child<QLabel>(*d, "lblDrivePath")->text(),
                     QString::fromStdString((m_root.path() / "A").string()));
            auto* ok = Child<QPushButton>(*d, "btnOK");
            Child<QRadioButton>(*d, "rbPeriod")->setChecked(true);
            // Choosing the period option is not enough: OK stays disabled until a source period is
            // picked as well.
            QVERIFY(!ok->isEnabled());
            auto* period = Child<QComboBox>(*d, "cbPeriod");
            period->setCurrentIndex(period->findText(QStringLiteral("Two")));
            QVERIFY(ok->isEnabled());
            ok->click();
        });
        // Yes confirms the copy, whose default is No, and OK closes the message about the outcome.
        m_prompts.answers = {Button::Yes, Button::OK};
        form.Install();
        QCOMPARE(m_prompts.shown.size(), std::size_t{2});
        QVERIFY(m_prompts.shown[0].text.starts_with(
            "This routine copies the setup files\n\n   FROM testing period: Two\n"));
        QCOMPARE(m_prompts.shown[0].defaultButton, Button::No);
        // Period 2's set-up has no criterion work table yet.
        QCOMPARE(m_prompts.shown[1].text, std::string("Setup files NOT successfully copied."));

        QString report;
        OnModal(&form, "TEvaluateTPForm", [&report](QDialog* d) {
            // The text is copied out while the dialog exists and checked after Evaluate has
            // returned.
            report = Child<QPlainTextEdit>(*d, "Memo1")->toPlainText();
            Shot(*d, "evaluate.png");
            // Ends the dialog's event loop; without it Evaluate would not return.
            d->accept();
        });
        form.Evaluate();
        QVERIFY(report.contains(QStringLiteral("Setup is COMPLETE")));
        // The Problems heading is present even in a report that calls the setup complete, so the
        // heading alone does not signal a failure.
        QVERIFY(report.contains(QStringLiteral("Problems\n--------\n")));
    }

    void duplicateTestReportPreviewOrPrint() {
        TDuplicateTestForm form(m_root.path(), m_prompts, m_clock);
        auto* button = Child<QPushButton>(form, "btnDisplayPrint");
        QCOMPARE(button->text(), QStringLiteral("&Preview"));
        // The button's caption follows the choice between preview and print, with preview selected
        // at first.
        Child<QRadioButton>(form, "rbPrint")->setChecked(true);
        QCOMPARE(button->text(), QStringLiteral("&Print"));
        std::string title;
        // Starts as true so that the false checked below can only have come from the sink.
        bool preview = true;
        // The sink receives the report together with the preview flag, which lets the case check
        // both without a printer. It has to be set before the click.
        form.SetReportSink([&](const reports::ReportContent& r, bool p) {
            title = r.title;
            preview = p;
        });
        button->click();
        QCOMPARE(title, std::string("VOLRA ATB Retest Report"));
        QVERIFY(!preview);
        Shot(form, "duplicate-tests.png");
    }

    void transferSidesAndButtons() {
        {
            const auto data = store::PeriodDataDir(m_root.path(), 5);
            // The score carries only the SSN and the student record carries the name; the shared
            // SSN is what lets the grid show ADAMS for the score. The block closes both tables
            // before the form opens.
            store::Table stud(data, "StudMast"), asse(data, "AsseMast");
            stud.Open();
            stud.Append();
            stud.SetString("SSN", "111-11-1111");
            stud.SetString("LNAME", "ADAMS");
            stud.Post();
            asse.Open();
            asse.Append();
            asse.SetString("SSN", "111-11-1111");
            asse.SetString("CODE", "L01");
            asse.SetDate("DATE", Date(2026, 10, 1));
            asse.Post();
        }
        // The left side starts on the current period of TOLKTP.ini, not of ARDMARK.ini.
        {
            // The two files name different periods, "Five" here and "Two" in ARDMARK.ini, so the
            // left side's selection shows which one was read.
            store::IniFile tp(store::SetupDir(m_root.path()) / "TOLKTP.ini");
            tp.WriteString(store::inikeys::TolkTpCurrentName, "Five");
            tp.Save();
            store::IniFile ta(m_root.path() / "TOLK_TA.ini");
            ta.WriteString(store::inikeys::DisplayVolraAtbOptions, "1");
            ta.Save();
            store::IniFile ardmark(m_root.path() / "ARDMARK.ini");
            ardmark.WriteString(store::inikeys::CurrentName, "Two");
            ardmark.Save();
        }
        auto ctx = Ctx();
        TTransferTestForm form(ctx);
        QVERIFY(form.Opened());
        QCOMPARE(form.Right().period->currentText(), QStringLiteral("Ability to Benefit"));
        QCOMPARE(form.Left().period->currentText(), QStringLiteral("Five"));
        QCOMPARE(form.Left().grid->rowCount(), 1);
        QCOMPARE(form.Left().grid->item(0, 1)->text(), QStringLiteral("ADAMS"));
        auto* send1 = Child<QPushButton>(form, "btnSend1");
        auto* send2 = Child<QPushButton>(form, "btnSend2");
        QVERIFY(!send1->isEnabled());
        form.Left().grid->selectRow(0);
        // A selection on the left enables btnSend1 alone; btnSend2 stays disabled while nothing is
        // selected on the right.
        QVERIFY(send1->isEnabled() && !send2->isEnabled());
        QCOMPARE(form.Left().count->text(), QStringLiteral("Records Selected: 1"));
        Shot(form, "transfer.png");

        // With "Five" on both sides the button can still be pressed; the refusal comes as a
        // message after the click.
        form.Right().period->setCurrentIndex(form.Right().period->findText(QStringLiteral("Five")));
        form.Left().grid->selectRow(0);
        send1->click();
        QCOMPARE(m_prompts.shown.back().text,
                 std::string("Unable to transfer records to the same testing period."));

        // Copying to the ATB period fills its side.
        form.Right().period->setCurrentIndex(
            form.Right().period->findText(QStringLiteral("Ability to Benefit")));
        // Selected again because the case should not depend on whether the selection survives a
        // change of period on the other side.
        form.Left().grid->selectRow(0);
        Child<QPushButton>(form, "btnSend3")->click();
        QCOMPARE(form.Right().grid->rowCount(), 1);
        QCOMPARE(form.Left().grid->rowCount(), 1);  // a copy leaves the source
    }

    void closingWritesTheChoices() {
        auto ctx = Ctx();
        TTPeriodForm form(ctx, {m_root.path() / "A", m_root.path() / "B"});
        auto* current = Child<QComboBox>(form, "cbCurrentTP");
        current->setCurrentIndex(current->findText(QStringLiteral("Five")));
        // Clearing the default period must be written as well, as number 0 with an empty name, and
        // not leave the old entry in place.
        Child<QComboBox>(form, "cbDefaultTP")->setCurrentIndex(-1);
        Child<QPushButton>(form, "btnDone")->click();
        QCOMPARE(form.CurrentLabel(), std::string("Five"));
        // Opened only after the click, so it reads what closing the form has saved. The "?"
        // fallback tells a missing key from one written as empty or 0.
        store::IniFile ini(m_root.path() / "ARDMARK.ini");
        QCOMPARE(ini.ReadString("Testing Periods", "Current Number", "?"), std::string("5"));
        QCOMPARE(ini.ReadString("Testing Periods", "Default Number", "?"), std::string("0"));
        QCOMPARE(ini.ReadString("Testing Periods", "Default Name", "?"), std::string());
    }
};

QTEST_MAIN(TestingPeriodsFormTest)
#include "TestingPeriodsFormTest.moc"
