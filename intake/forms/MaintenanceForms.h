#pragma once

#include <QDialog>

#include <optional>
#include <vector>

#include "intake/Backup.h"
#include "intake/Maintenance.h"
#include "model/Clock.h"
#include "model/Prompts.h"
#include "periods/TestingPeriods.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace ardmark::forms {

// "Count Database Records - " + the period: the records of the ten data tables.
class TCountRecordsForm : public QDialog {
    Q_OBJECT
public:
    TCountRecordsForm(const std::filesystem::path& dataDir, const std::string& periodName,
                      Prompts& prompts, QWidget* parent = nullptr);
    // False when a table could not be opened and the user gave up.
    bool Opened() const { return m_counts.has_value(); }
    QString CellText(int row, int column) const;  // column 0 temporary, 1 master

private:
    std::optional<intake::RecordCounts> m_counts;
    std::vector<std::array<QLabel*, 2>> m_cells;
};

// "Reindex Database": the period and which of its files; the caller runs the rebuild with the
// build window once the dialog is accepted.
class TReindexForm : public QDialog {
    Q_OBJECT
public:
    TReindexForm(store::BuildContext& ctx, QWidget* parent = nullptr);
    bool Opened() const { return m_opened; }
    intake::ReindexChoice Choice() const;

private:
    void UpdateButton();

    bool m_opened = false;
    std::vector<periods::PeriodRow> m_periods;  // in number order, as listed
    QComboBox* m_cbTP;
    QCheckBox* m_data;
    QCheckBox* m_setup;
    QPushButton* m_reindex;
};

// "Purge Databases": a whole testing period or a date interval within it.
class TPurgeDBForm : public QDialog {
    Q_OBJECT
public:
    TPurgeDBForm(store::BuildContext& ctx, QWidget* parent = nullptr);
    bool Opened() const { return m_opened; }
    const intake::PurgeResult& Result() const { return m_result; }

private:
    void UpdateOk();
    void Purge();
    const periods::PeriodRow* Selected() const;

    store::BuildContext& m_ctx;
    bool m_opened = false;
    std::vector<periods::PeriodRow> m_periods;
    intake::PurgeResult m_result;
    QTreeWidget* m_list;
    QRadioButton* m_whole;
    QRadioButton* m_dates;
    QLineEdit* m_from;
    QLineEdit* m_to;
    std::vector<QWidget*> m_dateControls;  // enabled only when purging by date
    QPushButton* m_ok;
};

// "Backup Databases": the main testing periods to copy, and the drive to copy them to.
class TBackupForm : public QDialog {
    Q_OBJECT
public:
    // `drives`: the directories of "A:" and "B:".
    TBackupForm(store::BuildContext& ctx, std::array<std::filesystem::path, 2> drives,
                QWidget* parent = nullptr);
    bool Opened() const { return m_opened; }
    const intake::BackupResult& Result() const { return m_result; }

private:
    void UpdateButton();
    void Backup();

    store::BuildContext& m_ctx;
    std::array<std::filesystem::path, 2> m_drives;
    bool m_opened = false;
    std::vector<periods::PeriodRow> m_periods;
    intake::BackupResult m_result;
    QTreeWidget* m_list;
    QComboBox* m_disk;
    QPushButton* m_backup;
};

}  // namespace ardmark::forms
