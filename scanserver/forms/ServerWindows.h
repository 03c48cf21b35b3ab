// The server's windows: its configuration window (CFIG) and the "Scanner Error" window.
#pragma once

#include <QDialog>
#include <QPointer>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>

#include "scanserver/Server.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProcess;
class QPushButton;

namespace ardmark::scanserver {

// "Scanner Configuration": the directories, scanner kind and equipment of "config.zpx", and
// from "zpx.ini" where the sheets come from (the hot folder and its done folder, a SANE
// scanner, a file list or a deck file), the resolution and whether a run ends when no sheet
// is left; OK writes both.
class ConfigWindow : public QDialog {
    Q_OBJECT
public:
    explicit ConfigWindow(std::filesystem::path serverDir, QWidget* parent = nullptr);
    ~ConfigWindow() override;
    // Writes both files; false when the choices do not make a source (Problem() says why) or
    // a file cannot be written.
    bool Save();
    QString Problem() const { return m_problem; }
    // Asks "scanimage -L" for the scanners SANE sees, ending it after `limit`; the scanner list
    // and the line under it change when it has answered.
    void FindScanners(std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    void ShowSource();
    void ScannersListed(const QString& listing);
    QString Shown(const std::filesystem::path& p) const;

    std::filesystem::path m_dir;
    QString m_problem;
    std::string m_scanimage;
    QCheckBox* m_useServerDir;
    QLineEdit* m_dataDir;
    QLineEdit* m_appDir;
    QLineEdit* m_profileDir;
    QComboBox* m_scannerKind;
    std::array<QCheckBox*, 6> m_equipment{};
    QComboBox* m_source;
    QLineEdit* m_hotFolder;
    QLineEdit* m_doneFolder;
    QComboBox* m_device;
    QPushButton* m_findScanners;
    QLabel* m_scannersFound;
    QLineEdit* m_fileList;
    QLineEdit* m_deck;
    QComboBox* m_resolution;
    QCheckBox* m_endWhenEmpty;
    QPointer<QProcess> m_listing;
    bool m_searched = false;
};

class QtServerUi final : public ServerUi {
public:
    void ProcessEvents() override;
    void Configure(const std::filesystem::path& serverDir) override;
    void ShowScannerError(const std::string& message, std::function<void()> closed) override;
    void HideScannerError() override;
    bool Windowed() const override { return true; }

private:
    QPointer<QMessageBox> m_error;
};

}  // namespace ardmark::scanserver
