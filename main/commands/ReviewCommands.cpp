// "review": the sheets of a period the reader was not sure of, for a scoring service without
// windows: listed as CSV, corrected field by field, accepted into the temporary tables or
// discarded, each decision with the user who made it.
#include <QImage>
#include <QString>

#include <CLI/CLI.hpp>

#include <ostream>

#include <fmt/format.h>

#include "intake/Review.h"
#include "main/CliPrompts.h"
#include "main/commands/CommandGroup.h"
#include "main/commands/Common.h"
#include "main/commands/DumpCommands.h"
#include "main/commands/PostCommands.h"
#include "model/Clock.h"
#include "model/Installation.h"
#include "placement/Evaluate.h"
#include "scanserver/SheetOverlay.h"
#include "store/Files.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

namespace {

// The decision's user: the one logged in with --user, else the command line's own name.
std::optional<std::string> DecidingUser(const fs::path& root, const std::string& user,
                                        Prompts& prompts, std::ostream& err) {
    // Without a user no login takes place, and the decision is recorded under this fixed name.
    if (user.empty()) return std::string("command line");
    auto install = store::ReadInstallation(root);
    if (!install) {
        err << "ardmark: the data root is not set up\n";
        return std::nullopt;
    }
    // LoginLevel has already written the reason on err, so nothing is added here.
    if (!LoginLevel(root, user, *install, prompts, err)) return std::nullopt;
    return user;
}

// Writes the period's review sheets as CSV, a header and one row per sheet. With no sheet to list,
// the header still comes out, so a reading program always finds the columns.
int List(const fs::path& root, int period, bool all, std::ostream& out, std::ostream& err) {
    auto state = PeriodState(root, period, err);
    if (!state) return 1;
    CliPrompts prompts(err);
    auto sheets = intake::ListReview(state->currentTPDataDir, all, prompts);
    // The ten names here and the ten values below are matched by position only; a new column must
    // be added at the same place in both.
    out << "ID,BATCH,SHEET,STATE,SSN,NAME,REASONS,IMAGE,DECIDEDBY,DECIDEDAT\r\n";
    for (const auto& s : sheets)
        out << fmt::format("{},{},{},{},{},{},{},{},{},{}\r\n", s.id, CsvField(s.batch), s.sheet,
                           CsvField(s.state), CsvField(s.Ssn()), CsvField(s.Name()),
                           CsvField(s.reasons), CsvField(s.image.string()), CsvField(s.decidedBy),
                           CsvField(s.decidedAt));
    return 0;
}

// Draws the reader's marks over a sheet's kept image and writes the result as a PNG. Each step
// that fails ends with 1 and its reason, and the target file is touched only by the final rename.
int ShowSheet(const fs::path& root, int period, std::int64_t id, const fs::path& png,
              std::ostream& err) {
    auto state = PeriodState(root, period, err);
    if (!state) return 1;
    CliPrompts prompts(err);
    auto sheet = intake::FindReviewSheet(state->currentTPDataDir, id, prompts);
    if (!sheet) {
        err << fmt::format("ardmark: There is no sheet {} in the review\n", id);
        return 1;
    }
    // A root without an installation record goes on with default values, which here serve only to
    // find the front end's directory.
    auto install = store::ReadInstallation(root).value_or(store::Installation{});
    // Only an image in the kept scan directories is opened, whatever the table says.
    if (sheet->image.empty() ||
        !intake::ImageInKeptPlaces(
            sheet->image, intake::KeptScanDirs(root, store::FrontEndDirectory(root, install)))) {
        err << fmt::format("ardmark: sheet {} has no kept image\n", id);
        return 1;
    }
    QImage image(QString::fromStdString(sheet->image.string()));
    // Qt gives a null image both for a file that is missing and for one it cannot decode.
    if (image.isNull()) {
        err << "ardmark: the image " << sheet->image.string() << " cannot be read\n";
        return 1;
    }
    // The marks are stored with the sheet as text; they are parsed and drawn here each time, and
    // the drawing is saved under the name asked for.
    QImage drawn = scanserver::DrawMarks(image, scanserver::ParseMarks(sheet->marks));
    // The picture is first written beside its target: "sheet.png" goes to "sheet.png.part". Being
    // in the same directory, it can then be renamed over the target in one step, so a failed save
    // leaves an earlier "sheet.png" as it was.
    fs::path part = png;
    part += ".part";
    // The format is named because Qt would otherwise take it from the suffix, and ".part" is none
    // it knows.
    if (!drawn.save(QString::fromStdString(part.string()), "PNG")) {
        err << "ardmark: " << png.string() << " cannot be written\n";
        return 1;
    }
    // The error code form of rename reports a failure as a message here instead of throwing.
    std::error_code ec;
    fs::rename(part, png, ec);
    if (ec) {
        err << "ardmark: " << png.string() << " cannot be written: " << ec.message() << '\n';
        return 1;
    }
    store::SettleOutsideFile(png);
    return 0;
}

}  // namespace

namespace {

// Binds the five review subcommands to one set of fields. They can share m_period and m_sheet
// because exactly one subcommand is parsed in a run. The object must keep its address until then,
// since the options write into it.
class ReviewCommands final : public CommandGroup {
public:
    explicit ReviewCommands(CLI::App& app) {
        m_review = app.add_subcommand("review", "The scanned sheets that wait for review");
        // Exactly one subcommand is required; RunIfChosen relies on this when it takes whatever is
        // left over as discard.
        m_review->require_subcommand(1);
        m_list = m_review->add_subcommand("list", "The open sheets of a period as CSV");
        m_list->add_option("--period", m_period, "Testing period")->required();
        m_list->add_flag("--all", m_all, "The decided sheets too");
        m_show = m_review->add_subcommand(
            "show", "A sheet's kept image with the reader's marks drawn over it, as a PNG");
        m_show->add_option("--period", m_period, "Testing period")->required();
        m_show->add_option("--sheet", m_sheet, "The sheet's ID (review list)")->required();
        m_show->add_option("--png", m_png, "The PNG file to write")->required();
        m_set = m_review->add_subcommand("set", "Correct one field of an open sheet");
        m_set->add_option("--period", m_period, "Testing period")->required();
        m_set->add_option("--sheet", m_sheet, "The sheet's ID (review list)")->required();
        m_set->add_option("field", m_field, "SSN, LNAME, FNAME, BIRTHDATE, ..., or Q12")
            ->required();
        m_set->add_option("value", m_value, "The value")->required();
        // Decision adds to m_review, so it can be called only after that has been set above.
        m_accept =
            Decision("accept", "Read an open sheet, as corrected, into the temporary tables");
        m_discard = Decision("discard", "Discard an open sheet");
    }

    // Returns nullopt when "review" was not the command given, otherwise the exit code. Listing
    // and showing open the period themselves and return early; the three changing commands share
    // the period, prompts and error handling below.
    std::optional<int> RunIfChosen(const fs::path& root, std::ostream& out,
                                   std::ostream& err) override {
        if (!*m_review) return std::nullopt;
        if (*m_list) return List(root, m_period, m_all, out, err);
        if (*m_show) return ShowSheet(root, m_period, m_sheet, m_png, err);
        auto state = PeriodState(root, m_period, err);
        if (!state) return 1;
        CliPrompts prompts(err);
        SystemClock clock;
        // Each of the three calls below answers with the reason it refused, or with empty text
        // when it succeeded.
        std::string why;
        // Correcting a field asks for no user; only accepting or discarding is recorded with a
        // name.
        if (*m_set) {
            why =
                intake::SetReviewField(state->currentTPDataDir, m_sheet, m_field, m_value, prompts);
        } else {
            // The user is settled before either decision is carried out, so a failed login leaves
            // the sheet undecided.
            auto user = DecidingUser(root, m_user, prompts, err);
            if (!user) return 1;
            if (*m_accept) {
                // Accepting also needs the placement evaluation, built from this period's own data
                // and setup directories; discarding does not.
                auto evaluate = placement::TemporaryEvaluation(state->currentTPDataDir,
                                                               state->currentTPSetupDir, prompts);
                why = intake::AcceptReviewSheet(*state, m_sheet, *user, prompts, clock, evaluate);
            } else {
                why = intake::DiscardReviewSheet(state->currentTPDataDir, m_sheet, *user, prompts,
                                                 clock);
            }
        }
        // The one place where a refusal becomes a message and exit code 1, for all three commands.
        if (!why.empty()) {
            err << "ardmark: " << why << '\n';
            return 1;
        }
        return 0;
    }

private:
    // Accept and discard take the same options, so both are built here and differ only in name and
    // help text.
    CLI::App* Decision(const char* name, const char* text) {
        CLI::App* cmd = m_review->add_subcommand(name, text);
        cmd->add_option("--period", m_period, "Testing period")->required();
        cmd->add_option("--sheet", m_sheet, "The sheet's ID (review list)")->required();
        cmd->add_option("--user", m_user,
                        "Decide as this user (password from ARDMARK_PASSWORD or asked)");
        return cmd;
    }

    // The subcommands belong to the CLI app; these pointers only serve to ask after parsing which
    // one was given.
    CLI::App* m_review;
    CLI::App* m_list;
    CLI::App* m_show;
    CLI::App* m_set;
    CLI::App* m_accept = nullptr;
    CLI::App* m_discard = nullptr;
    int m_period = 0;
    std::int64_t m_sheet = 0;
    bool m_all = false;
    // m_user stays empty when --user is not given, which DecidingUser takes as a decision by the
    // command line itself.
    std::string m_field, m_value, m_user;
    fs::path m_png;
};

}  // namespace

std::unique_ptr<CommandGroup> AddReviewCommands(CLI::App& app) {
    return std::make_unique<ReviewCommands>(app);
}

}  // namespace ardmark::cli
