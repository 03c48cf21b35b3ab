#pragma once

#include <QFontMetrics>

#include "intake/RecordEditor.h"
#include "intake/forms/EditModels.h"

namespace ardmark::forms {

struct EditorGrids {
    StudentGridModel* students;
    ResultGridModel* tests;
    ResultGridModel* scores;
    ResultGridModel* placements;
};

// The columns of the editor's grids: the student fields under their labels (the named ones
// first), the results' fields and calculated values, drop-down lists of codes, and widths
// from the fields' sizes in the grid's font.
void SetEditorColumns(intake::RecordEditor& editor, const EditorGrids& grids,
                      const QFontMetrics& fm);

}  // namespace ardmark::forms
