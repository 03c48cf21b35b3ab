/*
 * Writes the background questionnaire as a PDF and holds the Qt setup that PDF writing needs.
 * GuiForReports prepares the environment and then makes the application object, in that order,
 * because Qt reads the environment as it starts. WritePdfForCommand calls it for itself, so it
 * works with or without an application already made by its caller.
 */
#include "main/commands/Reports.h"

#include <CLI/CLI.hpp>
#include "main/commands/CommandGroup.h"

#include <QGuiApplication>

#include <stdlib.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "main/CliPrompts.h"
#include "model/Clock.h"
#include "model/Paths.h"
#include "periods/QuestionnaireReport.h"
#include "reports/render/ReportRenderer.h"

namespace ardmark::cli {

namespace {

// A command run outside a login session has no runtime directory. Qt would take
// /tmp/runtime-<user> instead, say so, and leave it behind; the command makes a private one of
// its own for its run (the scanning server's sockets go there too) and removes it at the end.
class PrivateRuntimeDir {
public:
    // When the variable is already set, m_dir stays empty, and the destructor then has nothing to
    // remove.
    PrivateRuntimeDir() {
        if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
        // mkdtemp replaces the six X's in this buffer with the name it chose and creates the
        // directory for its owner alone.
        std::string pattern = (std::filesystem::temp_directory_path() / "ardmark-run-XXXXXX");
        if (!::mkdtemp(pattern.data())) return;  // Qt falls back to its own
        m_dir = pattern;
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(m_dir.string()));
    }
    ~PrivateRuntimeDir() {
        if (m_dir.empty()) return;
        // With an error code a failed removal is ignored; an exception leaving a destructor would
        // end the program.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    // A copy would remove the directory while the other object still counts on it.
    PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
    PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;

private:
    std::filesystem::path m_dir;
};

}  // namespace

std::unique_ptr<QGuiApplication> GuiForReports() {
    // Null means that an application exists and belongs to someone else; it is not a failure.
    if (QCoreApplication::instance()) return nullptr;
    // Static, so it is made once, before the first application object, and removed at process
    // exit, not when this function returns.
    static const PrivateRuntimeDir runtime;
    // A display or a platform chosen in the environment wins; offscreen is only for when none of
    // the three is set.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt keeps references to argc and argv for as long as the application lives, so they must
    // outlast this function.
    static int argc = 1;
    static char name[] = "ardmark";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

bool WritePdfForCommand(const reports::ReportContent& content, const std::string& path,
                        std::ostream& err) {
    // Held to the end of the function, so the application outlives the export; null when the
    // caller already holds one.
    auto app = GuiForReports();
    try {
        reports::ExportPdf(content, QString::fromStdString(path));
    } catch (const reports::ReportError& e) {
        err << "ardmark: " << e.what() << '\n';
        return false;
    }
    return true;
}

int RunQuestionnairePrint(const std::filesystem::path& root, const std::string& pdf,
                          std::ostream& out, std::ostream& err) {
    CliPrompts prompts(err);
    auto rows = periods::ReadAskedQuestions(store::TestDir(root), prompts);
    // Made before the report is built and kept until return. The call to GuiForReports inside
    // WritePdfForCommand then finds this one and returns null.
    auto app = GuiForReports();
    SystemClock clock;
    auto report = periods::QuestionnaireReport(rows, clock.Today().ToText(), prompts);
    if (!WritePdfForCommand(report, pdf, err)) return 1;
    out << "Questionnaire written to " << pdf << '\n';
    return 0;
}

namespace {

class QuestionnaireCommands final : public CommandGroup {
public:
    explicit QuestionnaireCommands(CLI::App& app) {
        auto* quest = app.add_subcommand("questionnaire", "The background questionnaire");
        // Exactly one subcommand must follow, so "questionnaire" alone is refused while parsing.
        quest->require_subcommand(1);
        m_print = quest->add_subcommand("print", "Write the printed questionnaire");
        m_print->add_option("--pdf", m_pdf, "PDF file to write")->required();
    }

    std::optional<int> RunIfChosen(const std::filesystem::path& root, std::ostream& out,
                                   std::ostream& err) override {
        if (*m_print) return RunQuestionnairePrint(root, m_pdf, out, err);
        return std::nullopt;
    }

private:
    CLI::App* m_print;
    std::string m_pdf;
};

}  // namespace

std::unique_ptr<CommandGroup> AddQuestionnaireCommands(CLI::App& app) {
    return std::make_unique<QuestionnaireCommands>(app);
}

}  // namespace ardmark::cli
