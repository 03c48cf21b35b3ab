// The server's windows: its configuration window (CFIG) and the "Scanner Error" window.
#pragma once

#include <QDialog>
#include <QPointer>

#include <filesystem>
#include <functional>

#include "scanserver/Server.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QMessageBox;

namespace ardmark::scanserver {

// "Scanner Configuration": the directories, scanner kind and equipment of "config.zpx" and the
// deck file of "zpx.ini"; OK writes both.
class ConfigWindow : public QDialog {
    Q_OBJECT
public:
    explicit ConfigWindow(std::filesystem::path serverDir, QWidget* parent = nullptr);
    bool Save();

private:
    std::filesystem::path m_dir;
    QCheckBox* m_useServerDir;
    QLineEdit* m_dataDir;
    QLineEdit* m_appDir;
    QLineEdit* m_profileDir;
    QComboBox* m_scanner;
    std::array<QCheckBox*, 6> m_equipment{};
    QLineEdit* m_deck;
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
