#pragma once

#include <QDialog>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "intake/ReadScan.h"
#include "model/Clock.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "store/Date.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace ardmark::forms {

// The reading dialog: reads ARDMARK.ASC into the current testing period's temporary tables
// as soon as it is first shown, places everyone read, shows the record counts before and
// added per table and, when sheets of another form were set aside, the reject list.
// Closes with OK only through "&Scan another batch" (shown when called from scanning).
class TReadTempForm : public QDialog {
    Q_OBJECT
public:
    // The caller sets the caption ("Send Data to Temporary - " + CurrentTPName). Called from
    // scanning, the batch values are the state's; otherwise each record carries its own.
    TReadTempForm(ProgramState& state, Prompts& prompts, const Clock& clock, const QString& caption,
                  bool fromScanning, QWidget* parent = nullptr);

    // The reading; runs once (the first show starts it).
    void Run();
    bool Finished() const { return m_finished; }
    const intake::ReadResult& Result() const { return m_result; }

    QString BeforeText(intake::TempTable table) const;
    QString AddedText(intake::TempTable table) const;
    QString StatusText() const;
    QProgressBar* ProgressBar() const { return m_progress; }
    QPushButton* ScanAnotherButton() const { return m_btnScanAnother; }
    QPushButton* CloseButton() const { return m_btnClose; }

    // Neither Escape nor the close box ends the dialog while it reads.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool ReadingProgress(const intake::ReadProgress& progress);
    std::optional<int> Place(const std::vector<std::string>& ssns,
                             const std::vector<store::Date>& dates);
    void ShowCounts();
    void ShowOutcome();
    void ShowRejects();

    ProgramState& m_state;
    Prompts& m_prompts;
    const Clock& m_clock;
    bool m_fromScanning;
    bool m_started = false;
    bool m_running = false;
    bool m_finished = false;
    intake::ReadResult m_result;
    std::array<QLabel*, 5> m_before{};
    std::array<QLabel*, 5> m_added{};
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_btnScanAnother = nullptr;
    QPushButton* m_btnClose = nullptr;
};

// "Send Data to Temporary": the reading dialog outside the scanning loop, or, without a scan
// file, "There is no scanned data available to send to the Temporary Database.". True when
// a reading completed (the scan file was read and deleted).
bool RunSendToTemporary(ProgramState& state, Prompts& prompts, const Clock& clock,
                        QWidget* parent = nullptr);

// The scanning loop's step after the batch dialog returned OK: the reading dialog in the
// scanning mode. True when the loop goes on with the next batch: no scan file was produced
// (silently), or the user chose "&Scan another batch".
bool RunReadScannedBatch(ProgramState& state, Prompts& prompts, const Clock& clock,
                         QWidget* parent = nullptr);

}  // namespace ardmark::forms
