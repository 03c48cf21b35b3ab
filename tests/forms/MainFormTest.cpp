/*
 * Drives the main window and the dialogs around it against one real data folder: periods and
 * menus, login and users, help, message boxes, rebuilding and emptying tables. Root builds that
 * folder once, and the cases share it, so what one case writes to the settings file or the user
 * list is there for the next. Most cases set the default period, make a ProgramState and a window,
 * and then check the state, the files or the recorded prompts. A modal dialog blocks its caller,
 * so whatever answers it is queued on a timer before the call that opens it.
 */
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextLayout>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>

#include "admin/Passwords.h"
#include "admin/Users.h"
#include "admin/forms/AdminForms.h"
#include "main/forms/BuildForm.h"
#include "main/forms/HelpWindow.h"
#include "main/forms/MainForm.h"
#include "model/DatabaseBuild.h"
#include "model/IniKeys.h"
#include "model/Paths.h"

#include "mail/forms/EmailForm.h"
#include "main/forms/QtPrompts.h"
#include "periods/TestingPeriods.h"
#include "periods/forms/DuplicateTestForm.h"
#include "periods/forms/QuestionnaireForms.h"
#include "periods/forms/TestingPeriodsForm.h"
#include "placement/forms/PlacementSequencesForm.h"
#include "reports/forms/WindowLook.h"
#include "store/Errors.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"

using namespace ardmark;
using namespace ardmark::forms;
using ardmark::test::ScriptedPrompts;

namespace {

// One data root for all cases: building it and hashing passwords is the slow part.
struct Root {
    // Declared first, so it is made before the members that follow and removed after them.
    test::TempDir dir;
    store::Installation install;
    // Lies inside the dates of period 7 added below, 09/01/2026 to 12/20/2026.
    FixedClock clock{store::Date(2026, 12, 15)};
    Root() {
        // Secrets are stored as hashes of their upper-case text. The login cases type them in
        // lower case and still get in.
        install.serviceUserHash = admin::HashSecret("ZZ");
        install.serviceCodeHash = admin::HashSecret("12345");
        install.masterPasswordHash = admin::HashSecret("MASTR");
        install.volraPasswordHash = admin::HashSecret("VOLRA1");
        ScriptedPrompts prompts;
        // The first users of the new data root, made with the two hashes above. They must
        // therefore be computed before the build runs.
        store::InitialAccounts accounts{install.masterPasswordHash, install.volraPasswordHash};
        store::BuildContext ctx{dir.path(), dir / "VOLRATMP", prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        // The build itself supplies periods 998 and 999. With this one the main window lists
        // three, numbered 007, 998 and 999.
        periods::AddPeriod(ctx, {7, "Fall 2026", "09/01/2026", "12/20/2026", ""});
    }
};

// Built on the first call and kept until the program ends. Cases that change it must allow for the
// ones after them: CLERK, for example, stays in the user list once the passwords case has stored
// it.
Root& TheRoot() {
    static Root root;
    return root;
}

// Writes the name of the period the main window preselects. It has to be called before the window
// is made, since the choice is already in place when the constructor returns.
void SetDefaultName(const std::string& name) {
    store::IniFile ini(TheRoot().dir / "ARDMARK.ini");
    ini.WriteString(store::inikeys::DefaultName, name);
    ini.Save();
}

// Runs `fill` on the next modal dialog of type T once it is shown.
template <typename T, typename F>
void OnNextDialog(F fill) {
    // The timer fires once the dialog's own event loop is running, so this must be called before
    // the dialog is opened. `fill` is copied into the timer's function, but variables it refers to
    // must live until the dialog closes. It also has to close the dialog, or the call that opened
    // it does not return.
    QTimer::singleShot(0, [fill] {
        auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
        // A failed check leaves only this inner function, so the test function itself goes on,
        // though the failure is recorded.
        QVERIFY(d);
        fill(d);
    });
}

}  // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void menusFollowTheSelectedPeriod() {
        // A name that matches no period, so the window starts with nothing chosen and the disabled
        // state can be checked first.
        SetDefaultName("No Such Period");
        ProgramState state = ProgramState::ForRoot(TheRoot().dir.path());
        ScriptedPrompts prompts;
        TMainForm w(state, prompts, TheRoot().clock, TheRoot().install);
        QVERIFY(w.Started());
        QCOMPARE(w.windowTitle(), QStringLiteral("ARDMARK Main Menu"));
        QCOMPARE(w.PeriodList()->count(), 3);
        QCOMPARE(w.PeriodList()->itemText(0), QStringLiteral("Fall 2026"));
        QCOMPARE(w.TPNumbers(), (QStringList{QStringLiteral("007"), QStringLiteral("998"),
                                             QStringLiteral("999")}));
        QCOMPARE(w.PeriodList()->currentIndex(), -1);
        const auto menus = w.menuBar()->actions();
        QCOMPARE(menus.size(), 8);
        // The first seven menus need a period. Help, the eighth, does not, and neither does the
        // Exit command.
        for (int i = 0; i < 7; ++i)
            QVERIFY2(!menus[i]->isEnabled(), qPrintable(menus[i]->text()));
        QVERIFY(menus[7]->isEnabled());  // Help
        QVERIFY(w.Action(QStringLiteral("btnExit"))->isEnabled());
        QVERIFY(!w.Action(QStringLiteral("btnEditTemp"))->isEnabled());

        // Changing the index runs the window's handler before the call returns, so the state can
        // be checked straight away.
        w.PeriodList()->setCurrentIndex(0);
        for (int i = 0; i < 8; ++i)
            QVERIFY(menus[i]->isEnabled());
        QCOMPARE(state.currentTPNumber, 7);
        QCOMPARE(state.currentTPKind, 0);
        QVERIFY(state.currentTPDataDir.string().ends_with("DATA007"));
        QVERIFY(w.Action(QStringLiteral("EmptyTemporary1"))->isEnabled());
        QVERIFY(w.Action(QStringLiteral("ScanForms1"))->isEnabled());
        QVERIFY(w.Action(QStringLiteral("ImportDatafromQTA1"))->isEnabled());
        QVERIFY(w.Action(QStringLiteral("ImportRemoteATBData1"))->isEnabled());
        QVERIFY(w.Action(QStringLiteral("btnEditTemp"))->isEnabled());
        for (const char* name : {"Temporary1", "Master2", "Master3", "Temporary4", "ReportSetup1"})
            QVERIFY2(w.Action(QString::fromLatin1(name))->isEnabled(), name);
        // Opened after the choice was made, so it reads what the window has just saved: the number
        // with its leading zeros and the name.
        store::IniFile ini(TheRoot().dir / "ARDMARK.ini");
        QCOMPARE(ini.ReadString(store::inikeys::CurrentNumber), std::string("007"));
        QCOMPARE(ini.ReadString(store::inikeys::CurrentName), std::string("Fall 2026"));
        w.PeriodList()->setCurrentIndex(2);
        // The third entry is 999, whose kind is 2, while the ordinary period 007 above has kind 0.
        QCOMPARE(state.currentTPKind, 2);

        if (auto dir = qEnvironmentVariable("ARDMARK_SCREENSHOT_DIR"); !dir.isEmpty()) {
            // Showing the window may start the login, so the runner is replaced first and answers
            // with level 100 instead of opening a dialog.
            w.SetLoginRunner([] { return std::optional<int>(100); });
            w.show();
            QTest::qWait(50);
            w.grab().save(dir + QStringLiteral("/main-window.png"));
        }
    }

    void defaultNamePreselectsItsFirstEntry() {
        SetDefaultName("Ability to Benefit");
        ProgramState state = ProgramState::ForRoot(TheRoot().dir.path());
        ScriptedPrompts prompts;
        TMainForm w(state, prompts, TheRoot().clock, TheRoot().install);
        // The name belongs to period 999, third in the list, and the state follows the preselected
        // entry without any click.
        QCOMPARE(w.PeriodList()->currentIndex(), 2);
        QCOMPARE(state.currentTPNumber, 999);
    }

    void closingThePeriodsWindowWithoutCurrentChoosesNothing() {
        SetDefaultName("Fall 2026");
        ProgramState state = ProgramState::ForRoot(TheRoot().dir.path());
        ScriptedPrompts prompts;
        TMainForm w(state, prompts, TheRoot().clock, TheRoot().install);
        QCOMPARE(w.PeriodList()->currentIndex(), 0);
        OnNextDialog<TTPeriodForm>([](TTPeriodForm* d) {
            // Index -1 stands for no current period. The main window began with entry 0 chosen, so
            // this shows that it takes over the empty choice instead of keeping its old one.
            d->findChild<QComboBox*>(QStringLiteral("cbCurrentTP"))->setCurrentIndex(-1);
            d->findChild<QPushButton*>(QStringLiteral("btnDone"))->click();
        });
        w.TestingPeriods3Click();
        QCOMPARE(w.PeriodList()->currentIndex(), -1);
        // The window is back in the state it has without a period: menus and tool buttons that
        // need one are disabled again.
        QVERIFY(!w.menuBar()->actions()[0]->isEnabled());
        QVERIFY(!w.Action(QStringLiteral("btnEditTemp"))->isEnabled());
    }

    void accessLevelHidesServiceCommands() {
        for (int level : {90, 100}) {
            ProgramState state = ProgramState::ForRoot(TheRoot().dir.path());
            ScriptedPrompts prompts;
            TMainForm w(state, prompts, TheRoot().clock, TheRoot().install);
            // Replaces the login dialog. The level is captured by value, and FirstActivation
            // copies the runner's answer into the program state.
            w.SetLoginRunner([level] { return std::optional<int>(level); });
            QVERIFY(w.FirstActivation());
            QCOMPARE(state.accessLevel, level);
            // Commands for the service level are hidden at 90, not just disabled, and visible at
            // 100.
            QCOMPARE(w.Action(QStringLiteral("Users1"))->isVisible(), level == 100);
            QCOMPARE(w.Action(QStringLiteral("ReplaceMasterDatabase1"))->isVisible(), level == 100);
            // Placement rules are edited at every access level.
            auto* placement = w.Action(QStringLiteral("Placement1"));
            QVERIFY(placement->isVisible() && placement->isEnabled());
            bool opened = false;
            // Queued before the command is triggered, because trigger() returns only after the
            // modal dialog has closed. The flag is set while the dialog is open and read
            // afterwards.
            OnNextDialog<TPlacementSequencesForm>([&opened](TPlacementSequencesForm* d) {
                opened = d->windowTitle() == QStringLiteral("Placement Sequences");
                d->reject();
            });
            placement->trigger();
            QVERIFY(opened);
        }
        ProgramState state = ProgramState::ForRoot(TheRoot().dir.path());
        ScriptedPrompts prompts;
        TMainForm w(state, prompts, TheRoot().clock, TheRoot().install);
        // An empty optional is a cancelled login, as opposed to a level. FirstActivation then
        // returns false.
        w.SetLoginRunner([] { return std::optional<int>(); });
        QVERIFY(!w.FirstActivation());  // a cancelled login ends the program
    }

    void loginDialogChecksAndMessages() {
        ScriptedPrompts prompts;
        // The messages of the dialog go to the scripted prompts, where each one is recorded and
        // can be compared.
        LoginEnv env{store::SetupDir(TheRoot().dir.path()), TheRoot().install, prompts};
        TPasswordForm d(env);
        auto* name = d.findChild<QLineEdit*>(QStringLiteral("Edit1"));
        auto* password = d.findChild<QLineEdit*>(QStringLiteral("Password"));
        QVERIFY(name && password);
        QTest::keyClicks(name, QStringLiteral("vo"));
        QCOMPARE(name->text(), QStringLiteral("VO"));  // upper case while typing
        // "VO" with no password fails the length check. The result stays 0, so the dialog has not
        // been accepted and the typing can go on.
        d.accept();
        QCOMPARE(prompts.shown.back().text, std::string(admin::kLengthMessage));
        QCOMPARE(d.result(), 0);
        // Added to the "VO" already there, which makes VOLRA. The refused attempt did not clear
        // the name.
        QTest::keyClicks(name, QStringLiteral("lra"));
        QTest::keyClicks(password, QStringLiteral("wrong"));
        d.accept();
        QCOMPARE(prompts.shown.back().text, std::string(admin::kInvalidLogin));
        QCOMPARE(prompts.shown.back().kind, BoxKind::Warning);
        // Only the password is emptied after a wrong login. The next keys typed are then the whole
        // password and not added to "wrong".
        QVERIFY(password->text().isEmpty());
        QTest::keyClicks(password, QStringLiteral("volra1"));
        d.accept();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.AccessLevel(), 90);
    }

    // Adds a user through the window, reads the stored list back, and then tries to delete
    // everyone. The window and the file are checked separately, because changes reach the file
    // when the window is accepted.
    void loginPasswordsWindowStoresUsers() {
        ScriptedPrompts prompts;
        LoginEnv env{store::SetupDir(TheRoot().dir.path()), TheRoot().install, prompts};
        {
            TLoginForm w(env);
            QVERIFY(w.Opened());
            auto* list = w.findChild<QTreeWidget*>(QStringLiteral("lbUsers"));
            // The window lists fewer users than are stored: one here, though the file holds two.
            // After CLERK is added the list has 2 rows and the file 3 users.
            QCOMPARE(list->topLevelItemCount(), 1);
            QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("Complete"));
            OnNextDialog<TPWeditForm>([](TPWeditForm* d) {
                QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("Edit1")),
                                 QStringLiteral("volra"));
                QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("Password")),
                                 QStringLiteral("abc"));
                // The first accept is refused and the dialog stays open with its password still
                // filled in, so changing the name alone is enough for the second accept.
                d->accept();  // refused: the name exists
                QCOMPARE(d->result(), 0);
                d->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QStringLiteral("CLERK"));
                d->accept();
            });
            w.AddUser();
            QCOMPARE(prompts.shown.back().text,
                     std::string("You have entered a user name who already has a password."));
            QCOMPARE(list->topLevelItemCount(), 2);
            // Accepting the window writes the users. The list is read from the file only after the
            // window has been destroyed.
            w.accept();
        }
        auto users = admin::LoadUsers(env.setupDir, prompts);
        QCOMPARE(users.size(), size_t(3));
        QCOMPARE(users[2].name, std::string("CLERK"));
        QCOMPARE(users[2].security, 90);
        // The password was typed as "abc" but matches as "ABC": it is put in upper case before it
        // is hashed, and the login below gives it in lower case again.
        QVERIFY(admin::VerifySecret(users[2].passwordHash, "ABC"));
        QVERIFY(admin::CheckLogin(users, TheRoot().install, "clerk", "abc").accepted);

        // Deleting every user is refused when the window closes.
        {
            TLoginForm w(env);
            // One Yes for each of the two deletions that follow.
            prompts.answers = {Button::Yes, Button::Yes};
            // Only the first row is chosen by hand. The second deletion works on whatever row is
            // current after the first one.
            w.findChild<QTreeWidget*>(QStringLiteral("lbUsers"))
                ->setCurrentItem(
                    w.findChild<QTreeWidget*>(QStringLiteral("lbUsers"))->topLevelItem(0));
            w.DeleteUser();
            w.DeleteUser();
            // Both listed users are gone from the window's list, which is the state that closing
            // must refuse to store.
            QCOMPARE(w.Users().Size(), size_t(0));
            w.accept();
            QCOMPARE(prompts.shown.back().text, std::string(admin::UserList::kStoreError));
        }
        // The file still has the three users from before, so the refused list was not written.
        QCOMPARE(admin::LoadUsers(env.setupDir, prompts).size(), size_t(3));
    }

    void helpWindowShowsItsPages() {
        HelpWindow help;
        auto* browser = test::Child<QTextBrowser>(help, "HelpBrowser");
        const QString text = browser->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("Starting and logging in")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Where the data lives")));
        test::Shot(help, "help-window.png");

        // The e-mail dialog's "&Help" opens the help at its own section, over the dialog.
        InstallHelpHooks();
        ScriptedPrompts prompts;
        TEmailForm email(TheRoot().dir.path(), store::SetupDir(TheRoot().dir.path()), prompts);
        // Filled in while the help window is open and compared after it has closed, since the
        // window may no longer exist by then.
        QString source;
        QWidget* over = nullptr;
        test::OnModal<HelpWindow>(&email, [&](HelpWindow* shown) {
            source = test::Child<QTextBrowser>(*shown, "HelpBrowser")->source().toString();
            over = shown->parentWidget();
            shown->reject();
        });
        test::Child<QPushButton>(email, "btnHelp")->click();
        // The hook is shared by all e-mail dialogs, so it is taken out again and does not reach
        // the cases that follow.
        TEmailForm::SetHelpHook({});
        QCOMPARE(source, QStringLiteral("qrc:/help/index.html#email"));
        // The help window has the dialog as its parent, so it opens over the modal dialog that
        // asked for it.
        QCOMPARE(over, &email);
    }

    // Narrow dialogs are widened as they are shown, so their captions show whole.
    void captionsOfNarrowDialogsShowWhole() {
        CaptionFitter fitter;
        // Installed on the application, the filter sees the events of all widgets, so the dialogs
        // are widened on show() without a call of their own. It is removed at the end so that
        // later cases run without it.
        qApp->installEventFilter(&fitter);
        ScriptedPrompts prompts;
        LoginEnv env{store::SetupDir(TheRoot().dir.path()), TheRoot().install, prompts};
        TPrintQuestForm print;
        TDuplicateTestForm duplicates(TheRoot().dir.path(), prompts, TheRoot().clock);
        TMasterPasswordForm master(env);
        const std::pair<QDialog*, const char*> dialogs[] = {
            {&print, "print-questionnaire.png"},
            {&duplicates, "duplicate-test-report.png"},
            {&master, "master-password.png"}};
        for (const auto& [dialog, shot] : dialogs) {
            dialog->show();
            // Measured after show(), because the widening happens while the dialog is being shown.
            QVERIFY2(dialog->width() >= CaptionWidth(*dialog), qPrintable(dialog->windowTitle()));
            test::Shot(*dialog, shot);
            dialog->hide();
        }
        qApp->removeEventFilter(&fitter);
    }

    // A message's range of dates wraps as a whole, never after its dash; nothing else of the
    // text changes.
    void messagesKeepADateRangeOnOneLine() {
        const std::string text =
            "The test date for the batch: 12/16/2025\n\nis NOT within the current testing "
            "period date range: 08/01/2026 - 12/31/2026";
        const QString shown = QtPrompts::DisplayText(text);
        // What the eye sees: no-break spaces as blanks, the word joiner as nothing.
        auto seen = [](QString t) {
            // The text is taken by value, since replace() and remove() change it in place. Without
            // these two steps the shown text would differ from the original by its special blanks
            // and joiners.
            return t.replace(QChar(0xA0), QLatin1Char(' ')).remove(QChar(0x2060));
        };
        QCOMPARE(seen(shown), QString::fromStdString(text));
        // A text layout handles one paragraph, so only the part after the last line break is laid
        // out. That is the part with the range of dates.
        const QString last = shown.split(QLatin1Char('\n')).back();
        // Laid out where the line has room for the first date and the dash, not the second.
        const QFont font = QApplication::font();
        // The width ends just after the first digit of the second date. With ordinary blanks the
        // line would break after the dash and leave "12/31/2026" alone. Kept together, the whole
        // range has to move down.
        const int width = QFontMetrics(font).horizontalAdvance(
            QStringLiteral("is NOT within the current testing period date range: 08/01/2026 - 1"));
        QTextLayout layout(last, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the next line is created, because it decides how much
            // text this line takes and where the next one starts.
            line.setLineWidth(width);
            lines << last.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        // Two lines, the second holding the complete range. A break inside the range would leave a
        // shorter last line and fail the next check.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(seen(lines.back()), QStringLiteral("08/01/2026 - 12/31/2026"));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), shown);
        test::Shot(box, "message-date-range.png");
    }

    // Enter answers a destructive question with the button that destroys nothing.
    void destructiveQuestionsDefaultToNo() {
        QtPrompts prompts;
        QMessageBox::StandardButton seen = QMessageBox::NoButton;
        // Queued before the question is asked, since ConfirmDelete waits for an answer. The
        // default button is noted first, because clicking closes the box.
        QTimer::singleShot(0, [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            seen = box->standardButton(box->defaultButton());
            // No is clicked explicitly, so the false result and the default button are checked
            // separately.
            box->button(QMessageBox::No)->click();
        });
        QVERIFY(!prompts.ConfirmDelete("Delete complete record for Soc. Sec. #: 111-11-1111"));
        QCOMPARE(seen, QMessageBox::No);
        QTimer::singleShot(0, [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            seen = box->standardButton(box->defaultButton());
            box->button(QMessageBox::Ok)->click();
        });
        QCOMPARE(prompts.Show(BoxKind::Confirmation, "Post Temporary Database to the Master?",
                              {Button::OK, Button::Cancel}),
                 Button::OK);
        QCOMPARE(seen, QMessageBox::Ok);  // other questions keep their first button
    }

    void buildWindowShowsReindexProgress() {
        TBuildForm build;
        QCOMPARE(build.windowTitle(), QStringLiteral("TOLK Database"));
        QCOMPARE(build.MessageText(), QStringLiteral("Loading Database..."));
        // Sets the number of steps to 20 and changes the caption from loading to reindexing.
        build.StartReindex(20);
        QCOMPARE(build.windowTitle(), QStringLiteral("Reindex Databases"));
        ScriptedPrompts prompts;
        // The window is passed as the progress receiver of the build, so each table reported moves
        // its bar and changes its message.
        store::BuildContext ctx{TheRoot().dir.path(), {},     prompts,
                                TheRoot().clock,      &build, nullptr};
        store::BuildTPDataTables(ctx, store::PeriodDataDir(TheRoot().dir.path(), 998), true);
        // The run ends exactly at the announced 20 steps, with PlacMast as the last table named. A
        // table added to the build would need a matching step count here.
        QCOMPARE(build.Progress(), 20);
        QVERIFY(build.MessageText().startsWith(QStringLiteral("Reindexing ")));
        QVERIFY(build.MessageText().endsWith(QStringLiteral("PlacMast . . .")));
    }

    void emptyTemporaryDatabaseAsksThenEmpties() {
        auto data = store::PeriodDataDir(TheRoot().dir.path(), 7);
        {
            // The same student goes into the temporary and the master table, so that emptying one
            // can be told from emptying both. The block closes both tables before the window works
            // on them.
            store::Table s(data, "StudTemp");
            s.Open();
            s.Append();
            s.SetString("SSN", "123-45-6789");
            s.Post();
            store::Table m(data, "StudMast");
            m.Open();
            m.Append();
            m.SetString("SSN", "123-45-6789");
            m.Post();
        }
        SetDefaultName("Fall 2026");
        ProgramState state = ProgramState::ForRoot(TheRoot().dir.path());
        ScriptedPrompts prompts;
        TMainForm w(state, prompts, TheRoot().clock, TheRoot().install);
        prompts.answers = {Button::No};
        w.EmptyTemporary1Click();
        QCOMPARE(prompts.shown.back().text,
                 std::string("Empty Temporary Database?\n\r\n\rTesting Period:  Fall 2026"));
        store::Table s(data, "StudTemp");
        s.Open();
        // No leaves the row in place. The table is then closed again, because an open one would
        // hold up the emptying that follows.
        QCOMPARE(s.RecordCount(), 1);
        s.Close();
        prompts.answers = {Button::Yes};
        w.EmptyTemporary1Click();
        // Opened anew after the command, so the count comes from the emptied table and not from
        // what was read before.
        s.Open();
        QCOMPARE(s.RecordCount(), 0);
        store::Table m(data, "StudMast");
        m.Open();
        // The master table keeps its row, since the command empties only the temporary one.
        QCOMPARE(m.RecordCount(), 1);
    }

    // An engine error that escapes the emptying (here while a held table is being retried)
    // goes to the application's handler; the hourglass must not stay on behind it.
    void emptyTemporaryDatabaseErrorLeavesNoHourglass() {
        SetDefaultName("Fall 2026");
        ProgramState state = ProgramState::ForRoot(TheRoot().dir.path());
        ScriptedPrompts prompts;
        TMainForm w(state, prompts, TheRoot().clock, TheRoot().install);
        // Keeping this table open makes the emptying wait and try again, and that waiting is where
        // the error below is raised.
        store::Table held(store::PeriodDataDir(TheRoot().dir.path(), 7), "StudTemp");
        held.Open();
        prompts.answers = {Button::Yes};
        // Forgets what building the window recorded, so only the changes of this command are
        // counted.
        prompts.busyChanges.clear();
        // Runs in the pause between two tries, so the error leaves the command from the middle of
        // its work, while the hourglass is on.
        prompts.onPause = [](int) { throw store::EngineError("the server went away"); };
        bool escaped = false;
        try {
            w.EmptyTemporary1Click();
        } catch (const store::EngineError&) {
            escaped = true;
        }
        QVERIFY(escaped);
        // Without this check the next one would also pass if the hourglass had not been switched
        // on at all, as zero equals zero.
        QVERIFY(!prompts.busyChanges.empty());
        // Each switching on must have its switching off, even when the command is left through the
        // error. The last recorded change is checked too, as equal counts alone would not show the
        // order.
        QCOMPARE(std::count(prompts.busyChanges.begin(), prompts.busyChanges.end(), true),
                 std::count(prompts.busyChanges.begin(), prompts.busyChanges.end(), false));
        QCOMPARE(prompts.busyChanges.back(), false);
    }
};

QTEST_MAIN(MainFormTest)
#include "MainFormTest.moc"
