// The scanner front ends' windows offscreen against the real scanning server: form mode with
// sheets and a stop while a sheet is pending, the 202 question answered both ways, the batch
// selection forms over small control files, missing input files, the sample program's
// statistics and the closer. Each window is saved as a PNG when ARDMARK_SCREENSHOT_DIR is set.

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "frontend/forms/QtFrontEnd.h"
#include "frontend/forms/SampleForms.h"
#include "frontend/forms/SheetdeskProgram.h"
#include "reports/forms/WindowLook.h"
#include "scanserver/ServerDir.h"
#include "tests/forms/FormTestHelpers.h"
#include "tests/frontend/ScriptedLink.h"
#include "zpxlnk32/zpxlnk32.h"

namespace fs = std::filesystem;
using namespace ardmark::frontend;
using namespace ardmark::frontend::forms;
using ardmark::test::Child;
using ardmark::test::Shot;

namespace {

// Binary mode keeps the CR of each line end, which the comparisons rely on. A file that cannot be
// opened gives an empty string, so tests that need to know whether a file is there ask fs::exists
// instead.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that closes at the end of the statement, so the text has been written
// out before the caller goes on. Without `append` the former content is dropped.
void Write(const fs::path& p, const std::string& text, bool append = false) {
    std::ofstream(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << text;
}

// Counts line feeds, so a last line without one is not counted.
int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Answers the message boxes as they come: the next queued button, else the default one;
// keeps each box's title and text.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer() {
        connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start(15);
    }
    // Buttons for the coming boxes, first one first. Fill it before the action that opens a box,
    // because that action usually does not return until the box has been answered.
    std::deque<QMessageBox::StandardButton> answers;
    QStringList titles, texts;
    // A window to picture while the box is up.
    std::function<void(QMessageBox*)> onBox;

private:
    // Called every 15 ms, also from within a box's own event loop, which is how a box gets
    // answered while the code that opened it is blocked.
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // The active modal widget need not be the message box, so any visible top-level
            // message box is taken as well.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        }
        if (!box || box->property("answered").toBool()) return;
        // The mark is set before anything else is done with the box. A later poll that still finds
        // it open then neither records it twice nor uses up a second answer.
        box->setProperty("answered", true);
        titles << box->windowTitle();
        texts << box->text();
        if (onBox) onBox(box);
        QAbstractButton* b = box->defaultButton();
        if (!answers.empty()) {
            // button() returns null when the box has no such button. Nothing is clicked then, and
            // because the box is already marked it stays open.
            b = box->button(answers.front());
            answers.pop_front();
        }
        if (b) b->click();
    }
    QTimer m_timer;
};

// Polls every 10 ms while the event loop keeps running, so the default 15000 allows 1500 rounds.
// The condition is tested once more after the last wait, so a change during that wait still
// counts.
bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (done()) return true;
        QTest::qWait(10);
    }
    return done();
}

}  // namespace

class FrontEndFormsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    fs::path m_root, m_serverDir;
    std::unique_ptr<BoxAnswerer> m_boxes;

    // Current directory and drive root are both the test's root. The control files under tolk, the
    // converted ardmark.asc and the EndScan.dat marker are therefore all found below m_root.
    FrontEndPlaces Places() {
        FrontEndPlaces p;
        p.currentDir = m_root;
        p.driveRoot = m_root;
        p.frontEndDir = m_serverDir.parent_path();
        p.serverDir = m_serverDir;
        return p;
    }
    // Puts the sheets the server is to read into deck.txt. Appending adds sheets for a server that
    // is already running and keeps those it has been given.
    void Deck(const std::string& text, bool append = false) {
        Write(m_serverDir / "deck.txt", text, append);
    }
    // A sheet's record: 20 characters of `c`, an SSN, then blanks.
    static std::string Record(char c) {
        // The length is 20 + 3 + 9 + 116 = 148 characters, with the SSN beginning after the first
        // 23.
        return std::string(20, c) + "   123456789" + std::string(116, ' ');
    }
    static std::string Sheet(char c) { return "RECORD " + Record(c) + "\n"; }
    void ServerGone() {
        // The conversation of a finished test is closed, so the next one starts afresh.
        CloseZPX();
    }

private Q_SLOTS:
    // The server directory has to be laid out first, because its settings are written into the
    // path the layout returns. Every case shares this one directory and root.
    void initTestCase() {
        m_root = fs::path(m_tmp.path().toStdString()) / "root";
        fs::create_directories(m_root / "tolk");
        auto r = ardmark::scanserver::LayOutServerDirectory(
            fs::path(m_tmp.path().toStdString()) / "fe", ZPX_EXE);
        QVERIFY2(r.ok, r.error.c_str());
        m_serverDir = r.serverDir;
        ardmark::scanserver::WriteServerSettings(m_serverDir,
                                                 ardmark::scanserver::HeadlessDeckSettings());
    }
    // Runs before each case and removes what an earlier one may have left, so a marker or record
    // file found later was made by the case itself. The error code is there so that a file that
    // does not exist is no failure.
    void init() {
        m_boxes = std::make_unique<BoxAnswerer>();
        std::error_code ec;
        for (const char* f : {"ardmark.asc", "EndScan.dat"})
            fs::remove(m_root / f, ec);
        fs::remove(m_serverDir / "Data" / "101.dat", ec);
    }
    // QtTest calls this after a failed case too, so a server left behind by an early return is
    // still closed before the next case begins.
    void cleanup() {
        m_boxes.reset();
        ServerGone();
    }

    // Without a word on the command line the program ends inside Start. It still leaves "Unload",
    // so whoever waits for the marker is not left waiting.
    void noWordEndsWithUnload() {
        QtFrontEndMessages messages(QStringLiteral("Sheetdesk6"));
        ZpxLink link;
        FrontEndProgram program(FrontEndBuild::Image, link, messages, Places(), m_root);
        program.Start({});
        QVERIFY(program.Ended());
        QCOMPARE(m_boxes->texts,
                 QStringList{QStringLiteral("No parameter defining which form is needed.")});
        QCOMPARE(Read(m_root / "EndScan.dat"), std::string("Unload\r\n"));
    }

    // Two sheets; "Exit Scanning" while the third is awaited ends the wait at once, converts
    // the two, and only then leaves the marker (the main program reads when it appears).
    void formModeExitEndsTheWaitAndConvertsBeforeTheMarker() {
        Deck(Sheet('A') + Sheet('B'));
        QtFrontEndMessages messages(QStringLiteral("Sheetdesk6"));
        ZpxLink link;
        FrontEndProgram program(FrontEndBuild::Image, link, messages, Places(), m_root);
        program.Start({"VOLRA"});
        FrmNonTolk& w = program.NonTolk();
        QCOMPARE(w.windowTitle(), QStringLiteral("Scan VOLRA Forms"));
        QVERIFY(w.isVisible());
        Shot(w, "sheetdesk6-frmNonTolk.png");
        // Handlers run inside the library's wait, so the test acts from a timer and never
        // waits inside one.
        bool stopped = false, menusDuringRun = false, noEarlyMarker = false, countShown = false;
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] {
            // The handler acts once: after `stopped` is set, later ticks return here, even though
            // the timer runs on until the click below has returned.
            if (program.Main().txtNumTotShts->text() != QStringLiteral("1") || stopped) return;
            // Ten ticks of 20 ms give about 200 ms after the count first reads 1, time for the
            // second sheet to be taken and the next request to begin. Stopping earlier would not
            // test a pending request.
            if (++ticks < 10) return;  // the call now waits for a third sheet
            menusDuringRun = !program.Main().Item("mnuScanStart")->isEnabled() &&
                             program.Main().Item("mnuScanStop")->isEnabled();
            countShown = w.txtNumShts->text() == QStringLiteral("1");  // the form window's count
            w.cmdExit->click();
            // Checked straight after the click, while the scan call is still further down the
            // stack. The conversion can start only once that call has returned, so neither marker
            // nor end may be seen yet.
            noEarlyMarker = !fs::exists(m_root / "EndScan.dat") && !program.Ended();
            stopped = true;
        });
        timer.start(20);
        w.cmdStart->click();  // returns when the run has ended: no third sheet ever came
        timer.stop();
        QVERIFY(stopped);
        QVERIFY(menusDuringRun);
        QVERIFY(noEarlyMarker);
        QVERIFY(countShown);
        QVERIFY(program.Ended());
        // The total read 1 when the stop was made and has to be 2 now: the stop must not lose the
        // second sheet.
        QCOMPARE(program.Main().txtNumTotShts->text(), QStringLiteral("2"));
        QCOMPARE(program.Main().txtNumTotDocs->text(), QStringLiteral("1"));
        QVERIFY(program.Main().Item("mnuScanStart")->isEnabled());
        std::string records = Read(m_root / "ardmark.asc");
        QCOMPARE(Lines(records), 2);
        QVERIFY(records.starts_with(Record('A') + "\r\n"));
        QCOMPARE(Read(m_root / "EndScan.dat"), std::string("Unload\r\n"));
        QVERIFY(m_boxes->texts.isEmpty());
        QVERIFY(!w.isVisible());
        // The run's sheets are kept for a later look, out of the next run's way.
        QVERIFY(!fs::exists(m_serverDir / "Data" / "101.dat"));
        QVERIFY(!fs::is_empty(m_serverDir / "Data" / "Converted"));
    }

    // The stacker the server chose for a sheet goes back to it with the next "CONTINUE": the
    // server says in its log when a caller sends a sheet elsewhere than it chose.
    void theServersStackerChoiceIsKept() {
        // The stacker line stands before the first sheet and affects that one alone: the first
        // reply names ALTSEL, the second OUTSTACK.
        Deck("STACKER ALTSEL\n" + Sheet('A') + Sheet('B'));
        // The server started by the library inherits our standard error: keep it in a file.
        fs::path log = m_root / "zpx.log";
        // Descriptor 2 is swapped just for the Load call, since the server gets its copy when it
        // is started. Restoring it right afterwards sends this test's own messages back to where
        // they belong, while the server goes on writing to the file.
        int saved = ::dup(2);
        int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, 2);
        ::close(file);
        ZpxLink link;
        ScanReply reply;
        int loaded = link.Load(m_serverDir.string(), reply.record);
        ::dup2(saved, 2);
        ::close(saved);
        QCOMPARE(loaded, 0);
        ScanSetUp setUp;
        setUp.appNumber = "101";
        QCOMPARE(link.SetUp(setUp), 0);
        // A result of 1 means a sheet came, unlike SetUp and Load, where 0 is success.
        QCOMPARE(link.SafeScan("START", 900, reply), 1);
        QCOMPARE(reply.stacker, std::string("ALTSEL"));
        // The same reply object goes back in, still holding ALTSEL from the first sheet. With a
        // fresh one the server's choice would be lost, and that is what this case guards against.
        QCOMPARE(link.SafeScan("CONTINUE", 900, reply), 1);
        QCOMPARE(reply.stacker, std::string("OUTSTACK"));
        link.SafeScan("DONE", 0, reply);
        link.Close();  // the server flushes its log and ends before Close returns
        std::string said = Read(log);
        QVERIFY2(said.find("goes to") == std::string::npos, said.c_str());
    }

    // The server went before any sheet was read: its data file is missing.
    void missingDataFileIsReportedAndTheRunEndsAsUsual() {
        QtFrontEndMessages messages(QStringLiteral("Sheetdesk6"));
        // The scripted link takes the place of a real server, so nothing writes 101.dat, and
        // init() has removed any earlier one.
        ardmark::test::ScriptedLink link;
        FrontEndProgram program(FrontEndBuild::Image, link, messages, Places(), m_root);
        program.Start({"VOLRA"});
        program.NonTolk().cmdStart->click();
        QVERIFY(program.Ended());
        QCOMPARE(m_boxes->texts.size(), qsizetype{1});
        // Just the end of the text is compared, because the message begins with a path that
        // differs from run to run.
        QVERIFY(m_boxes->texts[0].endsWith(QStringLiteral("101.dat cannot be read.")));
        // No record file is made, yet the marker is still written and the link is closed as the
        // last call, the same ending as for a run that worked.
        QVERIFY(!fs::exists(m_root / "ardmark.asc"));
        QCOMPARE(Read(m_root / "EndScan.dat"), std::string("Unload\r\n"));
        QCOMPARE(link.calls.back(), std::string("Close"));
    }

    void alreadyLoadedOkLoadsAgain() {
        // This load goes round the program under test and leaves a server running. The session's
        // own load then meets it and reports 202.
        QCOMPARE(LoadZPX(m_serverDir.c_str(), nullptr), 0);  // another run's server
        Deck("");
        QtFrontEndMessages messages(QStringLiteral("Sheetdesk6"));
        ZpxLink link;
        FrontEndProgram program(FrontEndBuild::Image, link, messages, Places(), m_root);
        program.Start({"VOLRA"});
        m_boxes->onBox = [&](QMessageBox* box) { Shot(*box, "sheetdesk6-202.png"); };
        m_boxes->answers = {QMessageBox::Ok};
        // Load is called directly, so no scanning starts and the empty deck is no hindrance. It
        // blocks in the 202 box until the answer queued above is clicked, then loads again and
        // ends with result 0.
        QVERIFY(program.Session().Load());
        QCOMPARE(m_boxes->titles, QStringList{QStringLiteral("ZPX Loaded")});
        QCOMPARE(m_boxes->texts, QStringList{QStringLiteral("Error Code = 202")});
        QCOMPARE(program.Session().LoadResult(), 0);
        QVERIFY(!program.Ended());
    }

    void alreadyLoadedCancelUnloadsAll() {
        QCOMPARE(LoadZPX(m_serverDir.c_str(), nullptr), 0);
        Deck("");
        QtFrontEndMessages messages(QStringLiteral("Sheetdesk6"));
        ZpxLink link;
        FrontEndProgram program(FrontEndBuild::Image, link, messages, Places(), m_root);
        program.Start({"VOLRA"});
        m_boxes->answers = {QMessageBox::Cancel};
        program.NonTolk().cmdStart->click();
        // The end is waited for rather than expected at once, as it may come only when the event
        // loop runs again after the click.
        QVERIFY(WaitFor([&] { return program.Ended(); }));
        QCOMPARE(m_boxes->texts.value(0), QStringLiteral("Error Code = 202"));
        QCOMPARE(Read(m_root / "EndScan.dat"), std::string("Unload\r\n"));
        QVERIFY(!program.NonTolk().isVisible());
    }

    void requestErrorsAndConfigureDiagnose() {
        // A jammed scanner puts the server into "Scanner Error": the sheet request fails.
        Deck("JAM paper jam\n");
        QtFrontEndMessages messages(QStringLiteral("Sheetdesk6"));
        ZpxLink link;
        FrontEndProgram program(FrontEndBuild::Image, link, messages, Places(), m_root);
        program.Start({"VOLRA"});
        QVERIFY(program.Session().Load());
        // The failed request ends the run with its own result, after one message.
        QCOMPARE(program.Session().StartScanning(), ScanSession::RunEnd::RequestFailed);
        QCOMPARE(m_boxes->texts,
                 QStringList{QStringLiteral("Error Requesting a sheet from Quorex")});
        QCOMPARE(Read(m_root / "ardmark.asc"), std::string());  // no sheet came before the jam
        // Ends the jammed conversation in the middle of the case, so that the diagnosis below
        // begins afresh with the new deck.
        ServerGone();

        // Diagnose: the library's diagnostic window for one sheet, closed when drawn.
        Deck("FRONT F0F0\nRECORD diagnosed\n");
        m_boxes->texts.clear();
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            // The diagnostic window belongs to the library and there is no pointer to it, so it is
            // looked up by title among the top-level windows. trigger() returns after the window
            // has been closed, which is why the poll must be running first.
            for (QWidget* t : QApplication::topLevelWidgets())
                if (t->windowTitle() == QStringLiteral("ZPXLink Diagnostic") && t->isVisible()) {
                    // Gives the window 300 ms to draw the sheet before it is closed.
                    QTest::qWait(300);
                    t->close();
                }
        });
        poll.start(50);
        program.NonTolk().findChild<QAction*>(QStringLiteral("mnuDiagnoseScanner"))->trigger();
        poll.stop();
        QCOMPARE(m_boxes->texts, QStringList{});
        QVERIFY(!program.Ended());
    }

    // Walks the batch choice from the date to the finished selection, with two wrong turns: a
    // number that is not in the list and a batch refused at the confirmation. Neither may close
    // the batch form or leave a batch set.
    void batchModeChoosesDateAndBatch() {
        Write(m_root / "tolk" / "BATCHMEN.ASC",
              "2,7,\"Morning \",\"Room 4\"\r\n2,12,\"Evening \",\"Hall\"\r\n");
        Write(m_root / "tolk" / "FLAGS.ASC", "\"000000000000000200000000000000\"\r\n");
        // The first field is the batch number and the fourth its kind: "3" for batch 7 and "1" for
        // batch 12. The kind of the confirmed batch goes into the application number checked at
        // the end.
        Write(m_root / "tolk" / "PAGEDEF.ASC",
              "7,1,\"a\",\"3\",\"c\",\"d\",\"e\",\"f\",1,2,3,4,5,6\r\n"
              "12,1,\"a\",\"1\",\"c\",\"d\",\"e\",\"f\",1,2,3,4,5,6\r\n");
        QtFrontEndMessages messages(QStringLiteral("Sheetdesk6"));
        ZpxLink link;
        FrontEndProgram program(FrontEndBuild::Image, link, messages, Places(), m_root);
        program.Start({"TOLK"});
        QVERIFY(program.SelectTDate() && program.SelectTDate()->isVisible());
        program.SelectTDate()->DTPicker1->setDate(QDate(2026, 3, 9));
        // The small batch-mode dialogs show their captions whole.
        QVERIFY(program.SelectTDate()->width() >=
                ardmark::forms::CaptionWidth(*program.SelectTDate()));
        Shot(*program.SelectTDate(), "sheetdesk6-frmSelectTDate.png");
        program.SelectTDate()->cmdClickCurTDateOK->click();
        // The batch form is fetched here because it comes up in answer to the date form's OK
        // button.
        FrmSelectBatch* batch = program.SelectBatch();
        QVERIFY(batch && batch->isVisible());
        QCOMPARE(batch->cboBatchList->count(), 2);
        // The entry joins the batch number, a period and the two texts of its line in
        // BATCHMEN.ASC.
        QCOMPARE(batch->cboBatchList->itemText(1), QStringLiteral("12. Evening Hall"));
        QVERIFY(batch->width() >= ardmark::forms::CaptionWidth(*batch));
        Shot(*batch, "sheetdesk6-frmSelectBatch.png");

        // A number the list does not hold: OK empties the text and the form stays.
        batch->cboBatchList->setEditText(QStringLiteral("9"));
        // The answer is queued before the key press, since the press itself does not return until
        // the box is closed.
        m_boxes->answers = {QMessageBox::Ok};
        QTest::keyClick(batch->cboBatchList->lineEdit(), Qt::Key_Return);
        QCOMPARE(m_boxes->titles.value(0), QStringLiteral("Select Batch"));
        QCOMPARE(m_boxes->texts.value(0), QStringLiteral("Batch Number 9 Does not exist"));
        QCOMPARE(batch->cboBatchList->currentText(), QString());
        QVERIFY(batch->isVisible());

        // Batch 12 by a click on its entry, refused with No: no batch, the form stays.
        batch->cboBatchList->activated(1);
        QVERIFY(program.VerifyBatch() && program.VerifyBatch()->isVisible());
        QCOMPARE(program.VerifyBatch()->txtVerifyBatch->text(), QStringLiteral("12. Evening Hall"));
        Shot(*program.VerifyBatch(), "sheetdesk6-frmVerifyBatch.png");
        // No has to leave the program as if nothing had been picked: number 0, not confirmed, and
        // the list still open for another choice.
        program.VerifyBatch()->cmdNoVerifyBatch->click();
        QCOMPARE(program.batchNumber, 0);
        QVERIFY(!program.batchNumOK);
        QVERIFY(batch->isVisible());

        // Batch 7 by Enter, confirmed: the window shows the choice; kind 3 and flag 16 give 144.
        batch->cboBatchList->setEditText(QStringLiteral("7"));
        QTest::keyClick(batch->cboBatchList->lineEdit(), Qt::Key_Return);
        // The confirmation window does not block, so the key press above has already returned and
        // the window is answered here by a plain click.
        program.VerifyBatch()->cmdYesVerifyBatch->click();
        QVERIFY(program.batchNumOK);
        QVERIFY(!batch->isVisible());
        QCOMPARE(program.Main().txtSelectedTDate->text(), QStringLiteral("03/09/2026"));
        QCOMPARE(program.Main().txtSelectedBatch->text(), QStringLiteral("7. Morning Room 4"));
        QCOMPARE(program.Session().AppNumber(), std::string("144"));
        // The one box is that for batch 9; neither the refusal nor the confirmation of a batch
        // adds another.
        QCOMPARE(m_boxes->texts.size(), qsizetype{1});
        Shot(program.Main(), "sheetdesk6-frmMain.png");

        // "E&xit" leaves "Finished OK".
        program.Main().Item("mnuFileExit")->trigger();
        QVERIFY(program.Ended());
        QCOMPARE(Read(m_root / "EndScan.dat"), std::string("Finished OK\r\n"));
    }

    // Closing the form without a choice gives a message but does not end the program. The
    // application number is then 214, with an empty PAGEDEF.ASC and no flag set.
    void batchModeWithoutABatch() {
        Write(m_root / "tolk" / "BATCHMEN.ASC", "1,7,\"Morning\",\"\"\r\n");
        Write(m_root / "tolk" / "FLAGS.ASC", "\"000000000000000000000000000000\"\r\n");
        Write(m_root / "tolk" / "PAGEDEF.ASC", "");
        QtFrontEndMessages messages(QStringLiteral("Sheetdesk6"));
        ZpxLink link;
        FrontEndProgram program(FrontEndBuild::Image, link, messages, Places(), m_root);
        program.Start({"TALVO"});
        program.SelectTDate()->cmdClickCurTDateOK->click();
        program.SelectBatch()->reject();  // closed without a choice
        QCOMPARE(m_boxes->texts,
                 QStringList{QStringLiteral("There is an error.  No Batch selected!")});
        QCOMPARE(program.Session().AppNumber(), std::string("214"));
        QVERIFY(program.Main().isVisible());
        QVERIFY(!program.Ended());
    }

    void missingControlFilesEndWithTheMarker() {
        // An empty `batchmen` means that the file is not written at all, which makes the first
        // case the missing file and the second an unreadable number.
        struct Case {
            const char* name;
            std::string batchmen;
            const char* expected;
        } cases[] = {
            {"no BATCHMEN.ASC", "", "BATCHMEN.ASC cannot be read."},
            {"damaged BATCHMEN.ASC", "1,seven,\"Morning\",\"\"\r\n",
             "BATCHMEN.ASC, line 1: the batch number \"seven\" is not a number."},
        };
        for (const auto& c : cases) {
            // init() runs once per test function and not per entry of this table, so each round
            // has to remove the files of the one before.
            std::error_code ec;
            fs::remove(m_root / "tolk" / "BATCHMEN.ASC", ec);
            fs::remove(m_root / "EndScan.dat", ec);
            if (!c.batchmen.empty()) Write(m_root / "tolk" / "BATCHMEN.ASC", c.batchmen);
            m_boxes->texts.clear();
            QtFrontEndMessages messages(QStringLiteral("Sheetdesk6"));
            ZpxLink link;
            FrontEndProgram program(FrontEndBuild::Image, link, messages, Places(), m_root);
            program.Start({"TOLK"});
            program.SelectTDate()->cmdClickCurTDateOK->click();
            QVERIFY2(program.Ended(), c.name);
            // value(0) yields an empty string when no box came, so the check fails cleanly instead
            // of reading past the end of the list.
            QVERIFY2(m_boxes->texts.value(0).endsWith(QLatin1String(c.expected)),
                     qPrintable(m_boxes->texts.value(0)));
            QCOMPARE(Read(m_root / "EndScan.dat"), std::string("Unload\r\n"));
        }
    }

    void serialBuildReportsAMissingProgramThenEnds() {
        QtFrontEndMessages messages(QStringLiteral("Sheetdesk6s"));
        ZpxLink link;
        fs::path programDir = m_root / "nowhere";
        FrontEndProgram program(FrontEndBuild::Serial, link, messages, Places(), programDir);
        program.Start({"VOLRA"});
        // The serial build offers no scanner configuration, so the menu entry has to be absent
        // altogether, not just disabled.
        QVERIFY(!program.NonTolk().findChild<QAction*>(QStringLiteral("mnuConfigureScanner")));
        Shot(program.NonTolk(), "sheetdesk6s-frmNonTolk.png");
        program.NonTolk().cmdStart->click();
        QVERIFY(program.Ended());
        QCOMPARE(m_boxes->texts.size(), qsizetype{1});
        // The message repeats the full command with its arguments and adds the system's reason on
        // a second line. The directory was never created, so starting the program must fail.
        QCOMPARE(
            m_boxes->texts[0],
            QString::fromStdString("Error starting program " + (programDir / "vaxread").string() +
                                   " -D Ardmark.800 -O Ardmark.dat -C 17082\n"
                                   "No such file or directory"));
        QCOMPARE(Read(m_root / "EndScan.dat"), std::string("Unload\r\n"));
    }

    void serialBuildConvertsWhatTheProgramWrote() {
        // A stand-in serial program beside the front end writes two records (each with an
        // SSN, so neither waits for review): one of 148 characters, one naming its arguments.
        fs::path programDir = m_root / "desk";
        fs::create_directories(programDir);
        // A data file left from an earlier run. The script exits with 3 if it still finds one, so
        // the case passes only if the front end deletes it before starting the program.
        Write(m_root / "Ardmark.dat", "stale\r\n");
        // The arguments arrive as -D Ardmark.800 -O Ardmark.dat -C 17082, so $2, $4 and $6 are the
        // three values. The first record is S padded to 23, the SSN and S padded to 116, together
        // 148 characters; the second has $2 in its first 23 characters and "Ardmark.dat 17082"
        // after the SSN.
        Write(programDir / "vaxread",
              "#!/bin/sh\n[ -e Ardmark.dat ] && exit 3\n"
              "printf '%-23s123456789%-116s\\r\\n%-23.23s123456789 %s\\r\\n' S S \"$2\" "
              "\"$4 $6\" > \"$4\"\n");
        // The script has to be executable, because the front end starts it as a program.
        fs::permissions(programDir / "vaxread", fs::perms::owner_all);
        QtFrontEndMessages messages(QStringLiteral("Sheetdesk6s"));
        ZpxLink link;
        FrontEndProgram program(FrontEndBuild::Serial, link, messages, Places(), programDir);
        program.Start({"VOLRA"});
        program.NonTolk().cmdStart->click();
        QVERIFY(program.Ended());
        QCOMPARE(m_boxes->texts, QStringList{});
        std::string records = Read(m_root / "ardmark.asc");
        QCOMPARE(Lines(records), 2);
        QVERIFY(records.find("Ardmark.800") != std::string::npos);
        QVERIFY(records.find("123456789 Ardmark.dat 17082") != std::string::npos);
    }

    void olderBuildWindow() {
        QtFrontEndMessages messages(QStringLiteral("Sheetdesk"));
        ZpxLink link;
        FrontEndProgram program(FrontEndBuild::OlderImage, link, messages, Places(), m_root);
        program.Start({"VOLRA"});
        // In this build the sheet count and the scan and help menus are reached through the form
        // window itself; the other builds' tests find the scan menus on the main window.
        FrmNonTolk& w = program.NonTolk();
        QVERIFY(w.txtNumShts);
        QVERIFY(!w.Item("mnuScanStop")->isEnabled());
        Shot(w, "sheetdesk-frmNonTolk.png");
        w.Item("mnuHelpAbout")->trigger();
        QCOMPARE(m_boxes->titles, QStringList{QStringLiteral("Help About")});
        QCOMPARE(m_boxes->texts, QStringList{QStringLiteral("WKQ ZPXLink, Version 1.2")});
        w.cmdExit->click();
        QVERIFY(program.Ended());
        QVERIFY(!fs::exists(m_root / "EndScan.dat"));  // the older build writes none
    }

    // Opened, the sample program shows every menu of its bar, none behind ">>".
    void sampleWindowOpensWithEveryMenuInView() {
        QtFrontEndMessages messages(QStringLiteral("ZPX Link Trial"));
        ZpxLink link;
        SampleMainForm w(link, messages, m_root / "csample.ini");
        w.show();
        // The menu bar is laid out when the window is shown, so the positions below mean nothing
        // before it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QMenuBar* bar = w.menuBar();
        // This is Qt's own button for menus that do not fit. It may be missing or merely hidden,
        // and both mean that nothing was pushed out of view.
        auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
        QVERIFY(!more || !more->isVisible());
        for (QAction* menu : bar->actions()) {
            // An empty rectangle would mean the menu has no place in the bar. The right edge is
            // also tested, so a menu that is cut off fails as well.
            const QRect place = bar->actionGeometry(menu);
            QVERIFY2(!place.isEmpty() && place.right() < bar->width(), qPrintable(menu->text()));
        }
        Shot(w, "sheetdemo-opened.png");
    }

    void sampleProgramStatistics() {
        // The settings file holds 30 characters of directory: a short name stands for it.
        fs::path shortDir = "/tmp/zpx-" + std::to_string(::getpid());
        std::error_code ec;
        // Creating the link fails if the name exists, so a leftover with the same process number
        // is removed first. The process number keeps runs at the same time apart.
        fs::remove(shortDir, ec);
        fs::create_directory_symlink(m_serverDir, shortDir);
        fs::path ini = m_root / "csample.ini";
        Write(ini, "[ZPX]\r\nZPXPath= " + shortDir.string() + "\r\n");
        // The result text starts after 40 blanks and the record is filled up to 60. For "ALL
        // RIGHT" that is 40 + 9 characters and 11 blanks.
        auto result = [](const char* text) {
            std::string r = std::string(40, ' ') + text;
            r.resize(60, ' ');
            return "RECORD " + r + "\n";
        };
        Deck(result("ALL RIGHT") + result("ALL RIGHT") + result("HALF RIGHT"));
        QtFrontEndMessages messages(QStringLiteral("ZPX Link Trial"));
        ZpxLink link;
        SampleMainForm w(link, messages, ini);
        w.show();
        QCOMPARE(w.windowTitle(), QStringLiteral("ZPX Link Trial"));
        QVERIFY(!w.Chart()->isVisible());
        // Start leads through two windows, the configuration and then the scan options. Scanning
        // begins with the OK of the second.
        w.Item("mnuScanStart")->trigger();
        QVERIFY(w.Config()->isVisible());
        Shot(*w.Config(), "sheetdemo-frmConfig.png");
        w.Config()->cmdOK->click();
        FrmScan* scan = w.ScanOptions();
        QVERIFY(scan->isVisible());
        Shot(*scan, "sheetdemo-frmScan.png");
        // Four digits are one too many: the message comes and the window stays open, so the number
        // can be corrected in place.
        scan->txtBatch->setText(QStringLiteral("1234"));
        scan->cmdOK->click();
        QCOMPARE(m_boxes->texts,
                 QStringList{QStringLiteral("Batch Number must not be more than 3 numbers")});
        QVERIFY(scan->isVisible());
        scan->txtBatch->setText(QStringLiteral("001"));
        bool seen = false, stopped = false;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] {
            // Waits until all three sheets are counted, then acts once; the call inside cmdOK is
            // by then asking for a fourth.
            if (w.Statistics().Sheets() != 3 || stopped) return;
            // The shares are cut off and not rounded: 2 of 3 is 66.7 and shows as 66%, 1 of 3
            // shows as 33%, so they add up to 99.
            seen = w.PercentLabel(SheetCategory::AllRight)->text() == QStringLiteral("(66%)") &&
                   w.PercentLabel(SheetCategory::HalfRight)->text() == QStringLiteral("(33%)") &&
                   w.CountLabel(SheetCategory::AllRight)->text() == QStringLiteral("2") &&
                   w.Chart()->isVisible() && w.Chart()->Slices()[0] == 66 &&
                   w.Item("mnuScanStop")->isEnabled();
            Shot(w, "sheetdemo-frmMain.png");
            // Stop while the call waits: the fourth sheet ends it and is let go (which waits
            // for a fifth), then "DONE".
            w.Item("mnuScanStop")->trigger();
            // Appended, because the pending call comes back only when another sheet arrives. Both
            // sheets are needed: one ends the call, and letting it go waits for the other.
            Deck(result("ALL WRONG") + result("ALL WRONG"), true);
            stopped = true;
        });
        timer.start(20);
        scan->cmdOK->click();
        timer.stop();
        QVERIFY(stopped);
        QVERIFY(seen);
        // Still three: the sheets read after the stop are not counted.
        QCOMPARE(w.Statistics().Sheets(), 3);
        QVERIFY(!w.Running());
        QVERIFY(w.Item("mnuScanStart")->isEnabled());
        QVERIFY(!w.Item("mnuScanStop")->isEnabled());
        w.Item("mnuResetStatistics")->trigger();
        QCOMPARE(w.PercentLabel(SheetCategory::AllRight)->text(), QStringLiteral("(0%)"));
        QVERIFY(!w.Chart()->isVisible());
        w.close();
        // Removes the link itself and leaves the server directory it points to, which the next
        // case uses.
        fs::remove(shortDir, ec);
    }

    void closerWindow() {
        ZpxLink link;
        CloserForm w(link);
        bool done = false;
        w.onDone = [&] { done = true; };
        QCOMPARE(w.windowTitle(), QStringLiteral("Form1"));
        Shot(w, "zpxcloser-Form1.png");
        // Starts a server first, so that the button has a conversation to close.
        QCOMPARE(LoadZPX(m_serverDir.c_str(), nullptr), 0);
        w.cmd_OK->click();
        QVERIFY(done);
        // The conversation is over: a new load finds no server running.
        QCOMPARE(LoadZPX(m_serverDir.c_str(), nullptr), 0);
    }
};

QTEST_MAIN(FrontEndFormsTest)
#include "FrontEndFormsTest.moc"
