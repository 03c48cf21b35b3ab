// The import windows: from the test-administration program (its tables by python-dbf), and
// the remote archives against a real FTP server (pyftpdlib).

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

#include "imports/forms/QtaImportForms.h"
#include "imports/forms/RemoteImportForm.h"
#include "intake/forms/SendToTempForm.h"
#include "model/IniKeys.h"
#include "model/Installation.h"
#include "model/Paths.h"
#include "store/Files.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedFileChoices.h"
#include "tests/ScriptedPrompts.h"
#include "tests/forms/FormTestHelpers.h"
#include "tests/imports/QtaTree.h"
#include "tests/imports/RemoteFixture.h"

using namespace ardmark;
using namespace ardmark::forms;
using ardmark::store::Date;
using ardmark::store::Table;
using ardmark::test::Child;
using ardmark::test::OnModal;
using ardmark::test::ScriptedPrompts;
using ardmark::test::Shot;
namespace fs = std::filesystem;

// One temporary root serves the whole run: QtTest calls the private slots in declaration order, so
// tables and INI files written by one test are still there for the next. A test that compares an
// exact row count therefore depends on its place in the class.
class ImportFormsTest : public QObject {
    Q_OBJECT
    test::TempDir m_root;
    // Built from m_root, so it must stay declared after it; members are initialised in declaration
    // order.
    fs::path m_qta = m_root / "qta";
    ScriptedPrompts m_prompts;
    FixedClock m_clock{Date(2026, 3, 20)};

    // Opens the table afresh from the directory of period 999 at every call, so the number comes
    // from what the windows have stored and not from any state they hold.
    std::int64_t Count(const char* table) const {
        Table t(store::PeriodDataDir(m_root.path(), 999), table);
        t.Open();
        return t.RecordCount();
    }

private Q_SLOTS:
    // Runs once, ahead of the tests. The path of the QTA tree goes into ARDMARK.ini and is saved
    // there because the import window is handed just a state built from the root, and no path to
    // the tree.
    void initTestCase() {
        QVERIFY(test::BuildRoot(m_root.path(), m_prompts, m_clock));
        store::WriteInstallation(m_root.path(), store::Installation{});
        test::WriteQtaTree(m_qta);
        store::IniFile ini(m_root.path() / "ARDMARK.ini");
        ini.WriteString(store::inikeys::TolkCptPath, m_qta.string());
        ini.Save();
    }

    // Runs before each test, so shown messages and unused answers do not leak from one test into
    // another.
    void init() { m_prompts = ScriptedPrompts(); }

    // The program's period table held by another program and the user giving up: the window
    // shows no periods, and the program is to end.
    void qtaImportGivenUpEndsTheProgram() {
        // Declared before the form, so the exclusive hold outlasts it. The exclusive mode has to
        // be set before Open for the form to meet a table that is already taken.
        Table held(store::ResolveNoCase(m_qta / "TOLKSET"), "TOLKTP", store::TableKind::Dbf);
        held.SetExclusive(true);
        held.Open();
        // The form reads its periods while it is being constructed, so the answer must be queued
        // first. By the next check the lock has been met, Cancel has been given and termination
        // has been requested.
        m_prompts.answers = {Button::Cancel};
        ProgramState state = ProgramState::ForRoot(m_root.path());
        TMainImportForm form(state, m_prompts, QStringLiteral("Import Data from QTA"));
        QVERIFY(m_prompts.TerminateRequested());
        QCOMPARE(m_prompts.shown.back().text,
                 std::string("Cancelled.  The program will be terminated."));
        QCOMPARE(form.QtaList()->topLevelItemCount(), 0);
        QCOMPARE(form.ArdmarkList()->topLevelItemCount(), 0);
    }

    // Follows one import through its chain of modal windows: two periods are picked, the transfer
    // is confirmed, dates and then records are chosen, and the send window writes them to the
    // temporary tables of period 999.
    void qtaImportFromListsToTransfer() {
        ProgramState state = ProgramState::ForRoot(m_root.path());
        TMainImportForm form(state, m_prompts, QStringLiteral("Import Data from QTA"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Import Data from QTA"));
        QCOMPARE(form.QtaList()->topLevelItemCount(), 2);
        // The list cuts the label to 22 characters: "A label longer than twenty-two" ends at "tw".
        // The confirmation further down must still show it in full.
        QCOMPARE(form.QtaList()->topLevelItem(1)->text(1),
                 QStringLiteral("A label longer than tw"));
        QVERIFY(form.ArdmarkList()->topLevelItemCount() >= 2);
        QVERIFY(m_prompts.shown.empty());
        Shot(form, "TMainImportForm.png");

        // The TOLK_CPT side is checked before the ARDMARK side, so with neither selected the first
        // message names TOLK_CPT, and selecting a period there brings up the second.
        auto* import = Child<QPushButton>(form, "btnImport");
        import->click();
        QCOMPARE(m_prompts.shown.back().text,
                 std::string("You must select a Testing Period from TOLK_CPT."));
        form.QtaList()->setCurrentItem(form.QtaList()->topLevelItem(1));
        import->click();
        QCOMPARE(m_prompts.shown.back().text,
                 std::string("You must select a Testing Period from ARDMARK."));
        // The target is found by the period number kept under Qt::UserRole, since its position
        // depends on which other periods the built root contains.
        QTreeWidgetItem* atb = nullptr;
        for (int i = 0; i < form.ArdmarkList()->topLevelItemCount(); ++i)
            if (form.ArdmarkList()->topLevelItem(i)->data(0, Qt::UserRole).toInt() == 999)
                atb = form.ArdmarkList()->topLevelItem(i);
        QVERIFY(atb);
        form.ArdmarkList()->setCurrentItem(atb);

        // Clears the two refusals above, so that front() below is the first message of the real
        // import.
        m_prompts = ScriptedPrompts();
        // The handlers run inside import->click(), and a failed check in a lambda returns from
        // that lambda alone. The flags prove afterwards that every window really appeared.
        bool datesSeen = false, recordsSeen = false, sentSeen = false;
        // All three handlers are set up before the click, because the click returns only when the
        // modal windows have closed.
        OnModal<TDateListForm>(&form, [&](TDateListForm* d) {
            datesSeen = true;
            QCOMPARE(d->Grid()->rowCount(), 2);
            QCOMPARE(d->Grid()->item(0, 0)->text(), QStringLiteral("03/09/2026"));
            QVERIFY(!d->OkButton()->isEnabled());
            // Called directly because OK is disabled at this point, and clicking a disabled button
            // does nothing.
            d->accept();  // nothing chosen: told, and the dialog stays
            QCOMPARE(m_prompts.shown.back().text, std::string(imports::kNoDateSelected));
            Child<QPushButton>(*d, "btnAll")->click();
            QCOMPARE(d->Status()->text(), QStringLiteral("Selected: 2"));
            Shot(*d, "TDateListForm.png");
            d->OkButton()->click();
        });
        OnModal<TTestLstForm>(&form, [&](TTestLstForm* t) {
            recordsSeen = true;
            QCOMPARE(t->Grid()->rowCount(), 4);
            QCOMPARE(t->Grid()->item(1, 3)->text(), QStringLiteral("RC1,RC2,Essay"));
            Child<QRadioButton>(*t, "rbId")->click();
            QCOMPARE(t->SearchLabel()->text(), QStringLiteral("Search I.D."));
            QCOMPARE(t->Grid()->item(0, 1)->text(), QString::fromLatin1(test::kA));
            // Baker's score-only row and Nguyen's 03/02 row, chosen in that order.
            t->Grid()->selectRow(2);
            t->Grid()->selectRow(0);
            QCOMPARE(t->Status()->text(), QStringLiteral("Selected: 2"));
            // Records come back in the order they were picked, not in grid order: row 2 was
            // selected before row 0, so its record is at index 0.
            auto chosen = t->SelectedRecords();
            QCOMPARE(chosen.size(), std::size_t{2});
            QCOMPARE(chosen[0].ssn, std::string(test::kB));
            // Changing the sort order can move rows, so the selection has to follow the records
            // and not the row numbers. The same records in the same order must come back.
            Child<QRadioButton>(*t, "rbName")->click();
            QCOMPARE(t->SelectedRecords(), chosen);
            Shot(*t, "TTestLstForm.png");
            t->OkButton()->click();
        });
        // Unlike the two windows before it, this one is given a condition on Finished(), because
        // it does the transfer while it is open and OK belongs after that.
        OnModal<TSendToTempForm>(
            &form,
            [&](TSendToTempForm* s) {
                sentSeen = true;
                Shot(*s, "ImportSendToTemp.png");
                s->OkButton()->click();
            },
            [](TSendToTempForm* s) { return s->Finished(); });
        import->click();
        QVERIFY(datesSeen && recordsSeen && sentSeen);
        // The confirmation is at the front although the date window also added a message, which
        // shows that it is asked before any date is offered.
        QCOMPARE(m_prompts.shown.front().kind, BoxKind::Confirmation);
        QCOMPARE(m_prompts.shown.front().text,
                 std::string("This routine sends the data from the TOLK_CPT Testing Period:\n\n"
                             "3. A label longer than twenty-two\n\n"
                             "to the ARDMARK Testing Period: \n\n"
                             "999. Ability to Benefit\n\n"
                             "Is this what you want to do?"));
        // Two records were chosen, yet ASSETEMP gains one row: the two tables do not grow in step.
        // The exact counts hold because no earlier test has filled them.
        QCOMPARE(Count("STUDTEMP"), 2);
        QCOMPARE(Count("ASSETEMP"), 1);
        form.reject();
        // Read from disk through a new IniFile, so this shows that the chosen periods, 3 and 999,
        // were really saved.
        store::IniFile ini(m_root.path() / "ARDMARK.ini");
        QCOMPARE(ini.ReadString(store::inikeys::TpTolkCpt), std::string("3"));
        QCOMPARE(ini.ReadString(store::inikeys::TpArdmark), std::string("999"));
    }

    void settingsInsistOnTheProgramsDirectory() {
        test::ScriptedFileChoices files;
        // One answer for each Browse click: the first is a cancelled choice, the second the real
        // directory. The form is not passed this object, so it must be alive before the first
        // click.
        files.answers = {std::nullopt, m_qta};
        TSetImportForm form(m_root.path(), {}, m_prompts);
        Shot(form, "TSetImportForm.png");
        form.accept();
        QCOMPARE(m_prompts.shown.back().text, std::string(imports::kInvalidQtaDirectory));
        // A dialog's result starts as Rejected and accept() would change it, so this shows that
        // the refused directory kept the window from being accepted.
        QCOMPARE(form.result(), int(QDialog::Rejected));
        // Browse opens in the edited path; cancelled, the path stays.
        const auto edited = Child<QLineEdit>(form, "edtDirectory")->text();
        Child<QPushButton>(form, "btnBrowse")->click();
        QCOMPARE(Child<QLineEdit>(form, "edtDirectory")->text(), edited);
        Child<QPushButton>(form, "btnBrowse")->click();
        QCOMPARE(files.requests.size(), std::size_t{2});
        QCOMPARE(files.requests[1].kind, FileRequest::Kind::Directory);
        QCOMPARE(files.requests[1].caption, std::string("Path to TOLK_CPT"));
        QCOMPARE(files.requests[1].start, fs::path(edited.toStdString()));
        Child<QRadioButton>(form, "rbRecent")->setChecked(true);
        form.accept();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        // The directory is handed back with a trailing slash, although the chosen path had none.
        QCOMPARE(form.Directory().string(), store::AddSlash(m_qta.string()));
        QCOMPARE(form.Options().placementMethod, 1);
    }

    void remoteWindowListsPreviewsAndDownloads() {
        test::TempDir serverDir;
        const fs::path data = serverDir / "remotetesting/VOLRAATB0999/Data";
        fs::create_directories(data);
        // Processing moves archives from Data to Backup, so both directories must exist on the
        // server beforehand.
        fs::create_directories(serverDir / "remotetesting/VOLRAATB0999/Backup");
        test::ZipWithInfoZip(data / "FTP0001.ZIP", {});
        test::RemoteStudent other;
        other.ssn = "666-66-6666";
        other.last = "Second";
        test::ZipWithInfoZip(data / "FTP0002.ZIP", other);
        test::FtpServer server(serverDir.path(), {"--dos"});
        QVERIFY(server.Port() > 0);
        std::array<fs::path, 2> drives{m_root / "A", m_root / "B"};

        // Only the user name differs from the working settings, so the failure comes from the
        // login and not from the address or port.
        auto badSettings = server.Settings();
        badSettings.user = "nobody1";
        {
            TImportRemoteDataForm form(m_root.path(), badSettings, drives, m_prompts);
            form.Connect();
            QVERIFY(!form.IsConnected());
            QCOMPARE(form.ConnectionText(), QStringLiteral("Disconnected"));
            QCOMPARE(m_prompts.shown.size(), std::size_t{1});
            QVERIFY(m_prompts.shown[0].text.starts_with("Unable to connect to TOLK FTP Server."));
        }

        m_prompts = ScriptedPrompts();
        TImportRemoteDataForm form(m_root.path(), server.Settings(), drives, m_prompts);
        Shot(form, "TImportRemoteDataForm-disconnected.png");
        form.Connect();
        QVERIFY(form.IsConnected());
        QCOMPARE(form.ConnectionText(), QStringLiteral("Connected: TOLK FTP Server"));
        QCOMPARE(form.List()->topLevelItemCount(), 2);
        // The item text carries a trailing space, and the comparison is exact.
        QCOMPARE(form.List()->topLevelItem(0)->text(0), QStringLiteral("FTP0001.ZIP "));

        // Must be ticked before a row is selected, since it turns on the preview of a single
        // selection. Row 1 is FTP0002.ZIP; its number and last name were set above, and the rest
        // are RemoteStudent's defaults.
        Child<QCheckBox>(form, "chkBrowse")->setChecked(true);
        form.SelectRows({1});
        QCOMPARE(form.StatusText(),
                 QStringLiteral("Selected: 666-66-6666/Second, Rita J/03-02-2026/7"));
        Shot(form, "TImportRemoteDataForm-preview.png");
        // Adds row 0 to the selection instead of replacing it, hence 2 out of 2. With more than
        // one archive selected, the status shows a count in place of the preview.
        form.SelectRows({0});
        QCOMPARE(form.StatusText(), QStringLiteral("Files Selected: 2 out of 2"));
        QVERIFY2(fs::exists(data / "FTP0002.ZIP"), "a preview leaves the archive on the server");

        form.Process();
        QCOMPARE(form.StatusText(), QStringLiteral("2 files successfully processed."));
        QCOMPARE(form.List()->topLevelItemCount(), 0);
        // A lower bound, because the QTA test has already put rows into the same table.
        QCOMPARE(Count("STUDTEMP") >= 2, true);
        QVERIFY(fs::exists(serverDir / "remotetesting/VOLRAATB0999/Backup/FTP0002.ZIP"));
        // Switches the list from Data to Backup, where both processed archives now are.
        form.SetBackupData(true);
        QCOMPARE(form.List()->topLevelItemCount(), 2);
        Shot(form, "TImportRemoteDataForm-backup.png");
        form.reject();
        store::IniFile ini(m_root.path() / "TOLK_TA.ini");
        QCOMPARE(ini.ReadInteger(store::inikeys::RemoteServer), 1);
        QVERIFY(ini.ReadBool(store::inikeys::RemoteBrowseSingleSelection));
    }

    // The window is connected only when the server and the drive both open; a server lost
    // under the window leaves it disconnected with "Connection Failed". The site field looks
    // read-only.
    void remoteWindowFailuresLeaveItDisconnected() {
        test::TempDir serverDir;
        fs::create_directories(serverDir / "remotetesting/VOLRAATB0999/Data");
        fs::create_directories(serverDir / "remotetesting/VOLRAATB0999/Backup");
        // Held by pointer so that the server can be stopped later while the window is still
        // connected to it.
        auto server = std::make_unique<test::FtpServer>(serverDir.path());
        QVERIFY(server->Port() > 0);
        test::TempDir drives;
        // Sets up two different drive failures. A is never created, so the drive itself is
        // missing; B exists, but a plain file named "remote" occupies the place of the directory.
        fs::create_directories(drives / "B");
        test::WriteFile(drives / "B" / "remote", "a file where the directory goes");
        TImportRemoteDataForm form(m_root.path(), server->Settings(), {drives / "A", drives / "B"},
                                   m_prompts);
        auto* site = Child<QLineEdit>(form, "Edit1");
        QCOMPARE(site->palette().color(QPalette::Base), form.palette().color(QPalette::Window));
        QVERIFY(site->isReadOnly());

        struct Case {
            int drive;
            const char* told;
            bool backToServer;
        };
        for (const Case& c : {Case{0, "Drive is not ready or unavailable.", false},
                              Case{1, "Floppy Drive is not ready or unavailable.", true}}) {
            // Reset on every pass, so the size check below counts the messages of this case alone.
            m_prompts = ScriptedPrompts();
            Child<QRadioButton>(form, "rbFloppy")->setChecked(true);
            Child<QComboBox>(form, "cbDrive")->setCurrentIndex(c.drive);
            form.Connect();
            QVERIFY2(!form.IsConnected(), c.told);
            QCOMPARE(form.ConnectionText(), QStringLiteral("Disconnected"));
            QCOMPARE(Child<QPushButton>(form, "btnConnect")->text(), QStringLiteral("&Connect"));
            QVERIFY(!Child<QPushButton>(form, "btnDownload")->isEnabled());
            QVERIFY(Child<QRadioButton>(form, "rbServer1")->isEnabled());
            QCOMPARE(m_prompts.shown.size(), std::size_t{1});
            QCOMPARE(m_prompts.shown[0].kind, BoxKind::Information);
            QCOMPARE(m_prompts.shown[0].text, std::string(c.told));
            // The failures differ in what they leave selected: the missing drive A keeps the
            // floppy choice, while the blocked directory on B puts the choice back on the server.
            QCOMPARE(Child<QRadioButton>(form, "rbServer1")->isChecked(), c.backToServer);
        }

        m_prompts = ScriptedPrompts();
        Child<QRadioButton>(form, "rbServer1")->setChecked(true);
        form.Connect();
        QVERIFY(form.IsConnected());
        Shot(form, "TImportRemoteDataForm-connected.png");
        // Stops the server without telling the window. The loss shows up at the next request,
        // which is the new listing that SetBackupData needs, and the text then differs from the
        // "Disconnected" of a failed connect.
        server.reset();
        form.SetBackupData(true);
        QVERIFY(!form.IsConnected());
        QCOMPARE(form.ConnectionText(), QStringLiteral("Connection Failed"));
        QVERIFY(!form.List()->isEnabled());
        QVERIFY(!form.StatusText().isEmpty());
        QCOMPARE(Child<QPushButton>(form, "btnConnect")->text(), QStringLiteral("&Connect"));
        Shot(form, "TImportRemoteDataForm-connection-failed.png");
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(ImportFormsTest)
#include "ImportFormsTest.moc"
