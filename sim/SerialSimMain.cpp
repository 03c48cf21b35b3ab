// ardmark-serial-sim: the serial scanner on a pseudo-terminal, for trying vaxread by hand.
//   ardmark-serial-sim [--deck FILE] [--silent] [--no-ack] [--link PATH]
// It prints the device to point a COM port at (ARDMARK_COM1=<device>), or makes PATH a
// symbolic link to it, and answers until interrupted.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "sim/SerialScanner.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
    ardmark::sim::SerialScannerOptions options;
    std::filesystem::path link;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--deck" && i + 1 < argc)
            options.deck = argv[++i];
        else if (a == "--silent")
            options.silent = true;
        else if (a == "--no-ack")
            options.acknowledge = false;
        else if (a == "--link" && i + 1 < argc)
            link = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: ardmark-serial-sim [--deck FILE] [--silent] [--no-ack] "
                         "[--link PATH]\n");
            return 2;
        }
    }
    ardmark::sim::SerialScanner scanner(options);
    std::string error;
    if (!scanner.Start(&error)) {
        std::fprintf(stderr, "ardmark-serial-sim: %s\n", error.c_str());
        return 1;
    }
    if (!link.empty()) {
        std::error_code ec;
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(scanner.DevicePath(), link, ec);
        if (ec) {
            std::fprintf(stderr, "ardmark-serial-sim: %s: %s\n", link.c_str(),
                         ec.message().c_str());
            return 1;
        }
    }
    std::printf("%s\n", scanner.DevicePath().c_str());
    std::fflush(stdout);
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    while (!g_stop)
        pause();
    scanner.Stop();
    if (!link.empty()) std::filesystem::remove(link);
    return 0;
}
