/*
 * Lets an operator edit the server's two configuration files in one dialog, and links the server's
 * user interface calls to Qt. The dialog fills its controls from both files when it is built, and
 * Save reads both again before changing them, so the files, not the window, hold the values it
 * does not show. The chosen sheet source decides which controls are enabled, and choosing the
 * scanner also starts a search in a child process whose answer arrives through the event loop.
 * That process is held in one guarded pointer, which keeps searches from overlapping and lets the
 * destructor stop a running one. The scanner error box is shown without blocking and reports its
 * closing through a callback.
 */
#include "scanserver/forms/ServerWindows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "zpxlnk32/Records.h"

namespace fs = std::filesystem;

namespace ardmark::scanserver {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Returns the widget it was given, so creating, naming and storing a control fit in one
// expression. The name is copied into a QString, so a temporary text such as the one built for the
// equipment boxes may be passed.
template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// When the parser gives no content, the result is a fresh one with data directory "0", which the
// constructor shows as a ticked server directory box.
zpx::ConfigFileContent ReadContent(const fs::path& dir) {
    std::ifstream in(dir / "config.zpx", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto c = zpx::ParseConfigFileContent(bytes.str());
    if (c) return *c;
    zpx::ConfigFileContent fresh;
    fresh.dataDir = "0";
    return fresh;
}

}  // namespace

ConfigWindow::ConfigWindow(fs::path serverDir, QWidget* parent)
    : QDialog(parent), m_dir(std::move(serverDir)) {
    setWindowTitle(QStringLiteral("Scanner Configuration"));
    zpx::ConfigFileContent c = ReadContent(m_dir);
    const ServerSettings settings = ReadServerSettings(m_dir);
    m_scanimage = settings.scanimage;
    // A data directory that begins with "0" stands for the server directory's own: "0" ticks the
    // box, "/srv/data" does not, and neither does an empty text.
    bool useServerDir = !c.dataDir.empty() && c.dataDir[0] == '0';

    auto* scanner = new QGroupBox(QStringLiteral("Scanner"), this);
    auto* form = new QFormLayout(scanner);
    m_useServerDir = Named(
        new QCheckBox(QStringLiteral("Data, Apps and Profiles of the server directory"), scanner),
        "chkServerDir");
    m_useServerDir->setChecked(useServerDir);
    // While the box is ticked the field starts empty, so the "0" marker is not shown as if it were
    // a path; Save puts the marker back.
    m_dataDir =
        Named(new QLineEdit(useServerDir ? QString() : Q(c.dataDir), scanner), "edtDataDir");
    m_appDir = Named(new QLineEdit(Q(c.appDir), scanner), "edtAppDir");
    m_profileDir = Named(new QLineEdit(Q(c.profileDir), scanner), "edtProfileDir");
    // The three directories are the server directory's own while the box is ticked.
    auto enableDirs = [this](bool own) {
        for (QLineEdit* e : {m_dataDir, m_appDir, m_profileDir})
            e->setEnabled(!own);
    };
    for (QLineEdit* e : {m_dataDir, m_appDir, m_profileDir})
        e->setMaxLength(63);
    // The box got its state before the signal was connected, so the first enabling has to be done
    // by hand.
    enableDirs(useServerDir);
    connect(m_useServerDir, &QCheckBox::toggled, this, enableDirs);
    m_scannerKind = Named(new QComboBox(scanner), "cbScannerKind");
    for (const char* code : zpx::kScannerCodes)
        m_scannerKind->addItem(QString::fromLatin1(code));
    m_scannerKind->addItem(QStringLiteral("0000"));
    // Bit 7 selects entry 8, the "0000" added after the codes; otherwise bits 4 to 6 give the
    // entry. So 0x30 selects entry 3 and 0x80 entry 8. This holds only while kScannerCodes has
    // eight codes, and Save relies on the same order.
    m_scannerKind->setCurrentIndex(c.scannerKind & 0x80 ? 8 : (c.scannerKind >> 4) & 0x07);
    form->addRow(m_useServerDir);
    form->addRow(QStringLiteral("Data directory"), m_dataDir);
    form->addRow(QStringLiteral("Application directory"), m_appDir);
    form->addRow(QStringLiteral("Profile directory"), m_profileDir);
    form->addRow(QStringLiteral("Scanner kind"), m_scannerKind);
    // The order is the bit order of the equipment byte, lowest bit first, and there must be a name
    // for every element of m_equipment.
    const char* names[] = {"Primary select stacker",
                           "Alternate select stacker",
                           "Transport printer",
                           "Barcode reader",
                           "OCR reader",
                           "Read head R"};
    for (std::size_t bit = 0; bit < m_equipment.size(); ++bit) {
        m_equipment[bit] = Named(new QCheckBox(QString::fromLatin1(names[bit]), scanner),
                                 fmt::format("chkEquipment{}", bit).c_str());
        // An equipment value of 5 (binary 101) ticks boxes 0 and 2, the primary select stacker and
        // the transport printer.
        m_equipment[bit]->setChecked((c.equipment >> bit) & 1);
        form->addRow(m_equipment[bit]);
    }

    auto* sheets = new QGroupBox(QStringLiteral("Sheets"), this);
    auto* sheetForm = new QFormLayout(sheets);
    m_source = Named(new QComboBox(sheets), "cbSource");
    m_source->addItem(QStringLiteral("Hot folder (images put into a folder)"),
                      static_cast<int>(SheetSourceKind::HotFolder));
    m_source->addItem(QStringLiteral("Scanner (SANE)"), static_cast<int>(SheetSourceKind::Scanner));
    m_source->addItem(QStringLiteral("File list (one image a line)"),
                      static_cast<int>(SheetSourceKind::FileList));
    m_source->addItem(QStringLiteral("Deck file (prepared records)"),
                      static_cast<int>(SheetSourceKind::Deck));
    // Looked up by the stored kind, not by position, so the entries can be reordered without
    // changing what is read or saved.
    m_source->setCurrentIndex(m_source->findData(static_cast<int>(settings.source)));
    m_hotFolder = Named(new QLineEdit(Shown(settings.hotFolder), sheets), "edtHotFolder");
    m_doneFolder = Named(new QLineEdit(Shown(settings.doneFolder), sheets), "edtDoneFolder");
    m_device = Named(new QComboBox(sheets), "cbDevice");
    m_device->setEditable(true);
    m_device->setMinimumContentsLength(28);
    m_device->setEditText(Q(settings.scanner));
    m_device->lineEdit()->setPlaceholderText(QStringLiteral("the first scanner SANE finds"));
    m_findScanners =
        Named(new QPushButton(QStringLiteral("Find Scanners"), sheets), "btnFindScanners");
    auto* deviceRow = new QHBoxLayout;
    deviceRow->addWidget(m_device, 1);
    deviceRow->addWidget(m_findScanners);
    m_scannersFound = Named(new QLabel(sheets), "lblScanners");
    m_scannersFound->setWordWrap(true);
    m_fileList = Named(new QLineEdit(Shown(settings.fileList), sheets), "edtFileList");
    m_deck = Named(new QLineEdit(Shown(settings.deck), sheets), "edtDeck");
    m_resolution = Named(new QComboBox(sheets), "cbResolution");
    for (int dpi : {150, 200, 300, 400, 600})
        m_resolution->addItem(QString::number(dpi), dpi);
    // A resolution set in the file but not offered here, 240 for example, gets its own entry.
    // Without it nothing would be selected, and Save would store 0 in its place.
    if (m_resolution->findData(settings.resolution) < 0)
        m_resolution->addItem(QString::number(settings.resolution), settings.resolution);
    m_resolution->setCurrentIndex(m_resolution->findData(settings.resolution));
    m_endWhenEmpty =
        Named(new QCheckBox(QStringLiteral("End the run when no sheet is left"), sheets),
              "chkEndWhenEmpty");
    m_endWhenEmpty->setChecked(settings.endWhenEmpty);
    m_endWhenEmpty->setToolTip(
        QStringLiteral("Ticked, a run ends by itself once the feeder or the hot folder is "
                       "empty. Not ticked, it waits for more sheets until the operator ends it."));
    sheetForm->addRow(QStringLiteral("Sheets come from"), m_source);
    sheetForm->addRow(QStringLiteral("Hot folder"), m_hotFolder);
    sheetForm->addRow(QStringLiteral("Done folder"), m_doneFolder);
    sheetForm->addRow(QStringLiteral("Scanner"), deviceRow);
    sheetForm->addRow(QString(), m_scannersFound);
    sheetForm->addRow(QStringLiteral("File list"), m_fileList);
    sheetForm->addRow(QStringLiteral("Deck file"), m_deck);
    sheetForm->addRow(QStringLiteral("Resolution (dpi)"), m_resolution);
    sheetForm->addRow(m_endWhenEmpty);
    // Connected after the source was selected, so filling the controls does not trigger
    // ShowSource; the call at the end of the constructor does that once everything it touches
    // exists.
    connect(m_source, &QComboBox::currentIndexChanged, this, [this] { ShowSource(); });
    connect(m_findScanners, &QPushButton::clicked, this, [this] { FindScanners(); });

    auto* buttons = new QDialogButtonBox(this);
    auto* ok = Named(buttons->addButton(QDialogButtonBox::Ok), "btnOK");
    Named(buttons->addButton(QDialogButtonBox::Cancel), "btnCancel");
    ok->setDefault(true);
    auto* columns = new QHBoxLayout;
    columns->addWidget(scanner, 0, Qt::AlignTop);
    columns->addWidget(sheets, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(buttons);
    // A failed Save leaves the window open with the entries as typed, so the operator can correct
    // them.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Save())
            accept();
        else
            QMessageBox::warning(this, windowTitle(), m_problem);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ShowSource();
}

ConfigWindow::~ConfigWindow() {
    // A search still running ends here, before the controls its answer would fill are gone.
    if (m_listing) {
        // Disconnected first, because waiting for the process delivers its signals and would run
        // the handlers in the middle of destruction. The process object itself is a child of the
        // window and is deleted with it.
        m_listing->disconnect(this);
        m_listing->kill();
        m_listing->waitForFinished(2000);
    }
}

// Works on the names alone, without looking at the disk. With the server directory /srv/zpx,
// "/srv/zpx/hot" is shown as "hot", while "/data/hot" would become "../../data/hot" and is
// therefore shown whole. A relative name has no relative form against an absolute directory and is
// shown as it stands.
QString ConfigWindow::Shown(const fs::path& p) const {
    // Names inside the server directory are shown (and kept) as the file writes them.
    fs::path inside = p.lexically_relative(m_dir);
    bool under = !p.empty() && !inside.empty() && *inside.begin() != "..";
    return Q((under ? inside : p).string());
}

// Runs at the end of the constructor, at every change of source and after each search, when it
// enables the search button again.
void ConfigWindow::ShowSource() {
    auto kind = static_cast<SheetSourceKind>(m_source->currentData().toInt());
    m_hotFolder->setEnabled(kind == SheetSourceKind::HotFolder);
    m_doneFolder->setEnabled(kind == SheetSourceKind::HotFolder);
    m_device->setEnabled(kind == SheetSourceKind::Scanner);
    m_findScanners->setEnabled(kind == SheetSourceKind::Scanner && !m_listing);
    m_scannersFound->setVisible(kind == SheetSourceKind::Scanner);
    m_fileList->setEnabled(kind == SheetSourceKind::FileList);
    m_deck->setEnabled(kind == SheetSourceKind::Deck);
    m_resolution->setEnabled(kind != SheetSourceKind::Deck);
    // The list is asked for once the scanner is chosen; a slow SANE backend does not hold up
    // the window for the other sources.
    if (kind == SheetSourceKind::Scanner && !m_searched) FindScanners();
}

void ConfigWindow::FindScanners(std::chrono::milliseconds limit) {
    // One search at a time: a further request while one runs is dropped, and its limit with it.
    if (m_listing) return;
    // Set before the process starts, so the ShowSource call that ends a search, even a failed one,
    // does not begin the next. Further searches come from the button.
    m_searched = true;
    auto* listing = new QProcess(this);
    m_listing = listing;
    m_findScanners->setEnabled(false);
    m_scannersFound->setText(QStringLiteral("Looking for scanners..."));
    // A killed process also reports finished, so this flag, shared by both handlers, tells a
    // timeout from a process that ended by itself.
    auto timedOut = std::make_shared<bool>(false);
    // A child of the process, so it is deleted with it and cannot fire for a process already gone.
    auto* limiter = new QTimer(listing);
    limiter->setSingleShot(true);
    connect(limiter, &QTimer::timeout, listing, [listing, timedOut] {
        *timedOut = true;
        listing->kill();
    });
    connect(listing, &QProcess::finished, this, [this, listing, timedOut, limit] {
        if (*timedOut)
            m_scannersFound->setText(
                QStringLiteral("scanimage gave no list within %1 seconds; type the scanner's "
                               "device name.")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
        else
            ScannersListed(QString::fromLocal8Bit(listing->readAllStandardOutput()));
        // Deleted later because this runs inside the process's own signal. The pointer is cleared
        // at once, since ShowSource would otherwise take the search as still running and leave the
        // button disabled.
        listing->deleteLater();
        m_listing = nullptr;
        ShowSource();
    });
    connect(listing, &QProcess::errorOccurred, this, [this, listing](QProcess::ProcessError e) {
        // After other errors, such as the crash reported when the limit kills the process,
        // finished still follows and cleans up. A process that failed to start sends no finished,
        // so the cleaning is done here.
        if (e != QProcess::FailedToStart) return;
        m_scannersFound->setText(QStringLiteral("%1 could not be run, so no scanner list; type "
                                                "the scanner's device name.")
                                     .arg(Q(m_scanimage)));
        listing->deleteLater();
        m_listing = nullptr;
        ShowSource();
    });
    listing->start(Q(m_scanimage), {QStringLiteral("-L")});
    limiter->start(limit);
}

void ConfigWindow::ScannersListed(const QString& listing) {
    // "device `epson2:net:10.0.0.5' is a Epson PID 0883 flatbed scanner", one a line.
    static const QRegularExpression kDevice(QStringLiteral("^device `([^']+)' is an? (.*)$"));
    // Kept before clearing, because clearing the list also empties the edit text.
    const QString typed = m_device->currentText();
    m_device->clear();
    QStringList described;
    for (const QString& line : listing.split(u'\n')) {
        auto m = kDevice.match(line.trimmed());
        // Lines that do not describe a device are passed over, so other output of the tool does no
        // harm to the list.
        if (!m.hasMatch()) continue;
        m_device->addItem(m.captured(1));
        m_device->setItemData(m_device->count() - 1, m.captured(2), Qt::ToolTipRole);
        described << m.captured(1) + QStringLiteral(": ") + m.captured(2);
    }
    // What was set stays set; an empty name takes the first scanner found.
    m_device->setEditText(typed.isEmpty() && m_device->count() > 0 ? m_device->itemText(0) : typed);
    m_scannersFound->setText(
        described.isEmpty()
            ? QStringLiteral("No scanner was found; type the scanner's device name.")
            : QStringLiteral("Scanners found:\n%1").arg(described.join(u'\n')));
}

// Checks the source first, then writes "config.zpx" and the settings, in that order. Until the
// checks pass neither file is touched, though the hot and done folders may already have been made.
bool ConfigWindow::Save() {
    // Read afresh so that settings without a control here, such as the scanimage command, are
    // written back as they were.
    ServerSettings s = ReadServerSettings(m_dir);
    s.source = static_cast<SheetSourceKind>(m_source->currentData().toInt());
    auto text = [](QLineEdit* e) { return e->text().trimmed().toStdString(); };
    s.hotFolder = text(m_hotFolder);
    s.doneFolder = text(m_doneFolder);
    s.scanner = m_device->currentText().trimmed().toStdString();
    s.fileList = text(m_fileList);
    s.deck = text(m_deck);
    s.resolution = m_resolution->currentData().toInt();
    s.endWhenEmpty = m_endWhenEmpty->isChecked();
    auto inDir = [this](const fs::path& p) {
        // A relative name is taken from the server directory; an absolute one replaces it, as the
        // path operator does.
        fs::path n = (m_dir / p).lexically_normal();
        return n.has_filename() ? n : n.parent_path();  // "Done/" is "Done"
    };
    auto same = [&](const fs::path& a, const fs::path& b) {
        std::error_code ec;
        // Comparing names also works for folders that do not exist yet; the second test finds one
        // folder reached by two names, for example through a link. If the file system cannot
        // answer, only the names count.
        return inDir(a) == inDir(b) || fs::equivalent(inDir(a), inDir(b), ec);
    };
    m_problem.clear();
    if (s.source == SheetSourceKind::HotFolder) {
        if (s.hotFolder.empty() || s.doneFolder.empty())
            m_problem = QStringLiteral("The hot folder needs a folder and a done folder.");
        else if (same(s.hotFolder, s.doneFolder))
            m_problem = QStringLiteral("The done folder must not be the hot folder.");
        for (const fs::path& folder : {s.hotFolder, s.doneFolder}) {
            std::error_code ec;
            // create_directories also returns false for a folder that already exists, so only the
            // error code tells a failure. With a problem already noted, nothing is made.
            if (m_problem.isEmpty() && !fs::create_directories(inDir(folder), ec) && ec)
                m_problem = QStringLiteral("The folder %1 cannot be made: %2")
                                .arg(Q(inDir(folder).string()), Q(ec.message()));
        }
    } else if (s.source == SheetSourceKind::FileList && s.fileList.empty()) {
        m_problem = QStringLiteral("Name the file list.");
    } else if (s.source == SheetSourceKind::Deck && s.deck.empty()) {
        m_problem = QStringLiteral("Name the deck file.");
    }
    if (!m_problem.isEmpty()) return false;

    zpx::ConfigFileContent c = ReadContent(m_dir);
    c.dataDir = m_useServerDir->isChecked() ? "0" : m_dataDir->text().toStdString();
    c.appDir = m_appDir->text().toStdString();
    c.profileDir = m_profileDir->text().toStdString();
    int code = m_scannerKind->currentIndex();
    // The reverse of the constructor's decoding: entry 3 becomes 0x30 and entry 8 becomes 0x80.
    c.scannerKind = code == 8 ? 0x80 : static_cast<std::uint8_t>(code << 4);
    // Built up from zero, so an unticked box clears its bit; boxes 0 and 2 give 1 + 4 = 5.
    c.equipment = 0;
    for (std::size_t bit = 0; bit < m_equipment.size(); ++bit)
        if (m_equipment[bit]->isChecked())
            c.equipment = static_cast<std::uint8_t>(c.equipment | (1 << bit));
    std::ofstream out(m_dir / "config.zpx", std::ios::binary | std::ios::trunc);
    out << zpx::BuildConfigFile(c);
    // Brings out a write error held back by buffering, so that the test below sees it. The
    // settings are written only if this file went out.
    out.flush();
    if (out && WriteServerSettings(m_dir, s)) return true;
    m_problem = QStringLiteral("The configuration could not be written.");
    return false;
}

// The program enters Server::Run and not QApplication::exec, so a window shown without its own
// loop reacts only when this is called.
void QtServerUi::ProcessEvents() {
    QCoreApplication::processEvents();
}

// Blocks until the window is closed. The result of exec is not needed, because OK has already
// saved; leaving the function destroys the window and ends any search.
void QtServerUi::Configure(const fs::path& serverDir) {
    ConfigWindow window(serverDir);
    window.exec();
}

// Returns at once, with the box still open. `closed` runs when the box finishes, whether the
// operator or HideScannerError closed it, and must hold a function, as it is called without a
// test.
void QtServerUi::ShowScannerError(const std::string& message, std::function<void()> closed) {
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Scanner Error"), Q(message),
                                QMessageBox::Close);
    // The box deletes itself on closing, and m_error, a guarded pointer, then becomes null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] { closed(); });
    m_error = box;
    box->show();
}

// Does nothing if no box was shown or it is already gone; otherwise closing it also runs the
// callback given to ShowScannerError.
void QtServerUi::HideScannerError() {
    if (m_error) m_error->close();
}

}  // namespace ardmark::scanserver
