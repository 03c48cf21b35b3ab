#pragma once

// A laid-out server directory for the link library's tests, with the real "zpx" linked in (or
// this test program, which then plays a scripted server), headless, and its deck.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scanserver/ServerDir.h"
#include "tests/TestUtil.h"
#include "zpxlnk32/Channel.h"
#include "zpxlnk32/Link.h"
#include "zpxlnk32/zpxlnk32.h"

namespace ardmark::test {

namespace fs = std::filesystem;

// Processes whose working directory is `dir` (the servers started there).
inline std::vector<pid_t> ProcessesIn(const fs::path& dir) {
    std::vector<pid_t> pids;
    std::error_code ec;
    fs::path want = fs::canonical(dir, ec);
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec2;
        if (fs::read_symlink(e.path() / "cwd", ec2) == want)
            pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return pids;
}

// Waits (up to five seconds) until no process works in `dir`.
inline bool NoProcessIn(const fs::path& dir) {
    for (int i = 0; i < 500; ++i) {
        if (ProcessesIn(dir).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Messages the library showed, kept instead of shown.
struct RecordedMessages {
    std::vector<std::string> titles, texts;
    int busyDepth = 0;
    void Install() {
        zpx::SetLinkHooks({[this](bool busy) { busyDepth += busy ? 1 : -1; },
                           [this](const std::string& title, const std::string& text) {
                               titles.push_back(title);
                               texts.push_back(text);
                           }});
    }
};

class ServerDirTest : public ::testing::Test {
protected:
    // `exe`: the real server, or this program for a scripted one.
    void LayOut(const fs::path& exe) {
        auto r = scanserver::LayOutServerDirectory(m_root.path(), exe);
        ASSERT_TRUE(r.ok) << r.error;
        m_dir = r.serverDir;
        scanserver::WriteServerSettings(m_dir, scanserver::HeadlessDeckSettings());
        m_messages.Install();
    }
    void SetUp() override { LayOut(ZPX_EXE); }
    void TearDown() override {
        CloseZPX();
        if (!NoProcessIn(m_dir))
            for (pid_t pid : ProcessesIn(m_dir))
                ::kill(pid, SIGKILL);
    }
    void Deck(const std::string& text) { WriteFile(m_dir / "deck.txt", text); }
    std::string DataFile(const std::string& app = "101") {
        return ReadFile(m_dir / "Data" / (app + ".dat"));
    }
    // Loads and sets up application 101 for scanning.
    void LoadAndSetUp(const char* printOptions = "N") {
        ASSERT_EQ(LoadZPX(m_dir.c_str(), nullptr), 0);
        ASSERT_EQ(SetUpZPX("101", "000001", "001", "1", "N", "M", printOptions, "1", "", "", ""),
                  0);
    }

    TempDir m_root;
    fs::path m_dir;
    RecordedMessages m_messages;
};

}  // namespace ardmark::test
