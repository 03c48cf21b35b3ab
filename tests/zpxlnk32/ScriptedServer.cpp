// This test program doubles as a scripted scanning server: started by the link library as
// "<dir>/zpx --server --use-exe-dir" (the directory's "zpx" links to it), it plays the scenario
// named in "<dir>/scenario" to do what a real server cannot be made to do, and logs each frame
// it receives to "<dir>/received.log".

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/TestUtil.h"
#include "zpxlnk32/Channel.h"
#include "zpxlnk32/Records.h"

namespace fs = std::filesystem;
using namespace ardmark::zpx;

namespace {

// A status record announcing a sheet whose text has 5 characters, matching the "HELLO" that the
// server below sends for a request. The remaining bytes stay zero.
std::string SheetStatus() {
    std::string st(kStatusRecordSize, '\0');
    PutU16(st.data(), status::kEvent, 8);
    PutU16(st.data(), status::kLength8, 5);
    return st;
}

// Serves one conversation at a time from a poll loop and returns the exit code: 1 when the lock or
// the socket cannot be had, 0 once the conversation is over. Returning closes the descriptors,
// which also gives up the directory lock.
int RunScriptedServer() {
    // The scenario, the log and the lock are all found through the working directory, so the
    // program must be started inside the server directory.
    fs::path dir = fs::current_path();
    std::string scenario = ardmark::test::ReadFile(dir / "scenario");
    while (!scenario.empty() && (scenario.back() == '\n' || scenario.back() == ' '))
        scenario.pop_back();
    // Appending keeps the frames of earlier servers run in the same directory.
    std::ofstream log(dir / "received.log", std::ios::app);
    std::string error;
    Fd lock = TakeServerLock(dir, &error);
    Fd listen = ListenOn(ConversationSocket(dir), &error);
    if (!lock || !listen) return 1;
    Fd conn;
    FrameReader reader;
    bool spoke = false;
    auto send = [&](const Frame& f) { WriteAll(conn.Get(), EncodeFrame(f)); };
    // The zero time point stands for "not half-closed".
    auto halfClosedSince = std::chrono::steady_clock::time_point();
    for (;;) {
        // After a half-close the server stays for two seconds without sending, then leaves. The
        // 100 ms poll timeout brings the loop back here even when nothing arrives.
        if (halfClosedSince != std::chrono::steady_clock::time_point() &&
            std::chrono::steady_clock::now() - halfClosedSince > std::chrono::seconds(2))
            return 0;
        // poll ignores a negative descriptor and reports no events for it, so the second entry is
        // harmless without a connection.
        pollfd fds[2] = {{listen.Get(), POLLIN, 0}, {conn ? conn.Get() : -1, POLLIN, 0}};
        if (::poll(fds, 2, 100) <= 0) continue;
        if (fds[0].revents) {
            Fd fd(::accept(listen.Get(), nullptr, nullptr));
            // Probes of the starting library close at once; the conversation is the last one.
            if (fd) {
                SetNonBlocking(fd.Get());
                conn = std::move(fd);
                // A new reader keeps bytes left over from the previous connection out of this one.
                reader = FrameReader();
                spoke = false;
            }
        }
        if (!conn || !fds[1].revents) continue;
        // The last frames can arrive together with the end of the stream, so they are handled
        // before the result is looked at.
        bool open = ReadAvailable(conn.Get(), reader);
        while (auto f = reader.Next()) {
            spoke = true;
            // std::endl flushes each entry, so a test can read the log while the server still
            // runs.
            log << static_cast<int>(f->kind) << ' ' << f->item << ' '
                << std::string_view(f->data).substr(0, 4) << std::endl;
            switch (f->kind) {
                case FrameKind::AdviseStart:
                    send({FrameKind::Ack, 0, f->xid, {}, {}});
                    if (scenario == "garbage") {
                        // The length of 2 is shorter than a frame header, so the caller's reader
                        // must report a broken stream.
                        WriteAll(conn.Get(), std::string("\x02\x00\x00\x00\x12\x00\x80\x00", 8) +
                                                 std::string(40, '\x7f'));
                    } else {
                        send({FrameKind::Advise, 0, 0, f->item, SheetStatus()});
                        if (scenario == "half-close") {
                            ::shutdown(conn.Get(), SHUT_WR);
                            halfClosedSince = std::chrono::steady_clock::now();
                        }
                    }
                    break;
                case FrameKind::Request:
                    // The wrong answer goes out first and the right one follows, so a caller has
                    // to match replies by xid rather than take the next Data frame.
                    if (scenario == "xid-mismatch")
                        send({FrameKind::Data, 0, f->xid + 7, f->item, "WRONG"});
                    send({FrameKind::Data, 0, f->xid, f->item, "HELLO"});
                    break;
                case FrameKind::Disconnect:
                    send({FrameKind::Ack, 0, f->xid, {}, {}});
                    return 0;
                default:
                    send({FrameKind::Ack, 0, f->xid, {}, {}});
            }
        }
        // The conversation is over once its caller goes.
        if (!open && spoke && halfClosedSince == std::chrono::steady_clock::time_point()) return 0;
        // A connection that closed without sending a frame was a probe; drop it and keep
        // listening.
        if (!open) conn.Reset();
    }
}

}  // namespace

// With "--server" among the arguments the program never reaches GoogleTest and acts as the server
// instead.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--server") == 0) return RunScriptedServer();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
