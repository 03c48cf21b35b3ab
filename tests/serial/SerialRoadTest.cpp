// The whole serial road: the vaxread program, run as the serial front end runs it
// ("vaxread -D Ardmark.800 -O Ardmark.dat -C 17082" in its current directory, no display),
// against the simulated scanner; its output converted by the serial conversion into
// ardmark.asc; and that read by Ardmark into the temporary tables.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <functional>
#include <thread>

#include "frontend/RecordConversion.h"
#include "intake/ScanBatch.h"
#include "model/IniKeys.h"
#include "store/IniFile.h"
#include "tests/intake/IntakeFixture.h"
#include "tests/serial/SerialFixture.h"
#include "tests/serial/VaxreadProcess.h"

namespace ardmark::test {
namespace {

namespace fs = std::filesystem;
using store::Table;
using store::Value;

// A sheet as the serial scanner sends it: 148 characters, "*" for a multiple mark, each
// score's columns in the scanner's order (its last digit first).
std::string ScannerRecord(std::string_view ssn, std::string_view last) {
    SheetLine s = Sheet(ssn, '1', last, "MARIA");
    std::string responses = FormKey(1);
    responses[0] = '*';  // two marks on item 1
    s.At(59, "3 ").At(61, "  42").At(65, "235").At(68, "00H").At(71, "*12").At(74, responses);
    return s.Text().substr(0, 148);
}

class SerialRoad : public IntakeFixture {
protected:
    TempDir frontEnd;  // the front end's current directory

    // The data root's COM1 is the scanner's line.
    void PortOfTheRoot(const sim::SerialScanner& scanner) {
        store::IniFile ini(state.appDir / store::inikeys::ArdmarkIni);
        ini.WriteString(store::inikeys::SerialPortsSection, "COM1", scanner.DevicePath());
        ini.Save();
    }
    // The serial front end as the main program starts it: chosen for scanner type 2 and run in
    // the data root, starting by itself (the environment set by the caller).
    void StartFrontEnd(intake::FrontEndProcess& process) {
        store::Installation install;
        install.frontEndDir = fs::path(SHEETDESK6S_EXE).parent_path().string();
        intake::FrontEndCommand command =
            intake::ChooseFrontEnd(state.appDir, install, {"ABCD", 2, false});
        ASSERT_TRUE(command.error.empty()) << command.error;
        intake::DeleteEndScan(state.appDir);
        std::string error;
        ASSERT_TRUE(process.Start(command, state.appDir, &error)) << error;
    }
    // Waits (a bound against a hang, not a measurement) while `going` holds and it runs.
    static void WaitWhile(intake::FrontEndProcess& process, const std::function<bool()>& going) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (going() && process.Running() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

TEST_F(SerialRoad, FromTheScannerToTheTemporaryTables) {
    const std::string first = ScannerRecord("123456789", "GARCIA");
    const std::string second = ScannerRecord("987654321", "LEE");
    WriteFile(frontEnd / "deck.txt", "RECORD " + first + "\nRECORD " + second + "\n");
    // No Ardmark.800 in the current directory: vaxread takes the one installed beside it.
    ASSERT_FALSE(fs::exists(frontEnd / "Ardmark.800"));
    sim::SerialScannerOptions options;
    options.deck = frontEnd / "deck.txt";
    sim::SerialScanner scanner(options);
    std::string error;
    ASSERT_TRUE(scanner.Start(&error)) << error;

    auto run = RunVaxread(frontEnd.path(), scanner.DevicePath(), root.path(), 60000);
    ASSERT_TRUE(run.ended) << "vaxread did not end\n" << run.log;
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_NE(run.log.find("Are you sure you want to end the scanning session? Yes"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(scanner.SheetsSent(), 2);
    ASSERT_EQ(ReadFile(frontEnd / "Ardmark.dat"), first + "\r\n" + second + "\r\n");

    // The front end's conversion, serial variant.
    auto converted = frontend::ConvertFile(
        frontEnd / "Ardmark.dat", frontend::Build::Serial, frontend::SheetForm::Volra,
        frontend::DefaultOutputs(frontend::Build::Serial, frontend::SheetForm::Volra,
                                 frontEnd.path(), frontEnd.path(), frontEnd.path()));
    ASSERT_TRUE(converted.ok) << converted.error;
    EXPECT_EQ(converted.records, 2u);
    const std::string asc = ReadFile(frontEnd / "ardmark.asc");
    ASSERT_EQ(asc.size(), 2 * 150u);
    EXPECT_EQ(asc.substr(58, 15), "03  42523100000") << "level, special code, three scores";
    EXPECT_EQ(asc[73], '?');

    // Ardmark reads the batch.
    SetFlags("S01", true, true);
    WriteFile(ScanFile(), asc);
    auto r = Read(FromScanning("10/02/2025", 1, "ZQ9"));
    ASSERT_EQ(r.outcome, intake::ReadOutcome::Completed);
    EXPECT_EQ(r.Count(intake::TempTable::Students).added, 2);
    EXPECT_EQ(r.Count(intake::TempTable::Assessments).added, 2);
    Table stud(state.currentTPDataDir, "StudTemp");
    ASSERT_TRUE(Seek(stud, "SSN", {Value{"987-65-4321"}}));
    EXPECT_EQ(stud.AsString("LNAME"), "Lee");
    EXPECT_EQ(stud.AsString("LEVEL"), "03");
    EXPECT_EQ(stud.AsInteger("SCORE1"), 523);
    EXPECT_EQ(stud.AsInteger("SCORE2"), 100);
    EXPECT_EQ(stud.AsInteger("SCORE3"), 0);
    Table asse(state.currentTPDataDir, "AsseTemp");
    ASSERT_TRUE(Seek(asse, "SSNCODE",
                     {Value{"123-45-6789"}, Value{"L01"}, Value{store::Date(2025, 10, 2)}}));
    EXPECT_EQ(asse.AsInteger("CORRECT"), 74) << "the doubly marked item counts as wrong";
}

TEST_F(SerialRoad, AScannerThatCannotBeReachedEndsVaxreadWithAMessageNamingThePort) {
    WriteFile(frontEnd / "Ardmark.800", ReadFile(fs::path(SERIAL_BUILD_DIR) / "Ardmark.800"));
    auto run = RunVaxread(frontEnd.path(), (frontEnd / "no-tty").string(), root.path(), 60000);
    ASSERT_TRUE(run.ended) << run.log;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.log.find("Unable to open COM port 1"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find((frontEnd / "no-tty").string()), std::string::npos) << run.log;
}

// The serial front end itself: "sheetdesk6s VOLRA" started as the main program starts it (in
// the data root, scanning started at once for an unattended run) runs vaxread beside it against
// the scanner, waits for it, converts its output into ardmark.asc and leaves its marker.
TEST_F(SerialRoad, TheSerialFrontEndRunsVaxreadAndConvertsWhatItRead) {
    const std::string first = ScannerRecord("123456789", "GARCIA");
    const std::string second = ScannerRecord("987654321", "LEE");
    WriteFile(frontEnd / "deck.txt", "RECORD " + first + "\nRECORD " + second + "\n");
    WriteFile(frontEnd / "Ardmark.dat", "a sheet of an earlier run\r\n");
    sim::SerialScannerOptions options;
    options.deck = frontEnd / "deck.txt";
    sim::SerialScanner scanner(options);
    std::string error;
    ASSERT_TRUE(scanner.Start(&error)) << error;

    QProcess front;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ARDMARK_COM1"), QString::fromStdString(scanner.DevicePath()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ARDMARK_FRONTEND_AUTOSTART"), QStringLiteral("1"));
    front.setProcessEnvironment(env);
    front.setWorkingDirectory(QString::fromStdString(frontEnd.path().string()));
    front.start(QStringLiteral(SHEETDESK6S_EXE), {QStringLiteral("VOLRA")});
    ASSERT_TRUE(front.waitForFinished(60000)) << "sheetdesk6s did not end";
    const std::string log = front.readAllStandardError().toStdString();
    EXPECT_EQ(front.exitStatus(), QProcess::NormalExit) << log;
    EXPECT_EQ(scanner.SheetsSent(), 2) << log;
    // The earlier run's output was deleted before vaxread ran: only this batch is converted.
    EXPECT_EQ(ReadFile(frontEnd / "Ardmark.dat"), first + "\r\n" + second + "\r\n");
    const std::string asc = ReadFile(frontEnd / "ardmark.asc");
    ASSERT_EQ(asc.size(), 2 * 150u) << log;
    EXPECT_EQ(asc.substr(58, 15), "03  42523100000");
    EXPECT_EQ(ReadFile(frontEnd / "EndScan.dat"), "Unload\r\n");
}

// The main program, started on a data root named on its command line, starts the serial front
// end there; the front end's vaxread takes COM port 1 from that root's ARDMARK.ini, not from
// the data root the main program's own environment names.
TEST_F(SerialRoad, TheFrontEndTheMainProgramStartsScansOnThePortOfItsDataRoot) {
    const std::string first = ScannerRecord("123456789", "GARCIA");
    const std::string second = ScannerRecord("987654321", "LEE");
    WriteFile(frontEnd / "deck.txt", "RECORD " + first + "\nRECORD " + second + "\n");
    sim::SerialScannerOptions options;
    options.deck = frontEnd / "deck.txt";
    sim::SerialScanner scanner(options);
    std::string error;
    ASSERT_TRUE(scanner.Start(&error)) << error;
    PortOfTheRoot(scanner);
    TempDir elsewhere;
    store::IniFile other(elsewhere / store::inikeys::ArdmarkIni);
    other.WriteString(store::inikeys::SerialPortsSection, "COM1", (elsewhere / "no-tty").string());
    other.Save();

    EnvOverride dataRoot("ARDMARK_ROOT", elsewhere.path().string());
    EnvOverride port("ARDMARK_COM1", std::nullopt);
    EnvOverride platform("QT_QPA_PLATFORM", "offscreen");
    EnvOverride unattended("ARDMARK_FRONTEND_AUTOSTART", "1");
    intake::FrontEndProcess process;
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd(process));
    WaitWhile(process, [] { return true; });
    ASSERT_FALSE(process.Running()) << "the front end did not end";
    EXPECT_EQ(scanner.SheetsSent(), 2);
    EXPECT_TRUE(intake::EndScanExists(state.appDir));
    const std::string asc = ReadFile(state.appDir / "ardmark.asc");
    ASSERT_EQ(asc.size(), 2 * 150u);
    EXPECT_EQ(asc.substr(0, 6), "GARCIA");
    EXPECT_EQ(asc.substr(150, 3), "LEE");
}

// The main program's Abort while the serial scanner waits for a sheet that is not coming: the
// front end passes it on to the serial scanning program, which ends keeping what it read, and
// the records are converted before the marker.
TEST_F(SerialRoad, AbortEndsAWaitingSerialBatchAndKeepsItsRecords) {
    const std::string first = ScannerRecord("123456789", "GARCIA");
    const std::string second = ScannerRecord("987654321", "LEE");
    WriteFile(frontEnd / "deck.txt", "RECORD " + first + "\nRECORD " + second + "\n");
    sim::SerialScannerOptions options;
    options.deck = frontEnd / "deck.txt";
    options.trouble = sim::SerialTrouble::Waiting;
    options.troubleAfter = 2;
    sim::SerialScanner scanner(options);
    std::string error;
    ASSERT_TRUE(scanner.Start(&error)) << error;
    PortOfTheRoot(scanner);
    EnvOverride port("ARDMARK_COM1", std::nullopt);
    EnvOverride platform("QT_QPA_PLATFORM", "offscreen");
    EnvOverride unattended("ARDMARK_FRONTEND_AUTOSTART", "1");
    intake::FrontEndProcess process;
    ASSERT_NO_FATAL_FAILURE(StartFrontEnd(process));
    auto lines = [&] {
        std::string data = ReadFile(state.appDir / "Ardmark.dat");
        return std::count(data.begin(), data.end(), '\n');
    };
    WaitWhile(process, [&] { return lines() < 2; });
    ASSERT_EQ(lines(), 2) << "the two sheets were not read";
    ASSERT_TRUE(process.Running());
    EXPECT_FALSE(intake::EndScanExists(state.appDir));
    process.AskToEnd();
    WaitWhile(process, [] { return true; });
    ASSERT_FALSE(process.Running()) << "the front end did not end";
    EXPECT_TRUE(intake::EndScanExists(state.appDir));
    const std::string asc = ReadFile(state.appDir / "ardmark.asc");
    ASSERT_EQ(asc.size(), 2 * 150u);
    EXPECT_EQ(asc.substr(0, 6), "GARCIA");
    EXPECT_EQ(asc.substr(150, 3), "LEE");
}

}  // namespace
}  // namespace ardmark::test
