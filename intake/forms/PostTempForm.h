#pragma once

#include <QDialog>

#include "intake/Posting.h"
#include "model/Clock.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"

class QLabel;

namespace ardmark::forms {

// "Post Temporary to Master - " + the period: posts while it is created, then shows for every
// table the records in the master before, added from the temporary tables and remaining there.
class TPostTempForm : public QDialog {
    Q_OBJECT
public:
    TPostTempForm(ProgramState& state, Prompts& prompts, QWidget* parent = nullptr);
    const intake::PostingResult& Result() const { return m_result; }
    QString CellText(int row, int column) const;

private:
    intake::PostingResult m_result;
    std::vector<std::array<QLabel*, 3>> m_cells;
};

// "Institutions with Zero Balance of Test Units".
class TZeroBalanceForm : public QDialog {
    Q_OBJECT
public:
    TZeroBalanceForm(const std::vector<std::string>& lines, QWidget* parent = nullptr);
};

// The main window's "Post Temporary to Master": the question, the posting, the conflict list
// and the zero-balance list. False when the program is to end.
bool RunPostTemporaryToMaster(ProgramState& state, Prompts& prompts, const Clock& clock,
                              QWidget* parent = nullptr);

}  // namespace ardmark::forms
