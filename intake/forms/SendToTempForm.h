#pragma once

#include <QDialog>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "intake/SendToTemp.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "store/Date.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace ardmark::forms {

// The transfer window of the import from the test-administration program: copies the chosen
// records into the target period's temporary tables as soon as it is first shown, places the
// students when the period is below 990, and shows the record counts before and added.
// "&OK" is enabled when the work is done.
class TSendToTempForm : public QDialog {
    Q_OBJECT
public:
    TSendToTempForm(ProgramState& state, Prompts& prompts, std::filesystem::path qtaDir,
                    intake::SendRequest request, QWidget* parent = nullptr);

    // The transfer; runs once (the first show starts it).
    void Run();
    bool Finished() const { return m_finished; }
    const intake::SendResult& Result() const { return m_result; }

    QString BeforeText(intake::SendRow row) const;
    QString AddedText(intake::SendRow row) const;
    // The placement row is there only for target periods below 990.
    bool RowVisible(intake::SendRow row) const;
    QString StatusText() const;
    QProgressBar* ProgressBar() const { return m_progress; }
    QPushButton* OkButton() const { return m_btnOk; }

    // Neither Escape nor the close box ends the dialog while it works.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowCounts(const intake::SendResult& result);
    std::optional<int> Place(const std::vector<std::string>& ssns,
                             const std::vector<store::Date>& dates);

    ProgramState& m_state;
    Prompts& m_prompts;
    std::filesystem::path m_qtaDir;
    intake::SendRequest m_request;
    bool m_started = false;
    bool m_running = false;
    bool m_finished = false;
    intake::SendResult m_result;
    std::array<QLabel*, 5> m_labels{};
    std::array<QLabel*, 5> m_before{};
    std::array<QLabel*, 5> m_added{};
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_btnOk = nullptr;
};

// Shows the transfer window modally and returns what the transfer did. When the user gave up
// opening a table, the prompts carry the request that the program end.
intake::SendResult RunSendToTemp(ProgramState& state, Prompts& prompts,
                                 const std::filesystem::path& qtaDir,
                                 const intake::SendRequest& request, QWidget* parent = nullptr);

}  // namespace ardmark::forms
