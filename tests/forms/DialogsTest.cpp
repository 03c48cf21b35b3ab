/*
 * Drives the questionnaire, placement and posting windows against a database built once in a
 * temporary directory. The cases run in the order they are declared and share that directory, so
 * rows and edits left by one are there for the next. Questions asked through the prompts object
 * are answered from a scripted queue, and the last one shown is checked by its text. Modal dialogs
 * block the call that opens them, so a timer has to be running beforehand to act on them and close
 * them.
 */
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include "intake/Review.h"
#include "intake/forms/PostTempForm.h"
#include "model/DatabaseBuild.h"
#include "model/Paths.h"
#include "periods/TestingPeriods.h"
#include "periods/forms/QuestionnaireForms.h"
#include "placement/Catalogue.h"
#include "placement/Rules.h"
#include "placement/RulesFile.h"
#include "placement/forms/PlaceForm.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"

using namespace ardmark;
using namespace ardmark::forms;
using ardmark::test::ScriptedPrompts;

using ardmark::test::Child;
using ardmark::test::Shot;

class DialogsTest : public QObject {
    Q_OBJECT

    test::TempDir root;
    FixedClock clock{store::Date(2026, 12, 15)};

private Q_SLOTS:
    // QtTest runs this once, before the first case. The directory has to be built before period 5
    // can be added, and the empty string from AddPeriod means it had nothing to complain about.
    // Later cases reach this period through its number and through the name "Spring".
    void initTestCase() {
        ScriptedPrompts prompts;
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        QCOMPARE(periods::AddPeriod(ctx, {5, "Spring", "01/01/2026", "06/30/2026", ""}),
                 std::string());
    }

    // A questionnaire table the user gives up opening ends the program, whether the window
    // opens or rebuilds from the template.
    void questionnaireGivenUpEndsTheProgram() {
        // An exclusive hold on a table makes the window's own opening fail, which brings up the
        // question that Cancel answers. The first half blocks TOLKQUES before the window exists;
        // the second lets the window open and then blocks VOLQUES, so the failure falls into the
        // rebuild.
        const auto dir = store::TestDir(root.path());
        {
            store::Table held(dir, "TOLKQUES");
            held.SetExclusive(true);
            held.Open();
            ScriptedPrompts prompts;
            prompts.answers = {Button::Cancel};
            TSetQuestForm w(dir, prompts, [](bool) {});
            QVERIFY(!w.Opened());
            QVERIFY(prompts.TerminateRequested());
        }
        // The block above has ended, so its exclusive table object is gone and the same directory
        // opens normally here.
        ScriptedPrompts prompts;
        TSetQuestForm w(dir, prompts, [](bool) {});
        QVERIFY(w.Opened());
        store::Table held(dir, "VOLQUES");
        held.SetExclusive(true);
        held.Open();
        // The zero timer fires on the first turn of the event loop, which is the dialog's own
        // modal loop. Queued after RebuildQuestionnaire1Click it would come too late, because that
        // call does not return while the dialog is open.
        QTimer::singleShot(0, [] {
            auto* d = qobject_cast<TRebuildQuesForm*>(QApplication::activeModalWidget());
            QVERIFY(d);
            d->accept();
        });
        // The answers are used up in order: Yes lets the rebuild go ahead, and Cancel then gives
        // up the table that is held.
        prompts.answers = {Button::Yes, Button::Cancel};
        w.RebuildQuestionnaire1Click();
        QVERIFY(prompts.TerminateRequested());
        QCOMPARE(prompts.shown.back().text,
                 std::string("Cancelled.  The program will be terminated."));
    }

    void questionnaireListMovesAndModifies() {
        ScriptedPrompts prompts;
        // The callback stores the preview flag it is given, so this turns true when printing was
        // asked for as a preview, not merely because the callback ran.
        bool printed = false;
        TSetQuestForm w(store::TestDir(root.path()), prompts,
                        [&](bool preview) { printed = preview; });
        QVERIFY(w.Opened());
        QCOMPARE(w.windowTitle(), QStringLiteral("Questionnaire"));
        auto* list = w.findChild<QTreeWidget*>(QStringLiteral("lbQuestions"));
        auto* up = w.findChild<QPushButton*>(QStringLiteral("btnUp"));
        auto* down = w.findChild<QPushButton*>(QStringLiteral("btnDown"));
        QCOMPARE(list->topLevelItemCount(), 36);
        // The list pads the identifier with two blanks to four characters, while the table read at
        // the end of this case yields plain "Q1".
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Q1  "));
        QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("Yes"));
        QVERIFY(!up->isEnabled());
        QVERIFY(down->isEnabled());
        // Moves the selected question one row down, from row 0 to row 1. The selection goes with
        // it, so Up becomes usable and btnModifyClick below still opens Q1.
        w.btnUpDownClick(+1);
        QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("Q1  "));
        QCOMPARE(list->currentItem(), list->topLevelItem(1));
        QVERIFY(up->isEnabled());

        // "Do not ask" on Q1 through the question dialog.
        QTimer::singleShot(0, [] {
            auto* d = qobject_cast<TModifyQuestionForm*>(QApplication::activeModalWidget());
            QVERIFY(d);
            QCOMPARE(d->windowTitle(), QStringLiteral("Modify Question"));
            // The fixed texts of a primary question look fixed: the window's colour, and Tab
            // passes them by.
            auto* statement = d->findChild<QLineEdit*>(QStringLiteral("edtStatement"));
            QVERIFY(statement->isReadOnly());
            QVERIFY(!(statement->focusPolicy() & Qt::TabFocus));
            QCOMPARE(statement->palette().color(QPalette::Base),
                     d->palette().color(QPalette::Window));
            Shot(*d, "modify-question.png");
            d->findChild<QCheckBox*>(QStringLiteral("chkDoNotAsk"))->setChecked(true);
            d->accept();
        });
        w.btnModifyClick();
        QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("No"));
        Shot(w, "questionnaire.png");

        QTimer::singleShot(0, [] {
            auto* d = qobject_cast<TPrintQuestForm*>(QApplication::activeModalWidget());
            QVERIFY(d);
            QVERIFY(d->Preview());
            d->accept();
        });
        w.btnPrintClick();  // stores first, then prints
        QVERIFY(printed);
        w.accept();
        // The answer is read back through a new table object once the window has been accepted,
        // which shows that the change reached the table and not just the list. Q1 stays switched
        // off for the cases after this one.
        store::Table t(store::TestDir(root.path()), "TOLKQUES");
        t.Open();
        for (t.First(); !t.Eof(); t.Next())
            if (t.AsString("Q_ID") == "Q1") QVERIFY(!t.AsBoolean("ASK"));
    }

    // Follows one student through the whole chain: the rules are written, the criterion table is
    // rebuilt from them, a score goes into AsseTemp, and the recalculation leaves a placement in
    // PlacTemp.
    void recalculationWindowPlacesTheTemporaryTables() {
        ScriptedPrompts prompts;
        auto setup = store::PeriodSetupDir(root.path(), 5);
        auto data = store::PeriodDataDir(root.path(), 5);
        auto catalogue = placement::LoadCatalogue(root.path(), prompts, 5);
        // The single criterion asks for at least 1 correct on L01. The row added below has 20
        // correct for that code, and 20 >= 1 holds, so level 01 of sequence A is reached and the
        // expected code is EA01.
        auto rules = placement::ParseRulesJson(
            R"js({"sequences": [{"subject": "English", "sequence": "A", "name": "E", "levels": [
              {"level": "01", "criteria": [{"variable": "Correct on VOLRA-1 (L01)", "relation": ">=",
               "value1": "1", "connect": "END"}]}]}]})js",
            catalogue);
        placement::WriteRules(setup, rules, prompts);
        placement::RebuildCriterionTable(setup, prompts);
        {
            store::Table a(data, "AsseTemp");
            a.Open();
            a.Append();
            a.SetString("SSN", "123-45-6789");
            a.SetString("CODE", "L01");
            a.SetString("DATE", "03/01/2026");
            a.SetInteger("CORRECT", 20);
            a.Post();
        }
        TPlaceForm w(data, setup, prompts);
        QCOMPARE(w.windowTitle(), QStringLiteral("Recalculate Course PLacement"));
        // The two buttons are told apart by position: index 1 is the master database and index 0
        // the temporary one. Adding or reordering radio buttons in the window would break the
        // lines that follow.
        auto radios = w.findChildren<QRadioButton*>();
        QCOMPARE(radios.size(), 2);
        QVERIFY(radios[1]->isChecked());  // Master at first
        QVERIFY(!w.findChild<QCheckBox*>(QStringLiteral("chkErase"))->isChecked());
        Shot(w, "recalculate.png");
        radios[0]->setChecked(true);
        w.btnOKClick();
        QCOMPARE(w.StatusText(), QStringLiteral("Records: 1"));
        store::Table p(data, "PlacTemp");
        p.Open();
        QCOMPARE(p.RecordCount(), 1);
        QCOMPARE(p.AsString("CODE"), std::string("EA01"));
    }

    // The expected counts 0, 2 and 0 need StudTemp to be empty before this case. The placement
    // case before it adds to AsseTemp and not to StudTemp, so the two students added here are the
    // whole count.
    void postingWindowShowsTheThreeColumns() {
        ScriptedPrompts prompts;
        ProgramState state = ProgramState::ForRoot(root.path());
        state.SelectPeriod(5, "Spring");
        {
            store::Table s(state.currentTPDataDir, "StudTemp");
            s.Open();
            for (const char* ssn : {"111-11-1111", "222-22-2222"}) {
                s.Append();
                s.SetString("SSN", ssn);
                s.SetString("LNAME", "Smith");
                s.Post();
            }
        }
        prompts.answers = {Button::No};
        // The call returns true although the question was answered with No, so the result does not
        // tell whether anything was posted. That is why the records are counted afterwards.
        QVERIFY(RunPostTemporaryToMaster(state, prompts, clock));
        QCOMPARE(prompts.shown.back().text,
                 std::string("Post Temporary Database to the Master Database?"));
        store::Table t(state.currentTPDataDir, "StudTemp");
        t.Open();
        QCOMPARE(t.RecordCount(), 2);  // "No" posts nothing
        t.Close();

        TPostTempForm w(state, prompts);
        QCOMPARE(w.windowTitle(), QStringLiteral("Post Temporary to Master - Spring"));
        QCOMPARE(w.CellText(0, 0), QStringLiteral("0"));
        QCOMPARE(w.CellText(0, 1), QStringLiteral("2"));
        QCOMPARE(w.CellText(0, 2), QStringLiteral("0"));
        Shot(w, "posting.png");
    }

    // Sheets still waiting for review: the posting asks, No being the default, and No posts
    // nothing.
    void postingAsksAboutSheetsWaitingForReview() {
        ScriptedPrompts prompts;
        ProgramState state = ProgramState::ForRoot(root.path());
        state.SelectPeriod(5, "Spring");
        std::filesystem::path held = root / "held.txt";
        test::WriteFile(held, "batch\t4\t\tno SSN\tWILSON\r\n");
        // The held file has one line, so one sheet is reported as taken into review.
        QCOMPARE(intake::TakeHeldSheets(state, held, 0, "09/15/20261ABCD", prompts),
                 std::size_t(1));
        store::Table s(state.currentTPDataDir, "StudTemp");
        s.Open();
        // The count is taken here rather than written as a number, because the students of the
        // case before are still in the table.
        std::int64_t before = s.RecordCount();
        s.Close();
        // Two questions come: Yes agrees to the posting itself, and No answers the second one
        // about the sheet still waiting.
        prompts.answers = {Button::Yes, Button::No};
        QVERIFY(RunPostTemporaryToMaster(state, prompts, clock));
        QCOMPARE(prompts.shown.back().text,
                 std::string("1 scanned sheets of this period are still to be reviewed. Post the "
                             "others?"));
        QCOMPARE(prompts.shown.back().defaultButton, Button::No);
        s.Open();
        QCOMPARE(s.RecordCount(), before);  // nothing posted
        s.Close();
        // Removes the waiting sheet again. Left there, it would bring up the second question in
        // the next case, which has a single answer queued.
        QCOMPARE(intake::DiscardReviewSheet(state.currentTPDataDir, 1, "test", prompts, clock),
                 std::string());
    }

    void postingShowsConflictsBeforeTheCounts() {
        ScriptedPrompts prompts;
        ProgramState state = ProgramState::ForRoot(root.path());
        state.SelectPeriod(5, "Spring");
        // The same SSN is JONES in the master table and SMITH in the temporary one. That
        // contradiction is what brings up the conflict window ahead of the counts.
        for (auto [table, name] : {std::pair{"StudMast", "JONES"}, {"StudTemp", "SMITH"}}) {
            store::Table s(state.currentTPDataDir, table);
            s.Open();
            s.Append();
            s.SetString("SSN", "333-33-3333");
            s.SetString("LNAME", name);
            s.Post();
        }
        // Each modal window is noted and closed as it comes (the progress window of a slow
        // posting closes by itself).
        QStringList order;
        // The windows come one after another within a single call, so a repeating timer is used
        // where one single shot would serve just the first of them.
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, [&order] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!d || d->objectName() == QStringLiteral("PostingProgress")) return;
            order << d->objectName();
            d->accept();
        });
        timer.start();
        prompts.answers = {Button::Yes};
        QVERIFY(RunPostTemporaryToMaster(state, prompts, clock));
        QCOMPARE(order,
                 (QStringList{QStringLiteral("TRejectTMForm"), QStringLiteral("TPostTempForm")}));
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
