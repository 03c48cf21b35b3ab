// vaxread: one scanning batch on the serial scanner. It takes the form definition file, the
// output file and the port settings from its command line, opens the port through SHEETLNK,
// checks the scanner's status, downloads the form definition, and writes each sheet's record
// as one line of the output file until the operator ends the batch at the scanner.
//
// The logic talks to the operator only through VaxreadUi: the window Intel2 and its message
// boxes, or, without a display, standard error with the answers that lose nothing.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/Prompts.h"
#include "serial/CCommCtrl.h"

namespace ardmark::serial {

// The options as found on the command line; a missing option is nullopt.
struct VaxreadOptions {
    std::optional<std::string> definition;  // "-D"
    std::optional<std::string> output;      // "-O"
    std::optional<std::string> settings;    // "-C", to the end of the command line
};

// Options are found anywhere, letters in either case; "-D" and "-O" take the next word
// (whole, blanks included), "-C" the rest of the command line joined with blanks.
VaxreadOptions ParseVaxreadOptions(const std::vector<std::string>& args);

// The port settings of the five digits of "-C".
struct PortChoice {
    int port = 1;
    int speed = 9600;
    int parity = 0;  // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int wordLength = 8;
    int stopBits = 2;
};

inline constexpr const char* kInvalidSettings =
    "Invalid communication settings. Please check the COM port setup string.";
inline constexpr const char* kInvalidBaudRate =
    "Invalid baud rate setting. Please check COM port setup string.";

// The digits taken apart, or the message that stops the program.
std::variant<PortChoice, std::string> ParseSettingsDigits(std::string_view digits);
// The Protocol text: "9600,N,8,2" for the defaults.
std::string ProtocolText(const PortChoice& choice);

// "FORM1.800" gives "<currentDir>/FORM1.out".
std::filesystem::path DerivedOutputPath(const std::filesystem::path& currentDir,
                                        const std::filesystem::path& definition);

// The directory part of the definition path as it goes to UploadFile, which splits its
// argument at blanks: the directory itself when it has none, else its path relative to the
// current directory when that has none, else empty (the file is then looked for in the
// current directory).
std::string UploadDirectory(const std::filesystem::path& dir,
                            const std::filesystem::path& currentDir);

class VaxreadUi {
public:
    virtual ~VaxreadUi() = default;
    // A message box with its title.
    virtual void Message(BoxKind kind, const std::string& title, const std::string& text) = 0;
    // A question; returns the button chosen. `defaultButton` (one of `buttons`) is the one
    // Enter presses: where Yes destroys something, it is another.
    virtual Button Ask(const std::string& title, const std::string& text,
                       const std::vector<Button>& buttons, Button defaultButton) = 0;
    // Form1, "Select a Form Definition File"; nullopt when none was chosen.
    virtual std::optional<std::filesystem::path> ChooseFormDefinition(
        const std::filesystem::path& startDir) = 0;
    // Text1, formcnt and recordLength.
    virtual void ShowStatus(const std::string& text) = 0;
    virtual void ShowFormCount(const std::string& count) = 0;
    virtual void ShowRecordLength(std::size_t length) = 0;
    // The program ends with this exit code.
    virtual void Ended(int exitCode) = 0;
};

class Vaxread : public QObject {
    Q_OBJECT
public:
    Vaxread(VaxreadUi& ui, CCommCtrl& control, std::filesystem::path currentDir);
    ~Vaxread() override;

    // Start-up: the command line, the output file, opening the port and the first status
    // request. Afterwards the scanner's events drive the batch until Finished().
    void Start(const std::vector<std::string>& args);
    // Where vaxread itself lies: a relative "-D" file missing from the current directory is
    // looked for there (a build tree keeps the form definitions beside the program), then in
    // the installed data directory.
    void SetProgramDir(std::filesystem::path dir) { m_programDir = std::move(dir); }
    // "Abort".
    void Abort() { End(0); }

    bool Finished() const { return m_finished; }
    int ExitCode() const { return m_exitCode; }
    const std::filesystem::path& DefinitionPath() const { return m_definition; }
    const std::filesystem::path& OutputPath() const { return m_output; }
    const PortChoice& Port() const { return m_port; }
    int FormCount() const { return m_formCount; }

private:
    void OnQSTSReady();
    void OnUpload(short& status);
    void OnDataReady();
    void OnEndOfBatch();
    void OnTimeout();
    void OnScanError();
    void OnLineDropped();
    void OnPortFailed();
    // "5 records were read; they are kept in <output file>."
    std::string KeptRecords() const;

    bool ChooseDefinition();
    bool OpenOutput();
    void StartScan();
    void DownloadDefinition();
    void Fail(const std::string& title, const std::string& text);
    void End(int exitCode);

    VaxreadUi& m_ui;
    CCommCtrl& m_control;
    std::filesystem::path m_currentDir;
    std::filesystem::path m_programDir;
    std::filesystem::path m_definition;
    std::filesystem::path m_output;
    PortChoice m_port;
    int m_startFlag = 1;
    int m_formCount = 0;
    int m_scannerTimeout = 0;
    std::ofstream m_file;
    bool m_finished = false;
    int m_exitCode = 0;
};

}  // namespace ardmark::serial
