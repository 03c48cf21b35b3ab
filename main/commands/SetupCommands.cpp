/*
 * Carries the commands that prepare a data root: building it and writing its settings, listing and
 * adding testing periods, and showing and changing a period's tests. The parser fills the option
 * structs held by the command group, which then passes them to the matching Run function and
 * returns its exit code. The period and test commands first check that the root is set up, so init
 * has to come before them. The checks near the top, for a period, an output folder and paired
 * flags, stand apart from that path and report their own errors.
 */
#include "main/commands/Common.h"

#include <CLI/CLI.hpp>
#include "main/commands/CommandGroup.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <ostream>

#include "admin/Passwords.h"
#include "main/CliPrompts.h"
#include "model/DatabaseBuild.h"
#include "model/Helpers.h"
#include "model/Installation.h"
#include "periods/TestList.h"
#include "periods/TestingPeriods.h"
#include "scanserver/ServerDir.h"
#include "store/Errors.h"
#include "store/FieldDef.h"
#include "store/Files.h"

namespace ardmark::cli {

namespace fs = std::filesystem;
using namespace ardmark::store;

// Checks the installation first and the period second, so the message names the outermost thing
// that is absent. An empty result means err already has its message, and the caller only has to
// return its exit code.
std::optional<ProgramState> PeriodState(const fs::path& root, int period, std::ostream& err) {
    if (!store::ReadInstallation(root) || !fs::exists(store::SetupDir(root))) {
        err << fmt::format("ardmark: {} is not set up; run \"ardmark --root {} init\" first\n",
                           root.string(), root.string());
        return std::nullopt;
    }
    // Both of the period's directories must be there; one alone counts as no period.
    if (!fs::is_directory(store::PeriodDataDir(root, period)) ||
        !fs::is_directory(store::PeriodSetupDir(root, period))) {
        err << fmt::format("ardmark: testing period {} has no tables in {}\n", period,
                           root.string());
        return std::nullopt;
    }
    ProgramState state = ProgramState::ForRoot(root);
    state.SelectPeriod(period, "");
    return state;
}

// Returns 0 when exactly one of each pair is set, and otherwise 2 after one message. The second
// pair is looked at only when the first is in order.
int CheckSourceAndStudents(bool master, bool temporary, bool all, bool anySsn, std::ostream& err) {
    // Equality catches both mistakes at once: neither flag given (false, false) and both given
    // (true, true).
    if (master == temporary) {
        err << "ardmark: say --master or --temporary\n";
        return 2;
    }
    if (all == anySsn) {
        err << "ardmark: say --all or the students' --ssn\n";
        return 2;
    }
    return 0;
}

bool CheckOutputFolder(const std::string& file, std::ostream& err) {
    const fs::path folder = fs::path(file).parent_path();
    std::error_code ec;
    // A bare name such as "list.pdf" has an empty parent path and means the current directory, so
    // it passes. With the error code argument a folder that cannot be examined gives false instead
    // of an exception.
    if (folder.empty() || fs::is_directory(folder, ec)) return true;
    err << fmt::format("ardmark: cannot write {}: the folder {} does not exist\n", file,
                       folder.string());
    return false;
}

// Talks to the controlling terminal and not to standard input, so it still works when input is
// redirected. No value means that there is no terminal to open; an empty string means that the
// user just pressed Enter.
std::optional<std::string> ReadSecret(const std::string& prompt) {
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    ::write(fd, prompt.data(), prompt.size());
    termios old{};
    // When the settings cannot be read, `old` stays zeroed and must not be written back, so
    // `restore` guards both changes to the terminal.
    bool restore = ::tcgetattr(fd, &old) == 0;
    if (restore) {
        termios quiet = old;
        // Only the echo is turned off. The other settings stay as they were, and TCSAFLUSH drops
        // whatever was typed before the prompt.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string line;
    char c;
    // End of input or a read error also ends the loop, and the characters read up to then become
    // the answer.
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    // Has to run before the return, or the shell would be left without echo. The user's Enter was
    // not echoed, so the newline is written by hand.
    if (restore) ::tcsetattr(fd, TCSAFLUSH, &old);
    ::write(fd, "\n", 1);
    ::close(fd);
    // A leftover carriage return would count as a character: "12345" would arrive with 6 and fail
    // the 5-digit limit.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// One row per answer that init needs, asked in this order. The member pointer tells where the
// answer goes, so a new row needs no new code in the asking loop, but its hash must still be
// stored in RunInit. The limits also stand in the labels and in the option help, and have to be
// changed together.
const InitQuestion kInitQuestions[4] = {
    {"--service-user", "Service user name (2 characters)", &InitOptions::serviceUser, 2, 2, false},
    {"--service-code", "Service code (5 digits)", &InitOptions::serviceCode, 5, 5, true},
    {"--master-password", "Initial password of MASTERPASSWORD", &InitOptions::masterPassword, 3, 15,
     false},
    {"--volra-password", "Initial password of VOLRA", &InitOptions::volraPassword, 3, 15, false},
};

// Returns an empty string for a good value and otherwise the message, which begins with `what`.
// The limits are inclusive and count bytes: "AB1" for the service user has size 3 against 2 to 2
// and gives "must have 2 characters".
std::string CheckInitAnswer(const InitQuestion& q, const std::string& value,
                            const std::string& what) {
    if (value.size() < q.min || value.size() > q.max)
        return q.min == q.max ? fmt::format("{} must have {} characters", what, q.min)
                              : fmt::format("{} must have {} to {} characters", what, q.min, q.max);
    // The cast is needed because isdigit is undefined for negative values, which a plain char
    // outside ASCII can have.
    if (q.digits)
        for (char c : value)
            if (!std::isdigit(static_cast<unsigned char>(c))) return what + " must be digits";
    return {};
}

namespace {

// The programs the main program starts from the front-end directory: the front ends (the main
// program looks there for "sheetdesk6" and "sheetdesk6s"), the sample program, the closer and
// the serial reader.
constexpr const char* kFrontEndPrograms[] = {"sheetdesk6", "sheetdesk6s", "sheetdesk",
                                             "sheetdemo",  "zpxcloser",   "vaxread"};

// Links the programs into the front-end directory where none of that name is (in any letter
// case, as the main program looks for them); what is there already is left alone. False with
// the reason when one could not be linked; `linked` gets the programs linked now, `missing`
// those found nowhere.
bool LinkFrontEnds(const fs::path& frontEndDir, std::vector<std::string>& linked,
                   std::vector<std::string>& missing, std::string& error) {
    for (const char* name : kFrontEndPrograms) {
        auto present = store::FindNoCase(frontEndDir, name);
        // is_symlink looks at the link itself while exists follows it, so a link whose target is
        // gone is the only present entry that gets past the next test.
        std::error_code ec;
        // A link left dangling by a moved build is made again; anything else is the office's.
        if (present && (!fs::is_symlink(*present, ec) || fs::exists(*present, ec))) continue;
        fs::path program = HelperProgram(name);
        // A program that is not found does not stop the loop; the remaining names still get their
        // turn.
        if (program.empty()) {
            missing.emplace_back(name);
            continue;
        }
        // The dangling link may be spelled in other letter cases, such as "SheetDemo" for
        // "sheetdemo". It is removed so that the new link does not stand beside it.
        if (present && *present != frontEndDir / name) fs::remove(*present, ec);
        // Stops at the first failure. Names linked before it stay in `linked`, so the caller can
        // still report them.
        if (!scanserver::LinkProgram(frontEndDir / name, program, error)) return false;
        linked.emplace_back(name);
    }
    return true;
}

}  // namespace

// May be run again on a finished root: complete settings are kept and nothing is asked. Returns 2
// for an absent or unfit answer, 1 when the build fails, and 0 once the root stands, even if the
// scanning directory or the links only gave warnings.
int RunInit(const fs::path& root, const InitOptions& given, std::ostream& out, std::ostream& err) {
    InitOptions o = given;  // what the terminal answers fill in
    auto existing = ReadInstallation(root);
    Installation install;
    // Incomplete settings count like none at all: the four answers are taken anew.
    bool writeSettings = !existing || !existing->Complete();
    if (writeSettings) {
        for (const auto& q : kInitQuestions) {
            // A reference into the local copy, so a typed answer lands where the hashing below
            // reads it.
            std::string& value = o.*q.answer;
            if (value.empty()) {
                auto v = ReadSecret(std::string(q.label) + ": ");
                if (!v) {
                    err << fmt::format("ardmark: {} is needed (no terminal to ask on)\n", q.option);
                    return 2;
                }
                value = *v;
            }
            // Values from options and from the terminal go through the same check. A bad one ends
            // the command without a second question, and nothing has been written to disk by then.
            if (auto msg = CheckInitAnswer(q, value, q.option); !msg.empty()) {
                err << "ardmark: " << msg << '\n';
                return 2;
            }
        }
        // Upper case is applied before hashing, so "abc" and "ABC" count as the same secret.
        // Whatever compares against these hashes has to convert in the same way.
        install.serviceUserHash = admin::HashSecret(admin::UpperCase(o.serviceUser));
        install.serviceCodeHash = admin::HashSecret(admin::UpperCase(o.serviceCode));
        install.masterPasswordHash = admin::HashSecret(admin::UpperCase(o.masterPassword));
        install.volraPasswordHash = admin::HashSecret(admin::UpperCase(o.volraPassword));
    } else {
        install = *existing;
    }
    // Compares the text as typed. A relative "fe" differs from the stored absolute path, so it
    // counts as new even when both name the same directory, and the settings are simply written
    // again.
    bool newFrontEnd = !o.frontEnd.empty() && o.frontEnd != install.frontEndDir;
    // Stored as an absolute path so that later runs from another working directory find the same
    // place; "/srv/a/../fe" becomes "/srv/fe".
    if (newFrontEnd) install.frontEndDir = fs::absolute(o.frontEnd).lexically_normal().string();
    try {
        // The root has to exist before the settings are written; a root that is already there is
        // no error.
        fs::create_directories(root);
        if (writeSettings || newFrontEnd) WriteInstallation(root, install);
        CliPrompts prompts(err);
        SystemClock clock;
        // The accounts get the hashes, not the typed passwords. They are passed on by address, so
        // they must live until BuildAtStart returns.
        InitialAccounts accounts{install.masterPasswordHash, install.volraPasswordHash};
        BuildContext ctx{root, root / "VOLRATMP", prompts, clock, nullptr, &accounts};
        BuildAtStart(ctx);
    } catch (const GaveUpOpening&) {
        err << "ardmark: the build stopped: a table could not be opened\n";
        return 1;
    } catch (const fs::filesystem_error& e) {
        err << "ardmark: " << e.what() << '\n';
        return 1;
    } catch (const StoreError& e) {
        err << "ardmark: " << e.what() << '\n';
        return 1;
    }
    out << (writeSettings ? "Initialised " : "Already initialised: ") << root.string() << '\n';
    // A front-end directory that cannot be laid out (one the office named, elsewhere) is
    // reported, and the data root stays set up.
    const fs::path frontEndDir = FrontEndDirectory(root, install);
    auto layout = scanserver::LayOutServerDirectory(frontEndDir, ScanServerProgram(install));
    if (!layout.ok) {
        err << "ardmark: warning: the scanning server directory was not laid out (" << layout.error
            << "); give another front-end directory with \"init --front-end DIR\"\n";
        // Returns before the linking step, so no front ends are linked when the layout failed.
        return 0;
    }
    out << "Scanning server directory: " << layout.serverDir.string() << '\n';
    if (auto settings = scanserver::ReadServerSettings(layout.serverDir);
        settings.source == scanserver::SheetSourceKind::HotFolder)
        out << "Hot folder: " << settings.hotFolder.string() << " (read sheets go to "
            << settings.doneFolder.string() << ")\n";
    std::vector<std::string> linked, missing;
    std::string error;
    // A failure and a partly filled `linked` can come together, so both are printed. `missing` is
    // printed only after a full pass, since an early stop leaves that list incomplete.
    bool linkedAll = LinkFrontEnds(frontEndDir, linked, missing, error);
    if (!linked.empty())
        out << fmt::format("Linked into {}: {}\n", frontEndDir.string(), fmt::join(linked, ", "));
    if (!linkedAll)
        err << "ardmark: warning: the front ends were not linked (" << error << ")\n";
    else if (!missing.empty())
        err << fmt::format(
            "ardmark: warning: not found among the helper programs, so not linked into {}: "
            "{}\n",
            frontEndDir.string(), fmt::join(missing, ", "));
    return 0;
}

namespace {

// Asks for the settings and for the SETUP directory, and writes the message itself, so callers
// just return 1.
bool CheckInitialised(const fs::path& root, std::ostream& err) {
    if (ReadInstallation(root) && fs::exists(root / "SETUP")) return true;
    err << fmt::format("ardmark: {} is not set up; run \"ardmark --root {} init\" first\n",
                       root.string(), root.string());
    return false;
}

}  // namespace

int RunPeriodsList(const fs::path& root, std::ostream& out, std::ostream& err) {
    if (!CheckInitialised(root, err)) return 1;
    CliPrompts prompts(err);
    SystemClock clock;
    // Filled by position. The second path is empty and the last pointer null, where RunInit passes
    // its VOLRATMP directory and the initial accounts.
    BuildContext ctx{root, {}, prompts, clock, nullptr, nullptr};
    for (const auto& p : periods::ListPeriods(ctx))
        out << fmt::format("{:>3}  {:<20}  {:<10}  {:<10}  {}\n", p.number, p.label,
                           p.begin.ToText(), p.end.ToText(), p.category);
    return 0;
}

int RunPeriodsAdd(const fs::path& root, const AddPeriodOptions& o, std::ostream& out,
                  std::ostream& err) {
    if (!CheckInitialised(root, err)) return 1;
    CliPrompts prompts(err);
    SystemClock clock;
    BuildContext ctx{root, {}, prompts, clock, nullptr, nullptr};
    periods::NewPeriod p{o.number, o.label, o.begin, o.end, o.describe};
    try {
        std::string msg = periods::AddPeriod(ctx, p);
        // A refusal comes back as text and an empty string means that the period was added; store
        // failures arrive as exceptions instead.
        if (!msg.empty()) {
            err << "ardmark: " << msg << '\n';
            return 1;
        }
    } catch (const store::GaveUpOpening&) {
        return 1;
    } catch (const StoreError& e) {
        err << "ardmark: " << e.what() << '\n';
        return 1;
    }
    out << fmt::format("Added testing period {} \"{}\"\n", o.number, o.label);
    return 0;
}

}  // namespace ardmark::cli

namespace ardmark::cli {

int RunTestsShow(const std::filesystem::path& root, int period, std::ostream& out,
                 std::ostream& err) {
    if (!CheckInitialised(root, err)) return 1;
    CliPrompts prompts(err);
    const auto rows = periods::ReadTests(root, period, prompts);
    // The header uses the same widths as the rows below; change both format strings together.
    out << fmt::format("{:<4} {:<20} {:<4} {:<7} {:<5} {}\n", "Code", "Test", "Form", "Abbrev",
                       "Scan", "Print");
    for (const auto& r : rows)
        out << fmt::format("{:<4} {:<20} {:<4} {:<7} {:<5} {}\n", r.code, r.test, r.form,
                           r.abbreviation, r.scan ? "yes" : "no", r.print ? "yes" : "no");
    return 0;
}

// Changes one row and writes it back. A flag whose option was not given keeps its value: with only
// "--scan no", print stays as it was.
int RunTestsSet(const std::filesystem::path& root, const TestSetOptions& o, std::ostream& out,
                std::ostream& err) {
    if (!CheckInitialised(root, err)) return 1;
    CliPrompts prompts(err);
    auto rows = periods::ReadTests(root, o.period, prompts);
    auto it = std::find_if(rows.begin(), rows.end(), [&](const periods::TestRow& r) {
        return store::NamesEqual(r.code, o.code);
    });
    if (it == rows.end()) {
        err << fmt::format("ardmark: testing period {} has no test {}\n", o.period, o.code);
        return 1;
    }
    // Has to be taken before UpdateTest, or the comparison below would see the new state on both
    // sides.
    const auto before = periods::PrintSignature(root, o.period, prompts);
    // Empty means that the option was not given. Anything other than exactly "yes" switches the
    // flag off, which relies on the parser letting only "yes" and "no" through.
    if (!o.scan.empty()) it->scan = o.scan == "yes";
    if (!o.print.empty()) it->print = o.print == "yes";
    periods::UpdateTest(root, o.period, *it, prompts);
    // The sync runs only when the update changed the signature.
    if (periods::PrintSignature(root, o.period, prompts) != before)
        periods::SyncIdentify(root, o.period, prompts);
    out << fmt::format("{} of testing period {}: scan {}, print {}\n", it->code, o.period,
                       it->scan ? "yes" : "no", it->print ? "yes" : "no");
    return 0;
}

namespace {

// Holds the option values of all its commands. The parser keeps references to these fields, so the
// object must stay at one address and outlive the parsing.
class SetupCommands final : public CommandGroup {
public:
    explicit SetupCommands(CLI::App& app) {
        m_init = app.add_subcommand(
            "init",
            "Build the tree and tables of the data root and write its installation settings");
        // None of the init options is required here, because RunInit asks on the terminal for the
        // secrets left out.
        m_init->add_option("--service-user", m_initOptions.serviceUser,
                           "Service user name (2 characters)");
        m_init->add_option("--service-code", m_initOptions.serviceCode, "Service code (5 digits)");
        m_init->add_option("--master-password", m_initOptions.masterPassword,
                           "Initial password of the MASTERPASSWORD account");
        m_init->add_option("--front-end", m_initOptions.frontEnd,
                           "Front-end directory (scanner front ends and the scanning server's "
                           "directory zpx); default: frontend in the data root");
        m_init->add_option("--volra-password", m_initOptions.volraPassword,
                           "Initial password of the VOLRA account");

        auto* periods = app.add_subcommand("periods", "List or add testing periods");
        // A bare "periods" is a parse error, so one of the two commands below is always chosen
        // with it.
        periods->require_subcommand(1);
        m_list = periods->add_subcommand("list", "List the testing periods");
        m_add = periods->add_subcommand("add", "Add a testing period with its tables");
        m_add->add_option("NUMBER", m_addOptions.number, "Number, 1 to 999")->required();
        m_add->add_option("LABEL", m_addOptions.label, "Name, up to 20 characters")->required();
        m_add->add_option("BEGIN", m_addOptions.begin, "Begin date MM/DD/YYYY")->required();
        m_add->add_option("END", m_addOptions.end, "End date MM/DD/YYYY")->required();
        m_add->add_option("--describe", m_addOptions.describe, "Description, up to 240 characters");

        auto* tests = app.add_subcommand("tests", "The tests of a testing period");
        tests->require_subcommand(1);
        m_show = tests->add_subcommand("show", "List the tests with their scan and print flags");
        // The range is checked while parsing: 0 and 1000 are refused before a command runs.
        m_show->add_option("--period", m_showPeriod, "Testing period")
            ->required()
            ->check(CLI::Range(1, 999));
        m_set = tests->add_subcommand("set", "Change a test's scan and print flags");
        m_set->add_option("--period", m_setOptions.period, "Testing period")
            ->required()
            ->check(CLI::Range(1, 999));
        m_set->add_option("CODE", m_setOptions.code, "Test code, such as L01")->required();
        m_set->add_option("--scan", m_setOptions.scan, "yes or no")
            ->check(CLI::IsMember({"yes", "no"}));
        m_set->add_option("--print", m_setOptions.print, "yes or no")
            ->check(CLI::IsMember({"yes", "no"}));
    }

    // A subcommand pointer tests true when that command was on the command line. No value tells
    // the caller to try another group, which differs from exit code 0.
    std::optional<int> RunIfChosen(const fs::path& root, std::ostream& out,
                                   std::ostream& err) override {
        if (*m_init) return RunInit(root, m_initOptions, out, err);
        if (*m_list) return RunPeriodsList(root, out, err);
        if (*m_add) return RunPeriodsAdd(root, m_addOptions, out, err);
        if (*m_show) return RunTestsShow(root, m_showPeriod, out, err);
        if (*m_set) return RunTestsSet(root, m_setOptions, out, err);
        return std::nullopt;
    }

private:
    // Owned by the CLI app; the constructor sets all five.
    CLI::App *m_init, *m_list, *m_add, *m_show, *m_set;
    InitOptions m_initOptions;
    AddPeriodOptions m_addOptions;
    int m_showPeriod = 0;
    TestSetOptions m_setOptions;
};

}  // namespace

std::unique_ptr<CommandGroup> AddSetupCommands(CLI::App& app) {
    return std::make_unique<SetupCommands>(app);
}

}  // namespace ardmark::cli
