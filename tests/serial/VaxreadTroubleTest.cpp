// A serial batch that goes wrong at the scanner's side ends or goes on with a message, in
// bounded time, and keeps every record read before: the real vaxread program on a
// pseudo-terminal whose far end hangs up, sends one line longer than the receive queue, or
// sends line noise.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>

#include "sim/SerialScanner.h"
#include "tests/TestUtil.h"
#include "tests/serial/VaxreadProcess.h"

namespace ardmark::test {
namespace {

namespace fs = std::filesystem;
using sim::SerialTrouble;

std::string Records(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i)
        text += "SHEET " + std::to_string(i) + "\r\n";
    return text;
}

TEST(VaxreadTrouble, EndsOrGoesOnWithAMessageAndKeepsTheRecordsRead) {
    struct Case {
        const char* name;
        SerialTrouble trouble;
        int exitCode;
        std::string output;  // Ardmark.dat afterwards
        std::string told;    // what the operator reads
        bool checkStacker;   // the sheet whose record was lost goes to the check stacker
    };
    const std::vector<Case> cases = {
        {"the scanner hangs up", SerialTrouble::HangUp, 1, Records(1, 5),
         "Scanning Fails: The connection to the scanner on COM port 1 was lost. 5 records were "
         "read; they are kept in ",
         false},
        {"a line longer than the receive queue", SerialTrouble::LongLine, 0, Records(1, 7),
         "Read error: a record longer than the receive queue was thrown away. Check the form and "
         "scan again.",
         true},
        {"line noise", SerialTrouble::Flood, 1, Records(1, 5),
         "Scanning Fails: Communication error. Please check the communication setting and the "
         "scanner setting. The scanner sent characters that no record holds. 5 records were "
         "read; they are kept in ",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir dataRoot;
        WriteFile(dir / "Ardmark.800", ReadFile(fs::path(SERIAL_BUILD_DIR) / "Ardmark.800"));
        std::string deck;
        for (int i = 1; i <= 7; ++i)
            deck += "RECORD SHEET " + std::to_string(i) + "\n";
        WriteFile(dir / "deck.txt", deck);
        sim::SerialScannerOptions options;
        options.deck = dir / "deck.txt";
        options.trouble = c.trouble;
        options.troubleAfter = 5;
        sim::SerialScanner scanner(options);
        std::string error;
        ASSERT_TRUE(scanner.Start(&error)) << error;

        VaxreadRun run = RunVaxread(dir.path(), scanner.DevicePath(), dataRoot.path());
        EXPECT_TRUE(run.ended) << "vaxread did not end\n" << run.log;
        EXPECT_TRUE(scanner.TroubleDone());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.log;
        EXPECT_EQ(ReadFile(dir / "Ardmark.dat"), c.output) << run.log;
        EXPECT_NE(run.log.find(c.told), std::string::npos) << run.log;
        if (c.exitCode != 0) {
            EXPECT_NE(run.log.find((dir / "Ardmark.dat").string()), std::string::npos) << run.log;
        }
        auto commands = scanner.Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "EJCT C"), c.checkStacker ? 1 : 0);
    }
}

// The scanner's error number, sent with terminal escape sequences in it, reaches standard
// error escaped: no byte of it acts on the operator's terminal. vaxread waits for Abort after
// it, so its standard error is read until the line comes (a deadline, not the verdict).
TEST(VaxreadTrouble, TheScannersBytesAreEscapedOnStandardError) {
    TempDir dir;
    TempDir dataRoot;
    WriteFile(dir / "Ardmark.800",
              "\x1b"
              "FORM BAD 10\r\n\x1b"
              "WRONG\r\n");
    sim::SerialScannerOptions options;
    options.refusedStatus = "2 \x1b[2J\x1b]0;owned\x1b\\3";
    sim::SerialScanner scanner(options);
    std::string error;
    ASSERT_TRUE(scanner.Start(&error)) << error;

    QProcess vaxread;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ARDMARK_COM1"), QString::fromStdString(scanner.DevicePath()));
    env.insert(QStringLiteral("ARDMARK_ROOT"), QString::fromStdString(dataRoot.path().string()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    vaxread.setProcessEnvironment(env);
    vaxread.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    vaxread.start(QStringLiteral(VAXREAD_EXE),
                  {QStringLiteral("-D"), QStringLiteral("Ardmark.800"), QStringLiteral("-O"),
                   QStringLiteral("Ardmark.dat"), QStringLiteral("-C"), QStringLiteral("17082")});
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log.find("Click the Abort") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && vaxread.state() != QProcess::NotRunning) {
        vaxread.waitForReadyRead(200);
        log += vaxread.readAllStandardError().toStdString();
    }
    vaxread.kill();
    vaxread.waitForFinished(5000);
    log += vaxread.readAllStandardError().toStdString();
    EXPECT_NE(log.find("Error No. \\x1B[2J\\x1B]0;owned\\x1B\\3 Click the Abort button to end."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
}

}  // namespace
}  // namespace ardmark::test
