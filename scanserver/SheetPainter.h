// The printed answer sheet, painted from its definition with Qt Gui (no widgets): corner marks,
// the timing marks, the identity squares, every bubble with the character it stands for, field
// captions and the sheet's name. The printable PDF and the test sheets of the corpus generator both
// come from here, and the reader takes its places from the same definition.
#pragma once

#include <QImage>

#include <filesystem>
#include <string>

#include "scanserver/SheetDefinition.h"

class QPainter;

namespace ardmark::scanserver {

// Paints the sheet with one point of the definition as `scale` painter units, the page's top
// left corner at the origin. The definition must have geometry.
void PaintSheet(QPainter& painter, const SheetDefinition& def, double scale);

// The blank sheet as a white 8-bit grey image at `dpi` dots per inch.
QImage RenderSheet(const SheetDefinition& def, int dpi);

// Writes the sheet as a one-page PDF of the page's size; false with the reason otherwise.
bool WriteSheetPdf(const SheetDefinition& def, const std::filesystem::path& file,
                   std::string* error);

}  // namespace ardmark::scanserver
