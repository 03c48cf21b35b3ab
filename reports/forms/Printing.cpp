#include "reports/forms/Printing.h"

#include <QPainter>
#include <QPrinter>

#include <fmt/format.h>

#include <algorithm>

#include "reports/render/ReportRenderer.h"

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
        throw ReportError(
            fmt::format("The printer {} did not start", printer.printerName().toStdString()));
    ReportRenderer renderer(content, printer);
    for (int copy = 0; copy < (repeat ? copies : 1); ++copy) {
        if (copy > 0) printer.newPage();
        renderer.PaintAll(painter);
    }
    painter.end();
}

}  // namespace ardmark::reports
