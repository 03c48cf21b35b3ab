// A scanning batch from the main program's side: the batch values checked, the scanner front
// end started in the data root, the wait for its end-of-scan marker, and the batch values
// added to every record the front end wrote.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/Installation.h"
#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "store/Date.h"

namespace ardmark::intake {

inline constexpr const char* kEndScanFile = "ENDSCAN.DAT";
inline constexpr const char* kVolTempFile = "VolTemp.asc";
inline constexpr const char* kAbortedMarkerText = "Scanning Aborted.";

// The settings the batch dialog reads from ARDMARK.ini when it is created.
struct ScanSettings {
    std::string institutionCode;  // [Institution] Code
    int scannerType = 0;          // [Scanner] Scanner Type: 1 image scanner, 2 serial scanner
    bool readAddress = false;     // [Scan Form] Read Address
};
ScanSettings ReadScanSettings(const std::filesystem::path& appDir);

// A test date as typed in the batch dialog: "MM/DD/YYYY", one-digit month and day, and
// two-digit years read from 1950 on ("1/5/49" is 2049, "1/5/50" 1950); nullopt when it does not
// convert.
std::optional<store::Date> ParseScanDate(std::string_view text);

// What the user entered in the batch dialog.
struct ScanBatchEntry {
    std::string dateText;  // as typed; blank for none
    int form = 0;          // 1 to 4 ("VOLRA, Form 1" ...), 0 when none is chosen
    // The institution chosen (full access only); nullopt when none is.
    std::optional<std::string> institution;
};

// Two of the checks' messages, by which the dialog puts the focus where the fault is.
inline constexpr const char* kNoScanFormMessage = "You need to select the Scan Form for the Batch";
inline constexpr const char* kNoInstitutionMessage =
    "You need to enter a Institution code for the Scanning Batch";

// The checks of the batch dialog in their order; the first that fails gives its message
// (empty when the batch may be scanned). On success the state holds the batch values
// (ScanTestDate, ScanFormNumber and, at full access, InstitutionCode) and ARDMARK.ini
// [Scanner] "Scan Form" the form. Throws store::GaveUpOpening when TOLKTP could not be
// opened and the user gave up (the program is to end).
std::string CheckScanBatch(ProgramState& state, const ScanBatchEntry& entry, Prompts& prompts);

// The scanner front end of the installation, by scanner type: "sheetdesk6" for the image
// scanner, "sheetdesk6s" for the serial one, started with "VOLRA" (or "VOLRA2" when addresses
// are read) in the data root.
struct FrontEndCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::string error;  // why it cannot start; empty when it can
};
// Looks the program up in the front-end directory without regard to letter case; when the
// installation names no front-end directory, the build tree and installed locations beside
// the ardmark program are looked at too.
FrontEndCommand ChooseFrontEnd(const std::filesystem::path& root,
                               const store::Installation& install, const ScanSettings& settings);

// The front end's process. It is not stopped by us: Abort only ends our wait.
class FrontEndProcess {
public:
    FrontEndProcess() = default;
    ~FrontEndProcess();
    FrontEndProcess(const FrontEndProcess&) = delete;
    FrontEndProcess& operator=(const FrontEndProcess&) = delete;

    // Starts it in `workingDir`; false with the reason when it cannot be started.
    bool Start(const FrontEndCommand& command, const std::filesystem::path& workingDir,
               std::string* error);
    // True while it runs (it is reaped when it has ended).
    bool Running();
    // Asks it to end as its "Exit Scanning" does (SIGTERM): a run in progress converts the
    // sheets read, then writes its marker.
    void AskToEnd();
    // Ends it at once (SIGKILL), for a front end that did not end when asked.
    void Kill();

private:
    pid_t m_pid = -1;
};

// Only one scanning batch at a time on a data root: the scanning dialog and "ardmark scan" hold
// this lock from before they look for unread sheets until their batch has been read, so two
// batches never share ARDMARK.ASC. Taken again inside the same process it is shared.
class ScanLock {
public:
    // Empty, with who holds it in `holder`, when another process scans on the root.
    static std::optional<ScanLock> Take(const std::filesystem::path& appDir,
                                        std::string* holder = nullptr);
    ScanLock(ScanLock&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    ScanLock& operator=(ScanLock&& o) noexcept;
    ScanLock(const ScanLock&) = delete;
    ScanLock& operator=(const ScanLock&) = delete;
    ~ScanLock();

private:
    explicit ScanLock(int fd) : m_fd(fd) {}
    void Release();
    int m_fd = -1;
};
inline constexpr const char* kScanLockFile = "ARDMARK.LCK";

// The sheets a front end's scanner has read so far, counted from its data file as it grows
// (the scanning server's "<front-end dir>/zpx/Data/101.dat", or the serial program's
// "Ardmark.dat" in the data root): each look reads only what was added since the last.
class ScannedSheetCount {
public:
    ScannedSheetCount(const store::Installation& install, const ScanSettings& settings,
                      const std::filesystem::path& appDir);
    int Look();

private:
    std::filesystem::path m_file;
    std::uintmax_t m_read = 0;
    int m_sheets = 0;
};

// The records waiting in the scan file (sheets scanned and not read yet); 0 without one.
std::size_t PendingScanRecords(const std::filesystem::path& appDir);
// Moves the scan file aside as "ARDMARK-<date-time>.ASC" in the data root, so its sheets are
// neither lost nor read into another batch; the new path.
std::filesystem::path SetAsideScanFile(const std::filesystem::path& appDir);

// The end-of-scan marker of the data root, found without regard to letter case.
bool EndScanExists(const std::filesystem::path& appDir);
// Deletes every letter case of the marker (a marker from an earlier run ends no wait).
void DeleteEndScan(const std::filesystem::path& appDir);
// Abort: the marker holding "Scanning Aborted.".
void WriteAbortMarker(const std::filesystem::path& appDir);

// Adds the batch values to every record of the scan file, when there is one: the file as the
// front end left it is kept as "VolTemp.asc"; each line loses CR and "|" and gains the test date
// (10 characters), the form (1) and the institution code, ended by CR LF. A last line without
// its LF is kept too (no sheet is lost). The number of records written; nullopt when there is
// no scan file. Throws std::runtime_error naming the file when it cannot be read or written.
std::optional<std::size_t> AddBatchValues(const std::filesystem::path& appDir,
                                          const store::Date& testDate, int form,
                                          const std::string& institutionCode);

}  // namespace ardmark::intake
