/*
 * Shows the scanning server's settings and its scanner errors in Qt windows. The configuration
 * window fills its fields from config.zpx and the server settings while it is constructed; on OK,
 * Save reads both again, lays the fields' values over them and writes them back, and the window
 * stays open if that fails. The error box is shown without blocking, and the guarded pointer to it
 * turns null once Qt deletes the box, so either side may close it first.
 */
#include "scanserver/forms/ServerWindows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>

#include <fstream>
#include <sstream>

#include "zpxlnk32/Records.h"

namespace fs = std::filesystem;

namespace ardmark::scanserver {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// A file that cannot be opened gives an empty string, and content the parser turns down is
// replaced by a default whose data directory "0" ticks the server directory box.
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
    // Only the first character counts: "0", as Save writes it, means the server directory, while
    // "/data" is a path of its own.
    bool useServerDir = !c.dataDir.empty() && c.dataDir[0] == '0';
    auto* form = new QFormLayout(this);
    m_useServerDir =
        new QCheckBox(QStringLiteral("Data, Apps and Profiles of the server directory"), this);
    m_useServerDir->setChecked(useServerDir);
    m_dataDir = new QLineEdit(useServerDir ? QString() : Q(c.dataDir), this);
    m_appDir = new QLineEdit(Q(c.appDir), this);
    m_profileDir = new QLineEdit(Q(c.profileDir), this);
    // The three directories are the server directory's own while the box is ticked.
    auto enableDirs = [this](bool own) {
        for (QLineEdit* e : {m_dataDir, m_appDir, m_profileDir})
            e->setEnabled(!own);
    };
    for (QLineEdit* e : {m_dataDir, m_appDir, m_profileDir})
        e->setMaxLength(63);
    // toggled fires only on a change, so the state at the start has to be applied by hand.
    enableDirs(useServerDir);
    connect(m_useServerDir, &QCheckBox::toggled, this, enableDirs);
    m_scanner = new QComboBox(this);
    for (const char* code : zpx::kScannerCodes)
        m_scanner->addItem(QString::fromLatin1(code));
    m_scanner->addItem(QStringLiteral("0000"));
    // Bit 7 selects the "0000" entry, otherwise bits 4 to 6 hold the index: 0x30 gives 3 and 0x80
    // gives 8. This counts on kScannerCodes having eight entries, which puts "0000" at index 8.
    m_scanner->setCurrentIndex(c.scannerKind & 0x80 ? 8 : (c.scannerKind >> 4) & 0x07);
    form->addRow(m_useServerDir);
    form->addRow(QStringLiteral("Data directory"), m_dataDir);
    form->addRow(QStringLiteral("Application directory"), m_appDir);
    form->addRow(QStringLiteral("Profile directory"), m_profileDir);
    form->addRow(QStringLiteral("Scanner"), m_scanner);
    // The order is the bit order of the equipment byte, so 0x05 ticks the primary select stacker
    // and the transport printer.
    const char* names[] = {"Primary select stacker",
                           "Alternate select stacker",
                           "Transport printer",
                           "Barcode reader",
                           "OCR reader",
                           "Read head R"};
    for (int bit = 0; bit < 6; ++bit) {
        m_equipment[static_cast<std::size_t>(bit)] =
            new QCheckBox(QString::fromLatin1(names[bit]), this);
        m_equipment[static_cast<std::size_t>(bit)]->setChecked((c.equipment >> bit) & 1);
        form->addRow(m_equipment[static_cast<std::size_t>(bit)]);
    }
    m_deck = new QLineEdit(Q(ReadServerSettings(m_dir).deck.string()), this);
    form->addRow(QStringLiteral("Deck file"), m_deck);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Save())
            accept();
        else
            QMessageBox::warning(this, windowTitle(),
                                 QStringLiteral("The configuration could not be written."));
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool ConfigWindow::Save() {
    // Starting from the file's present content keeps any field that has no widget here.
    zpx::ConfigFileContent c = ReadContent(m_dir);
    c.dataDir = m_useServerDir->isChecked() ? "0" : m_dataDir->text().toStdString();
    // Both are stored even while their fields are disabled; only the data directory gives way to
    // "0".
    c.appDir = m_appDir->text().toStdString();
    c.profileDir = m_profileDir->text().toStdString();
    int code = m_scanner->currentIndex();
    c.scannerKind = code == 8 ? 0x80 : static_cast<std::uint8_t>(code << 4);
    c.equipment = 0;
    for (int bit = 0; bit < 6; ++bit)
        if (m_equipment[static_cast<std::size_t>(bit)]->isChecked())
            c.equipment = static_cast<std::uint8_t>(c.equipment | (1 << bit));
    std::ofstream out(m_dir / "config.zpx", std::ios::binary | std::ios::trunc);
    out << zpx::BuildConfigFile(c);
    ServerSettings s = ReadServerSettings(m_dir);
    s.deck = m_deck->text().toStdString();
    return static_cast<bool>(out) && WriteServerSettings(m_dir, s);
}

// main never enters QApplication::exec, so a window without a loop of its own, such as the error
// box, depends on calls to this.
void QtServerUi::ProcessEvents() {
    QCoreApplication::processEvents();
}

void QtServerUi::Configure(const fs::path& serverDir) {
    ConfigWindow window(serverDir);
    window.exec();
}

// finished fires however the box is closed, so the callback also runs after HideScannerError. It
// is called unchecked and must hold a function.
void QtServerUi::ShowScannerError(const std::string& message, std::function<void()> closed) {
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Scanner Error"), Q(message),
                                QMessageBox::Close);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] { closed(); });
    m_error = box;
    box->show();
}

void QtServerUi::HideScannerError() {
    if (m_error) m_error->close();
}

}  // namespace ardmark::scanserver
