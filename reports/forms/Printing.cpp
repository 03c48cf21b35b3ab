#include "reports/forms/Printing.h"

#include <QPainter>
#include <QPrinter>

#include <fmt/format.h>

#include <algorithm>

#include "reports/render/ReportRenderer.h"
#include "store/TextHelpers.h"

namespace ardmark::reports {

void PrintReport(const ReportContent& content, QPrinter& printer, int copies) {
    copies = std::max(1, copies);
    printer.setDocName(QString::fromStdString(content.title));
    ApplyPageSetup(content.page, printer);
    bool repeat =
        printer.outputFormat() == QPrinter::PdfFormat || !printer.supportsMultipleCopies();
    printer.setCopyCount(repeat ? 1 : copies);
    QPainter painter;
    if (!painter.begin(&printer))
        throw ReportError(PrinterFailure(printer.printerName().toStdString()));
    ReportRenderer renderer(content, printer);
    for (int copy = 0; copy < (repeat ? copies : 1); ++copy) {
        if (copy > 0) printer.newPage();
        renderer.PaintAll(painter);
    }
    painter.end();
}

std::string PrinterFailure(const std::string& printerName) {
    const char* instead = "The preview can save the report as a PDF file (\"Save as PDF\").";
    if (store::TrimSpaces(printerName).empty())
        return std::string("No printer is installed.  ") + instead;
    return fmt::format("The printer \"{}\" did not start.  {}", printerName, instead);
}

}  // namespace ardmark::reports
