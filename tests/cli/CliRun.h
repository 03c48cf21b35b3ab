#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "tests/TestUtil.h"

namespace ardmark::test {

struct CommandOutput {
    int code;
    std::string out;
};

// Runs a shell command; its standard output and exit code. Standard error is dropped, or, with
// `withErrors`, read after the output.
inline CommandOutput RunShell(const std::string& command, bool withErrors = false) {
    FILE* p = popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    std::string out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    int status = pclose(p);
    return {WEXITSTATUS(status), out};
}

// The ardmark executable on a data root.
inline CommandOutput RunArdmark(const TempDir& root, const std::string& args,
                                bool withErrors = false) {
    return RunShell(std::string(ARDMARK_EXE) + " --root " + root.path().string() + " " + args,
                    withErrors);
}

// The service installation most command tests start from: service user ZZ with its code, and
// the master and VOLRA passwords set.
inline constexpr const char* kInitService =
    "init --service-user ZZ --service-code 12345 --master-password MASTR --volra-password VOLRA1";

// `init` of that installation on a data root; its exit code.
inline int InitService(const TempDir& root) {
    return RunArdmark(root, kInitService).code;
}

}  // namespace ardmark::test
