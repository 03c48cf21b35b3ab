#pragma once

#include <QDialog>

#include <memory>
#include <optional>
#include <string>

#include "intake/ScanBatch.h"
#include "model/Clock.h"
#include "model/Installation.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "store/Date.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace ardmark::forms {

// The scanning-parameters dialog: the batch's test date, form and (at full access) institution
// are checked, the scanner front end is started in the data root, and the dialog waits for the
// front end's end-of-scan marker (or "&Abort") while the windows stay responsive. It returns
// OK after a batch was scanned or aborted; the batch values are then in every record of the
// scan file.
class TScanParmForm : public QDialog {
    Q_OBJECT
public:
    // The caller sets the caption ("Scan Forms - " + CurrentTPName). Reads the institution
    // code, scanner type and address setting from ARDMARK.ini.
    TScanParmForm(ProgramState& state, const store::Installation& install, Prompts& prompts,
                  const store::Date& today, const QString& caption, QWidget* parent = nullptr);
    ~TScanParmForm() override;

    // False when the institutions could not be opened and the user gave up (the program is to
    // end); the dialog is not to be shown then.
    bool Opened() const { return m_opened; }
    bool Scanning() const { return m_scanning; }
    // Records the batch values were added to; nullopt when the front end left no scan file.
    std::optional<std::size_t> RecordsWritten() const { return m_records; }

    QLineEdit* DateField() const { return m_date; }
    QComboBox* FormList() const { return m_form; }
    QComboBox* InstitutionList() const { return m_institution; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* AbortButton() const { return m_abort; }

    // Neither Escape nor the close box ends the dialog while it waits for the front end.
    void reject() override;

private:
    void OkClick();
    void btnAbortClick();
    void Poll();
    void Finish();

    ProgramState& m_state;
    store::Installation m_install;
    Prompts& m_prompts;
    intake::ScanSettings m_settings;
    intake::FrontEndProcess m_frontEnd;
    bool m_opened = true;
    bool m_scanning = false;
    std::optional<std::size_t> m_records;
    QLineEdit* m_date = nullptr;
    QToolButton* m_calendar = nullptr;
    QComboBox* m_form = nullptr;
    QComboBox* m_institution = nullptr;
    QLabel* m_dateLabel = nullptr;
    QLabel* m_formLabel = nullptr;
    QLabel* m_institutionLabel = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_abort = nullptr;
    QTimer* m_poll = nullptr;
};

// The main window's scanning loop: the batch dialog ("Scan Forms - " + CurrentTPName), then, when
// the front end left a scan file, the reading dialog in the scanning mode; again while the user
// chooses "&Scan another batch" or no scan file was produced, until the batch dialog is
// cancelled.
void RunScanningLoop(ProgramState& state, const store::Installation& install, Prompts& prompts,
                     const Clock& clock, QWidget* parent = nullptr);

}  // namespace ardmark::forms
