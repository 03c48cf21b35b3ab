// The conversation of one sheet between the link library and the scanning server "zpx" over
// its socket: CONTINUE, the advise, OR, FI, BI and PS, against a deck of ready sheets, in
// sheets per second. Beside it, in the same run, the raw limit: the same six round trips of
// the same sizes between two plain threads over a Unix socket pair.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scanserver/ServerDir.h"
#include "zpxlnk32/zpxlnk32.h"

namespace fs = std::filesystem;

namespace {

// Read once during start-up. Both measurements use this count, so their rates are taken over the
// same number of sheets.
const int kSheets = [] {
    const char* env = std::getenv("ARDMARK_BENCH_SHEETS");
    return env ? std::atoi(env) : 20000;
}();

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Laying out the directory, writing the deck, loading and the START call all happen before the
// clock starts. A failing step throws, so no rate comes from a partial run.
double ConversationSheetsPerSecond(const fs::path& root) {
    auto layout = ardmark::scanserver::LayOutServerDirectory(root, ZPX_EXE);
    if (!layout.ok) throw std::runtime_error(layout.error);
    ardmark::scanserver::WriteServerSettings(layout.serverDir,
                                             ardmark::scanserver::HeadlessDeckSettings());
    {
        std::ofstream deck(layout.serverDir / "deck.txt");
        std::string record(148, 'A');
        // One record more than the timed loop asks for, because the START scan comes before the
        // kSheets CONTINUE scans.
        for (int i = 0; i < kSheets + 1; ++i)
            deck << "FRONT 0123456789ABCDEF\nBACK FEDCBA\nRECORD " << record << "\n";
    }
    if (LoadZPX(layout.serverDir.c_str(), nullptr) != 0) throw std::runtime_error("LoadZPX");
    if (SetUpZPX("101", "000001", "001", "1", "N", "M", "SD", "1", "", "", "") != 0)
        throw std::runtime_error("SetUpZPX");
    std::vector<char> record(ZPX_MAX_RECORD + 1), front(std::size_t{ZPX_MAX_IMAGE_ROWS} * 48),
        back(std::size_t{ZPX_MAX_IMAGE_ROWS} * 48);
    std::array<char, ZPX_PRINT_STRING_SIZE> print{};
    std::array<char, ZPX_STACKER_SIZE> stacker{};
    int32_t length = 0, frontRows = 0, backRows = 0;
    // Only the command differs between calls. Every scan reuses the same buffers, so this side
    // allocates nothing per sheet inside the timed loop.
    auto scan = [&](const char* command) {
        return SafeScanImageZPX(command, 900, &length, record.data(), front.data(), &frontRows,
                                back.data(), &backRows, print.data(), stacker.data());
    };
    if (scan("START") != 1) throw std::runtime_error("START");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSheets; ++i)
        if (scan("CONTINUE") != 1) throw std::runtime_error("CONTINUE");
    // Taken before DONE and CloseZPX, so shutting down does not lower the rate.
    double rate = kSheets / Seconds(start);
    scan("DONE");
    CloseZPX();
    return rate;
}

// Six request/answer pairs per sheet of the sizes the conversation carries.
double RawSheetsPerSecond() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    // Answer sizes in bytes, in conversation order. One sheet is 436 bytes of answers against 6 *
    // 20 = 120 bytes of requests.
    const std::array<std::size_t, 6> answers = {13, 63, 161, 109, 61, 29};
    // The other side sends its next request only after the whole answer has arrived, so a read
    // here cannot pick up two requests at once. Both loops index the sizes by i % 6 and must stay
    // in step.
    std::thread peer([&] {
        std::vector<char> buf(4096);
        for (int i = 0; i < kSheets * 6; ++i) {
            if (::read(fds[1], buf.data(), 64) <= 0) return;
            std::size_t n = answers[static_cast<std::size_t>(i % 6)];
            if (::write(fds[1], buf.data(), n) != static_cast<ssize_t>(n)) return;
        }
    });
    std::vector<char> buf(4096, 'x');
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSheets * 6; ++i) {
        if (::write(fds[0], buf.data(), 20) != 20) break;
        std::size_t want = answers[static_cast<std::size_t>(i % 6)], got = 0;
        // A stream socket may deliver one answer in several pieces, so reading goes on until the
        // full size is in. The contents do not matter and each piece overwrites the last.
        while (got < want) {
            ssize_t n = ::read(fds[0], buf.data(), want - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    double rate = kSheets / Seconds(start);
    // The peer still uses fds[1] until it ends, so it is joined before the descriptors are closed.
    peer.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return rate;
}

void BM_Conversation(benchmark::State& state) {
    // A writable array, since mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/ardmark-zpxbench-XXXXXX";
    if (!::mkdtemp(templ)) {
        state.SkipWithError("mkdtemp");
        return;
    }
    double ours = 0, raw = 0;
    for (auto _ : state) {
        ours = ConversationSheetsPerSecond(templ);
        raw = RawSheetsPerSecond();
    }
    std::error_code ec;
    // The error_code form keeps a failed clean-up from throwing away the measured rates.
    fs::remove_all(templ, ec);
    state.counters["sheets_per_s"] = ours;
    state.counters["raw_sheets_per_s"] = raw;
    state.counters["share_of_raw"] = ours / raw;
    fmt::print(stderr,
               "conversation: {:.0f} sheets/s; raw socket round trips: {:.0f} sheets/s ({:.0f}%)\n",
               ours, raw, 100 * ours / raw);
}
// One iteration is already a run over all sheets. The result is in the counters, not in the time
// per iteration.
BENCHMARK(BM_Conversation)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
