/*
 * Prepares a scanning run before any sheet is read: the command line is cut into words, the first
 * word picks mode and form, and the directories come from the installation settings or fall back
 * to the places passed in. RunAndWait starts a child program and blocks until it ends. Meanwhile
 * the child's pid sits in one process-wide atomic, through which ForwardSignalToWaitedProgram
 * reaches it, so one child is tracked at a time.
 */
#include "frontend/FrontEnd.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "model/Installation.h"

extern char** environ;

namespace ardmark::frontend {

namespace fs = std::filesystem;

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    for (char c : commandLine) {
        if (c == ' ' || c == '\t') {
            // A run of blanks leaves the word empty and adds nothing: "volra  x" gives VOLRA and
            // X.
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

std::string JoinArguments(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

ModeChoice DecideMode(const std::vector<std::string>& words) {
    ModeChoice choice;
    if (words.empty()) return choice;
    choice.firstWord = words.front();
    // The main program says "VOLRA2" when it reads addresses; the sheets and the run are those
    // of "VOLRA" (addresses are the main program's reading), so it is taken as that word.
    if (choice.firstWord == "VOLRA2") choice.firstWord = "VOLRA";
    if (choice.firstWord == "TOLK" || choice.firstWord == "TALVO") {
        choice.mode = FrontEndMode::Batch;
        return choice;
    }
    // An unknown word still chooses Form mode, with application number and caption left empty.
    choice.mode = FrontEndMode::Form;
    if (choice.firstWord == "VOLRA") {
        choice.appNumber = "101";
        choice.caption = "Scan VOLRA Forms";
    } else if (choice.firstWord == "PLOV") {
        choice.appNumber = "500";
        choice.caption = "Scan PLOV Forms";
    }
    return choice;
}

FrontEndPlaces FindPlaces(const fs::path& currentDir, const fs::path& programDir) {
    FrontEndPlaces places;
    places.currentDir = currentDir;
    places.frontEndDir = programDir;
    places.driveRoot = currentDir;
    if (auto install = store::ReadInstallation(currentDir)) {
        places.frontEndDir = store::FrontEndDirectory(currentDir, *install);
        if (!install->driveRoot.empty()) places.driveRoot = install->driveRoot;
    }
    // Built last, so that it follows a front-end directory taken from the installation.
    places.serverDir = places.frontEndDir / "zpx";
    return places;
}

fs::path TolkFile(const FrontEndPlaces& places, const std::string& name) {
    return places.driveRoot / "tolk" / name;
}

bool WriteMarker(const fs::path& currentDir, const std::string& text) {
    std::ofstream out(currentDir / kMarkerFile, std::ios::binary | std::ios::trunc);
    out << text << "\r\n";
    // Flushed before the test; otherwise a failed write could still sit in the buffer and go
    // unreported.
    out.flush();
    return static_cast<bool>(out);
}

fs::path SerialProgram(const fs::path& programDir) {
    fs::path beside = programDir / "vaxread";
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside;
    fs::path built = programDir / ".." / "serial" / "vaxread";
    if (fs::exists(built, ec)) return built.lexically_normal();
    // With neither file there the usual place is returned, so the path may name nothing.
    return beside;
}

namespace {
std::atomic<pid_t> g_waitedProgram{0};
}  // namespace

void ForwardSignalToWaitedProgram(int signal) {
    pid_t pid = g_waitedProgram.load();
    // Zero means no child is waited for; kill with pid 0 would signal this whole process group.
    if (pid > 0) ::kill(pid, signal);
}

ProgramRun RunAndWait(const fs::path& program, const std::vector<std::string>& args,
                      const fs::path& workDir, char** environment) {
    ProgramRun run;
    std::vector<std::string> argvText{program.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argvText.size() + 1);
    for (auto& a : argvText)
        argv.push_back(a.data());
    // The pointers lead into argvText, which must stay unchanged until the spawn; the null ends
    // the list.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child changes directory; this process stays where it is.
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(),
                           environment ? environment : environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself rather than setting errno.
    if (rc != 0) {
        run.error = std::strerror(rc);
        return run;
    }
    run.started = true;
    g_waitedProgram = pid;
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then taken up again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_waitedProgram = 0;
    // A child ended by a signal has no exit status and is reported as -1.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace ardmark::frontend
