// The command line as a Unix user meets it: the version, usage mistakes, the exit codes, and
// the manual page and completion written from the same definitions as the parser.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <regex>

#include "main/Cli.h"
#include "main/CliDocs.h"
#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"

namespace {

using ardmark::test::RunShell;
using ardmark::test::TempDir;

// Path of the built program, for runs that give --root themselves or need no data root; the tests
// on a prepared or temporary root mostly go through RunArdmark.
std::string Exe() {
    return ARDMARK_EXE;
}

// How the manual page spells a name: the minus of an option escaped.
std::string RoffName(const std::string& name) {
    std::string out;
    // Every hyphen is escaped, inner ones too: "--bash-completion" becomes "\-\-bash\-completion".
    for (char c : name)
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// The names of an option as a user types them. CLI11 keeps short and long names without their
// dashes, so they are put back here; an argument with no dashed name yields its positional name
// alone.
std::vector<std::string> Names(const CLI::Option& o) {
    if (!o.nonpositional()) return {o.get_name(true)};
    std::vector<std::string> names;
    for (const auto& s : o.get_snames())
        names.push_back("-" + s);
    for (const auto& l : o.get_lnames())
        names.push_back("--" + l);
    return names;
}

TEST(Usage, VersionHelpAndExitCodes) {
    auto version = RunShell(Exe() + " --version");
    EXPECT_EQ(version.code, 0);
    // Anchored at the start only: the output must open with the name and three numbers, and
    // whatever follows them is accepted.
    EXPECT_TRUE(std::regex_search(version.out, std::regex(R"(^ardmark \d+\.\d+\.\d+)")))
        << version.out;
    auto help = RunShell(Exe() + " --help");
    EXPECT_EQ(help.code, 0);
    for (const auto& c : ardmark::cli::kExitCodes)
        EXPECT_NE(help.out.find(fmt::format("  {}  {}", c.code, c.meaning)), std::string::npos)
            << c.code;
}

// Each mistake must give exit code 2, a word that points at the cause, and the usage of the
// deepest command recognised: "periods add 5" gets that of "periods add", while "frobnicate"
// matches no command and gets the program's own.
TEST(Usage, MistakesExitTwoWithTheCommandsUsage) {
    TempDir root;
    struct Case {
        const char* args;
        const char* reason;
        const char* usage;
    };
    const Case cases[] = {
        {"letters --period 3 --master --all", "--pdf is required", "Usage: ardmark letters"},
        {"letters --period 3 --master --all --pdf x.pdf --bogus", "--bogus",
         "Usage: ardmark letters"},
        {"tests show --period 1000", "1000", "Usage: ardmark tests show"},
        {"periods", "subcommand", "Usage: ardmark periods"},
        {"periods add 5", "LABEL", "Usage: ardmark periods add"},
        {"frobnicate", "frobnicate", "Usage: ardmark"},
    };
    for (const auto& c : cases) {
        auto run = ardmark::test::RunArdmark(root, c.args, true);
        EXPECT_EQ(run.code, 2) << c.args << '\n' << run.out;
        EXPECT_NE(run.out.find(c.reason), std::string::npos) << c.args << '\n' << run.out;
        EXPECT_NE(run.out.find(c.usage), std::string::npos) << c.args << '\n' << run.out;
    }
    // The root is never initialised and serves all the cases, so one check after the loop covers
    // every run.
    EXPECT_TRUE(std::filesystem::is_empty(root.path())) << "a mistake touched the data root";
}

TEST(Usage, RootComesBeforeOrAfterTheCommand) {
    TempDir root;
    ASSERT_EQ(ardmark::test::InitService(root), 0);
    ASSERT_EQ(ardmark::test::RunArdmark(root, "periods add 7 Spring 01/01/2024 06/30/2024").code,
              0);
    auto after = RunShell(Exe() + " periods list --root " + root.path().string());
    EXPECT_EQ(after.code, 0);
    EXPECT_NE(after.out.find("Spring"), std::string::npos) << after.out;
    auto before = ardmark::test::RunArdmark(root, "periods list");
    // "Spring" was found in the first output, so equality also proves that the second run read the
    // same root.
    EXPECT_EQ(before.out, after.out);
}

// The manual page and the completion name every command and option the parser knows, each
// under its own command.
TEST(Usage, ManPageAndCompletionNameEveryCommandAndOption) {
    auto cli = ardmark::cli::BuildCli();
    auto man = RunShell(Exe() + " --man");
    auto completion = RunShell(Exe() + " --bash-completion");
    ASSERT_EQ(man.code, 0);
    ASSERT_EQ(completion.code, 0);
    // Returns the words the completion function echoes for a command path, padded with a space at
    // both ends so that a search for " --pdf " matches a whole word even at the edge of the list.
    // An empty string means the function or the path is absent; an entry with no words still gives
    // two spaces.
    auto lineOf = [&](const std::string& function, const std::string& path) {
        auto start = completion.out.find("_ardmark_" + function + "() {");
        auto at = completion.out.find("    \"" + path + "\") echo", start);
        if (start == std::string::npos || at == std::string::npos) return std::string();
        auto open = completion.out.find("echo \"", at) + 6;
        return " " + completion.out.substr(open, completion.out.find('"', open) - open) + " ";
    };
    const auto commands = ardmark::cli::AllCommands(cli->app);
    // Guards the loop below, which would pass without checking anything on an empty list.
    ASSERT_GT(commands.size(), 40U);
    for (const auto& [command, path] : commands) {
        std::string section = man.out;
        if (!path.empty()) {
            auto at = man.out.find(".SS \"" + RoffName(path) + "\"\n");
            ASSERT_NE(at, std::string::npos) << path;
            // The search starts past this heading's own ".SS". For the last command it finds
            // nothing, and substr then runs to the end of the page.
            section = man.out.substr(at, man.out.find(".SS", at + 4) - at);
        } else {
            section = man.out.substr(0, man.out.find(".SH COMMANDS"));
        }
        const std::string options = lineOf("options", path);
        ASSERT_FALSE(options.empty()) << path;
        for (const CLI::Option* o : ardmark::cli::DocumentedOptions(*command, path.empty())) {
            for (const auto& name : Names(*o)) {
                EXPECT_NE(section.find(RoffName(name)), std::string::npos) << path << ' ' << name;
                // Positional arguments are looked for in the manual page only.
                if (o->nonpositional()) {
                    EXPECT_NE(options.find(" " + name + " "), std::string::npos)
                        << path << ' ' << name;
                }
            }
        }
        const std::string subs = lineOf("commands", path);
        // The filter that accepts everything makes CLI11 list all defined subcommands; without a
        // filter it returns just those met in a parse. A command with none skips the loop, so an
        // empty list is no failure.
        for (const CLI::App* sub : command->get_subcommands([](const CLI::App*) { return true; }))
            EXPECT_NE(subs.find(" " + sub->get_name() + " "), std::string::npos)
                << path << ' ' << sub->get_name();
    }
}

TEST(Usage, CompletionCompletesInBash) {
    TempDir dir;
    ASSERT_EQ(RunShell(Exe() + " --bash-completion > " + (dir / "ardmark").string()).code, 0);
    struct Case {
        const char* words;  // the last is the word being completed
        const char* expected;
    };
    const Case cases[] = {
        {"ardmark peri", "periods"},
        {"ardmark periods a", "add"},
        {"ardmark letters --pe", "--period"},
        {"ardmark letters --period 3 --ro", "--root"},  // the program's options follow commands
        {"ardmark tests set --sc", "--scan"},
    };
    for (const auto& c : cases) {
        // Plays the part of bash by filling the completion variables by hand: "ardmark periods a"
        // is three words, so COMP_CWORD is 2. Doubled braces are fmt's escape for single ones.
        std::string script = fmt::format(
            "source {}; COMP_WORDS=({}); COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1)); _ardmark; "
            "echo \"${{COMPREPLY[*]}}\"",
            (dir / "ardmark").string(), c.words);
        auto run = RunShell("bash -c '" + script + "'", true);
        // The candidates are joined with spaces, so a second one would fail the comparison too.
        EXPECT_EQ(run.out, std::string(c.expected) + "\n") << c.words;
    }
}

TEST(Usage, ManPageRendersWithoutWarnings) {
    if (RunShell("command -v groff").code != 0) GTEST_SKIP() << "groff is not installed";
    TempDir dir;
    ASSERT_EQ(RunShell(Exe() + " --man > " + (dir / "ardmark.1").string()).code, 0);
    // With -z groff prints no formatted page, so any output is a diagnostic; -ww turns on all its
    // warnings.
    auto check = RunShell("groff -man -ww -z " + (dir / "ardmark.1").string(), true);
    EXPECT_EQ(check.code, 0);
    EXPECT_EQ(check.out, "");
}

}  // namespace
