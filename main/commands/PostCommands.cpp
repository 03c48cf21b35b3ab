/*
 * Runs the post command: the command object binds its options to its own fields, and after parsing
 * hands them to RunPost. RunPost settles what can refuse the run (installation, period tables,
 * login, sheets waiting for review) before the posting call, so a refusal comes before any record
 * is moved. The posting reports through a callback that draws the bar and passes on Ctrl-C, and
 * its result is printed before its outcome becomes the exit code. LoginLevel stands apart from
 * this because the review command logs its users in with it too.
 */
#include "main/commands/PostCommands.h"

#include <CLI/CLI.hpp>
#include "main/commands/CommandGroup.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ostream>

#include "admin/Users.h"
#include "intake/Posting.h"
#include "intake/Review.h"
#include "main/CliPrompts.h"
#include "main/commands/Common.h"
#include "main/commands/Progress.h"
#include "model/Helpers.h"
#include "model/Installation.h"
#include "model/Paths.h"
#include "model/ProgramState.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

namespace {
constexpr int kCompleteLevel = 90;
}  // namespace

std::optional<int> LoginLevel(const fs::path& root, const std::string& user,
                              const store::Installation& install, Prompts& prompts,
                              std::ostream& err) {
    std::optional<std::string> password;
    // A variable that is set but empty still counts as a password and goes to the login check; the
    // prompt comes only when it is not set at all.
    if (const char* env = std::getenv("ARDMARK_PASSWORD"))
        password = env;
    else
        password = ReadSecret("Password: ");
    if (!password) {
        err << "ardmark: a password is needed (set ARDMARK_PASSWORD or run on a terminal)\n";
        return std::nullopt;
    }
    std::vector<admin::UserRecord> users;
    // The exception ends here, so callers only have to handle nullopt.
    try {
        users = admin::LoadUsers(store::SetupDir(root), prompts);
    } catch (const store::GaveUpOpening&) {
        err << "ardmark: the user table could not be opened\n";
        return std::nullopt;
    }
    admin::CheckResult check = admin::CheckLogin(users, install, user, *password);
    if (!check.accepted) {
        err << "ardmark: " << check.message << '\n';
        return std::nullopt;
    }
    return check.accessLevel;
}

int RunPost(const fs::path& root, int period, const std::optional<std::string>& user,
            std::ostream& out, std::ostream& err, bool leaveUnreviewed) {
    // Both the installation record and the setup directory must exist; the login below
    // dereferences install on the strength of this test.
    auto install = store::ReadInstallation(root);
    if (!install || !fs::exists(store::SetupDir(root))) {
        err << fmt::format("ardmark: {} is not set up; run \"ardmark --root {} init\" first\n",
                           root.string(), root.string());
        return 1;
    }
    if (!fs::is_directory(store::PeriodDataDir(root, period))) {
        err << fmt::format("ardmark: testing period {} has no tables in {}\n", period,
                           root.string());
        return 1;
    }
    CliPrompts prompts(err);
    ProgramState state = ProgramState::ForRoot(root);
    state.SelectPeriod(period, "");
    state.accessLevel = kCompleteLevel;
    // A login replaces the complete level with the user's own; a failed one ends the run before
    // the review count.
    if (user) {
        auto level = LoginLevel(root, *user, *install, prompts, err);
        if (!level) return 1;
        state.accessLevel = *level;
    }

    // Sheets still waiting for review are not left behind in silence.
    std::size_t open = 0;
    // Without a count the test below cannot be decided, so the run ends here instead of posting.
    try {
        open = intake::OpenReviewCount(state.currentTPDataDir, prompts);
    } catch (const store::GaveUpOpening&) {
        return 1;
    }
    if (open > 0 && !leaveUnreviewed) {
        err << fmt::format(
            "ardmark: {} scanned sheets of this period are still to be reviewed (ardmark review "
            "list --period {}); nothing was posted. Post the others with --leave-unreviewed.\n",
            open, period);
        return 1;
    }

    // Declared outside the block because the summary needs it after the bar and the watch are
    // gone. Leaving the block ends the bar's line first and then restores the earlier Ctrl-C
    // handling.
    intake::PostingResult r;
    {
        InterruptWatch interrupt;
        ProgressBar bar(err, "Posting");
        // Returning false asks the posting to stop. The flag is looked at only when the posting
        // calls back, so an interrupt waits for the next such call.
        r = intake::PostTemporaryToMaster(state, prompts, [&bar](int done, int total) {
            bar.Update(done, total);
            return !InterruptWatch::Requested();
        });
    }
    // Printed whatever the outcome, so a stopped run also shows its counts. The widths must match
    // those of the rows below.
    out << fmt::format("{:<22}{:>10}{:>10}{:>11}\n", "", "Master", "Added", "Remaining");
    // Labels and counts are paired by index: both must keep the same order.
    for (size_t i = 0; i < r.counts.size(); ++i)
        out << fmt::format("{:<22}{:>10}{:>10}{:>11}\n", intake::kPostingLabels[i],
                           r.counts[i].master, r.counts[i].added, r.counts[i].remaining);
    if (!r.conflicts.empty()) {
        out << "Held back (same SSN, another last name in master):\n";
        for (const auto& c : r.conflicts)
            out << fmt::format("  {:<11}  {}, {}  <>  {}, {}\n", c.ssn, c.lastNameTemp,
                               c.firstNameTemp, c.lastNameMast, c.firstNameMast);
    }
    if (!r.zeroBalance.empty()) {
        out << "Institutions with Zero Balance of Test Units:\n";
        for (const auto& line : r.zeroBalance)
            out << "  " << line << '\n';
    }
    // Tested before the general failure, so that a stop by the user gets the message that posting
    // again finishes the work.
    if (r.outcome == intake::PostingOutcome::Stopped) {
        err << "ardmark: posting stopped by the user; the records not posted stay in the "
               "temporary tables (post again to finish)\n";
        return 1;
    }
    if (!r.Completed()) {
        err << "ardmark: posting stopped" << (r.error.empty() ? "" : ": " + r.error) << '\n';
        return 1;
    }
    return 0;
}

namespace {

// The options write straight into these fields during parsing, so the object must stay at one
// address until the command has run.
class PostCommands final : public CommandGroup {
public:
    explicit PostCommands(CLI::App& app) {
        m_post =
            app.add_subcommand("post", "Post a period's temporary tables to its master tables");
        m_post->add_option("--period", m_period, "Testing period")
            ->required()
            ->check(CLI::Range(1, 999));
        m_userOption = m_post->add_option(
            "--user", m_user, "Log in as this user (password from ARDMARK_PASSWORD or asked)");
        m_post->add_flag("--leave-unreviewed", m_leaveUnreviewed,
                         "Post although scanned sheets of the period wait for review");
    }

    std::optional<int> RunIfChosen(const std::filesystem::path& root, std::ostream& out,
                                   std::ostream& err) override {
        if (!*m_post) return std::nullopt;
        // Asks whether the option was given, not whether its text is empty: only a missing --user
        // skips the login.
        return RunPost(root, m_period,
                       *m_userOption ? std::optional<std::string>(m_user) : std::nullopt, out, err,
                       m_leaveUnreviewed);
    }

private:
    CLI::App* m_post;
    CLI::Option* m_userOption;
    int m_period = 0;
    std::string m_user;
    bool m_leaveUnreviewed = false;
};

}  // namespace

std::unique_ptr<CommandGroup> AddPostCommands(CLI::App& app) {
    return std::make_unique<PostCommands>(app);
}

}  // namespace ardmark::cli
