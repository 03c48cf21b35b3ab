/*
 * Runs poppler's tools as child processes and turns their standard output into page sizes or a
 * page image. PdfPageBoxes and RenderPdfPage both go through RunLimited, which forks, gathers the
 * pipe's output until end of file, the deadline or the size limit, and then reaps the child. The
 * PDF reaches the tool as its standard input, named there as /dev/stdin. PdfPixels turns a box's
 * points into pixels, so a page's size can be known without drawing it.
 */
#include "scanserver/PdfPages.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>

#include "zpxlnk32/Channel.h"

extern char** environ;

namespace ardmark::scanserver {

namespace {

// The program's file as the shell would find it on PATH, found before forking (the child may
// only make system calls).
std::string OnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry means the current directory, as it does to the shell.
        std::filesystem::path file = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (::access(file.c_str(), X_OK) == 0) return file.string();
    }
    return {};
}

}  // namespace

ChildRun RunLimited(const std::vector<std::string>& args, int input, const ChildLimits& limits) {
    ChildRun run;
    std::string program = OnPath(args.at(0));
    if (program.empty()) return run;
    // Built before the fork because it allocates memory. The pointers lead into `args`, which
    // outlives the call to execve.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps a program started by another thread from inheriting the write end, which
    // would hold off the end of file awaited below.
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    zpx::Fd readEnd(out[0]), writeEnd(out[1]);
    zpx::Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int in = input >= 0 ? input : null.Get();
    rlimit memory{limits.memoryBytes, limits.memoryBytes};
    // Whole seconds rounded up, plus one: 1500 ms gives 3 s. The wall clock therefore normally
    // ends a busy single-threaded child first, and the processor limit stands behind it.
    auto seconds =
        static_cast<rlim_t>(std::chrono::ceil<std::chrono::seconds>(limits.time).count() + 1);
    rlimit cpu{seconds, seconds};
    pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        // Only system calls from here: other threads may hold locks the copy cannot release.
        if (::dup2(in, 0) < 0 || ::dup2(writeEnd.Get(), 1) < 0 || ::dup2(null.Get(), 2) < 0)
            ::_exit(127);
        ::close_range(3, ~0U, 0);
        ::setrlimit(RLIMIT_AS, &memory);
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    // The parent's copy must go, or the pipe would never reach end of file after the child exits.
    writeEnd.Reset();
    auto deadline = std::chrono::steady_clock::now() + limits.time;
    char buf[1 << 16];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            break;
        }
        pollfd p{readEnd.Get(), POLLIN, 0};
        // Waiting at most a second keeps the count within an int however long the limit is; the
        // loop works out the time left afresh on each round.
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        ssize_t n = ::read(readEnd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.output.append(buf, static_cast<std::size_t>(n));
        // Tested after appending, so the output can pass the limit by up to one buffer (64 KiB)
        // before the child is killed.
        if (run.output.size() > limits.outputBytes) {
            run.tooMuchOutput = true;
            break;
        }
    }
    // Killed before the wait, which would otherwise last as long as the child cares to run.
    if (run.timedOut || run.tooMuchOutput) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.ok = !run.timedOut && !run.tooMuchOutput && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

std::optional<std::vector<PdfPageBox>> PdfPageBoxes(int fd, const ChildLimits& limits,
                                                    std::string* why) {
    // A PDF begins with its header within its first kilobyte; a file without one is some
    // other file named .pdf, not a damaged PDF.
    char head[1024];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got >= 0 && std::string_view(head, static_cast<std::size_t>(got)).find("%PDF-") ==
                        std::string_view::npos) {
        *why = "not a PDF file";
        return std::nullopt;
    }
    // More pages than a feeder holds are not asked for.
    ChildRun run =
        RunLimited({"pdfinfo", "-f", "1", "-l", "2000", "-box", "/dev/stdin"}, fd, limits);
    if (!run.ok) {
        *why = run.timedOut ? "the PDF file takes too long to open" : "the PDF file is damaged";
        return std::nullopt;
    }
    std::vector<PdfPageBox> pages;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // "Page    3 MediaBox:      0.00     0.00   612.00   792.00"
        int page = 0;
        char box[16] = {};
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // All six fields must match. "Page    1 size: 612 x 792 pts" stops at the "x" after three
        // and is passed over.
        if (std::sscanf(line.c_str(), "Page %d %15[A-Za-z]: %lf %lf %lf %lf", &page, box, &x0, &y0,
                        &x1, &y1) != 6)
            continue;
        std::string kind = box;
        if ((kind != "MediaBox" && kind != "CropBox") || page < 1 || page > 2000) continue;
        // Lines may name pages in any order; a page skipped over keeps a box of 0 by 0.
        if (static_cast<std::size_t>(page) > pages.size())
            pages.resize(static_cast<std::size_t>(page));
        PdfPageBox& b = pages[static_cast<std::size_t>(page - 1)];
        // Each side is taken on its own: a media box of 612 x 792 and a crop box of 595 x 842 give
        // 612 x 842.
        b.width = std::max(b.width, std::abs(x1 - x0));
        b.height = std::max(b.height, std::abs(y1 - y0));
    }
    if (pages.empty()) {
        *why = "the PDF file has no pages";
        return std::nullopt;
    }
    return pages;
}

int PdfPixels(double points, int dpi) {
    // 595 points at 200 dpi are 1652.8 and become 1653 pixels. The cap comes before the cast,
    // since converting a double beyond int's range is undefined.
    double pixels = std::ceil(points * dpi / 72.0);
    return pixels > 1e9 ? 1'000'000'000 : static_cast<int>(pixels);
}

std::optional<std::string> RenderPdfPage(int fd, int page, int dpi, const ChildLimits& limits,
                                         std::string* why) {
    std::string n = std::to_string(page);
    ChildRun run = RunLimited({"pdftoppm", "-r", std::to_string(dpi), "-gray", "-f", n, "-l", n,
                               "-singlefile", "/dev/stdin"},
                              fd, limits);
    // Exit status 0 is not enough: the output must also begin with "P5", the mark of a binary PGM.
    if (run.ok && run.output.size() > 2 && run.output.compare(0, 2, "P5") == 0)
        return std::move(run.output);
    *why = run.timedOut        ? "the PDF page takes too long to draw"
           : run.tooMuchOutput ? "the PDF page is too large"
                               : "the PDF page cannot be drawn";
    return std::nullopt;
}

}  // namespace ardmark::scanserver
