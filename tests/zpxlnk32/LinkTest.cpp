// The link library against the real scanning server "zpx" over its socket, and against this
// program playing a scripted server for what a real one cannot be made to do.

#include <QCoreApplication>
#include <QTimer>

#include <sys/socket.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "tests/zpxlnk32/ZpxFixture.h"
#include "zpxlnk32/Records.h"

using namespace ardmark;
using namespace ardmark::test;

namespace {

// The caller's side of a conversation: one Sheet holds the buffers that SafeScanZPX fills and is
// reused from call to call, as a client program would. Most tests write a deck, load and set up
// the server, scan with START and CONTINUE, and then compare the buffers with the data file and
// the processes left in the directory. The ScriptedLink tests at the end put this test program in
// the server's place and name a scenario for it to play.
struct Sheet {
    std::array<char, ZPX_MAX_RECORD + 1> record{};
    std::array<char, ZPX_PRINT_STRING_SIZE> print{};
    std::array<char, ZPX_STACKER_SIZE> stacker{};
    // Starts at a value no record can have, so a length that was not filled in is noticed.
    int32_t length = -1;
    int Scan(const char* command, int32_t max = 900) {
        return SafeScanZPX(command, max, &length, record.data(), print.data(), stacker.data());
    }
    std::string Record() const { return record.data(); }
};

using ZpxLink = ServerDirTest;

TEST_F(ZpxLink, RunWritesEverySheetToTheDataFileAndEndsTheServer) {
    // A STACKER line acts on the RECORD after it, so the first sheet keeps the default OUTSTACK
    // and the second gets ALTSEL.
    Deck(
        "# two sheets\nRECORD SMITH        JOHN      123456789\n"
        "STACKER ALTSEL\nRECORD DOE          JANE      987654321\n");
    char config[ZPX_CONFIG_RECORD_SIZE];
    ASSERT_EQ(LoadZPX(m_dir.c_str(), config), 0);
    // Only the first three characters are compared, with an explicit count, so the buffer need not
    // end in a null.
    EXPECT_EQ(std::string(config, 3), "ZPX");
    char app[ZPX_PATH_SIZE], prf[ZPX_PATH_SIZE], dat[ZPX_PATH_SIZE];
    ASSERT_EQ(GetZPX_Paths(app, prf, dat), 0);
    EXPECT_EQ(std::string(app), (m_dir / "Apps").string());
    EXPECT_EQ(std::string(prf), (m_dir / "Profiles").string());
    EXPECT_EQ(std::string(dat), (m_dir / "Data").string());
    ASSERT_EQ(SetUpZPX("101", "000041", "001", "1", "N", "M", "SB", "1", "", "", ""), 0);

    Sheet s;
    ASSERT_EQ(s.Scan("START"), 1);
    EXPECT_EQ(s.Record(), "SMITH        JOHN      123456789");
    EXPECT_EQ(s.length, 32);
    EXPECT_STREQ(s.stacker.data(), "OUTSTACK");
    EXPECT_STREQ(s.print.data(), "000041 001");
    ASSERT_EQ(s.Scan("CONTINUE"), 1);
    EXPECT_EQ(s.Record(), "DOE          JANE      987654321");
    EXPECT_STREQ(s.stacker.data(), "ALTSEL");
    // The number given to SetUpZPX goes up by one per sheet and keeps its leading zeros: 000041,
    // then 000042.
    EXPECT_STREQ(s.print.data(), "000042 001");
    int32_t kept = s.length;
    EXPECT_EQ(s.Scan("DONE", 0), 0);
    EXPECT_EQ(s.length, kept) << "DONE leaves the caller's length alone";
    EXPECT_EQ(CloseZPX(), 0);
    EXPECT_TRUE(NoProcessIn(m_dir)) << "the server ends with the conversation";

    std::string data = DataFile();
    auto first = data.find("\r\n");
    ASSERT_NE(first, std::string::npos);
    std::string line1 = data.substr(0, first), line2 = data.substr(first + 2);
    // The next line takes two characters off the end, which would wrap round to a huge size on an
    // empty string, so the ending is asserted first.
    ASSERT_TRUE(line2.ends_with("\r\n"));
    line2.resize(line2.size() - 2);
    EXPECT_EQ(line1.substr(0, 6), "000001");
    // Character 18 tells the stacker: 0 here, 1 for the sheet sent to ALTSEL.
    EXPECT_EQ(line1.substr(18, 1), "0");
    // The print string is padded with blanks to 21 characters. From position 19 it reaches to 39,
    // and the record starts at 40.
    EXPECT_EQ(line1.substr(19, 21), "000041 001           ");
    EXPECT_EQ(line1.substr(40), "SMITH        JOHN      123456789");
    EXPECT_EQ(line2.substr(0, 6), "000002");
    EXPECT_EQ(line2.substr(18, 1), "1") << "alternate select stacker";
    EXPECT_EQ(line2.substr(40), "DOE          JANE      987654321");
    EXPECT_EQ(m_messages.busyDepth, 0) << "the wait cursor is restored";
}

TEST_F(ZpxLink, RecordsAreCutToTheMaximumWhileTheFullLengthIsReported) {
    std::string r1200(1200, 'A'), r12000(12000, 'B');
    // Index 899 is the last character a maximum of 900 lets through, so a cut one place too early
    // loses the Z.
    r1200[899] = 'Z';
    Deck("RECORD " + r1200 + "\nRECORD " + r12000 + "\nRECORD short\n");
    LoadAndSetUp();
    Sheet s;
    ASSERT_EQ(s.Scan("START", 900), 1);
    EXPECT_EQ(s.length, 1200);
    EXPECT_EQ(s.Record().size(), 900u);
    EXPECT_EQ(s.record[899], 'Z');
    // The terminator comes after the 900 characters, so the caller's buffer needs one byte more
    // than the maximum.
    EXPECT_EQ(s.record[900], '\0');
    // A maximum above the library's 10000-byte record never reads past what it holds.
    ASSERT_EQ(s.Scan("CONTINUE", 20000), 1);
    EXPECT_EQ(s.length, 12000);
    EXPECT_EQ(s.Record(), std::string(10000, 'B'));
    ASSERT_EQ(s.Scan("CONTINUE", 900), 1);
    // The buffer still held 10000 characters from the sheet before; the new terminator must hide
    // them.
    EXPECT_EQ(s.Record(), "short");
    std::string data = DataFile();
    EXPECT_NE(data.find(r12000 + "\r\n"), std::string::npos) << "the data file keeps it whole";
}

TEST_F(ZpxLink, EventTwelveIsASheetAndDocumentEventsAreTwo) {
    // An EVENT line sets the event that announces the next record: 12 returns 1 like an ordinary
    // sheet, 512 returns 2, and 16 is refused with 401.
    Deck(
        "EVENT 12\nRECORD twelve\nEVENT 512\nSTACKER PRIMSEL\nRECORD document\nEVENT 16\nRECORD "
        "bad\n");
    LoadAndSetUp();
    Sheet s;
    EXPECT_EQ(s.Scan("START"), 1);
    EXPECT_EQ(s.Record(), "twelve");
    EXPECT_EQ(s.Scan("CONTINUE"), 2);
    EXPECT_EQ(s.Record(), "document");
    EXPECT_EQ(s.length, 8);
    EXPECT_STREQ(s.stacker.data(), "PRIMSEL");
    EXPECT_EQ(s.Scan("CONTINUE"), 401) << "an unknown event";
    // A word that is no scan command gets its own result, even after a scanner error.
    EXPECT_EQ(s.Scan("STOP"), 402);
}

TEST_F(ZpxLink, LoadResults) {
    {
        SCOPED_TRACE("a second load while the server runs");
        ASSERT_EQ(LoadZPX(m_dir.c_str(), nullptr), 0);
        EXPECT_EQ(LoadZPX(m_dir.c_str(), nullptr), 202);
        EXPECT_EQ(ProcessesIn(m_dir).size(), 1u) << "no second server";
        EXPECT_EQ(CloseZPX(), 0);
        // The server must be gone before the next block, or its loads would meet a running server
        // and give 202.
        ASSERT_TRUE(NoProcessIn(m_dir));
    }
    {
        SCOPED_TRACE("a short config.zpx");
        std::string config = ReadFile(m_dir / "config.zpx");
        WriteFile(m_dir / "config.zpx", config.substr(0, 299));
        EXPECT_EQ(LoadZPX(m_dir.c_str(), nullptr), 102);
        fs::remove(m_dir / "config.zpx");
        // A missing file gives the same result as a short one.
        EXPECT_EQ(LoadZPX(m_dir.c_str(), nullptr), 102);
        // The whole file is put back so that the missing program is the only thing wrong in the
        // last block.
        WriteFile(m_dir / "config.zpx", config);
    }
    {
        SCOPED_TRACE("no server program in the directory");
        fs::remove(m_dir / "zpx");
        EXPECT_EQ(LoadZPX(m_dir.c_str(), nullptr), 203);
    }
}

TEST_F(ZpxLink, ASecondLoadStartsNoSecondServer) {
    // The directory's "zpx" counts its starts and then becomes the real server.
    fs::remove(m_dir / "zpx");
    // exec replaces the shell, so the server keeps the process id that was started, and -a gives
    // it the script's own path as its program name.
    WriteFile(m_dir / "zpx",
              std::string("#!/bin/bash\necho start >> \"$(dirname \"$0\")/starts\"\n") +
                  "exec -a \"$0\" " + ZPX_EXE + " \"$@\"\n");
    fs::permissions(m_dir / "zpx", fs::perms::owner_all);
    ASSERT_EQ(LoadZPX(m_dir.c_str(), nullptr), 0);
    EXPECT_EQ(LoadZPX(m_dir.c_str(), nullptr), 202);
    // One line means one start: the second load was refused without running the program again.
    EXPECT_EQ(ReadFile(m_dir / "starts"), "start\n");
}

TEST_F(ZpxLink, SetUpChecksItsFiles) {
    EXPECT_EQ(SetUpZPX("101", "", "", "", "", "", "N", "1", "", "", ""), 102) << "not loaded";
    // The one profile that exists, so that a good name can be told from the missing ones.
    WriteFile(m_dir / "Profiles" / "sheet.prf", "x");
    ASSERT_EQ(LoadZPX(m_dir.c_str(), nullptr), 0);
    // Each row is one SetUpZPX call. A bad application gives 302, and a bad first, second or third
    // profile gives 303, 304 or 305.
    struct Case {
        const char* app;
        const char* p1;
        const char* p2;
        const char* p3;
        int expected;
    } cases[] = {
        {"0", "", "", "", 302},
        {"abc", "", "", "", 302},
        {"-101", "", "", "", 302},
        {"999", "", "", "", 302},
        {"101", "none.prf", "", "", 303},
        {"101", "", "none.prf", "", 304},
        {"101", "", "", "none.prf", 305},
        {"101", "../config.zpx", "", "", 303},
        {"101", "sheet.prf", nullptr, nullptr, 0},
        {"500", nullptr, nullptr, nullptr, 0},
    };
    // All rows share one load, so a refused set-up must leave the link usable for the next.
    // "../config.zpx" does exist seen from Profiles and is still refused. Null profiles count as
    // none, but must not be streamed into the message, hence the check there.
    for (const auto& c : cases)
        EXPECT_EQ(SetUpZPX(c.app, "1", "1", "1", "N", "M", "N", "1", c.p1, c.p2, c.p3), c.expected)
            << c.app << " " << (c.p1 ? c.p1 : "null");
}

TEST_F(ZpxLink, SetAppWindowHandleNeedsVersionTwoPointTwo) {
    EXPECT_EQ(SetAppWindowHandle(42), 102);
    // 2.1.9 is too old although it has more parts, 2.2 is just enough, and a version that is no
    // number counts as too old.
    for (auto [version, expected] : {std::pair{"2.1.9", 103}, {"2.2", 0}, {"x.y", 103}}) {
        zpx::ConfigFileContent c;
        c.dataDir = "0";
        c.version = version;
        WriteFile(m_dir / "config.zpx", zpx::BuildConfigFile(c));
        ASSERT_EQ(LoadZPX(m_dir.c_str(), nullptr), 0) << version;
        EXPECT_EQ(SetAppWindowHandle(42), expected) << version;
        EXPECT_EQ(CloseZPX(), 0);
        // The next round loads again from the same directory, which needs the old server gone.
        ASSERT_TRUE(NoProcessIn(m_dir));
    }
}

TEST_F(ZpxLink, ConfigRereadsConfigZpx) {
    ASSERT_EQ(LoadZPX(m_dir.c_str(), nullptr), 0);
    zpx::ConfigFileContent c;
    c.dataDir = "/elsewhere/data";
    c.appDir = "/elsewhere/apps";
    c.profileDir = "/elsewhere/profiles";
    // The file changes while the link is loaded; the new paths show only because ConfigZPX reads
    // it again.
    WriteFile(m_dir / "config.zpx", zpx::BuildConfigFile(c));
    EXPECT_EQ(ConfigZPX(), 0);
    char app[ZPX_PATH_SIZE], dat[ZPX_PATH_SIZE];
    // Null may be passed for a path the caller does not want.
    ASSERT_EQ(GetZPX_Paths(app, nullptr, dat), 0);
    EXPECT_STREQ(app, "/elsewhere/apps");
    EXPECT_STREQ(dat, "/elsewhere/data");
    fs::remove(m_dir / "config.zpx");
    EXPECT_EQ(ConfigZPX(), 102);
}

TEST_F(ZpxLink, AFailingScannerIsAScannerErrorThatCloseEnds) {
    Deck("RECORD one\nthis line is no record\nRECORD two\n");
    LoadAndSetUp();
    Sheet s;
    ASSERT_EQ(s.Scan("START"), 1);
    EXPECT_EQ(s.Scan("CONTINUE"), 401);
    EXPECT_EQ(ProcessesIn(m_dir).size(), 1u) << "the server waits in its error state";
    // DONE still succeeds after a scanner error, so a caller can end the batch in the usual way.
    EXPECT_EQ(s.Scan("DONE", 0), 0);
    EXPECT_EQ(CloseZPX(), 0);
    EXPECT_TRUE(NoProcessIn(m_dir)) << "closing the error state ends the server";
    EXPECT_NE(DataFile().find("one\r\n"), std::string::npos);
    // Reading stops at the bad line, so the good record after it never reaches the data file.
    EXPECT_EQ(DataFile().find("two"), std::string::npos);
}

TEST_F(ZpxLink, AMissingDeckIsAScannerError) {
    fs::remove(m_dir / "deck.txt");
    LoadAndSetUp();
    Sheet s;
    // The missing deck shows up at the first scan.
    EXPECT_EQ(s.Scan("START"), 401);
    EXPECT_EQ(CloseZPX(), 0);
    EXPECT_TRUE(NoProcessIn(m_dir));
}

TEST_F(ZpxLink, AServerThatDiesKeepsItsSheetsAndContinueGivesNotLoaded) {
    Deck("RECORD first\nRECORD second\n");
    LoadAndSetUp();
    Sheet s;
    ASSERT_EQ(s.Scan("START"), 1);
    for (pid_t pid : ProcessesIn(m_dir))
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(NoProcessIn(m_dir));
    EXPECT_EQ(s.Scan("CONTINUE"), 102);
    EXPECT_EQ(EndReasonZPX(), ZPX_END_SERVER_LOST) << "a killed server is not an ended batch";
    EXPECT_EQ(s.Scan("CONTINUE"), 102);
    EXPECT_EQ(DataFile().substr(40), "first\r\n");
}

// A server told to end when no sheet is left says so before it goes.
TEST_F(ZpxLink, AnEmptyHopperEndsTheRunAndSaysSo) {
    auto settings = scanserver::HeadlessDeckSettings();
    settings.endWhenEmpty = true;
    scanserver::WriteServerSettings(m_dir, settings);
    Deck("RECORD only\n");
    LoadAndSetUp();
    Sheet s;
    ASSERT_EQ(s.Scan("START"), 1);
    EXPECT_EQ(EndReasonZPX(), ZPX_END_NOT_ENDED);
    EXPECT_EQ(s.Scan("CONTINUE"), 102);
    EXPECT_EQ(EndReasonZPX(), ZPX_END_NO_SHEET_LEFT);
}

// Stop pressed while the call waits for a sheet that is not coming: the call returns at once
// with 3, and DONE and the close still work.
TEST_F(ZpxLink, StopWaitEndsTheWaitForTheNextSheet) {
    Deck("RECORD one\n");
    LoadAndSetUp();
    Sheet s;
    ASSERT_EQ(s.Scan("START"), 1);
    int argc = 1;
    char arg0[] = "zpxlnk32_tests";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    QTimer::singleShot(100, [] { StopWaitZPX(); });
    EXPECT_EQ(s.Scan("CONTINUE"), ZPX_SCAN_STOPPED);
    EXPECT_EQ(s.Scan("DONE", 0), 0);
    EXPECT_EQ(CloseZPX(), 0);
    EXPECT_TRUE(NoProcessIn(m_dir));
    EXPECT_EQ(DataFile().substr(40), "one\r\n");
}

// Another connection of the same user can neither end the batch (Disconnect, or a frame and
// away) nor stall it (requests it never reads the answers of).
TEST_F(ZpxLink, OtherConnectionsCannotEndOrStallTheBatch) {
    Deck("RECORD one\n");
    LoadAndSetUp();
    Sheet s;
    ASSERT_EQ(s.Scan("START"), 1);
    {
        zpx::Fd other = zpx::ConnectTo(zpx::ConversationSocket(m_dir));
        ASSERT_TRUE(other);
        zpx::WriteAll(other.Get(), zpx::EncodeFrame({zpx::FrameKind::Disconnect, 0, 1, {}, {}}));
        // It is closed by the server, not obeyed.
        char byte;
        EXPECT_LE(::recv(other.Get(), &byte, 1, 0), 0);
    }
    zpx::Fd flood = zpx::ConnectTo(zpx::ConversationSocket(m_dir));
    ASSERT_TRUE(flood);
    zpx::SetNonBlocking(flood.Get());
    std::string requests;
    for (int i = 0; i < 20000; ++i)
        requests += zpx::EncodeFrame({zpx::FrameKind::Request, 0, 7, "OR", {}});
    ssize_t ignored = ::send(flood.Get(), requests.data(), requests.size(), MSG_NOSIGNAL);
    (void)ignored;
    std::ofstream(m_dir / "deck.txt", std::ios::app) << "RECORD two\n";
    EXPECT_EQ(s.Scan("CONTINUE"), 1);
    EXPECT_EQ(s.Record(), "two");
    EXPECT_EQ(s.Scan("DONE", 0), 0);
    EXPECT_EQ(CloseZPX(), 0);
    EXPECT_TRUE(NoProcessIn(m_dir));
}

// A server nobody speaks to (the program that started it was killed first) ends by itself and
// frees its directory.
TEST_F(ZpxLink, AServerWithoutACallerEndsByItself) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::chdir(m_dir.c_str());
        ::execl(ZPX_EXE, ZPX_EXE, "--server", "--dir", m_dir.c_str(), "--no-caller-limit", "1",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Up to a minute on a busy machine; it normally goes after its one second.
    int status = -1;
    for (int i = 0; i < 6000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (status == -1) ::kill(pid, SIGKILL);
    ASSERT_TRUE(WIFEXITED(status)) << "the server is still running";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(zpx::ServerRunning(m_dir));
}

// The waits keep the caller's loop running: a timer of the caller fires inside CONTINUE and
// feeds the deck the sheet the call is waiting for.
TEST_F(ZpxLink, WaitsRunTheCallersEventLoop) {
    Deck("RECORD one\n");
    LoadAndSetUp();
    Sheet s;
    ASSERT_EQ(s.Scan("START"), 1);
    bool ranInside = false;
    {
        // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
        // both are declared before it. The block ends its life before the second half of the test,
        // which needs to run without one.
        int argc = 1;
        char arg0[] = "zpxlnk32_tests";
        char* argv[] = {arg0, nullptr};
        QCoreApplication app(argc, argv);
        QTimer::singleShot(150, [&] {
            ranInside = true;
            // The temporary stream closes at the end of the statement, so the whole line is in the
            // file before the wait goes on.
            std::ofstream(m_dir / "deck.txt", std::ios::app) << "RECORD two\n";
        });
        EXPECT_EQ(s.Scan("CONTINUE"), 1);
    }
    EXPECT_TRUE(ranInside);
    EXPECT_EQ(s.Record(), "two");
    // Without a Qt application the same wait is a poll loop.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::ofstream(m_dir / "deck.txt", std::ios::app) << "RECORD three\n";
    });
    // EXPECT and not ASSERT: leaving the test here with the thread still unjoined would end the
    // whole program.
    EXPECT_EQ(s.Scan("CONTINUE"), 1);
    later.join();
    EXPECT_EQ(s.Record(), "three");
}

class ScriptedLink : public ServerDirTest {
protected:
    // Left empty on purpose of order: the directory is laid out in Play instead, with this test
    // program as its server.
    void SetUp() override {}
    void Play(const char* scenario) {
        LayOut(ZPX_TEST_EXE);
        // The scenario has to be in place before LoadZPX starts the program that plays it.
        WriteFile(m_dir / "scenario", scenario);
        // A failed ASSERT leaves only Play, not the test that called it.
        ASSERT_EQ(LoadZPX(m_dir.c_str(), nullptr), 0);
        ASSERT_EQ(SetUpZPX("101", "1", "1", "1", "N", "M", "N", "1", "", "", ""), 0);
    }
    std::string Received() { return ReadFile(m_dir / "received.log"); }
};

TEST_F(ScriptedLink, AnAnswerOfAnotherTransactionShowsXidMismatch) {
    Play("xid-mismatch");
    Sheet s;
    // The mismatch is only reported through messages; the call still succeeds and hands over the
    // record.
    EXPECT_EQ(s.Scan("START"), 1);
    EXPECT_EQ(s.Record(), "HELLO");
    // The lines below index both lists, so the count is asserted first.
    ASSERT_EQ(m_messages.titles.size(), 2u) << "one for the record, one for the print string";
    EXPECT_EQ(m_messages.titles[0], "XID MISMATCH");
    EXPECT_EQ(m_messages.texts[0], "OUT_RECORD");
    EXPECT_EQ(m_messages.texts[1], "PS");
}

TEST_F(ScriptedLink, GarbageFromTheServerEndsTheConversation) {
    Play("garbage");
    Sheet s;
    EXPECT_EQ(s.Scan("START"), 102);
    // After the garbage the link counts as not loaded, and a further call gives the same answer.
    EXPECT_EQ(s.Scan("CONTINUE"), 102);
}

TEST_F(ScriptedLink, ContinueAfterADisconnectSendsNothing) {
    Play("half-close");
    Sheet s;
    // The buffers may be null when the caller only wants the result.
    EXPECT_EQ(ScanZPX("START", nullptr, nullptr, nullptr), 1);
    // Gives the server's disconnect time to arrive, so that CONTINUE finds it already there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(s.Scan("CONTINUE"), 102);
    // Once the process is gone, nothing more can be added to its log.
    ASSERT_TRUE(NoProcessIn(m_dir));
    std::string log = Received();
    // Finding the sheet's entry proves that the log was being written; otherwise the missing CONT
    // below would prove nothing.
    EXPECT_NE(log.find("4 SHEET"), std::string::npos) << log;
    EXPECT_EQ(log.find("CONT"), std::string::npos) << log;
}

}  // namespace
