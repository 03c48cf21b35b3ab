// "sheets print": the printable answer sheet of an application, drawn from its sheet definition
// (the one the scanning server reads the sheets by) as a PDF for any printer.
#include <CLI/CLI.hpp>

#include <QGuiApplication>

#include <ostream>

#include "main/commands/CommandGroup.h"
#include "main/commands/Reports.h"
#include "scanserver/SheetDefinition.h"
#include "scanserver/SheetPainter.h"
#include "store/Files.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

namespace {

// Needs no data root: the sheet comes from a definition, either the shipped one for the
// application number or a file given by the user.
class SheetCommands final : public CommandGroup {
public:
    explicit SheetCommands(CLI::App& app) {
        m_sheets = app.add_subcommand("sheets", "Answer sheets read from page images");
        m_print = m_sheets->add_subcommand(
            "print", "Write the printable answer sheet of an application as a PDF");
        m_print->add_option("--app", m_app, "Application: 101 (VOLRA), 500 (PLOV), 701 (sample)")
            ->required();
        m_print->add_option("--pdf", m_pdf, "The PDF to write")->required();
        m_print->add_option("--definition", m_definition,
                            "A sheet definition file (Z<nnn>.sds) in place of the shipped one");
        // Makes "print" compulsory after "sheets", so RunIfChosen needs to test only m_print.
        m_sheets->require_subcommand(1);
    }

    std::optional<int> RunIfChosen(const fs::path& /*root*/, std::ostream& out,
                                   std::ostream& err) override {
        if (!*m_print) return std::nullopt;
        std::string why;
        // Only the file loader fills `why`. For a shipped definition the message below is put
        // together from the application number.
        std::optional<scanserver::SheetDefinition> def =
            m_definition.empty() ? scanserver::ShippedSheetDefinition(m_app)
                                 : scanserver::LoadSheetDefinition(m_definition, &why);
        if (!def) {
            err << "ardmark: "
                << (m_definition.empty()
                        ? "no answer sheet for application " + std::to_string(m_app)
                        : why)
                << '\n';
            return 1;
        }
        // Guards against a file for another application: "--app 101" with a definition for 500
        // ends here, before a PDF is written.
        if (def->application != m_app) {
            err << "ardmark: " << m_definition << " defines application " << def->application
                << ", not " << m_app << '\n';
            return 1;
        }
        // Qt needs a QGuiApplication to draw text, so `app` is held until the function returns
        // although it is not named again.
        auto app = GuiForReports();
        if (!scanserver::WriteSheetPdf(*def, m_pdf, &why)) {
            err << "ardmark: " << why << '\n';
            return 1;
        }
        // Reached only after the PDF was written; a failed write returns above with its reason.
        store::SettleOutsideFile(m_pdf);
        out << "Wrote " << m_pdf << '\n';
        return 0;
    }

private:
    CLI::App* m_sheets = nullptr;
    CLI::App* m_print = nullptr;
    int m_app = 0;
    std::string m_pdf;
    std::string m_definition;
};

}  // namespace

// The result must live as long as the parser uses its fields.
std::unique_ptr<CommandGroup> AddSheetCommands(CLI::App& app) {
    return std::make_unique<SheetCommands>(app);
}

}  // namespace ardmark::cli
