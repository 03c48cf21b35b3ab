#pragma once

#include "reports/Report.h"

class QPrinter;

namespace ardmark::reports {

// Prints `copies` copies. When the printer cannot make copies itself (PDF output, printers
// without that ability) the whole report is painted again for each copy. Throws ReportError
// when the printer does not start.
void PrintReport(const ReportContent& content, QPrinter& printer, int copies);

}  // namespace ardmark::reports
