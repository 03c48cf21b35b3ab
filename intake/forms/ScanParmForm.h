#pragma once

#include <QDialog>

#include <cstdint>
#include <filesystem>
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
    // The user chose to read the sheets an earlier batch left unread before scanning: the
    // dialog closed with OK, no front end was started, and the scan file is to be read with
    // each record's own batch values.
    bool ReadPendingFirst() const { return m_readPendingFirst; }
    // The lock on the data root's scanning, held from OK until the batch has been read; the
    // caller takes it over to read the batch.
    std::optional<intake::ScanLock> TakeLock() { return std::move(m_lock); }
    QLabel* WaitingLabel() const { return m_waiting; }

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
    bool HandlePendingSheets();
    void ShowWaiting();
    void ShowInstitutionColumns();

    ProgramState& m_state;
    store::Installation m_install;
    Prompts& m_prompts;
    intake::ScanSettings m_settings;
    intake::FrontEndProcess m_frontEnd;
    bool m_opened = true;
    bool m_scanning = false;
    bool m_aborting = false;
    bool m_readPendingFirst = false;
    int m_abortPolls = 0;
    std::optional<std::size_t> m_records;
    std::optional<intake::ScanLock> m_lock;
    // What the front end's scanner has read so far.
    std::optional<intake::ScannedSheetCount> m_scanned;
    QString m_program;
    // Where the held sheets' file ended when the batch began: what it adds is this batch's.
    std::uintmax_t m_heldFrom = 0;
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
    QLabel* m_waiting = nullptr;
    QTimer* m_poll = nullptr;
};

// The main window's scanning loop: the batch dialog ("Scan Forms - " + CurrentTPName), then, when
// the front end left a scan file, the reading dialog in the scanning mode; again while the user
// chooses "&Scan another batch" or no scan file was produced, until the batch dialog is
// cancelled.
void RunScanningLoop(ProgramState& state, const store::Installation& install, Prompts& prompts,
                     const Clock& clock, QWidget* parent = nullptr);

}  // namespace ardmark::forms
