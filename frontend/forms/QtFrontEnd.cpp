/*
 * Turns the front ends' string-based calls into QMessageBox dialogs and calls of the C link
 * library. For the library, zeroed character buffers are allocated per call, filled by it and
 * copied back into strings, while its result codes pass through unchanged. Print text and stacker
 * make a round trip through ScanReply, so a caller keeps one reply object for a whole run.
 */
#include "frontend/forms/QtFrontEnd.h"

#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <vector>

#include "zpxlnk32/zpxlnk32.h"

namespace ardmark::frontend::forms {

namespace {

// A Button value without a case here is shown as Ok, and Show then answers with the first offered
// button that maps to Ok.
QMessageBox::StandardButton ToQt(Button b) {
    switch (b) {
        case Button::OK:
            return QMessageBox::Ok;
        case Button::Cancel:
            return QMessageBox::Cancel;
        case Button::Yes:
            return QMessageBox::Yes;
        case Button::No:
            return QMessageBox::No;
        default:
            return QMessageBox::Ok;
    }
}

// A text of the record buffers, up to its zero byte.
std::string Text(const std::vector<char>& buffer) {
    return std::string(buffer.data());
}

}  // namespace

// Blocks in exec, which runs its own event loop, so handlers of other windows can run before the
// answer comes back.
Button QtFrontEndMessages::Show(const std::string& title, BoxKind kind, const std::string& text,
                                const std::vector<Button>& buttons) {
    QMessageBox box(m_parent);
    box.setWindowTitle(title.empty() ? m_title : QString::fromStdString(title));
    switch (kind) {
        case BoxKind::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case BoxKind::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case BoxKind::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case BoxKind::Confirmation:
            box.setIcon(QMessageBox::Question);
            break;
        case BoxKind::Plain:
            break;
    }
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box.setText(shown);
    // An empty list becomes a single OK, so front() and back() below are valid.
    std::vector<Button> offered = buttons.empty() ? std::vector<Button>{Button::OK} : buttons;
    QMessageBox::StandardButtons set;
    for (Button b : offered)
        set |= ToQt(b);
    box.setStandardButtons(set);
    // The list order carries meaning although Qt places the buttons itself: with {Yes, No}, Yes is
    // the default for Enter.
    box.setDefaultButton(ToQt(offered.front()));
    const int chosen = box.exec();
    for (Button b : offered)
        if (chosen == ToQt(b)) return b;
    // Closed by its title bar: the last button (Cancel where there is one).
    return offered.back();
}

int ZpxLink::Load(const std::string& serverDir, std::string& configuration) {
    std::vector<char> config(ZPX_CONFIG_RECORD_SIZE + 1, '\0');
    int rc = LoadZPX(serverDir.c_str(), config.data());
    // Copied by length, not up to a zero byte, so the column positions hold; bytes the library did
    // not write arrive as zero characters.
    configuration.assign(config.data(), ZPX_CONFIG_RECORD_SIZE);
    return rc;
}

int ZpxLink::GetPaths(std::string& appDir, std::string& profileDir, std::string& dataDir) {
    std::vector<char> a(ZPX_PATH_SIZE, '\0'), p(ZPX_PATH_SIZE, '\0'), d(ZPX_PATH_SIZE, '\0');
    int rc = GetZPX_Paths(a.data(), p.data(), d.data());
    appDir = Text(a);
    profileDir = Text(p);
    dataDir = Text(d);
    return rc;
}

int ZpxLink::SetUp(const ScanSetUp& s) {
    // Each argument is a C string, so the compiler would not notice two of them swapped.
    return SetUpZPX(s.appNumber.c_str(), s.serialNumber.c_str(), s.batchNumber.c_str(),
                    s.runNumber.c_str(), s.markThreshold.c_str(), s.discrimination.c_str(),
                    s.printOptions.c_str(), s.printPosition.c_str(), "", "", "");
}

// The print text and the stacker go in as the last call left them: the library sends them
// back with the next "CONTINUE", so the server's choice of stacker stands.
static void Carry(const ScanReply& reply, std::vector<char>& print, std::vector<char>& stacker) {
    // The cap of size - 1 and the zeroed buffer together keep a terminating zero byte; longer text
    // is cut.
    std::copy_n(reply.printText.begin(),
                std::min<std::size_t>(reply.printText.size(), ZPX_PRINT_STRING_SIZE - 1),
                print.begin());
    std::copy_n(reply.stacker.begin(),
                std::min<std::size_t>(reply.stacker.size(), ZPX_STACKER_SIZE - 1), stacker.begin());
}

int ZpxLink::SafeScan(const std::string& command, int maxLength, ScanReply& reply) {
    // The extra byte holds the terminator: 900 gives 901 bytes, and 0 for "DONE" still gives one
    // valid byte.
    std::vector<char> record(static_cast<std::size_t>(maxLength) + 1, '\0');
    std::vector<char> print(ZPX_PRINT_STRING_SIZE + 1, '\0');
    std::vector<char> stacker(ZPX_STACKER_SIZE + 12, '\0');
    Carry(reply, print, stacker);
    std::int32_t length = 0;
    int rc = SafeScanZPX(command.c_str(), maxLength, &length, record.data(), print.data(),
                         stacker.data());
    // After "DONE" the reply keeps the last sheet's record and texts.
    if (command != "DONE") {
        reply.record = Text(record);
        reply.printText = Text(print);
        reply.stacker = Text(stacker);
    }
    return rc;
}

int ZpxLink::Scan(const std::string& command, ScanReply& reply) {
    // ScanZPX takes no length, so the buffer has room for the largest record.
    std::vector<char> record(ZPX_MAX_RECORD + 1, '\0');
    std::vector<char> print(ZPX_PRINT_STRING_SIZE + 1, '\0');
    std::vector<char> stacker(ZPX_STACKER_SIZE + 12, '\0');
    Carry(reply, print, stacker);
    int rc = ScanZPX(command.c_str(), record.data(), print.data(), stacker.data());
    if (command != "DONE") {
        reply.record = Text(record);
        reply.printText = Text(print);
        reply.stacker = Text(stacker);
    }
    return rc;
}

int ZpxLink::Config() {
    return ConfigZPX();
}

int ZpxLink::Close() {
    return CloseZPX();
}

int ZpxLink::SetAppWindow(std::int32_t handle) {
    return SetAppWindowHandle(handle);
}

int ZpxLink::Diagnose(int display) {
    return DiagnoseZPX(nullptr, display);
}

void ZpxLink::StopWait() {
    StopWaitZPX();
}

int ZpxLink::EndReason() {
    return EndReasonZPX();
}

std::int32_t WindowHandle(QWidget& window) {
    // winId creates the native window if there is none yet; the cast keeps the low 32 bits of the
    // handle.
    return static_cast<std::int32_t>(window.winId());
}

}  // namespace ardmark::frontend::forms
