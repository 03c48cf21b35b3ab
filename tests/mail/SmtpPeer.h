/*
 * Runs a Python SMTP server as a child process for the length of a test and reads back what it
 * recorded. The constructor picks a loopback port, starts the script and waits for a marker file
 * in the shared directory. The queries then look only at files in that directory, and the
 * destructor stops the process.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestUtil.h"

namespace ardmark::test {

// A port nobody listens on at the moment of asking.
inline int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0, left by the zeroed address, lets the kernel choose; getsockname writes the chosen
    // number back into the same structure.
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(s);
    return bound ? ntohs(a.sin_port) : 0;
}

// The SMTP peer (tests/tools/smtp_peer.py on aiosmtpd), started for one test and stopped
// with it.
class Peer {
public:
    Peer(const std::filesystem::path& dir, std::vector<std::string> options) : m_dir(dir) {
        port = FreePort();
        std::vector<std::string> args = {"/usr/bin/python3",
                                         std::string(ARDMARK_TESTS_DIR) + "/tools/smtp_peer.py",
                                         "--port",
                                         std::to_string(port),
                                         "--dir",
                                         dir.string()};
        args.insert(args.end(), options.begin(), options.end());
        // The child builds its argument array from its own copy of args, so the pointers stay
        // valid until execv replaces the process.
        m_pid = ::fork();
        if (m_pid == 0) {
            std::vector<char*> argv;
            argv.reserve(args.size() + 1);
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Waits at most 200 x 50 ms = 10 s. A marker left in the directory by an earlier peer
        // would end the wait at once, so each peer needs a fresh directory.
        for (int i = 0; i < 200 && !std::filesystem::exists(dir / "ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!std::filesystem::exists(dir / "ready")) ADD_FAILURE() << "the SMTP peer did not start";
    }
    ~Peer() {
        // After a failed fork m_pid is -1, and kill with -1 would signal every process the user
        // may signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    int Connections() const {
        std::string text = std::filesystem::exists(m_dir / "connections")
                               ? test::ReadFile(m_dir / "connections")
                               : "";
        // Counts line ends, so a file that does not exist yet gives 0.
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    bool Received(int n) const {
        return std::filesystem::exists(m_dir / ("msg-" + std::to_string(n) + ".eml"));
    }

    int port = 0;

private:
    std::filesystem::path m_dir;
    pid_t m_pid = -1;
};

}  // namespace ardmark::test
