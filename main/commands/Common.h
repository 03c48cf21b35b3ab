#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "model/ProgramState.h"

namespace ardmark::cli {

// The program state of a command on one testing period of a data root that is set up; nullopt
// (with the reason on err) when the root was never initialised or the period has no tables.
std::optional<ProgramState> PeriodState(const std::filesystem::path& root, int period,
                                        std::ostream& err);

struct InitOptions {
    std::string serviceUser, serviceCode, masterPassword, volraPassword;
    std::string frontEnd;  // the front-end directory to record (empty: keep or default)
};
// What init asks of a new installation, in order: its option, its question, where the answer
// goes and what it must be. The set-up window asks the same, with the same checks.
struct InitQuestion {
    const char* option;  // "--service-user"
    const char* label;   // "Service user name (2 characters)"
    std::string InitOptions::*answer;
    std::size_t min, max;
    bool digits;
};
extern const InitQuestion kInitQuestions[4];
// Empty when `answer` stands; else why not, naming the answer as `what`.
std::string CheckInitAnswer(const InitQuestion& question, const std::string& answer,
                            const std::string& what);

// Builds the tree and tables of the data root and writes its installation settings; a root
// already set up is left as it is.
int RunInit(const std::filesystem::path& root, const InitOptions& options, std::ostream& out,
            std::ostream& err);
int RunPeriodsList(const std::filesystem::path& root, std::ostream& out, std::ostream& err);
struct AddPeriodOptions {
    int number = 0;
    std::string label, begin, end, describe;
};
int RunPeriodsAdd(const std::filesystem::path& root, const AddPeriodOptions& o, std::ostream& out,
                  std::ostream& err);

// The choices every printing and export command needs: master or temporary tables, and
// either --all or a list of students. 0 when they stand, else 2 with the reason on err.
int CheckSourceAndStudents(bool master, bool temporary, bool all, bool anySsn, std::ostream& err);

// The folder a command is to write `file` in exists; else false with the reason on err, so a
// command stops before its work rather than at the end.
bool CheckOutputFolder(const std::string& file, std::ostream& err);

// Reads a secret from the terminal without echoing it; nullopt without a terminal.
std::optional<std::string> ReadSecret(const std::string& prompt);

}  // namespace ardmark::cli

namespace ardmark::cli {

struct TestSetOptions {
    int period = 0;
    std::string code;
    std::string scan, print;  // "yes", "no" or empty (unchanged)
};
int RunTestsShow(const std::filesystem::path& root, int period, std::ostream& out,
                 std::ostream& err);
// Changes a test's flags; when its print flag changed, the result records' IDENTIFY follows.
int RunTestsSet(const std::filesystem::path& root, const TestSetOptions& o, std::ostream& out,
                std::ostream& err);

}  // namespace ardmark::cli
