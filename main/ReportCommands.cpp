/*
 * Reads the asked questions, builds a report from them and exports it as a PDF without opening a
 * window. Qt needs an application object for this, so one is made when the process has none.
 */
#include "main/ReportCommands.h"

#include <QGuiApplication>

#include <ostream>

#include "main/CliPrompts.h"
#include "periods/QuestionnaireReport.h"
#include "reports/forms/ReportRenderer.h"
#include "store/Clock.h"
#include "store/Paths.h"

namespace ardmark::cli {

// Null means that an application already exists, not that something failed.
std::unique_ptr<QGuiApplication> GuiForReports() {
    if (QCoreApplication::instance()) return nullptr;
    // This has to happen before the application is constructed, which is when Qt picks its
    // platform. A platform the user has set is kept.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because Qt keeps references to argc and argv for as long as the application lives.
    static int argc = 1;
    static char name[] = "ardmark";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
}

int RunQuestionnairePrint(const std::filesystem::path& root, const std::string& pdf,
                          std::ostream& out, std::ostream& err) {
    CliPrompts prompts(err);
    auto rows = periods::ReadAskedQuestions(store::TestDir(root), prompts);
    if (!rows) return 1;
    // Held to the end of the function, since dropping the result would destroy the application
    // before the export.
    auto app = GuiForReports();
    SystemClock clock;
    auto report = periods::QuestionnaireReport(*rows, clock.Today().ToText(), prompts);
    try {
        reports::ExportPdf(report, QString::fromStdString(pdf));
    } catch (const reports::ReportError& e) {
        err << "ardmark: " << e.what() << '\n';
        return 1;
    }
    out << "Questionnaire written to " << pdf << '\n';
    return 0;
}

}  // namespace ardmark::cli
