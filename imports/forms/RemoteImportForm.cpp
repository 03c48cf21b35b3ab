/*
 * Runs a dialog that connects to an FTP server, lists its archives or those on a chosen drive, and
 * previews, downloads or uploads the rows the user selects. Connect opens m_ftp even when a drive
 * is the source, because uploads go to the server; FillList then builds the rows, and selection
 * changes lead through ShowSelection to Preview. m_names runs parallel to the rows, so the two
 * must be filled and cleared together. m_busy keeps selection and directory signals from starting
 * new work while Preview or Process is running. Closing goes through done, which disconnects and
 * saves the choices.
 */
#include "imports/forms/RemoteImportForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>

#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "store/IniFile.h"
#include "store/TextHelpers.h"

namespace ardmark::forms {

namespace fs = std::filesystem;
namespace inikeys = store::inikeys;

namespace {

constexpr const char* kServerSource = "TOLK FTP Server";

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Returns the widget with its own type, so a widget can be created, named and assigned in one
// expression. The object name is what findChild looks up.
template <typename T>
T* Named(T* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
}

}  // namespace

// Keeps a reference to prompts, which must outlive the form. The stored choices are applied only
// after the widgets and their connections exist.
TImportRemoteDataForm::TImportRemoteDataForm(const fs::path& root, imports::RemoteSettings settings,
                                             std::array<fs::path, 2> drives, Prompts& prompts,
                                             QWidget* parent)
    : QDialog(parent),
      m_root(root),
      m_settings(std::move(settings)),
      m_drives(std::move(drives)),
      m_prompts(prompts) {
    setObjectName(QStringLiteral("TImportRemoteDataForm"));
    setWindowTitle(QStringLiteral("Import QTA Remote Data"));
    // Reads the password from m_settings, not from the parameter, which has been moved from by
    // now.
    m_ctx = imports::MakeRemoteContext(root, m_settings.archivePassword);

    auto* source = Named(new QGroupBox(QStringLiteral("Data &Source:"), this), "rgSourceOfData");
    m_rbServer = Named(new QRadioButton(QStringLiteral("TOLK FTP Site"), source), "rbServer1");
    m_rbFloppy = Named(new QRadioButton(QStringLiteral("Floppy Disc"), source), "rbFloppy");
    m_drive = Named(new QComboBox(source), "cbDrive");
    m_drive->addItems({QStringLiteral("A:"), QStringLiteral("B:")});
    auto* sourceLayout = new QGridLayout(source);
    sourceLayout->addWidget(m_rbServer, 0, 0);
    sourceLayout->addWidget(m_rbFloppy, 1, 0);
    sourceLayout->addWidget(m_drive, 1, 1);
    connect(m_rbFloppy, &QRadioButton::toggled, m_drive, &QComboBox::setEnabled);

    m_connect = Named(new QPushButton(QStringLiteral("&Connect"), this), "btnConnect");
    connect(m_connect, &QPushButton::clicked, this, [this] {
        if (m_connected)
            Disconnect();
        else
            Connect();
    });
    auto* siteBox = new QGroupBox(QStringLiteral("TOLK &FTP Site:"), this);
    m_site = Named(new QLineEdit(QLatin1String(imports::kCollegeId), siteBox), "Edit1");
    m_site->setReadOnly(true);
    m_site->setFocusPolicy(Qt::NoFocus);
    // Read-only shows: the field takes the window's ground, not an input field's white.
    QPalette sitePalette = m_site->palette();
    sitePalette.setColor(QPalette::Base, sitePalette.color(QPalette::Window));
    m_site->setPalette(sitePalette);
    (new QVBoxLayout(siteBox))->addWidget(m_site);

    m_fileType = Named(new QGroupBox(QStringLiteral("&Directory:"), this), "rgFileType");
    m_rbMain = Named(new QRadioButton(QStringLiteral("Main Data"), m_fileType), "rbMainData");
    m_rbBackup = Named(new QRadioButton(QStringLiteral("Backup Data"), m_fileType), "rbBackupData");
    m_rbMain->setChecked(true);
    auto* typeLayout = new QVBoxLayout(m_fileType);
    typeLayout->addWidget(m_rbMain);
    typeLayout->addWidget(m_rbBackup);
    // The two buttons exclude each other, so this one signal covers both directions: on is true
    // when backup is picked and false when main is picked again.
    connect(m_rbBackup, &QRadioButton::toggled, this, [this](bool on) {
        if (m_connected && !m_busy) SetBackupData(on);
    });

    m_list = Named(new QTreeWidget(this), "OvcVirtualListbox1");
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels(
        {QStringLiteral("File"), QStringLiteral("Date"), QStringLiteral("Size")});
    // Each click toggles one row and leaves the others as they are, so a second click on a row
    // deselects it.
    m_list->setSelectionMode(QAbstractItemView::MultiSelection);
    // The list's tab stops at 100 and 120 (the date column holds the time as well).
    m_list->setColumnWidth(0, 110);
    m_list->setColumnWidth(1, 190);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] { ShowSelection(); });

    m_all = Named(new QPushButton(QStringLiteral("&All"), this), "btnAll");
    m_none = Named(new QPushButton(QStringLiteral("&None"), this), "btnNone");
    connect(m_all, &QPushButton::clicked, m_list, &QTreeWidget::selectAll);
    connect(m_none, &QPushButton::clicked, m_list, &QTreeWidget::clearSelection);
    m_browse = Named(new QCheckBox(QStringLiteral("&Browse Single Selection"), this), "chkBrowse");
    m_download = Named(new QPushButton(QStringLiteral("&Download Data"), this), "btnDownload");
    connect(m_download, &QPushButton::clicked, this, [this] { Process(); });
    auto* close = Named(new QPushButton(QStringLiteral("Clos&e"), this), "btnClose");
    connect(close, &QPushButton::clicked, this, [this] {
        // As the window's timer does: the result is cancel and an open connection ends.
        QTimer::singleShot(10, this, [this] { reject(); });
    });
    connect(m_rbFloppy, &QRadioButton::toggled, this, [this](bool floppy) {
        m_download->setText(floppy ? QStringLiteral("&Upload Data")
                                   : QStringLiteral("&Download Data"));
    });

    m_dataSource = Named(new QLabel(this), "lblDataSource");
    m_directory = Named(new QLabel(this), "lblDirectory");
    auto* bar = Named(new QStatusBar(this), "StatusBar1");
    m_status = new QLabel(bar);
    // A long message is cut at the window's edge rather than widening the window.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_connection = new QLabel(QStringLiteral("Disconnected"), bar);
    bar->addWidget(m_status, 3);
    bar->addWidget(m_connection, 1);
    bar->setSizeGripEnabled(false);

    auto* left = new QVBoxLayout;
    left->addWidget(source);
    left->addWidget(m_connect);
    left->addWidget(siteBox);
    left->addWidget(m_fileType);
    left->addStretch();
    auto* side = new QVBoxLayout;
    side->addWidget(m_all);
    side->addWidget(m_none);
    side->addStretch();
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(m_list, 1);
    listRow->addLayout(side);
    auto* right = new QVBoxLayout;
    right->addWidget(m_dataSource);
    right->addWidget(m_directory);
    right->addLayout(listRow, 1);
    right->addWidget(m_browse);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_download);
    buttons->addWidget(close);
    right->addLayout(buttons);
    auto* body = new QHBoxLayout;
    body->addLayout(left);
    body->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(bar);

    store::IniFile ini(root / inikeys::TolkTaIni);
    (ini.ReadInteger(inikeys::RemoteServer) == 1 ? m_rbServer : m_rbFloppy)->setChecked(true);
    m_drive->setCurrentIndex(ini.ReadInteger(inikeys::RemoteFloppyDrive) == 1 ? 1 : 0);
    // When the ini file selects the server, m_rbFloppy never changes state and its toggled
    // handlers do not run. The drive box and the button caption are therefore set here by hand.
    m_drive->setEnabled(m_rbFloppy->isChecked());
    m_browse->setChecked(ini.ReadBool(inikeys::RemoteBrowseSingleSelection));
    m_download->setText(m_rbFloppy->isChecked() ? QStringLiteral("&Upload Data")
                                                : QStringLiteral("&Download Data"));
    // Must come after the widgets are built, since it touches most of them through pointers that
    // have no value before that.
    SetConnectedLook(false);
    resize(760, 420);
}

TImportRemoteDataForm::~TImportRemoteDataForm() = default;

QString TImportRemoteDataForm::StatusText() const {
    return m_status->text();
}

QString TImportRemoteDataForm::ConnectionText() const {
    return m_connection->text();
}

// Hands control to the event loop through m_prompts after setting the text, so callers must
// already have disabled or flagged whatever must not be started again in the middle of their work.
void TImportRemoteDataForm::Status(const std::string& text) {
    m_status->setText(Q(text));
    m_prompts.ProcessEvents();
}

bool TImportRemoteDataForm::FromMedium() const {
    return m_rbFloppy->isChecked();
}

// Index 1 is the second drive; anything else, including -1 for no current item, falls back to the
// first, so the array index stays in range.
fs::path TImportRemoteDataForm::Medium() const {
    return m_drives[m_drive->currentIndex() == 1 ? 1 : 0];
}

// Sets m_connected as well as the look, so it is the one place where the flag changes. It does not
// touch m_ftp: the callers open or release that themselves.
void TImportRemoteDataForm::SetConnectedLook(bool connected) {
    m_connected = connected;
    m_connect->setText(connected ? QStringLiteral("Disconnec&t") : QStringLiteral("&Connect"));
    m_list->setEnabled(connected);
    m_fileType->setEnabled(connected);
    // The source can be changed only while disconnected, because FromMedium and Medium read these
    // controls afresh on each call and must give the same answer for the whole connection.
    m_rbServer->setEnabled(!connected);
    m_rbFloppy->setEnabled(!connected);
    m_drive->setEnabled(!connected && m_rbFloppy->isChecked());
    if (!connected) {
        m_list->clear();
        m_names.clear();
        m_all->setEnabled(false);
        m_none->setEnabled(false);
        m_download->setEnabled(false);
        m_connection->setText(QStringLiteral("Disconnected"));
        m_dataSource->clear();
        m_directory->clear();
        return;
    }
    // The download button is left alone here. FillList turns it off and ShowSelection turns it on
    // once a row is selected.
    m_all->setEnabled(true);
    m_none->setEnabled(true);
    m_dataSource->setText(QStringLiteral("Data Source: ") + (FromMedium()
                                                                 ? QStringLiteral("Floppy Disc")
                                                                 : QLatin1String(kServerSource)));
    m_directory->setText(QStringLiteral("Directory: ") + (m_rbBackup->isChecked()
                                                              ? QStringLiteral("Backup Data")
                                                              : QStringLiteral("Main Data")));
}

// Opens the server first, then checks the drive if that is the source. Any failure ends with m_ftp
// empty and the disconnected look, so a connected form can rely on m_ftp being set, as Process
// does.
void TImportRemoteDataForm::Connect() {
    m_status->clear();
    m_connect->setEnabled(false);
    m_rbServer->setEnabled(false);
    m_rbFloppy->setEnabled(false);
    {
        // Checking one button unchecks the other, which would signal as well, so both are blocked
        // while the directory goes back to main data.
        const QSignalBlocker block(m_rbMain);
        const QSignalBlocker block2(m_rbBackup);
        m_rbMain->setChecked(true);
    }
    Status("Connecting...");
    std::vector<imports::ListingEntry> files;
    bool ok = WhileBusy(m_prompts, [&] {
        m_ftp = std::make_unique<imports::FtpClient>(m_settings);
        return imports::ConnectAndList(*m_ftp, false, files, m_backupNames, m_prompts);
    });
    Status("");
    // Provisional text: the drive branch below may replace it, and SetConnectedLook(false) puts
    // back "Disconnected" if the drive fails.
    if (ok) m_connection->setText(QStringLiteral("Connected: ") + QLatin1String(kServerSource));
    if (ok && FromMedium()) {
        // Both must open for the window to be connected: a drive that is not ready leaves it
        // disconnected from the server as well.
        std::error_code ec;
        if (!fs::is_directory(Medium(), ec)) {
            m_prompts.Information("Drive is not ready or unavailable.");
            ok = false;
        } else if (!imports::PrepareMedium(Medium())) {
            // There, but its directories cannot be made: as a drive that reports no size.
            m_prompts.Information("Floppy Drive is not ready or unavailable.");
            // Falls back to the server as the source, so the next Connect does not need the drive.
            // The toggled signal also disables the drive box and changes the caption back to
            // download.
            m_rbServer->setChecked(true);
            ok = false;
        } else {
            m_connection->setText(QStringLiteral("Connected: Floppy Drive ") +
                                  m_drive->currentText());
        }
        if (!ok) m_ftp->Disconnect();
    }
    // Must run before FillList. If listing fails, FillList disconnects, and setting the look
    // afterwards would show a dead connection as open.
    SetConnectedLook(ok);
    if (ok) {
        FillList();
    } else {
        m_ftp.reset();
    }
    m_connect->setEnabled(true);
}

void TImportRemoteDataForm::Disconnect() {
    if (m_ftp) m_ftp->Disconnect();
    m_ftp.reset();
    SetConnectedLook(false);
}

// Rebuilds the rows and m_names in the same order, so that row i is always m_names[i]. The list is
// never sorted, which would break that match. A failed server listing disconnects the form, so
// callers must check m_connected afterwards.
void TImportRemoteDataForm::FillList() {
    // Keeps ShowSelection from running against a half-built list.
    const QSignalBlocker block(m_list);
    m_list->clear();
    m_names.clear();
    const bool backup = m_rbBackup->isChecked();
    std::vector<std::string> lines;
    if (FromMedium()) {
        for (const auto& e : imports::ListMedium(Medium(), backup)) {
            m_names.push_back(e.name);
            lines.push_back(imports::MediumLine(e));
        }
    } else if (m_ftp) {
        m_ftp->ChangeDir(backup ? imports::kServerBackupDir : imports::kServerDataDir);
        std::vector<imports::ListingEntry> entries;
        if (auto r = m_ftp->List(entries); !r.ok) {
            // The server went away under the window (or will not list what it listed).
            Disconnect();
            // Set after Disconnect, which would otherwise overwrite it with "Disconnected".
            m_connection->setText(QStringLiteral("Connection Failed"));
            Status(store::ReplaceControls(r.error));
            return;
        }
        for (const auto& e : entries) {
            // Skipped entries get neither a name nor a line, which keeps the indexes equal. The
            // name check matters because Preview joins these names to a local directory.
            if (e.directory || !imports::SafeArchiveName(e.name)) continue;
            m_names.push_back(e.name);
            lines.push_back(imports::ListingLine(e));
        }
    }
    for (const auto& line : lines) {
        // The columns at the line's tabs; anything else that is a control shows as such.
        QStringList columns;
        // Splits before replacing controls, since the tab is itself a control character. For
        // example, a line "X<tab>Y<tab>Z" fills the three columns with X, Y and Z.
        for (const QString& part : Q(line).split(QLatin1Char('\t')))
            columns << Q(store::ReplaceControls(part.toStdString()));
        // The constructor appends the item to the list, which then owns it.
        new QTreeWidgetItem(m_list, columns);
    }
    m_download->setEnabled(false);
}

// Serves both the radio button's handler and direct callers. The signals are blocked so that a
// direct call does not re-enter through the handler and list the directory twice.
void TImportRemoteDataForm::SetBackupData(bool backup) {
    {
        const QSignalBlocker block(m_rbBackup);
        const QSignalBlocker block2(m_rbMain);
        (backup ? m_rbBackup : m_rbMain)->setChecked(true);
    }
    m_directory->setText(QStringLiteral("Directory: ") +
                         (backup ? QStringLiteral("Backup Data") : QStringLiteral("Main Data")));
    FillList();
    // Skipped after a failed listing, so that the count does not overwrite the error in the status
    // bar.
    if (m_connected) ShowSelection();
}

// Adds to the current selection. Rows out of range give a null item and are ignored. Each newly
// selected row signals on its own, so with browsing on, the first one can start a preview before
// the second is selected.
void TImportRemoteDataForm::SelectRows(const std::vector<int>& rows) {
    for (int row : rows)
        if (auto* item = m_list->topLevelItem(row)) item->setSelected(true);
}

void TImportRemoteDataForm::ShowSelection() {
    // Preview and Process change the list or its selection themselves; those changes must not
    // start another preview or replace their status text.
    if (m_busy) return;
    const auto selected = m_list->selectedItems();
    const int count = static_cast<int>(selected.size());
    m_download->setEnabled(count > 0 && m_connected);
    // Exactly one selected row is previewed. With none, or two or more, only the count is shown,
    // for example "Files Selected: 2 out of 7".
    if (m_browse->isChecked() && count == 1) {
        Preview(m_list->indexOfTopLevelItem(selected.front()));
        return;
    }
    m_status->setText(
        QStringLiteral("Files Selected: %1 out of %2").arg(count).arg(m_list->topLevelItemCount()));
}

// Fetches the archive into the local remote directory, reads one line of description from it and
// deletes the local copy again, whether or not it could be read.
void TImportRemoteDataForm::Preview(int row) {
    // Guards the lookup in m_names; indexOfTopLevelItem gives -1 for an item that is not in the
    // list.
    if (row < 0 || static_cast<std::size_t>(row) >= m_names.size()) return;
    const std::string name = m_names[static_cast<std::size_t>(row)];
    const fs::path local = m_ctx.remoteDir / name;
    m_busy = true;
    m_list->setEnabled(false);
    m_download->setEnabled(false);
    bool have = false;
    if (FromMedium()) {
        std::error_code ec;
        fs::copy_file(imports::MediumDir(Medium(), m_rbBackup->isChecked()) / name, local,
                      fs::copy_options::overwrite_existing, ec);
        have = !ec;
    } else if (m_ftp) {
        have = WhileBusy(m_prompts, [&] { return m_ftp->Download(name, local).ok; });
        if (!have) m_prompts.Error("Unable to download file: " + name + ".  Try again.");
    }
    if (have) {
        m_prompts.Pause(std::chrono::milliseconds(100));
        std::string error;
        std::string line = imports::PreviewArchive(local, m_ctx.tempDir, m_settings.archivePassword,
                                                   !FromMedium(), error);
        std::error_code ec;
        fs::remove(local, ec);
        // An empty line is the sign of failure, and error then holds the reason.
        if (line.empty()) {
            m_status->setText(QStringLiteral("Unable to preview file: ") + Q(name));
            m_prompts.Error("Unable to Preview file: " + name + kLineBreak + error);
            const QSignalBlocker block(m_list);
            // Deselects the row so that the next click selects it and tries again; otherwise that
            // click would only deselect it. The download button also goes off below, as no row is
            // left selected.
            m_list->clearSelection();
        } else {
            m_status->setText(Q(store::ReplaceControls(line)));
        }
    }
    m_list->setEnabled(true);
    m_download->setEnabled(!m_list->selectedItems().isEmpty());
    m_busy = false;
}

// Collects the chosen names before any work starts, because the rows and m_names are rebuilt at
// the end.
void TImportRemoteDataForm::Process() {
    if (!m_connected) return;
    std::vector<std::string> names;
    for (int row = 0; row < m_list->topLevelItemCount(); ++row)
        if (m_list->topLevelItem(row)->isSelected())
            names.push_back(m_names[static_cast<std::size_t>(row)]);
    if (names.empty()) return;
    m_busy = true;
    m_list->setEnabled(false);
    m_download->setEnabled(false);
    auto status = [this](const std::string& s) { Status(s); };
    try {
        // Scoped to the try block, so the busy cursor ends before the list is refilled, also when
        // an exception is thrown.
        BusyCursor busy(m_prompts);
        if (FromMedium()) {
            // The directory flag has opposite senses in the two calls: the upload receives true
            // for backup data, the download true for main data.
            imports::UploadFromMedium(*m_ftp, Medium(), names, m_rbBackup->isChecked(),
                                      m_site->text().toStdString(), m_prompts, status);
        } else {
            imports::DownloadArchives(*m_ftp, names, !m_rbBackup->isChecked(), m_ctx, m_prompts,
                                      status);
        }
    } catch (const store::GaveUpOpening&) {
        // Only asks for the end; the form is first brought back to a consistent state below, and
        // reject() then closes it.
        m_prompts.RequestTerminate();
    }
    const QString last = m_status->text();
    FillList();
    // Keeps the transfer's last message. If refilling lost the connection, the error that FillList
    // showed stays instead.
    if (m_connected) m_status->setText(last);
    m_list->setEnabled(m_connected);
    m_busy = false;
    if (m_prompts.TerminateRequested()) reject();
}

// Both accept() and reject() end here, so the choices are saved on cancel too. Disconnecting
// leaves the source and drive choices as they were, so saving after it stores what the user
// picked.
void TImportRemoteDataForm::done(int result) {
    if (m_connected) Disconnect();
    store::IniFile ini(m_root / inikeys::TolkTaIni);
    // Stores 3 for the drive, but the constructor tests only for 1 and takes any other value as
    // the drive.
    ini.WriteInteger(inikeys::RemoteServer, m_rbServer->isChecked() ? 1 : 3);
    ini.WriteInteger(inikeys::RemoteFloppyDrive, m_drive->currentIndex() == 1 ? 1 : 0);
    ini.WriteBool(inikeys::RemoteBrowseSingleSelection, m_browse->isChecked());
    ini.WriteString(inikeys::RemoteCollegeId, m_site->text().toStdString());
    ini.Save();
    QDialog::done(result);
}

}  // namespace ardmark::forms
