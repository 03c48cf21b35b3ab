#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <filesystem>
#include <sstream>
#include <string>

#include "admin/Institutions.h"
#include "intake/Review.h"
#include "intake/forms/ReadTempForm.h"
#include "intake/forms/ScanParmForm.h"
#include "model/DatabaseBuild.h"
#include "model/IniKeys.h"
#include "model/Installation.h"
#include "periods/TestingPeriods.h"
#include "scanserver/ServerDir.h"
#include "sim/SheetGenerator.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"
#include "tests/forms/FormTestHelpers.h"

using namespace ardmark;
using namespace ardmark::forms;
using ardmark::test::OnModal;
using ardmark::test::ScriptedPrompts;
using ardmark::test::Shot;

namespace fs = std::filesystem;

namespace {

// The real sheetdesk6 and zpx in a front-end directory of their own that the data root's
// installation names, the front end starting by itself; undone when it goes.
struct RealFrontEnd {
    test::TempDir dir;
    fs::path root, serverDir;
    store::Installation install;
    bool laid = false;

    RealFrontEnd(const fs::path& dataRoot, bool endWhenEmpty) : root(dataRoot) {
        fs::create_symlink(SHEETDESK6_EXE, dir / "sheetdesk6");
        auto r = scanserver::LayOutServerDirectory(dir.path(), ZPX_EXE);
        serverDir = r.serverDir;
        auto settings = scanserver::HeadlessDeckSettings();
        settings.endWhenEmpty = endWhenEmpty;
        laid = r.ok && scanserver::WriteServerSettings(serverDir, settings);
        install.frontEndDir = dir.path().string();
        store::WriteInstallation(root, install);
        qputenv("ARDMARK_FRONTEND_AUTOSTART", "1");
    }
    ~RealFrontEnd() {
        qunsetenv("ARDMARK_FRONTEND_AUTOSTART");
        fs::remove(store::InstallationPath(root));
    }
    RealFrontEnd(const RealFrontEnd&) = delete;
    RealFrontEnd& operator=(const RealFrontEnd&) = delete;
};

// Scan records as deck lines, one "RECORD" a sheet.
std::string DeckOf(const std::string& records) {
    std::string deck;
    std::istringstream in(records);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        deck += "RECORD " + line + "\n";
    }
    return deck;
}

}  // namespace

class ScanFormsTest : public QObject {
    Q_OBJECT

    test::TempDir root;
    // This is the last day of period 5 as initTestCase adds it. The date the dialog proposes is
    // thus just accepted, and one day later is refused.
    FixedClock clock{store::Date(2025, 12, 15)};
    store::Installation install;

    // Builds a new state for each call, so a test can change access or period without affecting
    // another. The default access of 50 keeps the institution list hidden; 100 shows it.
    ProgramState Period(int number, int access = 50) {
        ProgramState state = ProgramState::ForRoot(root.path());
        state.SelectPeriod(number, number == 999 ? "Ability to Benefit" : "Fall 2025");
        state.accessLevel = access;
        return state;
    }

    // The front end: a script in the front-end directory.
    void FrontEnd(const std::string& body) {
        // The name has to be sheetdesk6, the program the dialog starts while ScannerType is 1. The
        // execute bit is needed because the script is started as a program.
        fs::path p = root / "fe" / "sheetdesk6";
        test::WriteFile(p, "#!/bin/sh\n" + body);
        ::chmod(p.c_str(), 0755);
    }

    // Generated sheets as the front end writes them: 148 characters, no batch values.
    std::string FrontEndRecords(int count) {
        // The fixed seed makes the sheets repeatable. With both rates at zero the tests can expect
        // every record to be added: 12 from 12 sheets, 5 from 5.
        sim::SheetOptions options;
        options.count = count;
        options.seed = 7;
        options.repeatRate = 0;
        options.wrongFormRate = 0;
        std::ostringstream out;
        sim::WriteSheets(options, out);
        std::istringstream in(out.str());
        std::string line, records;
        // The cut at 148 drops whatever the generator writes after that column, then the line end
        // is put back as CR LF. A full record so takes 150 bytes, and five of them 750.
        while (std::getline(in, line))
            records += line.substr(0, 148) + "\r\n";
        return records;
    }

    void Clean() {
        // Two spellings of the same name are listed because they are different files where the
        // file system tells upper from lower case. Removing a file that is not there is no error.
        for (const char* f : {"ARDMARK.ASC", "ENDSCAN.DAT", "VolTemp.asc", "ardmark.asc"})
            fs::remove(root / f);
    }

private Q_SLOTS:
    // QtTest calls this once before the first test. The root must be built first, since the period
    // and the ini values go into it.
    void initTestCase() {
        ScriptedPrompts prompts;
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        // AddPeriod answers with a text, and an empty one counts as success here.
        QCOMPARE(periods::AddPeriod(ctx, {5, "Fall 2025", "09/01/2025", "12/15/2025", ""}),
                 std::string());
        store::IniFile ini(root / "ARDMARK.ini");
        // With the institution list hidden, this code is what a batch gets: the batch test finds
        // 1234 at the end of each record.
        ini.WriteString(store::inikeys::InstitutionCode, "1234");
        ini.WriteInteger(store::inikeys::ScannerType, 1);
        ini.Save();
        install.frontEndDir = (root / "fe").string();
        fs::create_directories(root / "fe");
    }

    // QtTest calls this before each test function.
    void init() { Clean(); }

    // The institution look-up is there only at full access; a refused date keeps the dialog.
    void checksKeepTheDialogOpen() {
        ProgramState state = Period(5);
        ScriptedPrompts prompts;
        TScanParmForm d(state, install, prompts, clock.Today(),
                        QStringLiteral("Scan Forms - Fall"));
        d.show();
        QVERIFY(!d.InstitutionList()->isVisible());
        QCOMPARE(d.DateField()->text(), QStringLiteral("12/15/2025"));
        QCOMPARE(d.FormList()->currentIndex(), -1);
        Shot(d, "scan-batch.png");
        d.DateField()->setText(QStringLiteral("12/16/25"));
        d.FormList()->setCurrentIndex(0);
        d.OkButton()->click();
        QCOMPARE(prompts.shown.size(), std::size_t(1));
        QVERIFY(prompts.shown[0].text.find("is NOT within the current testing period") !=
                std::string::npos);
        QVERIFY(d.isVisible() && !d.Scanning());
        QCOMPARE(d.focusWidget(), d.DateField());
        // No form chosen: the focus goes to the form choice.
        d.DateField()->setText(QStringLiteral("12/15/2025"));
        d.FormList()->setCurrentIndex(-1);
        d.OkButton()->click();
        QCOMPARE(prompts.shown.back().text,
                 std::string("You need to select the Scan Form for the Batch"));
        QCOMPARE(d.focusWidget(), d.FormList());

        ProgramState full = Period(5, 100);
        admin::InstitutionRow college;
        admin::WriteInstitutionField(full.setupDir, college, "CODE", std::string("5678"), prompts);
        admin::WriteInstitutionField(full.setupDir, college, "COLLEGE",
                                     std::string("Lakeside College"), prompts);
        admin::WriteInstitutionField(full.setupDir, college, "TESTADMIN", std::string("Tess Admin"),
                                     prompts);
        // No front end to start: a batch whose checks pass stops at its missing program.
        store::Installation noFrontEnd = install;
        noFrontEnd.frontEndDir = (root / "no-front-end").string();
        TScanParmForm wide(full, noFrontEnd, prompts, clock.Today(), QStringLiteral("Scan Forms"));
        wide.show();
        QVERIFY(wide.InstitutionList()->isVisible());
        // The look-up's rows in three columns under their headings.
        auto* grid = test::Child<QTableView>(wide, "LookUpCodeGrid");
        QCOMPARE(wide.InstitutionList()->view(), grid);
        const QAbstractItemModel* rows = wide.InstitutionList()->model();
        QCOMPARE(rows->columnCount(), 3);
        QStringList headings, lakeside;
        for (int c = 0; c < 3; ++c) {
            headings << rows->headerData(c, Qt::Horizontal).toString();
            lakeside << rows->index(wide.InstitutionList()->findText(QStringLiteral("5678")), c)
                            .data()
                            .toString();
        }
        QCOMPARE(headings, (QStringList{QStringLiteral("Code"), QStringLiteral("Institution"),
                                        QStringLiteral("Test Administrator")}));
        QCOMPARE(lakeside, (QStringList{QStringLiteral("5678"), QStringLiteral("Lakeside College"),
                                        QStringLiteral("Tess Admin")}));
        Shot(wide, "scan-batch-full-access.png");
        // Full access must choose the institution; the chosen code becomes the batch's.
        wide.DateField()->setText(QStringLiteral("12/15/2025"));
        wide.FormList()->setCurrentIndex(0);
        wide.OkButton()->click();
        QCOMPARE(prompts.shown.back().text,
                 std::string("You need to enter a Institution code for the Scanning Batch"));
        QCOMPARE(wide.focusWidget(), wide.InstitutionList());
        QVERIFY(!wide.Scanning());
        wide.InstitutionList()->setCurrentIndex(
            wide.InstitutionList()->findText(QStringLiteral("5678")));
        if (qEnvironmentVariableIsSet("ARDMARK_SCREENSHOT_DIR")) {
            wide.InstitutionList()->showPopup();
            QTest::qWait(50);
            wide.grab().save(qEnvironmentVariable("ARDMARK_SCREENSHOT_DIR") +
                             QStringLiteral("/scan-batch-institutions.png"));
            grid->window()->grab().save(qEnvironmentVariable("ARDMARK_SCREENSHOT_DIR") +
                                        QStringLiteral("/scan-batch-institutions-list.png"));
            wide.InstitutionList()->hidePopup();
        }
        wide.OkButton()->click();
        QVERIFY2(prompts.shown.back().text.find("is missing") != std::string::npos,
                 prompts.shown.back().text.c_str());
        QCOMPARE(full.institutionCode, std::string("5678"));
    }

    // The front end runs in the data root; its marker ends the wait and every record gets the
    // batch values, the last one too although it lacks its line end.
    void aBatchGetsItsValuesWhenTheFrontEndEnds() {
        // The marker is written last because it ends the wait; the records must be complete by
        // then. The sleep leaves the dialog waiting long enough for the checks that follow the
        // click.
        FrontEnd(
            "printf 'ONE\\r\\nTWO' >> ardmark.asc\nsleep 0.3\necho 'Finished OK' > "
            "EndScan.dat\n");
        // If this old marker counted, the wait could end before the script has written its
        // records.
        test::WriteFile(root / "ENDSCAN.DAT", "from an earlier run");
        ProgramState state = Period(5);
        ScriptedPrompts prompts;
        TScanParmForm d(state, install, prompts, clock.Today(), QStringLiteral("Scan Forms"));
        // The form number in the record counts from one, so index 2 becomes the 3 after the date.
        d.FormList()->setCurrentIndex(2);
        d.show();
        d.OkButton()->click();
        // The click returns while the script is still running, so the waiting look of the dialog
        // can be checked here. The event loop runs again in the timed check below, which lets the
        // dialog notice the marker.
        QVERIFY(prompts.shown.empty());
        QVERIFY(d.Scanning());
        QCOMPARE(d.windowTitle(), QStringLiteral("Abort Scanning"));
        QVERIFY(d.AbortButton()->isVisible());
        QVERIFY(!d.OkButton()->isVisible() && !d.DateField()->isVisible());
        Shot(d, "scan-waiting.png");
        QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 10000);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.RecordsWritten(), std::optional<std::size_t>(2));
        // Each record is its text, the ten characters of the date, the form number and the
        // institution code: ONE, 12/15/2025, 3, 1234. The second record gains the CR LF it lacked.
        QCOMPARE(test::ReadFile(root / "ardmark.asc"), std::string("ONE12/15/20253"
                                                                   "1234\r\nTWO12/15/20253"
                                                                   "1234\r\n"));
        // This copy keeps the data as the front end wrote it, without batch values and without the
        // missing line end.
        QCOMPARE(test::ReadFile(root / "VolTemp.asc"), std::string("ONE\r\nTWO"));
    }

    // Abort before any sheet: the front end goes on, the wait ends, nothing is rewritten.
    void abortEndsTheWaitOfAFrontEndThatNeverEnds() {
        // With exec, sleep takes over the shell's process, so the process the dialog started is
        // the one that sleeps.
        FrontEnd("exec sleep 5\n");
        ProgramState state = Period(999);
        ScriptedPrompts prompts;
        TScanParmForm d(state, install, prompts, clock.Today(), QStringLiteral("Scan Forms"));
        d.FormList()->setCurrentIndex(0);
        d.show();
        d.OkButton()->click();
        QVERIFY(d.Scanning());
        d.reject();  // Escape does not end the wait
        // Runs the event loop for a while, so that a close that was merely delayed would show up
        // here.
        QTest::qWait(300);
        QVERIFY(d.isVisible());
        d.AbortButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 5000);
        // An aborted batch also ends as Accepted. What tells it from a finished one is
        // RecordsWritten, which holds no value at all rather than zero.
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(test::ReadFile(root / "ENDSCAN.DAT"), std::string("Scanning Aborted.\r\n"));
        QVERIFY(!d.RecordsWritten());
        QVERIFY(!fs::exists(root / "ardmark.asc"));
    }

    // A front end that dies without its marker: what it wrote is kept and read.
    void aCrashedFrontEndEndsTheWait() {
        // The shell kills itself with a signal it cannot catch, so no marker follows the record.
        // The wait has to end because the process is gone.
        FrontEnd("printf 'ONE\\r\\n' >> ardmark.asc\nkill -9 $$\n");
        ProgramState state = Period(999);
        ScriptedPrompts prompts;
        TScanParmForm d(state, install, prompts, clock.Today(), QStringLiteral("Scan Forms"));
        d.FormList()->setCurrentIndex(0);
        d.show();
        d.OkButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 5000);
        QCOMPARE(d.RecordsWritten(), std::optional<std::size_t>(1));
    }

    // A missing front end: its name in upper case, the dialog stays.
    void aMissingFrontEndIsNamed() {
        // Type 2 makes the dialog look for SHEETDESK6S, while the front-end directory holds at
        // most sheetdesk6.
        store::IniFile ini(root / "ARDMARK.ini");
        ini.WriteInteger(store::inikeys::ScannerType, 2);
        ini.Save();
        ProgramState state = Period(999);
        ScriptedPrompts prompts;
        TScanParmForm d(state, install, prompts, clock.Today(), QStringLiteral("Scan Forms"));
        d.FormList()->setCurrentIndex(0);
        d.OkButton()->click();
        // The type is put back before the checks: a failed check leaves the function at once, and
        // the later tests read the same file.
        ini.WriteInteger(store::inikeys::ScannerType, 1);
        ini.Save();
        QCOMPARE(prompts.shown.size(), std::size_t(1));
        QCOMPARE(prompts.shown[0].text, "File " + (root / "fe" / "SHEETDESK6S").string() +
                                            " is missing.  Contact TOLK Associates.");
        QVERIFY(!d.Scanning());
    }

    // Sheets an earlier batch left unread are never stamped with this batch's values: Cancel
    // keeps them and the dialog, No sets them aside in a file of their own, Yes has them read
    // first with their own values and starts no front end.
    void leftoverSheetsAreReadFirstOrSetAside() {
        FrontEnd("echo 'Finished OK' > EndScan.dat\n");
        const std::string leftover = FrontEndRecords(2);
        ProgramState state = Period(5);
        for (Button answer : {Button::Cancel, Button::No, Button::Yes}) {
            Clean();
            for (const auto& e : fs::directory_iterator(root.path()))
                if (e.path().filename().string().starts_with("ARDMARK-")) fs::remove(e.path());
            test::WriteFile(root / "ARDMARK.ASC", leftover);
            ScriptedPrompts prompts;
            prompts.answers = {answer};
            TScanParmForm d(state, install, prompts, clock.Today(), QStringLiteral("Scan Forms"));
            d.FormList()->setCurrentIndex(0);
            d.show();
            d.OkButton()->click();
            QVERIFY(!prompts.shown.empty());
            QVERIFY(prompts.shown[0].text.find("ARDMARK.ASC holds 2 scanned sheet(s) of an "
                                               "earlier batch") != std::string::npos);
            QCOMPARE(prompts.shown[0].defaultButton, Button::Cancel);
            if (answer == Button::Cancel) {
                QVERIFY(d.isVisible() && !d.Scanning());
                QCOMPARE(test::ReadFile(root / "ARDMARK.ASC"), leftover);
            } else if (answer == Button::No) {
                // Set aside whole; the batch then scans on its own (an empty batch here).
                fs::path kept;
                for (const auto& e : fs::directory_iterator(root.path()))
                    if (e.path().filename().string().starts_with("ARDMARK-")) kept = e.path();
                QVERIFY(!kept.empty());
                QCOMPARE(test::ReadFile(kept), leftover);
                QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 10000);
                QVERIFY(!d.RecordsWritten());
            } else {
                QVERIFY(!d.isVisible());
                QCOMPARE(d.result(), int(QDialog::Accepted));
                QVERIFY(d.ReadPendingFirst());
                QVERIFY(!d.Scanning());
                QCOMPARE(test::ReadFile(root / "ARDMARK.ASC"), leftover);  // untouched
            }
        }
    }

    // Two batches in a row through the real front end and server: each converts its own sheets
    // once, under its own values.
    void twoRealBatchesInARowEachGetTheirOwnSheets() {
        RealFrontEnd real(root.path(), true);
        QVERIFY(real.laid);
        auto settings = scanserver::ReadServerSettings(real.serverDir);
        const std::string records = FrontEndRecords(9);
        std::vector<std::string> lines;
        std::istringstream in(records);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        struct Batch {
            const char* date;
            std::size_t from, count;
        } batches[] = {{"12/01/2025", 0, 6}, {"12/02/2025", 6, 3}};
        ProgramState state = Period(5);
        for (const Batch& b : batches) {
            std::string deck;
            for (std::size_t i = b.from; i < b.from + b.count; ++i)
                deck += "RECORD " + lines[i] + "\n";
            // Each batch is a new deck, as the operator loads a new stack.
            scanserver::ServerSettings s = settings;
            s.deck = real.serverDir / (std::string("deck-") + std::to_string(b.from) + ".txt");
            test::WriteFile(s.deck, deck);
            QVERIFY(scanserver::WriteServerSettings(real.serverDir, s));
            ScriptedPrompts prompts;
            TScanParmForm d(state, real.install, prompts, clock.Today(),
                            QStringLiteral("Scan Forms"));
            d.DateField()->setText(QString::fromLatin1(b.date));
            d.FormList()->setCurrentIndex(0);
            d.show();
            d.OkButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 20000);
            QCOMPARE(d.RecordsWritten(), std::optional<std::size_t>(b.count));
            std::istringstream scanned(test::ReadFile(root / "ardmark.asc"));
            std::size_t i = b.from;
            for (std::string line; std::getline(scanned, line); ++i) {
                QCOMPARE(line.substr(0, 32), lines[i].substr(0, 32));  // name and SSN
                QCOMPARE(line.substr(148, 10), std::string(b.date));
            }
            QCOMPARE(i, b.from + b.count);
            QVERIFY(prompts.shown.empty());
            fs::remove(root / "ardmark.asc");  // as the reading does once it has read them
        }
    }

    // Sheets the front end held out of this batch are listed when it ends, each with its image
    // and why; those of an earlier batch are not listed again.
    void heldSheetsOfTheBatchAreListed() {
        test::WriteFile(root / "ardmark.held", "old\t1\t\tno SSN\tRECORD\r\n");
        FrontEnd(
            "printf 'batch\\t2\\t/kept/101-000002.jpg\\tno SSN\\tR\\r\\n' >> ardmark.held\n"
            "echo 'Finished OK' > EndScan.dat\n");
        ProgramState state = Period(5);
        ScriptedPrompts prompts;
        TScanParmForm d(state, install, prompts, clock.Today(), QStringLiteral("Scan Forms"));
        d.FormList()->setCurrentIndex(0);
        d.show();
        d.OkButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 10000);
        QCOMPARE(prompts.shown.size(), std::size_t(1));
        const std::string& text = prompts.shown[0].text;
        QVERIFY2(text.find("1 sheet(s) of this batch were not read cleanly") != std::string::npos,
                 text.c_str());
        QVERIFY(text.find("Sheet 2: no SSN (image /kept/101-000002.jpg)") != std::string::npos);
        QVERIFY(text.find("Sheet 1:") == std::string::npos);
        // It waits in the period's review with the batch's values; the earlier line stays.
        auto review = intake::ListReview(state.currentTPDataDir, false, prompts);
        QCOMPARE(review.size(), std::size_t(1));
        QCOMPARE(review[0].sheet, 2);
        QCOMPARE(review[0].reasons, std::string("no SSN"));
        QCOMPARE(review[0].batchValues, std::string("12/15/202511234"));
        QCOMPARE(test::ReadFile(root / "ardmark.held"),
                 std::string("old\t1\t\tno SSN\tRECORD\r\n"));
        fs::remove(root / "ardmark.held");
    }

    // Abort with the real front end and server on a hot run that never ends by itself: the
    // front end is asked to end, converts every sheet the server read, and they are read with
    // this batch's values; nothing comes in after the wait.
    void abortKeepsEverySheetOfTheRealFrontEnd() {
        RealFrontEnd real(root.path(), false);  // as shipped: only the operator ends the run
        QVERIFY(real.laid);
        test::WriteFile(real.serverDir / "deck.txt", DeckOf(FrontEndRecords(8)));

        ProgramState state = Period(5);
        ScriptedPrompts prompts;
        TScanParmForm d(state, real.install, prompts, clock.Today(), QStringLiteral("Scan Forms"));
        d.DateField()->setText(QStringLiteral("12/01/2025"));
        d.FormList()->setCurrentIndex(1);
        d.show();
        d.OkButton()->click();
        QVERIFY(d.Scanning());
        // The waiting window counts the sheets as the server reads them.
        QTRY_VERIFY_WITH_TIMEOUT(
            d.WaitingLabel()->text().contains(QStringLiteral("Sheets read so far: 8")), 20000);
        Shot(d, "scan-waiting-counts.png");
        QVERIFY(!fs::exists(root / "EndScan.dat"));
        d.AbortButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 20000);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.RecordsWritten(), std::optional<std::size_t>(8));
        QCOMPARE(test::ReadFile(root / "EndScan.dat"), std::string("Unload\r\n"));
        std::istringstream scanned(test::ReadFile(root / "ardmark.asc"));
        int lines = 0;
        for (std::string line; std::getline(scanned, line); ++lines)
            QVERIFY(line.substr(148, 15) == "12/01/202521234");
        QCOMPARE(lines, 8);
        QVERIFY(prompts.shown.empty());
        fs::remove(root / "ardmark.asc");
    }

    // The scanning loop: batch dialog, front end, reading with "&Scan another batch", again
    // until the batch dialog is cancelled; the sheets end as scored temporary records.
    void theScanningLoopReadsEachBatchIntoTemporary() {
        test::WriteFile(root / "batch.asc", FrontEndRecords(12));
        FrontEnd("cat '" + (root / "batch.asc").string() +
                 "' >> ardmark.asc\necho 'Finished OK' > EndScan.dat\n");
        ProgramState state = Period(999);
        ScriptedPrompts prompts;
        prompts.answers = {Button::Cancel, Button::OK};
        QObject owner;
        int batches = 0;
        std::int64_t added = -1;
        std::function<void()> expectBatch = [&] {
            OnModal<TScanParmForm>(&owner, [&](TScanParmForm* d) {
                if (batches == 2) {
                    d->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
                    return;
                }
                QCOMPARE(d->windowTitle(), QStringLiteral("Scan Forms - Ability to Benefit"));
                d->FormList()->setCurrentIndex(0);
                d->OkButton()->click();
                OnModal<TReadTempForm>(
                    &owner,
                    [&](TReadTempForm* r) {
                        ++batches;
                        added = r->Result().Count(intake::TempTable::Students).added;
                        QVERIFY(r->ScanAnotherButton()->isVisible());
                        if (batches == 1) Shot(*r, "scan-read-batch.png");
                        expectBatch();
                        r->ScanAnotherButton()->click();
                    },
                    [](TReadTempForm* r) { return r->Finished(); });
            });
        };
        expectBatch();
        RunScanningLoop(state, install, prompts, clock);
        QCOMPARE(batches, 2);
        // The second batch holds the same students on the same date: nothing new.
        QCOMPARE(added, std::int64_t(0));
        QCOMPARE(test::RecordCount(state.currentTPDataDir, "STUDTEMP"), std::int64_t(12));
        QCOMPARE(test::RecordCount(state.currentTPDataDir, "ASSETEMP"), std::int64_t(12));
        QVERIFY(!fs::exists(root / "ardmark.asc"));
    }

    // The whole road with the real programs: the scanning loop starts sheetdesk6, which drives
    // the scanning server over a deck of sheets, converts its data file and leaves its marker;
    // the batch values are added and the reading scores everyone into the temporary tables.
    void theRealFrontEndAndServerScanADeckIntoTemporary() {
        // The hopper runs empty after the deck: the run ends.
        RealFrontEnd real(root.path(), true);
        QVERIFY(real.laid);
        test::WriteFile(real.serverDir / "deck.txt", DeckOf(FrontEndRecords(5)));

        ProgramState state = Period(5);
        ScriptedPrompts prompts;
        QObject owner;
        std::int64_t students = -1;
        std::string marker;
        OnModal<TScanParmForm>(&owner, [&](TScanParmForm* d) {
            d->DateField()->setText(QStringLiteral("12/01/2025"));
            d->FormList()->setCurrentIndex(0);
            d->OkButton()->click();
            QVERIFY(d->Scanning());
            // The next batch dialog (the loop's second round) is cancelled.
            OnModal<TScanParmForm>(
                &owner,
                [](TScanParmForm* again) {
                    again->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
                },
                [](TScanParmForm* again) {
                    return !again->Scanning() && again->OkButton()->isVisible();
                });
            OnModal<TReadTempForm>(
                &owner,
                [&](TReadTempForm* r) {
                    marker = test::ReadFile(root / "EndScan.dat");
                    students = r->Result().Count(intake::TempTable::Students).added;
                    r->ScanAnotherButton()->click();
                },
                [](TReadTempForm* r) { return r->Finished(); });
        });
        RunScanningLoop(state, real.install, prompts, clock);
        QCOMPARE(marker, std::string("Unload\r\n"));
        QCOMPARE(students, std::int64_t(5));
        QCOMPARE(test::RecordCount(state.currentTPDataDir, "ASSETEMP"), std::int64_t(5));
        QVERIFY(prompts.shown.empty());
    }
};

// The moc output is included below because the class with Q_OBJECT is declared in a source file,
// not in a header.
QTEST_MAIN(ScanFormsTest)
#include "ScanFormsTest.moc"
