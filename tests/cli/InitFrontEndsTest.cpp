// "init --front-end DIR" makes the scanning road usable as it stands: the main program finds
// the front ends it starts in DIR, and the first "Start Scanning" reads the hot folder the
// shipped settings name. A second init repairs what is missing and keeps what is there.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "intake/ScanBatch.h"
#include "model/Installation.h"
#include "scanserver/ServerDir.h"
#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"
#include "zpxlnk32/Channel.h"

namespace fs = std::filesystem;
using namespace ardmark;
using test::RunArdmark;
using test::RunShell;
using test::TempDir;

namespace {

constexpr const char* kPrograms[] = {"sheetdesk6", "sheetdesk6s", "sheetdesk",
                                     "sheetdemo",  "zpxcloser",   "vaxread"};

bool LinksToProgram(const fs::path& p) {
    return fs::is_symlink(p) && fs::is_regular_file(p) && ::access(p.c_str(), X_OK) == 0;
}

template <typename Done>
bool PollUntil(Done done, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The front end as the main program starts it: in the data root, with one word; it starts
// scanning once its window shows.
pid_t StartFrontEnd(const fs::path& program, const fs::path& root, const fs::path& log) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(root.c_str()) != 0) ::_exit(126);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("ARDMARK_FRONTEND_AUTOSTART", "1", 1);
        std::FILE* out = std::freopen(log.c_str(), "w", stderr);
        (void)out;
        ::execl(program.c_str(), program.c_str(), "VOLRA", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

TEST(InitFrontEnds, TheMainProgramFindsFrontEndsThatScanTheShippedHotFolder) {
    TempDir root, frontEnd, pages;
    auto init = RunArdmark(
        root, std::string(test::kInitService) + " --front-end " + frontEnd.path().string(), true);
    ASSERT_EQ(init.code, 0) << init.out;
    EXPECT_EQ(init.out.find("warning"), std::string::npos) << init.out;
    for (const char* name : kPrograms)
        EXPECT_TRUE(LinksToProgram(frontEnd / name)) << name << "\n" << init.out;

    auto install = store::ReadInstallation(root.path());
    ASSERT_TRUE(install);
    fs::path imageFrontEnd;
    for (int type : {1, 2}) {
        auto chosen = intake::ChooseFrontEnd(root.path(), *install, {"1234", type, false});
        ASSERT_EQ(chosen.error, "") << "scanner type " << type;
        EXPECT_EQ(chosen.program.parent_path(), frontEnd.path());
        EXPECT_TRUE(LinksToProgram(chosen.program)) << chosen.program;
        if (type == 1) imageFrontEnd = chosen.program;
    }

    // The shipped settings: the hot folder, laid out, and a run the operator ends.
    const fs::path server = frontEnd / "zpx";
    auto settings = scanserver::ReadServerSettings(server);
    EXPECT_EQ(settings.source, scanserver::SheetSourceKind::HotFolder);
    EXPECT_FALSE(settings.endWhenEmpty);
    ASSERT_TRUE(fs::is_directory(server / "Incoming"));
    ASSERT_EQ(RunShell(std::string(ARDMARK_SIM_EXE) + " images --app 101 --count 1 --seed 9 " +
                       "--condition clean --out " + pages.path().string())
                  .code,
              0);
    const fs::path log = frontEnd / "sheetdesk6.log";
    pid_t front = StartFrontEnd(imageFrontEnd, root.path(), log);
    ASSERT_GT(front, 0);
    fs::copy_file(pages / "0001.png", server / "Incoming" / "0001.png");
    // The server read the sheet and moved it to the done folder, its record in the data file
    // (written just after the image moved, so both are waited for).
    const std::string truth = test::ReadFile(pages / "truth.asc").substr(0, 60);
    std::string record;
    bool read = PollUntil(
        [&] {
            record = test::ReadFile(server / "Data" / "101.dat");
            return fs::exists(server / "Done" / "0001.png") &&
                   record.find(truth) != std::string::npos;
        },
        std::chrono::seconds(90));
    ::kill(front, SIGTERM);
    int status = 0;
    ::waitpid(front, &status, 0);
    // The server ends once its front end is gone; its lock is free again.
    bool serverEnded = PollUntil([&] { return bool(zpx::TakeServerLock(server, nullptr)); },
                                 std::chrono::seconds(30));
    EXPECT_TRUE(read) << test::ReadFile(log);
    EXPECT_NE(record.find(truth), std::string::npos) << record;
    EXPECT_FALSE(fs::exists(server / "Incoming" / "0001.png"));
    EXPECT_TRUE(serverEnded);

    // A second init links what is missing or dangling and keeps what the office has.
    std::string ini = test::ReadFile(server / "zpx.ini") + "; ours\r\n";
    test::WriteFile(server / "zpx.ini", ini);
    fs::remove(frontEnd / "sheetdemo");
    fs::remove(frontEnd / "zpxcloser");
    test::WriteFile(frontEnd / "zpxcloser", "our own");
    fs::remove(frontEnd / "vaxread");
    fs::create_symlink(frontEnd / "moved-away" / "vaxread", frontEnd / "vaxread");
    fs::remove(frontEnd / "sheetdesk6s");
    test::WriteFile(frontEnd / "SHEETDESK6S", "our own serial front end");
    auto again = RunArdmark(root, "init", true);
    ASSERT_EQ(again.code, 0) << again.out;
    EXPECT_TRUE(LinksToProgram(frontEnd / "sheetdemo"));
    EXPECT_TRUE(LinksToProgram(frontEnd / "vaxread"));
    EXPECT_EQ(test::ReadFile(frontEnd / "zpxcloser"), "our own");
    EXPECT_FALSE(fs::exists(fs::symlink_status(frontEnd / "sheetdesk6s")));
    EXPECT_EQ(test::ReadFile(frontEnd / "SHEETDESK6S"), "our own serial front end");
    EXPECT_EQ(test::ReadFile(server / "zpx.ini"), ini);
    EXPECT_NE(again.out.find("Linked into " + frontEnd.path().string() + ": sheetdemo, vaxread"),
              std::string::npos)
        << again.out;
}

}  // namespace
