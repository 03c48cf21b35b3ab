#pragma once

#include <QDialog>
#include <QImage>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "intake/PlacementHook.h"
#include "intake/Review.h"
#include "model/Clock.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableWidget;

namespace ardmark::forms {

// "Review Scanned Sheets": the open sheets of the period in a list; the chosen sheet's kept
// image at a readable size with the reader's marks over it, and its fields, those in doubt
// highlighted, editable with the record's checks. Accept reads the sheet as corrected into the
// temporary tables; Discard (asked first, No the default) keeps it out. Next and Previous move
// along the list; everything works from the keyboard.
class TReviewForm : public QDialog {
    Q_OBJECT
public:
    // `keptDirs`: where kept images may be; an image path outside them is not shown.
    TReviewForm(ProgramState& state, Prompts& prompts, const Clock& clock,
                intake::PlacementEvaluator evaluatePlacements,
                std::vector<std::filesystem::path> keptDirs, const std::string& user,
                QWidget* parent = nullptr);

    QTableWidget* SheetList() const { return m_list; }
    QLineEdit* Field(const std::string& name) const;
    QLabel* LeftLabel() const { return m_left; }
    QLabel* ImageLabel() const { return m_image; }
    std::size_t OpenCount() const { return m_sheets.size(); }
    // The sheet shown, or -1.
    int Current() const { return m_current; }
    const intake::ReviewSheet& Sheet() const {
        return m_sheets[static_cast<std::size_t>(m_current)];
    }
    void Show(int row);
    void AcceptSheet();
    void DiscardSheet();
    void Next();
    void Previous();
    void Zoom(double factor);
    void FitWidth();

protected:
    // Fit to width follows the window's size.
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Fill();
    void ShowImage();
    // The fields' values applied to the sheet's record; false (with the field focused) when
    // one is refused.
    bool ApplyFields();
    void Decided(int preferred);
    void Remove(int row);

    ProgramState& m_state;
    Prompts& m_prompts;
    const Clock& m_clock;
    intake::PlacementEvaluator m_evaluate;
    std::vector<std::filesystem::path> m_keptDirs;
    std::string m_user;
    std::vector<intake::ReviewSheet> m_sheets;
    int m_current = -1;
    double m_zoom = 1.0;
    bool m_fitWidth = true;
    QImage m_picture;

    QTableWidget* m_list = nullptr;
    QLabel* m_left = nullptr;
    QLabel* m_reasons = nullptr;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_image = nullptr;
    std::map<std::string, QLineEdit*> m_fields;
};

// Scan > "Review Scanned Sheets" on state's current period.
void RunReviewSheets(ProgramState& state, Prompts& prompts, const Clock& clock,
                     const std::filesystem::path& frontEndDir, const std::string& user,
                     QWidget* parent = nullptr);

}  // namespace ardmark::forms
