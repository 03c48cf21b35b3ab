/*
 * Runs one scanning batch from the command line to the exit code. Start settles the definition,
 * the output file and the port settings, opens the file and the port, and asks the scanner for its
 * status; from then on the control's signals drive the batch. The first good status starts the
 * upload, a successful upload asks for a sheet, and each record handled asks for the next one. The
 * batch ends through End, by way of Fail for errors, and m_finished then makes the handlers ignore
 * late events.
 */
#include "serial/Vaxread.h"

#include <algorithm>
#include <cctype>

#include "model/Installation.h"

namespace ardmark::serial {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScanningFails = "Scanning Fails";
constexpr const char* kInformation = "Information";
constexpr const char* kConfirmation = "Confirmation";
constexpr const char* kNoDefinition =
    "Scanning process cannot proceed without a form definition file.";
constexpr const char* kDefaultSettings =
    "No communication settings provided. Default settings (COM port=1, Baud rate=9600, "
    "Parity=None, Word length=8, Stop bits=2) will be applied.";
constexpr const char* kReady = "Ready to scan form...";
constexpr const char* kCommunicationError =
    "Communication error. Please check the communication setting and the scanner setting.";

// The scanner's records are printable text; anything else on the line is noise or wrong port
// settings, and written out it would be taken for a sheet.
bool IsRecordText(const std::string& line) {
    // Accepts 0x20 to 0x7E, so one tab or one byte from 0x7F up fails the whole line. An empty
    // line passes, and OnDataReady handles it as a sheet without a record.
    return std::all_of(line.begin(), line.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b < 0x7F;
    });
}

// `letter` must be upper case, since only the argument is folded. The length must be exactly two,
// so "-Ofile" is no option. The cast is needed because toupper is undefined for a negative char.
bool IsOption(const std::string& arg, char letter) {
    return arg.size() == 2 && arg[0] == '-' &&
           std::toupper(static_cast<unsigned char>(arg[1])) == letter;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// An empty value gives the current directory with a trailing separator, which is no regular file,
// so Start rejects an empty "-D" through its file test.
fs::path Absolute(const std::string& value, const fs::path& currentDir) {
    fs::path p(value);
    return p.is_absolute() ? p : currentDir / p;
}

}  // namespace

VaxreadOptions ParseVaxreadOptions(const std::vector<std::string>& args) {
    VaxreadOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (IsOption(args[i], 'D')) {
            // ++i consumes the word, so it is not looked at as an option itself: "-D -O x" makes
            // "-O" the definition and passes over x. With no word left the value is empty but
            // present, which Start tells apart from a missing option.
            o.definition = i + 1 < args.size() ? args[++i] : "";
        } else if (IsOption(args[i], 'O')) {
            o.output = i + 1 < args.size() ? args[++i] : "";
        } else if (IsOption(args[i], 'C')) {
            std::string rest;
            // Everything after "-C" belongs to it, even a later "-D", hence the break below. "-C 1
            // 7082" gives "1 7082", whose six characters ParseSettingsDigits refuses.
            for (std::size_t j = i + 1; j < args.size(); ++j)
                rest += (j > i + 1 ? " " : "") + args[j];
            o.settings = rest;
            break;
        }
    }
    return o;
}

std::variant<PortChoice, std::string> ParseSettingsDigits(std::string_view digits) {
    // Five characters whose number (its leading digits) is above 0.
    long value = 0;
    for (std::size_t i = 0; i < digits.size() && IsDigit(digits[i]); ++i)
        value = value * 10 + (digits[i] - '0');
    // The value is 0 both for "00000" and for text without a leading digit, such as "A7082". The
    // length test must come before digits[1] is read. "1A082" has the value 1, passes here, and
    // gets the baud rate message from the next test.
    if (digits.size() != 5 || value <= 0) return std::string(kInvalidSettings);
    if (!IsDigit(digits[1])) return std::string(kInvalidBaudRate);
    for (char c : digits)
        if (!IsDigit(c)) return std::string(kInvalidSettings);
    // Ten speeds, one for each digit, so the index cannot run past the table. "17082" gives port
    // 1, entry 7 (9600), parity 0, word length 8 and stop bits 2.
    static constexpr int kSpeeds[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
    PortChoice p;
    p.port = digits[0] - '0';
    p.speed = kSpeeds[digits[1] - '0'];
    p.parity = digits[2] - '0';
    p.wordLength = digits[3] - '0';
    p.stopBits = digits[4] - '0';
    return p;
}

std::string ProtocolText(const PortChoice& c) {
    // The parity digit as the port numbers parities (0 none, 1 odd, 2 even, 3 mark, 4 space);
    // any other digit goes in as it is, which no port takes.
    static constexpr const char* kParity[] = {"N", "O", "E", "M", "S"};
    // The range is tested before the table is indexed. Parity 2 at the default settings gives
    // "9600,E,8,2"; parity 7 gives "9600,7,8,2".
    std::string parity =
        c.parity >= 0 && c.parity <= 4 ? kParity[c.parity] : std::to_string(c.parity);
    return std::to_string(c.speed) + "," + parity + "," + std::to_string(c.wordLength) + "," +
           std::to_string(c.stopBits);
}

fs::path DerivedOutputPath(const fs::path& currentDir, const fs::path& definition) {
    std::string name = definition.filename().string();
    // Three characters are cut and the dot stays, so "FORM1.800" leaves "FORM1." for "out" to
    // follow. The size test keeps the subtraction from wrapping; a name shorter than three
    // characters becomes just "out".
    name = name.substr(0, name.size() >= 3 ? name.size() - 3 : 0);
    return currentDir / (name + "out");
}

std::string UploadDirectory(const fs::path& dir, const fs::path& currentDir) {
    std::string text = dir.string();
    if (text.find(' ') == std::string::npos) return text;
    // With the current directory "/home/a b", the directory "/home/a b/forms" becomes "forms",
    // which has no blank. The calculation is on the text of the paths only, and gives an empty
    // path when one is absolute and the other is not.
    std::string relative = dir.lexically_relative(currentDir).string();
    if (!relative.empty() && relative.find(' ') == std::string::npos) return relative;
    return {};
}

Vaxread::Vaxread(VaxreadUi& ui, CCommCtrl& control, fs::path currentDir)
    : m_ui(ui), m_control(control), m_currentDir(std::move(currentDir)) {
    // The handlers use m_control through a reference and the destructor calls it, so the control
    // must outlive this object.
    connect(&m_control, &CCommCtrl::QSTSReady, this, &Vaxread::OnQSTSReady);
    connect(&m_control, &CCommCtrl::Upload, this, &Vaxread::OnUpload);
    connect(&m_control, &CCommCtrl::DataReady, this, &Vaxread::OnDataReady);
    connect(&m_control, &CCommCtrl::EndOfBatch, this, &Vaxread::OnEndOfBatch);
    connect(&m_control, &CCommCtrl::Timeout, this, &Vaxread::OnTimeout);
    connect(&m_control, &CCommCtrl::ScanError, this, &Vaxread::OnScanError);
    connect(&m_control, &CCommCtrl::LineDropped, this, &Vaxread::OnLineDropped);
    connect(&m_control, &CCommCtrl::PortFailed, this, &Vaxread::OnPortFailed);
}

// Closes the port also when the batch never reached End.
Vaxread::~Vaxread() {
    m_control.SetOpen(false);
}

// Each step that fails has already reported it and ended the batch, so the early returns only have
// to keep the port from being opened.
void Vaxread::Start(const std::vector<std::string>& args) {
    if (args.empty()) {
        if (!ChooseDefinition()) return;
        m_output = DerivedOutputPath(m_currentDir, m_definition);
        m_ui.Message(BoxKind::Information, kInformation, kDefaultSettings);
    } else {
        VaxreadOptions o = ParseVaxreadOptions(args);
        if (!o.definition) {
            if (!ChooseDefinition()) return;
        } else {
            // The current directory is tried first; only a relative, non-empty name goes on to the
            // other directories. The error_code overloads turn an unreadable path into "not a
            // file" instead of an exception.
            m_definition = Absolute(*o.definition, m_currentDir);
            std::error_code ec;
            // A shipped definition named alone is beside the program in a build tree and in the
            // data directory when installed.
            if (!fs::is_regular_file(m_definition, ec) && !fs::path(*o.definition).is_absolute() &&
                !o.definition->empty())
                for (const fs::path& dir : {m_programDir, store::InstalledDataDirectory()})
                    if (!dir.empty() && fs::is_regular_file(dir / *o.definition, ec)) {
                        m_definition = dir / *o.definition;
                        break;
                    }
            if (!fs::is_regular_file(m_definition, ec)) {
                Fail(kScanningFails, "The file " + m_definition.string() +
                                         " does not exist. Scanning process cannot proceed.");
                return;
            }
        }
        // Tests whether "-O" was given, not whether its value is empty. The derived name comes
        // from the definition that was finally found, but is placed in the current directory.
        m_output = o.output ? Absolute(*o.output, m_currentDir)
                            : DerivedOutputPath(m_currentDir, m_definition);
        // m_port still holds its initial values here, which are the ones the message announces.
        if (!o.settings) {
            m_ui.Message(BoxKind::Information, kInformation, kDefaultSettings);
        } else {
            auto parsed = ParseSettingsDigits(*o.settings);
            if (auto* message = std::get_if<std::string>(&parsed)) {
                Fail("Invalid Command String", *message);
                return;
            }
            m_port = std::get<PortChoice>(parsed);
        }
    }
    if (!OpenOutput()) return;
    StartScan();
}

bool Vaxread::ChooseDefinition() {
    auto chosen = m_ui.ChooseFormDefinition(m_currentDir);
    // Cancelling and an empty path count alike as no choice, and end the batch with exit code 1.
    if (!chosen || chosen->empty()) {
        Fail(kScanningFails, kNoDefinition);
        return false;
    }
    m_definition = fs::absolute(*chosen);
    return true;
}

bool Vaxread::OpenOutput() {
    std::error_code ec;
    // Binary mode keeps the "\r\n" that OnDataReady writes unchanged on any platform. Append
    // creates the file when it does not exist yet.
    auto mode = std::ios::out | std::ios::binary | std::ios::app;
    if (fs::exists(m_output, ec)) {
        // Yes empties the file: No (append) is the default.
        Button b = m_ui.Ask(kConfirmation,
                            "Output file " + m_output.string() +
                                " already exists. Would you like to overwrite the file ?",
                            {Button::Yes, Button::No, Button::Cancel}, Button::No);
        // Cancelling is the operator's choice, not an error, so the exit code is 0; false still
        // stops Start before the port is opened.
        if (b == Button::Cancel) {
            m_ui.Message(BoxKind::Information, kInformation, "Scanning process is aborted!");
            End(0);
            return false;
        }
        if (b == Button::Yes) mode = std::ios::out | std::ios::binary | std::ios::trunc;
    }
    m_file.open(m_output, mode);
    if (!m_file.is_open()) {
        Fail(kScanningFails, "Unable to open the output file " + m_output.string() + ".");
        return false;
    }
    return true;
}

void Vaxread::StartScan() {
    // Protocol and port number are set before the port is opened with them. Whether that worked is
    // read back through Open().
    m_control.SetProtocol(ProtocolText(m_port));
    m_control.SetComPort(static_cast<short>(m_port.port));
    m_control.SetOpen(true);
    if (!m_control.Open()) {
        if (!m_control.OpenError().empty()) qWarning("vaxread: %s", m_control.OpenError().c_str());
        Fail(kScanningFails, "Unable to open COM port " + std::to_string(m_port.port));
        return;
    }
    m_control.SetTimeout(2);
    m_control.SendQSTS();
    // The batch can end while SendQSTS runs, and End closes the port, so the next command goes out
    // only if it is still running.
    if (!m_finished) m_control.SendCommand("SRST");
}

void Vaxread::OnQSTSReady() {
    if (m_finished) return;
    const std::string& answer = m_control.Input();
    // An empty answer becomes '\0', which matches no status and so fails as a communication error.
    const char status = answer.empty() ? '\0' : answer[0];
    if (status == '1') {
        m_ui.ShowStatus("Read error or paper jammed. Check the form and scan again.");
        m_control.SendCommand("EJCT C");
        m_control.SendCommand("Read E");
    } else if (status == '2') {
        // The scanner's error number follows its status character.
        std::string number = answer.substr(1);
        while (!number.empty() && number.front() == ' ')
            number.erase(0, 1);
        while (!number.empty() && number.back() == ' ')
            number.pop_back();
        if (number.empty()) number = "0";
        m_ui.ShowStatus("Invalid command error found in form definition file: Error No. " + number +
                        " Click the Abort button to end.");
    } else if (status != '0') {
        Fail(kScanningFails, kCommunicationError);
        return;
    }
    // The flag moves from 1 to 2 before the upload, so later good answers do not send the
    // definition again. A status of 1 or 2 leaves it at 1, and the upload waits for the first '0'.
    if (status == '0' && m_startFlag == 1) {
        m_startFlag = 2;
        m_ui.ShowStatus("Uploading form definition file...");
        DownloadDefinition();
    }
}

void Vaxread::DownloadDefinition() {
    std::string dir = UploadDirectory(m_definition.parent_path(), m_currentDir);
    // An empty directory gets no slash, which would turn the bare file name into a path at the
    // root.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    m_control.UploadFile(dir + m_definition.filename().string());
}

void Vaxread::OnUpload(short& status) {
    if (m_finished) return;
    // Only 1 counts as a successful upload and starts reading. For any other value the scanner is
    // asked for its status, and OnQSTSReady reports what it answers.
    if (status == 1) {
        m_ui.ShowStatus(kReady);
        m_scannerTimeout = 0;
        m_control.SendCommand("READ E");
    } else {
        m_control.SendQSTS();
    }
}

void Vaxread::OnDataReady() {
    if (m_finished) return;
    const std::string& record = m_control.Input();
    // Tested before anything is written, so a line with noise never reaches the output file.
    if (!IsRecordText(record)) {
        Fail(kScanningFails, std::string(kCommunicationError) +
                                 " The scanner sent characters that no record holds. " +
                                 KeptRecords());
        return;
    }
    if (!record.empty()) {
        m_ui.ShowStatus(record);
        m_file << record << "\r\n";
        // Flushed per record, so each one is handed to the system before the scanner is told to
        // take the next sheet.
        m_file.flush();
        if (!m_file) qWarning("vaxread: the record could not be written to %s", m_output.c_str());
        ++m_formCount;
        m_ui.ShowRecordLength(record.size());
        // The cut record has already been written and counted; the overrun only adds a warning.
        if (m_control.GetCommStatus() & kLineOverrun)
            qWarning("vaxread: a record longer than %d characters was cut to that length",
                     m_control.BufferSize());
    }
    m_ui.ShowFormCount(std::to_string(m_formCount));
    // Sent for an empty record too: nothing is written or counted, but the sheet must still leave
    // the scanner before the next read.
    m_control.SendCommand("EJCT A");
    if (!m_finished) m_control.SendCommand("Read E");
}

void Vaxread::OnEndOfBatch() {
    if (m_finished) return;
    if (m_ui.Ask(kConfirmation, "Are you sure you want to end the scanning session?",
                 {Button::Yes, Button::No}, Button::Yes) == Button::Yes) {
        End(0);
        return;
    }
    m_ui.ShowStatus(kReady);
    m_control.SendCommand("READ E");
}

void Vaxread::OnTimeout() {
    if (m_finished) return;
    Fail(kScanningFails,
         "Scanner is not responding. Make sure the scanner is properly connected and turned ON.");
}

// Nothing is written and the count stays as it was, so the sheet counts once when it is scanned
// again.
void Vaxread::OnLineDropped() {
    if (m_finished) return;
    // The scanner read the sheet but its record is lost: the sheet goes where a misread one
    // goes, to be scanned again, and the batch goes on.
    m_ui.ShowStatus(
        "Read error: a record longer than the receive queue was thrown away. Check the form and "
        "scan again.");
    m_control.SendCommand("EJCT C");
    if (!m_finished) m_control.SendCommand("Read E");
}

void Vaxread::OnPortFailed() {
    if (m_finished) return;
    Fail(kScanningFails, "The connection to the scanner on COM port " +
                             std::to_string(m_port.port) + " was lost. " + KeptRecords());
}

std::string Vaxread::KeptRecords() const {
    if (m_formCount == 1) return "1 record was read; it is kept in " + m_output.string() + ".";
    return std::to_string(m_formCount) + " records were read; they are kept in " +
           m_output.string() + ".";
}

// The signal carries no reason, so the scanner is asked for its status and OnQSTSReady decides how
// to go on.
void Vaxread::OnScanError() {
    if (m_finished) return;
    m_control.SendQSTS();
}

void Vaxread::Fail(const std::string& title, const std::string& text) {
    if (m_finished) return;
    // A message box runs the event loop while it waits: with the port closed first, no event
    // that came after the failure (more line noise, say) is handled under it.
    m_control.SetOpen(false);
    m_ui.Message(BoxKind::Error, title, text);
    End(1);
}

// The first call wins: its exit code stays, and later calls return at once. m_finished is set
// before the port is closed, so an event raised while closing finds its handler switched off.
// After Fail the port is closed a second time here.
void Vaxread::End(int exitCode) {
    if (m_finished) return;
    m_finished = true;
    m_exitCode = exitCode;
    m_control.SetOpen(false);
    m_ui.ShowStatus("Closed");
    if (m_file.is_open()) m_file.close();
    m_ui.Ended(exitCode);
}

}  // namespace ardmark::serial
