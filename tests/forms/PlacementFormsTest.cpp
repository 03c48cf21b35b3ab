// The placement rule windows: sequences, levels, the level and criterion dialogs and the
// sequence report's preview, offscreen. Child dialogs are filled in by a runner in place of
// their modal loop.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

#include <optional>

#include "model/DatabaseBuild.h"
#include "model/IniKeys.h"
#include "model/Paths.h"
#include "periods/TestingPeriods.h"
#include "placement/RuleEditing.h"
#include "placement/RulesFile.h"
#include "placement/SequenceReport.h"
#include "placement/forms/ModifyConditionForm.h"
#include "placement/forms/ModifyPlacementForm.h"
#include "placement/forms/PlacementSequencesForm.h"
#include "reports/forms/PreviewForm.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"

using namespace ardmark;
using namespace ardmark::forms;
using namespace ardmark::placement;
using ardmark::test::Child;
using ardmark::test::ScriptedPrompts;
namespace fs = std::filesystem;

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// findText matches exactly and gives -1 when the text is not in the box, so an absent text, such
// as "" in a box without an empty item, clears the selection instead of failing. The cases that
// leave a relation or connector out rely on this.
void Pick(QComboBox* box, const char* text) {
    box->setCurrentIndex(box->findText(QString::fromUtf8(text)));
}

// What a criterion is given in the dialog.
struct Entry {
    // The combo texts must equal the items as shown, so "None" picks an item while "" picks
    // nothing. An empty variable or weight leaves that control untouched; the other fields are
    // applied even when empty.
    const char* open;
    const char* variable;
    const char* weight;
    const char* relation;
    const char* value1;
    const char* value2;
    const char* close;
    const char* connect;
};

// Fills the criterion dialog the way staff do: variable first, then the rest.
void Fill(TModifyConditionForm& f, const Entry& e) {
    // A failed QVERIFY returns from Fill only, not from the test that called it. An empty variable
    // skips the choice, which is how the "You must select a variable." case is made.
    if (*e.variable) QVERIFY(f.ChooseVariable(e.variable));
    Pick(Child<QComboBox>(f, "cbOpen"), e.open);
    // An answer list variable has its weight fixed at 1.0 by the dialog, so such entries leave the
    // weight empty and nothing is written over it.
    if (*e.weight) Child<QLineEdit>(f, "edtWeight")->setText(QString::fromUtf8(e.weight));
    // The connector goes before the relation because an arithmetic one such as "*" clears and
    // disables the relation. In the other order, a relation already picked could be lost.
    Pick(Child<QComboBox>(f, "cbConnect"), e.connect);
    Pick(Child<QComboBox>(f, "cbRelation"), e.relation);
    // The dialog has two pairs of value controls: combo boxes for a variable with an answer list,
    // line edits for the rest. With no variable chosen the pointer is null and the line edits are
    // filled.
    const Variable* v = f.ChosenVariable();
    if (v && v->answerList) {
        Pick(Child<QComboBox>(f, "cbValueStr1"), e.value1);
        Pick(Child<QComboBox>(f, "cbValueStr2"), e.value2);
    } else {
        Child<QLineEdit>(f, "edtValue1")->setText(QString::fromUtf8(e.value1));
        Child<QLineEdit>(f, "edtValue2")->setText(QString::fromUtf8(e.value2));
    }
    Pick(Child<QComboBox>(f, "cbClose"), e.close);
}

}  // namespace

// Qt Test runs init before every case, so a case starts from a newly built root and cannot depend
// on what another one stored. Cases drive the windows by calling their click handlers directly,
// then read the tables or the ini file back to see what was really saved. Dialogs reach the runner
// set with SetDialogRunner, whose return value stands for the result of the modal loop. Cases that
// count messages or let the user give up mostly use their own ScriptedPrompts, so the calls made
// through m_prompts do not mix in.
class PlacementFormsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TempDir> m_root;
    // Holds the answers to give and records the boxes shown. The forms work on this object while a
    // case reads it, so answers must be set before the click that asks.
    ScriptedPrompts m_prompts;
    // The date lies after the end of both periods that init adds; which of them is current is
    // written to the ini file there.
    FixedClock m_clock{store::Date(2026, 12, 15)};
    // Setup directory of period 5, where the cases find the Sequence, PlacLevl, PlacCrit and
    // PCRITTMP tables. It is only valid once init has run.
    fs::path m_setup;

    // Reads the variables for period 5 from the root on every call, so a case that needs them
    // repeatedly keeps the result in a local.
    std::vector<Variable> Catalogue() { return LoadCatalogue(m_root->path(), m_prompts, 5); }

private Q_SLOTS:
    // A fresh root with period 5 ("Spring") current, for each case.
    void init() {
        m_root = std::make_unique<test::TempDir>();
        // Drops the answers and recorded boxes of the case before, since shown.size() and
        // shown.back() are compared directly.
        m_prompts = ScriptedPrompts();
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{m_root->path(), {}, m_prompts, m_clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        // AddPeriod reports a problem as text, so an empty string means the period was added. A
        // failed check in init makes Qt Test skip the case.
        QCOMPARE(periods::AddPeriod(ctx, {4, "Fall", "09/01/2025", "12/20/2025", ""}),
                 std::string());
        // Two periods are needed so that the period list has another one to switch to; period 5 is
        // made the current one below.
        QCOMPARE(periods::AddPeriod(ctx, {5, "Spring", "01/01/2026", "06/30/2026", ""}),
                 std::string());
        store::IniFile ini(m_root->path() / store::inikeys::ArdmarkIni);
        ini.WriteString(store::inikeys::CurrentNumber, "5");
        ini.WriteString(store::inikeys::CurrentName, "Spring");
        // The windows are given the root path and not this object, so the settings must be in the
        // file before one of them opens.
        ini.Save();
        m_setup = store::PeriodSetupDir(m_root->path(), 5);
    }

    // Takes one sequence through add and edit. The first add finds an empty grid, so the button
    // states before and after show that they follow whether there is a sequence to act on.
    void sequencesAddEditAndTheirButtons() {
        TPlacementSequencesForm form(m_root->path(), m_prompts, m_clock);
        QVERIFY(form.Opened());
        QCOMPARE(form.PeriodList()->currentText(), QStringLiteral("Spring"));
        QCOMPARE(form.SetupDir(), m_setup);
        for (const char* b : {"btnEdit", "btnDelete", "btnView", "btnLevels"})
            QVERIFY2(!Child<QPushButton>(form, b)->isEnabled(), b);
        // The button is the default one even while it is disabled.
        QVERIFY(Child<QPushButton>(form, "btnLevels")->isDefault());

        // The add dialog's checks in order, then a name typed in lower case.
        std::vector<std::string> problems;
        // The runner gets the dialog fully built but never enters a modal loop. What it returns is
        // what the window takes as the dialog's outcome, so it passes on the result that
        // btnOKClick left.
        form.SetDialogRunner([&](QDialog& d) {
            // QTest checks return from a function without a value.
            [&] {
                // The cast is to a reference, so a window that opens some other dialog throws
                // std::bad_cast here instead of going on with a null pointer.
                auto& add = dynamic_cast<TAddSequenceForm&>(d);
                QCOMPARE(add.windowTitle(), QStringLiteral("Add Placement Sequence"));
                QVERIFY(Child<QCheckBox>(add, "chkUpperCase")->isChecked());
                auto* name = Child<QLineEdit>(add, "edtName");
                QCOMPARE(name->maxLength(), 20);
                // OK stops at the first thing missing. Nothing is filled in yet, so this click
                // reports the subject, the next one the letter and the third the blank name; only
                // the fourth closes the dialog with success.
                add.btnOKClick();
                Pick(Child<QComboBox>(add, "cbSubject"), "English");
                add.btnOKClick();
                Pick(Child<QComboBox>(add, "cbSequence"), "A");
                add.btnOKClick();
                // Key events are sent here, rather than calling setText, so that the text passes
                // through the handling that a typed name gets, including the change to upper case.
                QTest::keyClicks(name, QStringLiteral("esl writing"));
                QCOMPARE(name->text(), QStringLiteral("ESL WRITING"));
                test::Shot(add, "placement-add-sequence.png");
                add.btnOKClick();
                // The messages are copied while the dialog is still open, so the list holds just
                // those raised up to the accepted OK. init cleared the earlier ones.
                for (const auto& s : m_prompts.shown)
                    problems.push_back(s.text);
            }();
            return d.result();
        });
        // In this window 1 adds and 2 edits. The levels window numbers them the other way round: 1
        // modifies and 2 adds.
        form.btnAddClick(1);
        QCOMPARE(problems,
                 (std::vector<std::string>{"You must select a subject area.",
                                           "You must select a sequence letter.",
                                           "You may not leave the sequence name blank."}));
        QCOMPARE(form.Grid()->rowCount(), 1);
        QCOMPARE(form.Grid()->item(0, 2)->text(), QStringLiteral("ESL WRITING"));
        for (const char* b : {"btnEdit", "btnDelete", "btnView", "btnLevels"})
            QVERIFY2(Child<QPushButton>(form, b)->isEnabled(), b);

        // Editing the name: subject and letter fixed; upper case turned off and remembered.
        form.SetDialogRunner([&](QDialog& d) {
            // QTest checks return from a function without a value.
            [&] {
                auto& add = dynamic_cast<TAddSequenceForm&>(d);
                QVERIFY(!Child<QComboBox>(add, "cbSubject")->isEnabled());
                QCOMPARE(Child<QComboBox>(add, "cbSequence")->currentText(), QStringLiteral("A"));
                // The box is cleared before the name is set, so the mixed case "Esl Writing" is
                // not turned into capitals.
                Child<QCheckBox>(add, "chkUpperCase")->setChecked(false);
                Child<QLineEdit>(add, "edtName")->setText(QStringLiteral("Esl Writing"));
                add.btnOKClick();
            }();
            return d.result();
        });
        form.btnAddClick(2);
        QCOMPARE(form.Grid()->item(0, 2)->text(), QStringLiteral("Esl Writing"));
        // A new IniFile is read from disk, which shows that the choice was saved and not just kept
        // in the dialog.
        QVERIFY(!store::IniFile(m_root->path() / store::inikeys::ArdmarkIni)
                     .ReadBool(store::inikeys::UpperCaseSequenceName));
        test::Shot(form, "placement-sequences.png");

        // Another period shows its own (no) sequences.
        form.PeriodList()->setCurrentIndex(0);
        QCOMPARE(form.Grid()->rowCount(), 0);
    }

    // Answers the question first with No and then with Yes, so the same click is seen both to keep
    // and to remove the sequence.
    void deleteAsksAndRemovesTheLevels() {
        AddSequence(m_setup, "English", "A", "ESL", m_prompts);
        AddSequence(m_setup, "English", "B", "READ", m_prompts);
        // Gives sequence A a level, so that the last check has something that could be left
        // behind. Sequence B has none.
        AddLevel(m_setup, {"English", "A", "ESL"}, "01", {}, m_prompts);
        TPlacementSequencesForm form(m_root->path(), m_prompts, m_clock);
        form.Grid()->setCurrentCell(0, 0);
        m_prompts.answers = {Button::No};
        form.btnDeleteClick();
        QCOMPARE(form.Grid()->rowCount(), 2);
        QCOMPARE(m_prompts.shown.back().text, std::string("Delete Placement Sequence?"));
        // No is the default button, so pressing Enter without reading does not delete.
        QCOMPARE(m_prompts.shown.back().defaultButton, Button::No);
        m_prompts.answers = {Button::Yes};
        form.btnDeleteClick();
        QCOMPARE(form.Grid()->rowCount(), 1);
        // Row 0 was sequence A; with A gone, B moves up into it.
        QCOMPARE(form.Grid()->item(0, 1)->text(), QStringLiteral("B"));
        // Levels are looked up by a key made of the subject's initial and the sequence letter:
        // English and A give "EA". A level's number follows it, so level "01" is EA01.
        QVERIFY(ReadLevels(m_setup, "EA", m_prompts).empty());
    }

    // A table another workstation holds and the user gives up: opening, the window does not
    // open; deleting, nothing is deleted and the window closes. Either way the program is to
    // end.
    void sequencesGivenUpEndsTheProgram() {
        AddSequence(m_setup, "English", "A", "ESL", m_prompts);
        {
            // This table is in the root's own setup directory, not the period's. Holding it
            // exclusively makes the window's constructor meet the lock; the end of the block lets
            // it go.
            store::Table held(store::SetupDir(m_root->path()), "TOLKTP");
            held.SetExclusive(true);
            held.Open();
            ScriptedPrompts prompts;
            prompts.answers = {Button::Cancel};
            TPlacementSequencesForm form(m_root->path(), prompts, m_clock);
            // Giving up does not throw out of the constructor. The caller has to ask Opened()
            // before using the window.
            QVERIFY(!form.Opened());
            QVERIFY(prompts.TerminateRequested());
            QCOMPARE(prompts.shown.back().text,
                     std::string("Cancelled.  The program will be terminated."));
        }
        ScriptedPrompts prompts;
        TPlacementSequencesForm form(m_root->path(), prompts, m_clock);
        QVERIFY(form.Opened());
        // The window must really be shown, or the isVisible() check at the end would pass without
        // anything having closed.
        form.show();
        form.Grid()->setCurrentCell(0, 0);
        {
            // The lock is taken only after the window has opened, so it is the delete that runs
            // into it and not the constructor.
            store::Table held(m_setup, "Sequence");
            held.SetExclusive(true);
            held.Open();
            // A single answer is enough, as the table is found to be held before "Delete Placement
            // Sequence?" is asked. The loop further down checks that the question never came up.
            prompts.answers = {Button::Cancel};
            form.btnDeleteClick();
        }
        QVERIFY(prompts.TerminateRequested());
        QVERIFY(!form.Opened());
        QCoreApplication::processEvents();  // the window closes once the handler has returned
        QVERIFY(!form.isVisible());
        QCOMPARE(form.result(), int(QDialog::Rejected));
        for (const auto& shown : prompts.shown)
            QVERIFY(shown.text != "Delete Placement Sequence?");
        // Read after the block has released the table, and through m_prompts, so the read itself
        // neither blocks nor adds to the messages examined above.
        QCOMPARE(ReadSequences(m_setup, m_prompts).size(), std::size_t{1});
    }

    // Levels and criteria through the levels dialog; the criteria it composes are those a
    // rules file gives for the same entries.
    void levelsAndCriteriaComposeAsARulesFileDoes() {
        AddSequence(m_setup, "English", "A", "ESL WRITING", m_prompts);
        SequenceKey seq{"English", "A", "ESL WRITING"};
        TModifyPlacementForm form(m_root->path(), 5, m_setup, seq, m_prompts);
        QVERIFY(form.Opened());
        QCOMPARE(form.windowTitle(), QStringLiteral("Placement Levels for: ESL WRITING"));
        QVERIFY(!Child<QPushButton>(form, "btnModifyL")->isEnabled());
        QVERIFY(!Child<QPushButton>(form, "btnModifyC")->isEnabled());

        // Added in falling order on purpose: the grid must sort them, with 0.5 in row 0 and 1.0,
        // stored as EA10, in row 1.
        const char* levels[] = {"1.0", "0.5"};
        int level = 0;
        form.SetDialogRunner([&](QDialog& d) {
            // QTest checks return from a function without a value.
            [&] {
                auto& f = dynamic_cast<TAddPlacementLevelForm&>(d);
                QCOMPARE(f.windowTitle(), QStringLiteral("Add Placement Level to ESL WRITING"));
                // The sequence name takes its length from the room for the placement text. "ESL
                // WRITING" has 11 characters, so 44 of 55 remain; the ": " in the label is not
                // counted.
                QCOMPARE(Child<QLineEdit>(f, "edtPlacement")->maxLength(), 55 - 11);
                QCOMPARE(Child<QLabel>(f, "lblName1")->text(), QStringLiteral("ESL WRITING: "));
                Pick(Child<QComboBox>(f, "cbLevel"), levels[level]);
                Child<QLineEdit>(f, "edtPlacement")->setText(QStringLiteral("ENG 100 Composition"));
                Child<QPlainTextEdit>(f, "memMessage")
                    ->setPlainText(QStringLiteral("See a counselor."));
                if (level == 0) test::Shot(f, "placement-level.png");
                // Captured by reference, so the second dialog picks the second level.
                ++level;
                f.btnOKClick();
            }();
            return d.result();
        });
        // 2 adds a level. Each call runs the dialog runner once.
        form.btnAddLClick(2);
        form.btnAddLClick(2);
        QCOMPARE(form.Levels()->rowCount(), 2);
        QCOMPARE(form.Levels()->item(0, 0)->text(), QStringLiteral("0.5"));
        QCOMPARE(form.Levels()->item(1, 1)->text(), QStringLiteral("EA10"));
        QCOMPARE(form.CurrentLevel(), 0);  // the level just added
        QCOMPARE(form.MessageText(), QStringLiteral("ESL WRITING: See a counselor."));
        // Unticking takes the name off the displayed message at once. The setting is looked for in
        // the ini file only after accept(), at the end of this case.
        Child<QCheckBox>(form, "chkIncludeName")->setChecked(false);
        QCOMPARE(form.MessageText(), QStringLiteral("See a counselor."));

        // The rows form one expression, with the bracket opened in the first and closed in the
        // last. The Accuracy row ends in "+", so it has no relation of its own: it joins the
        // Attempted row, whose "> 7" then applies to the sum.
        const Entry entries[] = {
            {"(", "Correct on VOLRA-1 (L01)", "1", ">=", "40", "", "None", "AND"},
            {"None", "Correct on VOLRA-1 (L01)", "1", "between", "30", "44", "None", "OR"},
            {"None", "Accuracy on VOLRA-1 (L01)", "0.25", "", "", "", "None", "+"},
            {"None", "Attempted on VOLRA-1 (L01)", "2", ">", "7", "", "None", "OR"},
            {"None", "Q6: Sex", "", "between", "1: Male", "2: Female", ")", "END"},
        };
        std::size_t next = 0;
        form.SetDialogRunner([&](QDialog& d) {
            // QTest checks return from a function without a value.
            [&] {
                auto& f = dynamic_cast<TModifyConditionForm&>(d);
                QCOMPARE(f.windowTitle(), QStringLiteral("Add Criterion"));
                Fill(f, entries[next]);
                if (next == 0) test::Shot(f, "placement-criterion.png");
                ++next;
                f.btnOKClick();
            }();
            return d.result();
        });
        // Each click adds one criterion to the current level, 0.5, and the runner moves on to the
        // next entry, so the array order becomes the stored order.
        for (std::size_t i = 0; i < std::size(entries); ++i)
            form.btnAddCClick(2);
        QCOMPARE(form.Criteria()->rowCount(), 5);
        // None of the five OKs, nor the level dialogs before them, raised a message.
        QCOMPARE(m_prompts.shown.size(), std::size_t{0});

        // The same five rows in the rules file's form. Fields are left out where the dialog has
        // "None" or a weight of 1, so equal results also show that the file's defaults match the
        // dialog's.
        std::string json = R"js({"sequences": [{"subject": "English", "sequence": "A",
          "name": "ESL WRITING", "levels": [{"level": "05", "criteria": [
            {"open": "(", "variable": "Correct on VOLRA-1 (L01)", "relation": ">=", "value1": "40", "connect": "AND"},
            {"variable": "Correct on VOLRA-1 (L01)", "relation": "between", "value1": "30", "value2": "44", "connect": "OR"},
            {"variable": "Accuracy on VOLRA-1 (L01)", "weight": 0.25, "connect": "+"},
            {"variable": "Attempted on VOLRA-1 (L01)", "weight": 2, "relation": ">", "value1": "7", "connect": "OR"},
            {"variable": "Q6: Sex", "relation": "between", "response1": "1: Male", "response2": "2: Female", "close": ")", "connect": "END"}
          ]}]}]})js";
        // The rules are only parsed here, not stored, so the criteria read back from EA05 below
        // are purely those the dialog saved.
        auto fromFile = ParseRulesJson(json, Catalogue());
        auto fromDialog = ReadCriteria(m_setup, "EA05", m_prompts);
        // The sizes are compared first because the loop uses one index for both lists.
        QCOMPARE(fromDialog.size(), fromFile.criteria.size());
        for (std::size_t i = 0; i < fromDialog.size(); ++i) {
            QCOMPARE(fromDialog[i].row.condition, fromFile.criteria[i].condition);
            QCOMPARE(fromDialog[i].row.sqlCond, fromFile.criteria[i].sqlCond);
            QCOMPARE(fromDialog[i].row.varField, fromFile.criteria[i].varField);
            QCOMPARE(fromDialog[i].row.order, fromFile.criteria[i].order);
        }

        // Modify shows the stored row; Cancel leaves it and the current row as they were.
        form.SelectCriterion(1);
        form.SetDialogRunner([&](QDialog& d) {
            // QTest checks return from a function without a value.
            [&] {
                auto& f = dynamic_cast<TModifyConditionForm&>(d);
                QCOMPARE(f.windowTitle(), QStringLiteral("Modify Criterion"));
                QCOMPARE(f.ChosenVariable()->display, std::string("Correct on VOLRA-1 (L01)"));
                QCOMPARE(Child<QLineEdit>(f, "edtValue2")->text(), QStringLiteral("44"));
                QVERIFY(Child<QLineEdit>(f, "edtValue2")->isEnabled());
            }();
            // Returns Rejected without touching the dialog, which is what Cancel amounts to for
            // the window.
            return int(QDialog::Rejected);
        });
        // 1 opens the current criterion for change; 2, used above, adds a new one.
        form.btnAddCClick(1);
        QCOMPARE(form.CurrentCriterion(), 1);

        // Moves keep the moved row current; the first does not move up.
        form.btnDownCClick();
        QCOMPARE(form.CurrentCriterion(), 2);
        QCOMPARE(form.Criteria()->item(2, 0)->text(), Q(fromFile.criteria[1].condition));
        form.SelectCriterion(0);
        // At the top there is nowhere to go, so both the selection and the row's text stay as they
        // are.
        form.btnUpCClick();
        QCOMPARE(form.CurrentCriterion(), 0);
        QCOMPARE(form.Criteria()->item(0, 0)->text(), Q(fromFile.criteria[0].condition));

        // Show SQL and Check Logic.
        form.btnCheckLogicClick(2);
        QCOMPARE(m_prompts.shown.back().kind, BoxKind::Information);
        QVERIFY(m_prompts.shown.back().text.starts_with("SELECT * FROM PCRITTMP\nWHERE\n"));
        form.btnCheckLogicClick(1);
        QCOMPARE(m_prompts.shown.back().text, std::string("Criteria are logical."));
        QCOMPARE(m_prompts.shown.back().kind, BoxKind::Confirmation);

        // Deleting the second renumbers the rest.
        form.SelectCriterion(1);
        m_prompts.answers = {Button::Yes};
        form.btnDeleteCClick();
        QCOMPARE(m_prompts.shown.back().text, std::string("Delete Condition?"));
        QCOMPARE(form.Criteria()->rowCount(), 4);
        std::vector<int> orders;
        auto stored = ReadCriteria(m_setup, "EA05", m_prompts);
        orders.reserve(stored.size());
        for (const auto& c : stored)
            orders.push_back(c.row.order);
        // The order numbers start at 1 and must close up after a delete. Removing number 2 of five
        // leaves 1, 3, 4, 5, which have to become 1 to 4.
        QCOMPARE(orders, (std::vector<int>{1, 2, 3, 4}));
        test::Shot(form, "placement-levels.png");

        // Modify names the level and its sequence; deleting asks first, No keeping it.
        QString modifyTitle;
        // Only the title is kept. The result is Rejected, so the level itself is not changed.
        form.SetDialogRunner([&](QDialog& d) {
            modifyTitle = d.windowTitle();
            return int(QDialog::Rejected);
        });
        form.btnAddLClick(1);
        QCOMPARE(modifyTitle, QStringLiteral("Modify Placement Level 0.5 for ESL WRITING"));
        m_prompts.answers = {Button::No};
        form.btnDeleteLClick();
        QCOMPARE(m_prompts.shown.back().text, std::string("Delete Placement Level?"));
        QCOMPARE(m_prompts.shown.back().kind, BoxKind::Confirmation);
        QCOMPARE(m_prompts.shown.back().buttons, (std::vector<Button>{Button::Yes, Button::No}));
        QCOMPARE(form.Levels()->rowCount(), 2);

        // Closing writes the setting and rebuilds PCRITTMP.
        store::Table::Drop(m_setup, "PCRITTMP");
        form.accept();
        QVERIFY(!store::IniFile(m_root->path() / store::inikeys::ArdmarkIni)
                     .ReadBool(store::inikeys::IncludeSequenceName));
        QVERIFY(store::Table::Exists(m_setup, "PCRITTMP"));
    }

    // A sequence with every level from 0.0 to 9.9 leaves nothing to offer; OK says so.
    // The levels window and a table the user gives up: opening, it does not open; deleting a
    // criterion or saving one from the criterion dialog, the criteria stay as they were and the
    // window closes. Each time the program is to end.
    void levelsGivenUpEndsTheProgram() {
        SequenceKey seq{"English", "A", "ESL"};
        AddSequence(m_setup, "English", "A", "ESL", m_prompts);
        AddLevel(m_setup, seq, "01", {}, m_prompts);
        // Stored directly, without the dialog. This is the one criterion whose survival is checked
        // after the delete and the save that are given up.
        AddCriterion(m_setup, "EA01",
                     {"None", "Correct on VOLRA-1 (L01)", 1, ">=", "40", "", "", "", "None", "END"},
                     Catalogue(), m_prompts);
        const std::string cancelled = "Cancelled.  The program will be terminated.";
        {
            // The levels table is read while the window is being built, so holding it stops the
            // opening.
            store::Table held(m_setup, "PlacLevl");
            held.SetExclusive(true);
            held.Open();
            ScriptedPrompts prompts;
            prompts.answers = {Button::Cancel};
            TModifyPlacementForm form(m_root->path(), 5, m_setup, seq, prompts);
            QVERIFY(!form.Opened());
            QVERIFY(prompts.TerminateRequested());
            QCOMPARE(prompts.shown.back().text, cancelled);
        }
        {
            ScriptedPrompts prompts;
            TModifyPlacementForm form(m_root->path(), 5, m_setup, seq, prompts);
            QVERIFY(form.Opened());
            form.show();
            form.SelectCriterion(0);
            {
                store::Table held(m_setup, "PlacCrit");
                held.SetExclusive(true);
                held.Open();
                // Two answers in the order they are asked: Yes to the delete question, then Cancel
                // when the held table is met. Here the question comes before the lock, unlike in
                // the sequences window.
                prompts.answers = {Button::Yes, Button::Cancel};
                form.btnDeleteCClick();
            }
            QVERIFY(prompts.TerminateRequested());
            QCOMPARE(prompts.shown.back().text, cancelled);
            QVERIFY(!form.Opened());
            QCoreApplication::processEvents();  // the window closes once the handler returned
            QVERIFY(!form.isVisible());
            // The inner block has already released PlacCrit, so this read is not held up.
            QCOMPARE(ReadCriteria(m_setup, "EA01", m_prompts).size(), std::size_t{1});
        }
        {
            // Giving up on the catalogue the criterion dialog offers ends the program too, as
            // the message says.
            ScriptedPrompts prompts;
            TModifyPlacementForm form(m_root->path(), 5, m_setup, seq, prompts);
            QVERIFY(form.Opened());
            form.show();
            form.SelectCriterion(0);
            // Makes sure the table is there to be held; otherwise the lock below might have
            // nothing to do with what the window reads.
            QVERIFY(store::Table::Exists(store::TestDir(m_root->path()), "TOLKQUES"));
            store::Table held(store::TestDir(m_root->path()), "TOLKQUES");
            held.SetExclusive(true);
            held.Open();
            // Stays false only if the window gives up before it runs the dialog, as the catalogue
            // has to be loaded first.
            bool dialogShown = false;
            form.SetDialogRunner([&](QDialog&) {
                dialogShown = true;
                return int(QDialog::Rejected);
            });
            prompts.answers = {Button::Cancel};
            form.btnAddCClick(2);
            QVERIFY(!dialogShown);
            QVERIFY(prompts.TerminateRequested());
            QCOMPARE(prompts.shown.back().text, cancelled);
            QVERIFY(!form.Opened());
        }
        // Saving from the criterion dialog: the dialog closes, then the window.
        ScriptedPrompts prompts;
        TModifyPlacementForm form(m_root->path(), 5, m_setup, seq, prompts);
        QVERIFY(form.Opened());
        form.show();
        // Kept outside the runner because the lock is taken inside it and must last until
        // btnAddCClick has returned. The optional allows it to be created late and released at a
        // chosen point.
        std::optional<store::Table> held;
        form.SetDialogRunner([&](QDialog& d) {
            // QTest checks return from a function without a value.
            [&] {
                auto& f = dynamic_cast<TModifyConditionForm&>(d);
                Fill(f, {"None", "Correct on VOLRA-1 (L01)", "1", ">", "7", "", "None", "END"});
                // Taken after the dialog has been filled in and just before OK, so the save is the
                // first step to meet it.
                held.emplace(m_setup, "PlacCrit");
                held->SetExclusive(true);
                held->Open();
                prompts.answers = {Button::Cancel};
                f.btnOKClick();
            }();
            return d.result();
        });
        form.btnAddCClick(2);
        // Shows that the runner got as far as taking the lock. A check that fails inside the
        // lambda leaves only the lambda, and the checks below would then mislead.
        QVERIFY(held);
        // Released before the criteria are read back, since that read needs the same table.
        held.reset();
        QVERIFY(prompts.TerminateRequested());
        QCOMPARE(prompts.shown.back().text, cancelled);
        QVERIFY(!form.Opened());
        QCoreApplication::processEvents();
        QVERIFY(!form.isVisible());
        QCOMPARE(ReadCriteria(m_setup, "EA01", m_prompts).size(), std::size_t{1});
    }

    // With no items the box has no current entry, so OK must stop with a message instead of
    // reading a level that is not there.
    void levelDialogWithNothingLeftToOffer() {
        ScriptedPrompts prompts;
        TAddPlacementLevelForm f({"English", "A", "ESL"}, {}, std::nullopt, {}, true, prompts);
        QCOMPARE(Child<QComboBox>(f, "cbLevel")->count(), 0);
        f.btnOKClick();
        QCOMPARE(prompts.shown.size(), std::size_t{1});
        QCOMPARE(prompts.shown[0].text, std::string("You must select a placement level."));
        QVERIFY(f.result() != QDialog::Accepted);
    }

    // The checks of OK, in their order, as a table of cases.
    void criterionChecks() {
        const struct {
            // Each failing entry fills in what the earlier checks ask for and lacks one thing.
            // With "between", a missing second value says "enter" where it is typed and "select"
            // where it comes from an answer list.
            Entry entry;
            const char* message;  // "" when OK passes
        } cases[] = {
            {{"None", "", "", "=", "1", "", "None", "END"}, "You must select a variable."},
            {{"None", "Correct on VOLRA-1 (L01)", "", "", "1", "", "None", "END"},
             "You must select a relation."},
            {{"None", "Correct on VOLRA-1 (L01)", "", "=", "", "", "None", "END"},
             "You must select a value."},
            {{"None", "Q6: Sex", "", "=", "", "", "None", "END"}, "You must select a value."},
            {{"None", "Correct on VOLRA-1 (L01)", "", "between", "1", "", "None", "END"},
             "You must enter a value."},
            {{"None", "Q6: Sex", "", "between", "1: Male", "", "None", "END"},
             "You must select a value."},
            {{"None", "Correct on VOLRA-1 (L01)", "", "=", "1", "", "None", ""},
             "You must select a connect option."},
            // An arithmetic connector needs neither relation nor value.
            {{"None", "Value of Scr 1 (S01)", "", "", "", "", "None", "+"}, ""},
            {{"None", "Correct on VOLRA-1 (L01)", "", "=", "1", "", "None", "END"}, ""},
        };
        auto catalogue = Catalogue();
        // The score variable depends on what the catalogue holds, so its case is skipped when it
        // is not there; choosing it would otherwise fail in Fill.
        bool haveScore = FindVariable(catalogue, "Value of Scr 1 (S01)") != nullptr;
        for (const auto& c : cases) {
            if (!haveScore && std::string(c.entry.variable).starts_with("Value of")) continue;
            // New prompts for each case, so the single message expected cannot come from an
            // earlier one.
            ScriptedPrompts prompts;
            int saved = 0;
            TModifyConditionForm f(
                catalogue, {}, false, [&](const CriterionInput&) { return ++saved > 0; }, prompts);
            Fill(f, c.entry);
            f.btnOKClick();
            if (*c.message) {
                QCOMPARE(prompts.shown.size(), std::size_t{1});
                QCOMPARE(prompts.shown[0].text, std::string(c.message));
                QCOMPARE(prompts.shown[0].kind, BoxKind::Error);
                QCOMPARE(saved, 0);
                QVERIFY(f.result() != QDialog::Accepted);
            } else {
                QVERIFY2(prompts.shown.empty(), c.entry.variable);
                // A passing OK saves exactly once; a refused one, above, not at all.
                QCOMPARE(saved, 1);
            }
        }
    }

    // What the controls show as the variable, relation and connector change.
    void criterionEnabling() {
        ScriptedPrompts prompts;
        // The save function is left empty because OK is never pressed in this case.
        TModifyConditionForm f(Catalogue(), {}, false, {}, prompts);
        // isVisible() is false for any control in a window that has not been shown, so the
        // visibility checks below need this.
        f.show();
        auto* weight = Child<QLineEdit>(f, "edtWeight");
        auto* value1 = Child<QLineEdit>(f, "edtValue1");
        auto* value2 = Child<QLineEdit>(f, "edtValue2");
        auto* list1 = Child<QComboBox>(f, "cbValueStr1");
        auto* relation = Child<QComboBox>(f, "cbRelation");
        auto* connect = Child<QComboBox>(f, "cbConnect");
        auto* close = Child<QComboBox>(f, "cbClose");

        // Only leaves can be chosen.
        auto* root = f.VariableTree()->topLevelItem(0);
        QCOMPARE(root->text(0), QStringLiteral("Assessment Variables"));
        QCOMPARE(root->child(3)->text(0), QStringLiteral("Subscores"));
        QCOMPARE(root->child(3)->child(0)->text(0), QStringLiteral("Subscores on VOLRA-1 (L01)"));
        QCOMPARE(root->child(3)->child(0)->childCount(), 10);
        // Making a heading current gives no variable, so code that uses ChosenVariable() has to
        // allow for null.
        f.VariableTree()->setCurrentItem(root);
        QVERIFY(f.ChosenVariable() == nullptr);
        QCOMPARE(f.VariableTree()->topLevelItem(f.VariableTree()->topLevelItemCount() - 1)->text(0),
                 QStringLiteral("Question Variables"));

        QVERIFY(f.ChooseVariable("Accuracy on VOLRA-1 (L01)"));
        QVERIFY(weight->isEnabled() && value1->isVisible() && !list1->isVisible());
        QCOMPARE(connect->count(), 7);
        // An arithmetic connector carries the expression on to the next row, so the relation is
        // cleared and the relation, closing bracket and value are switched off.
        Pick(connect, "*");
        QCOMPARE(relation->currentIndex(), -1);
        QVERIFY(!relation->isEnabled() && !close->isEnabled() && !value1->isEnabled());
        // The connector is changed back first, because the relation stays disabled while an
        // arithmetic one is chosen.
        Pick(connect, "AND");
        Pick(relation, "between");
        QVERIFY(relation->isEnabled() && value1->isEnabled() && value2->isEnabled());
        // Only "between" uses a second value, so any simple comparison turns its box off again.
        Pick(relation, "<");
        QVERIFY(!value2->isEnabled());

        // An answer list: its responses, "0" for Omit; weight 1.0 and fixed; three connectors,
        // the previous one kept.
        weight->setText(QStringLiteral("3"));
        QVERIFY(f.ChooseVariable("Q6: Sex"));
        QVERIFY(!weight->isEnabled());
        QCOMPARE(weight->text(), QStringLiteral("1.0"));
        QVERIFY(list1->isVisible() && !value1->isVisible());
        QStringList responses;
        for (int i = 0; i < list1->count(); ++i)
            responses << list1->itemText(i);
        QVERIFY2(responses.contains(QStringLiteral("1: Male")),
                 qPrintable(responses.join(QLatin1Char('|'))));
        // Checks the number given to Omit wherever it occurs; a list without such a response
        // passes.
        for (const auto& r : responses)
            if (r.endsWith(QStringLiteral(": Omit"))) QCOMPARE(r, QStringLiteral("0: Omit"));
        QCOMPARE(connect->count(), 3);
        QCOMPARE(connect->currentText(), QStringLiteral("AND"));
        // OR is in both the short and the long connector list, so it must outlast the change back
        // to a numeric variable.
        Pick(connect, "OR");
        QVERIFY(f.ChooseVariable("Correct on VOLRA-1 (L01)"));
        QCOMPARE(connect->count(), 7);
        QCOMPARE(connect->currentText(), QStringLiteral("OR"));
        QVERIFY(list1->count() == 0 && value1->isVisible());
    }

    // Views the same sequence twice through one window, first without levels and then with two, so
    // the report must be made from the tables at the time of the click.
    void viewSequenceReportAndItsPreview() {
        AddSequence(m_setup, "English", "A", "ESL WRITING", m_prompts);
        TPlacementSequencesForm form(m_root->path(), m_prompts, m_clock);
        reports::ReportContent shown;
        // The sink receives the finished report, so the case can look at its content. An empty
        // title means that nothing has been delivered yet.
        form.SetReportSink([&](const reports::ReportContent& r) { shown = r; });
        // With no levels the user gets the message and the sink is not called.
        form.btnViewClick();
        QCOMPARE(m_prompts.shown.back().text, std::string(kNoLevelsToPrint));
        QVERIFY(shown.title.empty());

        SequenceKey seq{"English", "A", "ESL WRITING"};
        // The second line and the line break in the message give the report a text of more than
        // one line; the other level leaves both its description and message empty.
        AddLevel(m_setup, seq, "05", {"ENG 50", "Basic Writing", "Line one\nLine two"}, m_prompts);
        AddLevel(m_setup, seq, "10", {"ENG 100", "", ""}, m_prompts);
        auto catalogue = Catalogue();
        AddCriterion(m_setup, "EA05",
                     {"None", "Correct on VOLRA-1 (L01)", 1, ">=", "40", "", "", "", "None", "AND"},
                     catalogue, m_prompts);
        // The levels window rebuilds PCRITTMP when it closes. The criterion was stored here
        // without that window, so the rebuild is asked for directly before the report is viewed.
        RebuildCriterionTable(m_setup, m_prompts);
        form.btnViewClick();
        QCOMPARE(shown.title, std::string("View Placement Sequence"));
        // The preview is built from the captured content, so it draws the same report that the
        // window handed over.
        TPreviewForm preview(shown);
        test::Shot(preview, "placement-report.png");
    }
};

// Supplies a main that creates the application object widgets need and then runs the private
// slots. The .moc include after it is required because the Q_OBJECT class is declared in a source
// file and not in a header.
QTEST_MAIN(PlacementFormsTest)
#include "PlacementFormsTest.moc"
