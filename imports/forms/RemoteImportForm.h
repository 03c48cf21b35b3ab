// "Import QTA Remote Data": lists the remote archives of the FTP server (or the medium that
// stands for the diskette), previews one, and downloads and merges the chosen ones (or sends
// the medium's archives to the server).
#pragma once

#include <QDialog>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imports/RemoteImport.h"
#include "model/Prompts.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace ardmark::forms {

class TImportRemoteDataForm : public QDialog {
    Q_OBJECT
public:
    // `drives`: the directories of "A:" and "B:".
    TImportRemoteDataForm(const std::filesystem::path& root, imports::RemoteSettings settings,
                          std::array<std::filesystem::path, 2> drives, Prompts& prompts,
                          QWidget* parent = nullptr);
    ~TImportRemoteDataForm() override;

    void Connect();  // "&Connect", or "Disconnec&t" when connected
    void Disconnect();
    void SetBackupData(bool backup);
    void SelectRows(const std::vector<int>& rows);
    void Process();  // "&Download Data" / "&Upload Data"
    bool IsConnected() const { return m_connected; }
    QTreeWidget* List() const { return m_list; }
    QString StatusText() const;
    QString ConnectionText() const;
    void done(int result) override;

private:
    void FillList();
    void ShowSelection();
    void Preview(int row);
    void SetConnectedLook(bool connected);
    bool FromMedium() const;
    std::filesystem::path Medium() const;
    void Status(const std::string& text);

    std::filesystem::path m_root;
    imports::RemoteSettings m_settings;
    std::array<std::filesystem::path, 2> m_drives;
    Prompts& m_prompts;
    std::unique_ptr<imports::FtpClient> m_ftp;
    imports::RemoteContext m_ctx;
    bool m_connected = false;
    bool m_busy = false;
    std::vector<std::string> m_names;  // of the list's rows
    std::vector<std::string> m_backupNames;

    QRadioButton *m_rbServer, *m_rbFloppy, *m_rbMain, *m_rbBackup;
    QComboBox* m_drive;
    QPushButton *m_connect, *m_all, *m_none, *m_download;
    QLineEdit* m_site;
    QTreeWidget* m_list;
    QCheckBox* m_browse;
    QLabel *m_dataSource, *m_directory, *m_status, *m_connection;
    QGroupBox* m_fileType;
};

}  // namespace ardmark::forms
