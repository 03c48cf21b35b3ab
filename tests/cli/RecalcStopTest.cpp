// Ctrl-C during a recalculation of the master placements.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <sstream>
#include <thread>

#include "tests/TestUtil.h"
#include "tests/cli/Office.h"

namespace {

using ardmark::test::Office;
using ardmark::test::ReadFile;

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> parts;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    return parts;
}

// Stopped at the next record: the exit code and message say so, the batches of placements
// committed so far stay (the one in hand is rolled back), and on them each student's highest
// valid placement per sequence is marked once.
TEST(RecalcCommand, CtrlCStopsAtTheNextRecordAndMarksWhatStays) {
    Office office;
    office.Must("read --period 1 --file " + office.Sheets(45000, 9, "09/15/2026"));
    office.Must("post --period 1");
    const std::int64_t whole = office.Count("PlacMast");
    ASSERT_GT(whole, 35000);

    const std::string log = (office.root / "recalc.log").string();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        const std::string root = office.root.path().string();
        ::execl(ARDMARK_EXE, ARDMARK_EXE, "--root", root.c_str(), "recalc", "--period", "1",
                "--master", "--erase", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Past the first batch committed (at 25,000 records), well before the end.
    for (int i = 0; i < 24000 && ReadFile(log).find("Records: 30000") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string told = ReadFile(log);
    ASSERT_TRUE(WIFEXITED(status)) << told;
    EXPECT_EQ(WEXITSTATUS(status), 1) << told;
    EXPECT_NE(told.find("recalculation stopped by the user"), std::string::npos) << told;

    const auto rows = office.Records("PlacMast");  // SSN,DATE,CODE,P_STATUS,DUPLICATE,...
    EXPECT_GT(rows.size(), 1u);
    EXPECT_LT(static_cast<std::int64_t>(rows.size()) - 1, whole);
    std::map<std::string, int> highest;
    for (const auto& row : rows) {
        auto f = Split(row);
        if (f.size() < 5 || f[0] == "SSN" || f[3] != "T") continue;
        highest[f[0] + f[2].substr(0, 2)] += f[4] == "T" ? 1 : 0;
    }
    ASSERT_FALSE(highest.empty());
    for (const auto& [sequence, marked] : highest)
        EXPECT_EQ(marked, 1) << sequence;
}

}  // namespace
