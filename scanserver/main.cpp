// zpx: the scanning server the link library starts as "zpx --server --use-exe-dir".

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "scanserver/Server.h"
#include "scanserver/ServerDir.h"
#include "scanserver/forms/ServerWindows.h"
#include "zpxlnk32/Channel.h"

namespace fs = std::filesystem;
using namespace ardmark::scanserver;

namespace {

fs::path ExeDir(const char* argv0) {
    // The library starts us by the directory's own name (often a link), so that name counts.
    if (std::strchr(argv0, '/')) return fs::absolute(argv0).parent_path();
    // A bare name found through PATH carries no directory, so the link to the running program is
    // read instead; on failure the result is an empty path, not an exception.
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

// The socket names, kept where a signal handler can reach them without allocating.
char g_socketFiles[2][512];

// A server ended by a signal (the operator's kill, a logout) takes its sockets with it, then
// ends as the signal would have ended it.
void RemoveSocketsAndEnd(int signal) {
    for (const char* file : g_socketFiles)
        if (*file) ::unlink(file);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void RemoveSocketsOnSignals(const fs::path& dir) {
    const fs::path files[] = {ardmark::zpx::ConversationSocket(dir),
                              ardmark::zpx::ErrorSocket(dir)};
    for (std::size_t i = 0; i < 2; ++i)
        std::snprintf(g_socketFiles[i], sizeof g_socketFiles[i], "%s", files[i].c_str());
    struct sigaction sa {};
    sa.sa_handler = RemoveSocketsAndEnd;
    sigemptyset(&sa.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &sa, nullptr);
}

// QT_QPA_PLATFORM counts because a Qt platform such as offscreen needs no display server.
bool DisplayAvailable() {
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ||
           std::getenv("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
    bool server = false, useExeDir = false, headless = false;
    int noCallerSeconds = 15;
    fs::path dir;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--server")
            server = true;
        else if (a == "--use-exe-dir")
            useExeDir = true;
        else if (a == "--headless")
            headless = true;
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--no-caller-limit" && i + 1 < argc)
            noCallerSeconds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "zpx: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (!server) {
        std::fprintf(stderr,
                     "usage: zpx --server [--use-exe-dir | --dir DIR] [--headless]\n"
                     "           [--no-caller-limit SECONDS]\n"
                     "The scanner link library starts it as \"zpx --server --use-exe-dir\".\n");
        return 2;
    }
    if (dir.empty()) dir = useExeDir ? ExeDir(argv[0]) : fs::current_path();
    // Students' sheets and their images are nobody else's: whatever the starting program
    // allowed its group, others get nothing.
    ::umask(::umask(0) | 007);
    headless = headless || ReadServerSettings(dir).headless || !DisplayAvailable();

    std::unique_ptr<QApplication> app;
    std::unique_ptr<ServerUi> ui;
    if (headless) {
        ui = std::make_unique<ServerUi>();
    } else {
        app = std::make_unique<QApplication>(argc, argv);
        ui = std::make_unique<QtServerUi>();
    }
    Server s(dir, *ui);
    s.SetNoCallerLimit(std::chrono::seconds(noCallerSeconds));
    std::string error;
    if (!s.Start(&error)) {
        std::fprintf(stderr, "zpx: %s\n", error.c_str());
        return 1;
    }
    // Only once the sockets are this server's own, never another server's of the directory.
    RemoveSocketsOnSignals(dir);
    s.Run();
    return 0;
}
