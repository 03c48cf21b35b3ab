// An office's day as the program runs it (scan files read and placed, posted, letters, roster
// and export), once on SQLite files and once on a PostgreSQL server: the same tables and the
// same files. And several workstations on one testing period at once: nothing lost, nothing
// doubled, and a clear message for what the other holds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "model/Installation.h"
#include "model/Paths.h"
#include "store/Database.h"
#include "store/Errors.h"
#include "store/Table.h"
#include "tests/PgServer.h"
#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"
#include "tests/cli/Office.h"

namespace {

namespace fs = std::filesystem;
using ardmark::test::CommandOutput;
using ardmark::test::Office;
using ardmark::test::PgServer;
using ardmark::test::ReadFile;
using ardmark::test::RunArdmark;
using ardmark::test::RunShell;
using ardmark::test::TempDir;
using ardmark::test::WriteFile;

const char* const kTables[] = {"StudMast", "AddrMast", "AsseMast", "ScorMast", "PlacMast",
                               "StudTemp", "AddrTemp", "AsseTemp", "ScorTemp", "PlacTemp"};

// A database of its own on the test server, or the reason there is none.
std::string ServerDatabase(const std::string& name) {
    PgServer& pg = PgServer::Shared();
    if (!pg.Running()) return {};
    return pg.NewDatabase(name);
}

std::string PdfText(const fs::path& pdf) {
    return RunShell("pdftotext -layout '" + pdf.string() + "' -").out;
}

// A printout without the moment it was printed ("12/16/26 1:58:20 AM").
std::string WithoutClock(const std::string& text) {
    static const std::regex clock(R"(\d+/\d+/\d+ \d+:\d+:\d+ [AP]M)");
    return std::regex_replace(text, clock, "");
}

struct Day {
    std::map<std::string, std::string> tables;
    std::string letters, roster, exported;
};

// Two batches a month apart (the same students tested again), each read and posted, then
// letters, a roster and an export from the master tables.
Day OfficeDay(const Office& o) {
    Day day;
    for (const char* date : {"09/15/2026", "10/15/2026"}) {
        o.Must("read --period 1 --file " + o.Sheets(150, 5, date));
        o.Must("post --period 1");
    }
    const fs::path out = o.root.path();
    o.Must("letters --period 1 --master --all --pdf " + (out / "letters.pdf").string());
    o.Must("roster --period 1 --master --all --pdf " + (out / "roster.pdf").string());
    o.Must(
        "export --period 1 --master --all --type delimited --fields \"Social Security "
        "Number,Last Name,First Name,Test Date,Correct,Scaled Score\" --out " +
        (out / "export.txt").string());
    for (const char* t : kTables)
        day.tables[t] = o.Dump(t);
    day.letters = PdfText(out / "letters.pdf");
    day.roster = PdfText(out / "roster.pdf");
    day.exported = ReadFile(out / "export.txt");
    return day;
}

// A line of a reading's report: "Student Records:   0   812".
std::string ReportLine(const std::string& out, const std::string& label) {
    const auto at = out.find(label);
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

// An ardmark process of its own (its id is the program's), its output and errors in `log`.
pid_t StartArdmark(const Office& o, const std::string& args, const fs::path& log,
                   const std::string& appName = {}) {
    const std::string command = fmt::format("exec {} --root '{}' {} >'{}' 2>&1", ARDMARK_EXE,
                                            o.root.path().string(), args, log.string());
    pid_t child = fork();
    if (child == 0) {
        // A name the server shows for this workstation's sessions.
        if (!appName.empty()) setenv("PGAPPNAME", appName.c_str(), 1);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

int WaitExit(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Polls for a text in a file, a minute at most.
bool WaitForText(const fs::path& file, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (ReadFile(file).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The first `count` lines of a scan file, as a file of their own.
std::string HeadOf(const std::string& file, int count, const fs::path& dir) {
    const fs::path head = dir / fmt::format("head-{}.asc", count);
    RunShell(fmt::format("head -n {} '{}' >'{}'", count, file, head.string()));
    return head.string();
}

class Workstations : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!GetParam()) return;
        if (PgServer::Absent()) GTEST_SKIP() << PgServer::Shared().Why();
        ASSERT_TRUE(PgServer::Shared().Running()) << PgServer::Shared().Why();
        connection = ServerDatabase(
            "ws_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())
                        .substr(0, 40));
        ASSERT_FALSE(connection.empty());
    }
    void TearDown() override { ardmark::store::UseDatabase({}); }
    bool OnServer() const { return GetParam(); }
    std::string connection;  // empty: SQLite files
};

INSTANTIATE_TEST_SUITE_P(Backends, Workstations, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

TEST(Pipeline, TheSameDayOnFilesAndOnAServerGivesTheSameTablesAndFiles) {
    if (PgServer::Absent()) GTEST_SKIP() << PgServer::Shared().Why();
    ASSERT_TRUE(PgServer::Shared().Running()) << PgServer::Shared().Why();
    const std::string database = ServerDatabase("pipeline");
    ASSERT_FALSE(database.empty());
    Office files, server(database);
    const Day onFiles = OfficeDay(files);
    const Day onServer = OfficeDay(server);
    for (const char* t : kTables)
        EXPECT_EQ(onFiles.tables.at(t), onServer.tables.at(t)) << t;
    EXPECT_EQ(onFiles.letters, onServer.letters);
    EXPECT_EQ(WithoutClock(onFiles.roster), WithoutClock(onServer.roster));
    EXPECT_EQ(onFiles.exported, onServer.exported);

    // The day did something worth comparing: students tested twice, placed, posted.
    const std::int64_t students = files.Count("StudMast");
    EXPECT_GT(students, 100);
    EXPECT_EQ(files.Count("AsseMast"), 2 * students);
    EXPECT_GT(files.Count("PlacMast"), students);
    EXPECT_EQ(files.Count("StudTemp"), 0);
    EXPECT_NE(onFiles.letters.find("Page"), std::string::npos);
    EXPECT_EQ(std::count(onFiles.exported.begin(), onFiles.exported.end(), '\n'), students);

    // A backup holds the table files a workstation reads as its own, from a server as well.
    for (const Office* o : {&files, &server}) {
        const fs::path medium = o->root / "medium", unpacked = o->root / "unpacked";
        fs::create_directories(medium);
        o->Must("backup --period 1 --to " + medium.string());
        ASSERT_EQ(
            RunShell("unzip -q " + (medium / "DATA001.ZIP").string() + " -d " + unpacked.string())
                .code,
            0);
        for (const char* t : {"StudTemp", "AddrTemp", "ScorTemp", "AsseTemp", "StudMast",
                              "AddrMast", "ScorMast", "AsseMast"})
            EXPECT_EQ(
                RunArdmark(files.root, "dump " + std::string(t) + " --dir " + unpacked.string())
                    .out,
                onFiles.tables.at(t))
                << t;
    }
}

// Two workstations each read a scan file into one period and post it, at the same moment.
// Whoever comes second is told and tries again; in the end the master tables hold what one
// workstation reading and posting both files holds.
TEST_P(Workstations, TwoReadingAndPostingIntoOnePeriodAtOnceLoseAndDoubleNothing) {
    Office shared(connection), alone;
    const std::string first = shared.Sheets(800, 1, "09/15/2026");
    const std::string second = shared.Sheets(800, 2, "09/16/2026");
    alone.Must("read --period 1 --file " + alone.Sheets(800, 1, "09/15/2026"));
    alone.Must("post --period 1");
    alone.Must("read --period 1 --file " + alone.Sheets(800, 2, "09/16/2026"));
    alone.Must("post --period 1");

    // Each workstation tries its step until it is let in (a minute at most).
    auto workstation = [&](const std::string& file, const std::string& log) {
        const std::string ardmark =
            std::string(ARDMARK_EXE) + " --root " + shared.root.path().string();
        return fmt::format(
            "(for step in 'read --period 1 --file {1}' 'post --period 1'; do ok=; for i in "
            "$(seq 300); do if {0} $step >>{2} 2>&1; then ok=1; break; fi; sleep 0.2; done; "
            "[ -n \"$ok\" ] || exit 1; done)",
            ardmark, file, log);
    };
    const std::string logA = (shared.root / "a.log").string(),
                      logB = (shared.root / "b.log").string();
    auto both = RunShell(workstation(first, logA) + " & " + workstation(second, logB) +
                         " & wait %1 && wait %2");
    ASSERT_EQ(both.code, 0) << ReadFile(logA) << ReadFile(logB);

    for (const char* t : kTables)
        EXPECT_EQ(shared.Records(t), alone.Records(t)) << t;
    EXPECT_GT(shared.Count("StudMast"), 1300);
    EXPECT_GT(shared.Count("PlacMast"), 0);
    // What a turned-away workstation heard names what the other was doing.
    for (const std::string& log : {ReadFile(logA), ReadFile(logB)}) {
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("ardmark: error:", 0) == 0) {
                EXPECT_TRUE(line.find("Another workstation is reading") != std::string::npos ||
                            line.find("is in use") != std::string::npos ||
                            line.find("being changed by another workstation") != std::string::npos)
                    << line;
            }
    }
}

// Three workstations read a scan file each into one period at the same moment: every reading
// completes without being turned away (each batch waits its turn behind the others' at most),
// counts what it added as its own, and the tables, before and after one posting, hold what one
// workstation reading the three files in turn holds.
// (The seeds' students are apart: a student in two batches read at once keeps the record of
// whichever commits first, so only apart files equal one serial order.)
TEST_P(Workstations, ThreeReadingsIntoOnePeriodAtOnceEqualTheSerialRun) {
    Office shared(connection), alone;
    const char* const dates[] = {"09/15/2026", "09/16/2026", "09/17/2026"};
    std::vector<std::string> serialReports;
    std::vector<pid_t> readings;
    std::vector<fs::path> logs;
    for (int i = 0; i < 3; ++i) {
        auto r = alone.Run("read --period 1 --file " + alone.Sheets(4000, i + 1, dates[i]));
        ASSERT_EQ(r.code, 0) << r.out;
        serialReports.push_back(r.out);
        logs.push_back(shared.root / fmt::format("read-{}.log", i));
        readings.push_back(StartArdmark(
            shared, "read --period 1 --file " + shared.Sheets(4000, i + 1, dates[i]), logs[i]));
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(WaitExit(readings[i]), 0) << ReadFile(logs[i]);
        const std::string report = ReadFile(logs[i]);
        for (const char* label :
             {"Student Records:", "Assessment Records:", "Score Records:", "Placement Records:"}) {
            // What this reading added, whatever the others added beside it.
            const std::string mine = ReportLine(report, label),
                              serial = ReportLine(serialReports[i], label);
            ASSERT_FALSE(mine.empty()) << report;
            EXPECT_EQ(mine.substr(mine.size() - 10), serial.substr(serial.size() - 10))
                << label << "\n"
                << report;
        }
    }
    for (const char* t : {"StudTemp", "AsseTemp", "ScorTemp", "PlacTemp"})
        EXPECT_EQ(shared.Records(t), alone.Records(t)) << t;
    EXPECT_GT(shared.Count("StudTemp"), 9000);
    shared.Must("post --period 1");
    alone.Must("post --period 1");
    for (const char* t : kTables)
        EXPECT_EQ(shared.Records(t), alone.Records(t)) << t;
}

// A workstation killed in the middle of a batch (stopped there first, so it is seen holding
// the period) lets go with its death: a posting is refused while it lives and goes through
// after; the reading beside it, which waited behind its batch, completes; and the tables hold
// the batches it committed, whole, and nothing of the one it was in. Reading its kept file
// again ends where an undisturbed day ends.
TEST_P(Workstations, AReadingKilledMidBatchLetsGoAndLeavesWholeBatches) {
    Office office(connection), undisturbed, firstBatch;
    const std::string big = office.Sheets(20000, 4, "09/15/2026");
    const std::string other = office.Sheets(2000, 5, "09/16/2026");
    for (Office* o : {&undisturbed, &firstBatch}) {
        o->Must("read --period 1 --file " + o->Sheets(2000, 5, "09/16/2026"));
        const std::string file = o->Sheets(20000, 4, "09/15/2026");
        // A reading commits its first 10,000 sheets before it takes the next ones.
        o->Must("read --period 1 --file " +
                (o == &firstBatch ? HeadOf(file, 10000, o->root.path()) : file));
    }

    const fs::path log = office.root / "victim.log";
    const pid_t victim = StartArdmark(office, "read --period 1 --file " + big, log);
    ASSERT_TRUE(WaitForText(log, "Reading: 10000 of 20000")) << ReadFile(log);
    // Its second batch is being written: the server shows its lock of the temporary tables;
    // on files the student table has the journal of an open transaction.
    const fs::path journal =
        fs::path(ardmark::store::PeriodDataDir(office.root.path(), 1)) / "StudTemp.adt-journal";
    auto writing = [&] {
        if (!OnServer()) return fs::exists(journal);
        return PgServer::Shared().Psql(
                   "DO \\$\\$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_locks WHERE mode = "
                   "'ShareRowExclusiveLock' AND granted) THEN RAISE 'no writer'; END IF; END "
                   "\\$\\$") == 0;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!writing() && std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(kill(victim, SIGSTOP), 0);
    ASSERT_TRUE(writing()) << "the reading was not stopped inside a batch\n" << ReadFile(log);
    auto refused = office.Run("post --period 1");
    EXPECT_NE(refused.code, 0);
    EXPECT_NE(refused.out.find("Another workstation is reading"), std::string::npos) << refused.out;

    const fs::path besideLog = office.root / "beside.log";
    const pid_t beside = StartArdmark(office, "read --period 1 --file " + other, besideLog);
    ASSERT_EQ(kill(victim, SIGKILL), 0);
    EXPECT_EQ(WaitExit(victim), 128 + SIGKILL);
    ASSERT_EQ(WaitExit(beside), 0) << ReadFile(besideLog);

    for (const char* t : {"StudTemp", "AddrTemp", "AsseTemp", "ScorTemp"})
        EXPECT_EQ(office.Records(t), firstBatch.Records(t)) << t;
    ASSERT_TRUE(fs::exists(big));
    office.Must("read --period 1 --file " + big);
    office.Must("post --period 1");
    undisturbed.Must("post --period 1");
    for (const char* t : kTables)
        EXPECT_EQ(office.Records(t), undisturbed.Records(t)) << t;
}

// The server loses one reading workstation's connections while two others read: that one
// stops with the server's message, the others complete, and reading its kept file again gives
// the tables of the three read in turn.
TEST_P(Workstations, AConnectionLostOnOneReadingStopsThatOneOnly) {
    if (!OnServer()) GTEST_SKIP() << "only a server's connection can be lost";
    Office shared(connection), alone;
    const char* const dates[] = {"09/15/2026", "09/16/2026", "09/17/2026"};
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(shared.Sheets(i == 0 ? 20000 : 3000, i + 1, dates[i]));
        alone.Must("read --period 1 --file " +
                   alone.Sheets(i == 0 ? 20000 : 3000, i + 1, dates[i]));
    }
    std::vector<pid_t> readings;
    std::vector<fs::path> logs;
    for (int i = 0; i < 3; ++i) {
        logs.push_back(shared.root / fmt::format("read-{}.log", i));
        readings.push_back(StartArdmark(shared, "read --period 1 --file " + files[i], logs[i],
                                        i == 0 ? "cut_workstation" : ""));
    }
    ASSERT_TRUE(WaitForText(logs[0], "Reading: 10000 of 20000")) << ReadFile(logs[0]);
    PgServer::Shared().Psql(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
        "'cut_workstation'");
    EXPECT_NE(WaitExit(readings[0]), 0) << ReadFile(logs[0]);
    EXPECT_NE(ReadFile(logs[0]).find("connection"), std::string::npos) << ReadFile(logs[0]);
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(WaitExit(readings[i]), 0) << ReadFile(logs[i]);

    shared.Must("read --period 1 --file " + files[0]);
    for (const char* t : {"StudTemp", "AddrTemp", "AsseTemp", "ScorTemp", "PlacTemp"})
        EXPECT_EQ(shared.Records(t), alone.Records(t)) << t;
}

// One workstation edits a student in the temporary tables while another posts them: a change
// saved before the posting is posted with the record; a change to a record the posting took
// away is refused with a message, never written nowhere.
TEST_P(Workstations, AnEditBesideAPostingIsPostedOrRefusedAloud) {
    Office office(connection);
    office.Must("read --period 1 --file " + office.Sheets(40, 3, "09/15/2026"));
    const std::int64_t students = office.Count("StudTemp");
    ASSERT_GT(students, 2);

    ardmark::store::UseDatabaseOf(office.root.path());
    ardmark::store::Table editing(ardmark::store::PeriodDataDir(office.root.path(), 1), "StudTemp");
    editing.Open();
    editing.First();
    const std::string saved = editing.AsString("SSN");
    editing.Edit();
    editing.SetString("LNAME", "EDITEDFIRST");
    editing.Post();
    editing.Next();
    const std::string refused = editing.AsString("SSN");
    const std::string name = editing.AsString("LNAME");
    editing.Edit();
    editing.SetString("LNAME", "TOOLATE");

    office.Must("post --period 1");

    try {
        editing.Post();
        ADD_FAILURE() << "a change to a posted record was written nowhere without a word";
    } catch (const ardmark::store::EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("another workstation or program deleted or posted"),
                  std::string::npos)
            << e.what();
    }
    editing.Close();

    EXPECT_EQ(office.Count("StudTemp"), 0);
    EXPECT_EQ(office.Count("StudMast"), students);
    const std::string master = office.Dump("StudMast");
    EXPECT_NE(master.find("EDITEDFIRST," + saved), std::string::npos);
    EXPECT_NE(master.find(name + "," + refused), std::string::npos);
    EXPECT_EQ(master.find("TOOLATE"), std::string::npos);
}

// The server drops the posting workstation's connections in the middle of the posting: the
// posting stops with the server's message, nothing is half moved, and posting again ends
// where an undisturbed posting ends.
TEST_P(Workstations, AConnectionLostWhilePostingIsToldAndThePostingCanBeRepeated) {
    if (!OnServer()) GTEST_SKIP() << "only a server's connection can be lost";
    Office office(connection), undisturbed;
    const std::string sheets = office.Sheets(6000, 4, "09/15/2026");
    office.Must("read --period 1 --file " + sheets);
    undisturbed.Must("read --period 1 --file " + undisturbed.Sheets(6000, 4, "09/15/2026"));
    undisturbed.Must("post --period 1");

    // Stops every session of the database but psql's own, as a server restart or a network
    // failure would.
    const std::string dbname = connection.substr(connection.rfind('=') + 1);
    const std::string cut = fmt::format(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '{}' AND pid <> "
        "pg_backend_pid()",
        dbname);
    const fs::path log = office.root / "post.log";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto r = RunArdmark(office.root, "post --period 1 >" + log.string(), true);
        _exit(r.code);
    }
    // Cut as soon as the posting has begun to move records.
    for (int i = 0; i < 600 && ReadFile(log).find("Posting: 1 of 7") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    PgServer::Shared().Psql(cut);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string told = ReadFile(log);
    EXPECT_NE(WEXITSTATUS(status), 0) << told;
    EXPECT_NE(told.find("posting stopped"), std::string::npos) << told;

    office.Must("post --period 1");
    for (const char* t : kTables)
        EXPECT_EQ(office.Records(t), undisturbed.Records(t)) << t;
}

}  // namespace
