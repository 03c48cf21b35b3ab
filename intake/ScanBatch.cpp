/*
 * Checks the batch values, picks and launches the front-end program, follows its progress through
 * files and adds the batch values to what it wrote. The parts share little in memory: ProgramState
 * takes the checked date, form and institution code, and HeldLocks is one table for the whole
 * process. The rest passes through the data root, where ARDMARK.ASC holds the records, the
 * kEndScanFile marker says a run is over and kScanLockFile keeps other processes out.
 * AddBatchValues must come after the front end has finished writing, since it reads the scan file
 * whole and replaces it.
 */
#include "intake/ScanBatch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "model/Paths.h"
#include "store/FieldDef.h"
#include "store/Files.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace ardmark::intake {

namespace fs = std::filesystem;
namespace ik = store::inikeys;

ScanSettings ReadScanSettings(const fs::path& appDir) {
    store::IniFile ini(appDir / ik::ArdmarkIni);
    // The values fill ScanSettings by position, so their order must follow the order of its
    // fields.
    return {ini.ReadString(ik::InstitutionCode), ini.ReadInteger(ik::ScannerType),
            ini.ReadBool(ik::ScanFormReadAddress)};
}

std::optional<store::Date> ParseScanDate(std::string_view text) {
    std::string t = store::TrimSpaces(text);
    auto first = t.find('/');
    // With no first slash this passes npos on, so the single test below covers both none and one
    // slash; a third slash is refused as well.
    auto second = first == std::string::npos ? first : t.find('/', first + 1);
    if (second == std::string::npos || t.find('/', second + 1) != std::string::npos)
        return std::nullopt;
    // Takes one to four digits and nothing else, so signs and inner blanks are refused and stoi
    // can neither throw nor overflow.
    auto number = [](std::string_view s) -> std::optional<int> {
        if (s.empty() || s.size() > 4 || s.find_first_not_of("0123456789") != s.npos)
            return std::nullopt;
        return std::stoi(std::string(s));
    };
    std::string_view v(t);
    auto month = number(v.substr(0, first));
    auto day = number(v.substr(first + 1, second - first - 1));
    std::string_view yearText = v.substr(second + 1);
    auto year = number(yearText);
    // A three-digit year is refused because it fits neither the short nor the full form. The
    // optionals are known to be filled by the time they are compared with 12 and 31.
    if (!month || !day || !year || yearText.size() == 3 || month > 12 || day > 31)
        return std::nullopt;
    // The length of the text decides, not the value: "49" gives 2049, "50" gives 1950 and "0"
    // gives 2000, while "0049" stays year 49. This must precede the check for a year below 1, or
    // "00" would be refused.
    if (yearText.size() <= 2) *year += *year < 50 ? 2000 : 1900;
    if (*month < 1 || *day < 1 || *year < 1) return std::nullopt;
    std::chrono::year_month_day ymd{std::chrono::year(*year),
                                    std::chrono::month(static_cast<unsigned>(*month)),
                                    std::chrono::day(static_cast<unsigned>(*day))};
    // Catches days the month does not have, such as 2/30, or 2/29 outside a leap year.
    if (!ymd.ok()) return std::nullopt;
    return store::Date(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

// Each value is stored as soon as its own check passes, so a later failure leaves the earlier ones
// in the state and the form in the ini file.
std::string CheckScanBatch(ProgramState& state, const ScanBatchEntry& entry, Prompts& prompts) {
    if (store::TrimSpaces(entry.dateText).empty())
        return "You need to enter a Date for the Scanning Batch";
    auto date = ParseScanDate(entry.dateText);
    if (!date) return "You entered an invalid Date for the Scanning Batch";
    state.scanTestDate = date->ToText();

    store::Table tp(state.setupDir, "TOLKTP");
    store::OpenOrGiveUp(tp, prompts);
    tp.SetActiveTag("TPNUMBER");
    if (!tp.FindKey({store::Value(static_cast<std::int64_t>(state.currentTPNumber))}))
        return "Unable to find the current testing period";
    store::Date begin = tp.AsDate("TPBEGDATE");
    // Both dates are taken out before the table is closed, as the range check and its message
    // still need them.
    store::Date end = tp.AsDate("TPENDDATE");
    tp.Close();
    // Both ends of the period count as inside it. Testing periods numbered 998 and up skip the
    // range check, though their record must still exist.
    if (state.currentTPNumber < 998 && (*date < begin || *date > end))
        return fmt::format(
            "The test date for the batch: {}\n\nis NOT within the current testing "
            "period date range: {} - {}",
            date->ToText(), begin.ToText(), end.ToText());

    if (entry.form < 1 || entry.form > 4) return kNoScanFormMessage;
    state.scanFormNumber = entry.form;
    store::IniFile ini(state.appDir / ik::ArdmarkIni);
    ini.WriteInteger(ik::ScannerScanForm, entry.form);
    ini.Save();

    // Only access level 100 takes the institution from the entry; at other levels the code already
    // in the state is used, and the length check below applies to both.
    if (state.accessLevel == 100) {
        if (!entry.institution || entry.institution->empty()) return kNoInstitutionMessage;
        state.institutionCode = *entry.institution;
    }
    if (state.institutionCode.size() <= 3)
        return "You need to enter your institution's four digit code in the\nSettings Menu "
               "before scanning is enabled.";
    return {};
}

namespace {

// Where a front end may be: the installation's front-end directory, and when it names none,
// also the helper programs (a data root whose front ends were never linked).
std::vector<fs::path> FrontEndPlaces(const fs::path& root, const store::Installation& install,
                                     const std::string& name) {
    // The configured directory always comes first; ChooseFrontEnd searches in this order and names
    // the first place in its error.
    std::vector<fs::path> places{store::FrontEndDirectory(root, install)};
    if (install.frontEndDir.empty())
        if (fs::path helper = store::HelperProgram(name); !helper.empty())
            places.push_back(helper.parent_path());
    return places;
}

}  // namespace

FrontEndCommand ChooseFrontEnd(const fs::path& root, const store::Installation& install,
                               const ScanSettings& settings) {
    FrontEndCommand c;
    std::string name;
    if (settings.scannerType == 1) {
        name = "sheetdesk6";
    } else if (settings.scannerType == 2) {
        name = "sheetdesk6s";
    } else {
        c.error = "Scanner Type is not set.  Set the Scanner Type in Settings Menu.";
        return c;
    }
    c.arguments = {settings.readAddress ? "VOLRA2" : "VOLRA"};
    auto places = FrontEndPlaces(root, install, name);
    for (const fs::path& place : places) {
        std::error_code ec;
        // A directory that happens to bear the program's name is passed over, and the error code
        // keeps an unreadable place from throwing and ending the search.
        if (auto found = store::FindNoCase(place, name); found && fs::is_regular_file(*found, ec)) {
            c.program = found->lexically_normal();
            return c;
        }
    }
    c.error = fmt::format("File {} is missing.  Contact TOLK Associates.",
                          (places.front() / store::ToUpper(name)).lexically_normal().string());
    return c;
}

FrontEndProcess::~FrontEndProcess() {
    // The front end outlives our wait when the user aborted; reap it when it ends.
    if (m_pid > 0 && Running()) std::thread([pid = m_pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

bool FrontEndProcess::Start(const FrontEndCommand& command, const fs::path& workingDir,
                            std::string* error) {
    // A pipe closed on exec tells whether the program could be run.
    int fds[2];
    // Close-on-exec on both ends does the signalling: a successful exec closes the child's write
    // end and the parent reads end of file, while a failure sends the errno through instead.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    std::string program = command.program.string();
    std::vector<std::string> args{program};
    args.insert(args.end(), command.arguments.begin(), command.arguments.end());
    // These pointers lead into the strings of args, so args must not change or go out of scope
    // before the exec.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args)
        argv.push_back(a.data());
    // execve finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    std::string dir = workingDir.string();
    // The front end and what it starts (vaxread reads its COM port there) work in the data root
    // it is started in, whatever data root our own environment names.
    store::ChildEnvironment env(workingDir);
    // The strings and the argument array are built before this point because the child of a
    // process with several threads must not allocate: another thread may have held the heap lock
    // at the fork.
    pid_t pid = ::fork();
    if (pid < 0) {
        if (error) *error = std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::setsid();  // its own session: closing the main program's terminal does not end it
        int err = 0;
        if (::chdir(dir.c_str()) != 0) {
            err = errno;
        } else {
            ::execve(program.c_str(), argv.data(), env.Entries());
            err = errno;
        }
        (void)!::write(fds[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's own write end had to be closed first; with it open, the read would never see
    // end of file after a successful exec.
    int err = 0;
    ssize_t n;
    do {
        n = ::read(fds[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    // A whole int means chdir or execve failed. That child is already exiting, so waiting for it
    // is brief and leaves no zombie.
    if (n == static_cast<ssize_t>(sizeof err)) {
        ::waitpid(pid, nullptr, 0);
        if (error) *error = fmt::format("{}: {}", program, std::strerror(err));
        return false;
    }
    m_pid = pid;
    return true;
}

bool FrontEndProcess::Running() {
    if (m_pid <= 0) return false;
    int status = 0;
    // WNOHANG makes this a poll: 0 means still running. Any other result means the child was
    // reaped or cannot be waited for, so the pid is forgotten, as the system may give that number
    // to another process.
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == 0) return true;
    m_pid = -1;
    return false;
}

void FrontEndProcess::AskToEnd() {
    // Running() comes first so that no signal goes to a pid that has already been reaped.
    if (Running()) ::kill(m_pid, SIGTERM);
}

void FrontEndProcess::Kill() {
    // Unlike AskToEnd, this blocks until the killed process has been reaped.
    if (!Running()) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

namespace {

// The locks this process holds, by lock file, with how many holders share each.
struct HeldLock {
    int fd = -1;
    int holders = 0;
};
std::map<std::string, HeldLock>& HeldLocks() {
    static std::map<std::string, HeldLock> held;
    return held;
}

}  // namespace

std::optional<ScanLock> ScanLock::Take(const fs::path& appDir, std::string* holder) {
    std::error_code ec;
    // The path is made canonical so that different spellings of one data root share an entry.
    // Otherwise a second Take would open the file anew, and flock would refuse it because of this
    // process's own lock.
    fs::path file = fs::weakly_canonical(fs::absolute(appDir / kScanLockFile, ec), ec);
    // A lookup creates the entry when there is none. After a refusal it stays with no holders and
    // descriptor -1, which counts as not held.
    auto& held = HeldLocks()[file.string()];
    if (held.holders > 0) {
        ++held.holders;
        return ScanLock(held.fd);
    }
    // The lock belongs to the open file, so close-on-exec matters: a front end that inherited the
    // descriptor would keep the lock after we let go. The file is not truncated here, since the
    // text of a current holder must stay readable.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (holder)
            *holder = fmt::format("{} cannot be opened: {}", file.string(), std::strerror(errno));
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (holder) {
            char text[128] = {};
            ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
            *holder = store::TrimSpaces(std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0));
        }
        ::close(fd);
        return std::nullopt;
    }
    // Who scans, for the message of the one refused.
    std::string who = fmt::format("process {}", ::getpid());
    (void)!::ftruncate(fd, 0);
    (void)!::pwrite(fd, who.data(), who.size(), 0);
    held = {fd, 1};
    return ScanLock(fd);
}

ScanLock& ScanLock::operator=(ScanLock&& o) noexcept {
    // Without this test, assigning a lock to itself would release it.
    if (this != &o) {
        Release();
        m_fd = o.m_fd;
        o.m_fd = -1;
    }
    return *this;
}

ScanLock::~ScanLock() {
    Release();
}

// Gives up one share. After two Takes in this process the first release lowers the count from 2 to
// 1, and only the second closes the file. Setting m_fd to -1 makes a further call do nothing.
void ScanLock::Release() {
    if (m_fd < 0) return;
    for (auto it = HeldLocks().begin(); it != HeldLocks().end(); ++it) {
        if (it->second.fd != m_fd) continue;
        if (--it->second.holders == 0) {
            ::close(m_fd);  // releases the lock
            HeldLocks().erase(it);
        }
        // The iterator is invalid after the erase, so the loop must not go on.
        break;
    }
    m_fd = -1;
}

ScannedSheetCount::ScannedSheetCount(const store::Installation& install,
                                     const ScanSettings& settings, const fs::path& appDir)
    : m_file(settings.scannerType == 2
                 ? appDir / "Ardmark.dat"
                 : store::FrontEndDirectory(appDir, install) / "zpx" / "Data" / "101.dat") {}

int ScannedSheetCount::Look() {
    std::error_code ec;
    auto size = fs::file_size(m_file, ec);
    // When the size cannot be had, for instance before the file exists, the last count stands.
    if (ec) return m_sheets;
    // Only the read position starts over; the count goes on, so 3 sheets from the old file and 1
    // from the new give 4.
    if (size < m_read) m_read = 0;  // a new data file
    if (size > m_read) {
        std::ifstream in(m_file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(m_read));
        std::string chunk(static_cast<std::size_t>(size - m_read), '\0');
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // A read may yield less than the size promised. Only the bytes received are counted and
        // added to m_read, so the next look takes up the remainder.
        chunk.resize(static_cast<std::size_t>(in.gcount()));
        // A sheet counts once its LF has arrived, so a line still being written is left for a
        // later look.
        m_sheets += static_cast<int>(std::count(chunk.begin(), chunk.end(), '\n'));
        m_read += chunk.size();
    }
    return m_sheets;
}

std::size_t PendingScanRecords(const fs::path& appDir) {
    auto file = store::FindNoCase(appDir, "ARDMARK.ASC");
    if (!file) return 0;
    std::ifstream in(*file, std::ios::binary);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (!store::TrimSpaces(line).empty()) ++n;
    return n;
}

// Gives an empty path when there is no scan file, and throws when the rename fails.
fs::path SetAsideScanFile(const fs::path& appDir) {
    auto file = store::FindNoCase(appDir, "ARDMARK.ASC");
    if (!file) return {};
    // Whole seconds keep a fraction out of the formatted file name; the time is UTC.
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string stem = fmt::format("ARDMARK-{:%Y%m%d-%H%M%S}", now);
    fs::path target = appDir / (stem + ".ASC");
    std::error_code ec;
    // A rename would replace an existing file, so a second one set aside within the same second
    // gets "-2", the next "-3".
    for (int n = 2; fs::exists(target, ec); ++n)
        target = appDir / fmt::format("{}-{}.ASC", stem, n);
    fs::rename(*file, target);
    return target;
}

bool EndScanExists(const fs::path& appDir) {
    return store::FindNoCase(appDir, kEndScanFile).has_value();
}

void DeleteEndScan(const fs::path& appDir) {
    while (auto found = store::FindNoCase(appDir, kEndScanFile)) {
        std::error_code ec;
        // Stops when a marker cannot be removed, as the search would otherwise find the same file
        // forever.
        if (!fs::remove(*found, ec)) break;
    }
}

void WriteAbortMarker(const fs::path& appDir) {
    std::ofstream out(appDir / kEndScanFile, std::ios::binary | std::ios::trunc);
    out << kAbortedMarkerText << "\r\n";
}

// Meant for one pass per scan file: a second call would append the values to each record again and
// overwrite the kept copy with the already extended records.
std::optional<std::size_t> AddBatchValues(const fs::path& appDir, const store::Date& testDate,
                                          int form, const std::string& institutionCode) {
    auto scanFile = store::FindNoCase(appDir, "ARDMARK.ASC");
    if (!scanFile) return std::nullopt;
    std::string data;
    {
        std::ifstream in(*scanFile, std::ios::binary);
        if (!in) throw std::runtime_error(fmt::format("Cannot read {}", scanFile->string()));
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::path keep = appDir / kVolTempFile;
    // An existing copy is overwritten under its own spelling, so no second file arises that
    // differs only in letter case.
    if (auto old = store::FindNoCase(appDir, kVolTempFile)) keep = *old;
    // The copy is written before the scan file is replaced, so a failure here leaves the front
    // end's records where they were.
    store::WriteFileAtomic(keep, data);

    // Padded and then cut, the date fills exactly 10 characters. With the form digit and a
    // four-character code that makes 15, which takes a 148-character sheet to the 163 of
    // kRecordLength.
    std::string values = store::PadRight(testDate.ToText(), 10).substr(0, 10);
    values += std::to_string(form).substr(0, 1);
    values += institutionCode;
    values += "\r\n";
    std::string out;
    // An eighth more is enough for usual records: 150 bytes with CR LF grow to 165, a tenth.
    out.reserve(data.size() + data.size() / 8);
    std::size_t records = 0;
    std::string line;
    for (char c : data) {
        if (c == '\r' || c == '|') continue;
        if (c == '\n') {
            out += line;
            out += values;
            line.clear();
            ++records;
        } else {
            line += c;
        }
    }
    // The front end may end without the last line's LF; that sheet is kept.
    if (!line.empty()) {
        out += line;
        out += values;
        ++records;
    }
    store::WriteFileAtomic(*scanFile, out);
    return records;
}

}  // namespace ardmark::intake
