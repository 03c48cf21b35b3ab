#pragma once

#include <functional>
#include <string>
#include <vector>

#include "reports/Report.h"

class QPrinter;

namespace ardmark::reports {

// Prints `copies` copies. When the printer cannot make copies itself (PDF output, printers
// without that ability) the whole report is painted again for each copy. Throws ReportError
// with PrinterFailure's text when the printer does not start.
void PrintReport(const ReportContent& content, QPrinter& printer, int copies);

// Prints a report of one long section whose body comes a few items at a time (a roster), a
// page at a time; `next` starts over after returning false (for the counting pass and for
// each copy the printer cannot make itself). Throws ReportError as PrintReport does.
void PrintLongReport(const ReportContent& frame, const Section& head,
                     const std::function<bool(std::vector<BodyItem>& items)>& next,
                     QPrinter& printer, int copies);

// Prints a report whose sections come one at a time (`frame` gives the title, page, bands and
// date), each laid out, painted and freed before the next is asked for. `next` is asked anew
// for each copy the printer cannot make itself: it must start again after returning false.
// Throws ReportError as PrintReport does.
void PrintReportStream(const ReportContent& frame,
                       const std::function<bool(Section& section)>& next, QPrinter& printer,
                       int copies);

// What the user is told when a printer does not start: that no printer is installed (no name)
// or which one failed, and that the preview can save the report as a PDF instead.
std::string PrinterFailure(const std::string& printerName);

}  // namespace ardmark::reports
