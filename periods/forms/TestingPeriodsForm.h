#pragma once

#include <QDialog>

#include <array>
#include <filesystem>
#include <functional>
#include <vector>

#include "model/DatabaseBuild.h"
#include "periods/TestingPeriods.h"

class QComboBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace ardmark::forms {

// "Add Testing Period" / "Modify Testing Period".
class TTPEditForm : public QDialog {
    Q_OBJECT
public:
    // Adding: `period` is null and the free numbers are offered; modifying: its number is fixed.
    // Dates start at `today` where the period has none.
    TTPEditForm(const std::vector<periods::PeriodRow>& existing, const periods::PeriodRow* period,
                Prompts& prompts, const store::Date& today, QWidget* parent = nullptr);
    periods::NewPeriod Values() const;

private:
    void Ok();

    const std::vector<periods::PeriodRow>& m_existing;
    bool m_adding;
    Prompts& m_prompts;
    QComboBox* m_number;
    QLineEdit* m_name;
    QDateEdit* m_begin;
    QDateEdit* m_end;
    QPlainTextEdit* m_description;
};

// "Install Setup": a drive or a period whose set-up is complete.
class TInstallSetupForm : public QDialog {
    Q_OBJECT
public:
    // `drives`: the directories of "A:" and "B:", named beside the drive chosen.
    TInstallSetupForm(const std::vector<periods::PeriodRow>& completePeriods,
                      const std::array<std::filesystem::path, 2>& drives,
                      QWidget* parent = nullptr);
    bool FromDrive() const;
    int Drive() const;  // 0 "A:", 1 "B:"
    const periods::PeriodRow* SourcePeriod() const;

private:
    void UpdateOk();

    std::vector<periods::PeriodRow> m_periods;
    QRadioButton* m_fromDrive;
    QRadioButton* m_fromPeriod;
    QComboBox* m_drive;
    QComboBox* m_period;
    QPushButton* m_ok;
};

// "Setup of Testing Periods": add, modify and delete periods, choose the current and the
// default one, evaluate every period's set-up and install set-up files. Closing writes the
// choices to ARDMARK.ini.
class TTPeriodForm : public QDialog {
    Q_OBJECT
public:
    // `drives`: the directories of "A:" and "B:".
    TTPeriodForm(store::BuildContext& ctx, std::array<std::filesystem::path, 2> drives,
                 QWidget* parent = nullptr);
    bool Opened() const { return m_opened; }
    // The label chosen as current when the dialog closed (empty when none).
    std::string CurrentLabel() const;

    void Add();
    void Modify();
    void Delete();
    void Evaluate();
    void Install();

protected:
    void done(int result) override;

private:
    bool Reload();  // false when TOLKTP could not be opened
    // Runs a change of the period list; false (and the program ending) when the user gave up
    // opening a table.
    bool Change(const std::function<void()>& change);
    void Fill(const QString& current, const QString& defaultLabel);
    const periods::PeriodRow* Selected() const;
    const periods::PeriodRow* Chosen(QComboBox* box) const;

    store::BuildContext& m_ctx;
    std::array<std::filesystem::path, 2> m_drives;
    bool m_opened = false;
    std::vector<periods::PeriodRow> m_periods;
    QTableWidget* m_grid;
    QPlainTextEdit* m_memo;
    QComboBox* m_current;
    QComboBox* m_default;
    QPushButton* m_install;
};

}  // namespace ardmark::forms
