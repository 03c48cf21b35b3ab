// The link library's sample program (sheetdemo: frmMain "ZPX Link Trial", frmConfig,
// frmScan, the statistics with their pie chart) and the closer (zpxcloser: "Form1").
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include <array>
#include <filesystem>

#include "frontend/SampleProgram.h"

namespace ardmark::frontend::forms {

// The five categories' slices, in whole percent.
class PieChart final : public QWidget {
public:
    explicit PieChart(QWidget* parent);
    void SetSlices(const std::array<int, kCategories>& percent);
    const std::array<int, kCategories>& Slices() const { return m_percent; }
    static QColor Colour(std::size_t category);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<int, kCategories> m_percent{};
};

// "ZPX Configuration": the configuration record's parts; "&OK" goes on to the options.
class FrmConfig final : public QDialog {
public:
    explicit FrmConfig(QWidget* parent);
    void ShowConfiguration(const std::string& record);
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
};

// "Scanning Options".
class FrmScan final : public QDialog {
public:
    explicit FrmScan(QWidget* parent);
    SampleOptions Options() const;
    QLineEdit* txtSerial;
    QLineEdit* txtBatch;
    QComboBox* cboRun;
    QComboBox* cboMark;
    QComboBox* cboDiscrimination;
    QCheckBox* chkSerial;
    QCheckBox* chkBatch;
    QCheckBox* chkRun;
    QCheckBox* chkDate;
    QLineEdit* txtPrintPosition;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
};

class SampleMainForm final : public QMainWindow {
public:
    // `settingsFile`: "csample.ini" in the configuration directory.
    SampleMainForm(ScannerLink& link, FrontEndMessages& messages,
                   std::filesystem::path settingsFile);

    QAction* Item(const char* name) const;
    FrmConfig* Config() { return m_config; }
    FrmScan* ScanOptions() { return m_scan; }
    const SheetStatistics& Statistics() const { return m_stats; }
    QLabel* CountLabel(SheetCategory c) { return m_count[static_cast<std::size_t>(c)]; }
    QLabel* PercentLabel(SheetCategory c) { return m_percent[static_cast<std::size_t>(c)]; }
    PieChart* Chart() { return m_chart; }
    bool Running() const { return m_running; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ResetStatistics();
    void OpenOptions(bool diagnose);
    void OptionsAccepted();
    void Scan();
    void Diagnose();
    void Menus(bool idle);
    void SheetRead(const ScanReply& sheet);
    bool Load();

    ScannerLink& m_link;
    FrontEndMessages& m_messages;
    std::filesystem::path m_settingsFile;
    FrmConfig* m_config;
    FrmScan* m_scan;
    SheetStatistics m_stats;
    std::string m_configuration;
    bool m_diagnose = false;
    bool m_stop = false;
    bool m_running = false;
    std::array<QLabel*, kCategories> m_count{}, m_percent{};
    std::array<QWidget*, kCategories> m_square{};
    QLabel* m_sheets;
    QLabel* m_lastDocument;
    QLabel* m_printString;
    PieChart* m_chart;
};

// zpxcloser's one window.
class CloserForm final : public QWidget {
public:
    explicit CloserForm(ScannerLink& link);
    QPushButton* cmd_OK;
    std::function<void()> onDone;
};

// "csample.ini" in the program's configuration directory (~/.config/ardmark/).
std::filesystem::path SampleSettingsPath();

}  // namespace ardmark::frontend::forms
