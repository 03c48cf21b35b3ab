/*
 * Sends a report to a printer in one of three ways: from complete content, from sections handed
 * over one at a time, or from one long section whose items arrive in batches. Each way starts the
 * job through the same helper, which applies the title, page setup and copy count and tells how
 * often the pages must be painted. The report is then painted that many times and the painter
 * ended. A printer that does not start ends in a ReportError before anything is painted.
 */
#include "reports/forms/Printing.h"

#include <QPainter>
#include <QPrinter>

#include <fmt/format.h>

#include <algorithm>

#include "reports/render/ReportRenderer.h"
#include "store/TextHelpers.h"

namespace ardmark::reports {

namespace {

// Starts the print job; the number of times the report is to be painted (the copies the
// printer cannot make itself).
int BeginJob(const ReportContent& content, QPrinter& printer, int copies, QPainter& painter) {
    copies = std::max(1, copies);
    printer.setDocName(QString::fromStdString(content.title));
    ApplyPageSetup(content.page, printer);
    // Copies are made either by the printer or by repainting, not by both, or they would multiply.
    // With copies = 3, a PDF gets a copy count of 1 and 3 paints; a printer that can copy gets a
    // count of 3 and 1 paint.
    bool repeat =
        printer.outputFormat() == QPrinter::PdfFormat || !printer.supportsMultipleCopies();
    printer.setCopyCount(repeat ? 1 : copies);
    if (!painter.begin(&printer))
        throw ReportError(PrinterFailure(printer.printerName().toStdString()));
    return repeat ? copies : 1;
}

}  // namespace

void PrintReport(const ReportContent& content, QPrinter& printer, int copies) {
    QPainter painter;
    int paints = BeginJob(content, printer, copies, painter);
    ReportRenderer renderer(content, printer);
    for (int copy = 0; copy < paints; ++copy) {
        // begin() has already opened the first page, so a break is needed only ahead of the second
        // and later copies.
        if (copy > 0) printer.newPage();
        renderer.PaintAll(painter);
    }
    painter.end();
}

void PrintReportStream(const ReportContent& frame,
                       const std::function<bool(Section& section)>& next, QPrinter& printer,
                       int copies) {
    QPainter painter;
    int paints = BeginJob(frame, printer, copies, painter);
    for (int copy = 0; copy < paints; ++copy) {
        if (copy > 0) printer.newPage();
        PaintSections(frame, next, printer, painter);
    }
    painter.end();
}

void PrintLongReport(const ReportContent& frame, const Section& head,
                     const std::function<bool(std::vector<BodyItem>& items)>& next,
                     QPrinter& printer, int copies) {
    QPainter painter;
    int paints = BeginJob(frame, printer, copies, painter);
    for (int copy = 0; copy < paints; ++copy) {
        if (copy > 0) printer.newPage();
        PaintLongSection(frame, head, next, printer, painter);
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
