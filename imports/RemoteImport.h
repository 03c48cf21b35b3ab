// Remote ATB archives: the server's directories, the medium's directories, and processing the
// chosen archives (download, merge, move to the backup directories) as the window and the
// command line both do it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imports/FtpClient.h"
#include "imports/RemoteArchive.h"
#include "model/Prompts.h"

namespace ardmark::imports {

inline constexpr const char* kRemoteRoot = "/remotetesting/";
inline constexpr const char* kCollegeId = "VolraATB0999";
inline constexpr const char* kServerDataDir = "/remotetesting/VOLRAATB0999/Data/";
inline constexpr const char* kServerBackupDir = "/remotetesting/VOLRAATB0999/Backup/";
inline constexpr const char* kNoCollegeId =
    "Unable to find College ID setting.  Enter College ID setting and reconnect.";

// Where the archives go on this side: the data root's "REMOTE", "REMOTE/DATA",
// "REMOTE/BACKUP", the temporary directory they are unpacked in, and the ability-to-benefit
// period's data directory they are merged into.
struct RemoteContext {
    std::filesystem::path remoteDir, dataDir, backupDir, tempDir, atbDataDir;
    std::string archivePassword;
};
// The directories of `root` (created when missing); tempDir from "Station Path".
RemoteContext MakeRemoteContext(const std::filesystem::path& root,
                                const std::string& archivePassword);

// "Processing File: " status lines and the like.
using StatusSink = std::function<void(const std::string&)>;

// A transfer tried again at once after a failure that may pass; after every tenth failure
// the user is asked `question` (Yes/Cancel). False when it failed for good: a failure no
// retry can mend (its text is in `last`), or Cancel (after the error `onCancel`, if any).
bool TransferWithRetries(const std::function<FtpResult()>& transfer, const std::string& question,
                         Prompts& prompts, FtpResult& last, const std::string& onCancel = {});

// Logs in, finds the College ID's directory below "/remotetesting/", and lists the data
// ("Main Data") or backup directory, leaving the client there. The backup directory's
// names come back in `backupNames`. False after the message box when any step failed (the
// client is then disconnected).
bool ConnectAndList(FtpClient& ftp, bool backupData, std::vector<ListingEntry>& files,
                    std::vector<std::string>& backupNames, Prompts& prompts);

struct ProcessSummary {
    int processed = 0;  // archives taken in (downloaded or copied)
    int merged = 0;     // merged (new records or none needed)
    int studentsAdded = 0;
    int assessmentsAdded = 0;
    std::vector<std::string> failed;  // names left where they were
};

// "1 file successfully processed.", "2 files successfully processed."
std::string ProcessedText(int count);

// Downloads each archive named (from the data directory when `mainData`, else the backup
// directory), merges it, and then (only after its records are committed) moves it on the
// server from the data to the backup directory (an upload of the local copy, then deletion)
// and locally from REMOTE/DATA to REMOTE/BACKUP. An archive whose name does not begin with
// "FTP" or "DAT" is moved on the server but not merged and stays in REMOTE/DATA. One that
// cannot be downloaded or merged stays where it was. A table the user gave up opening throws
// store::GaveUpOpening.
ProcessSummary DownloadArchives(FtpClient& ftp, const std::vector<std::string>& names,
                                bool mainData, const RemoteContext& ctx, Prompts& prompts,
                                const StatusSink& status = {});

// The medium (a directory standing for the diskette): "remote", "remote/setup",
// "remote/data" and "remote/backup" below it, created when missing. False when the medium
// itself is missing.
bool PrepareMedium(const std::filesystem::path& medium);
std::filesystem::path MediumDir(const std::filesystem::path& medium, bool backupData);

struct MediumEntry {
    std::string name;
    std::filesystem::file_time_type time;
    std::uintmax_t size = 0;
};
// The "*.zip" files (any letter case) of the medium's data or backup directory, by name.
std::vector<MediumEntry> ListMedium(const std::filesystem::path& medium, bool backupData);
// The name in 12, a tab, the time as "mm-dd-yy hh:mm AM" and eight blanks, a tab, the size.
std::string MediumLine(const MediumEntry& entry);

// Takes the named archives of the medium in: each is copied to REMOTE/DATA, merged, and when
// merged copied to REMOTE/BACKUP and (from the medium's data directory) moved to its backup
// directory.
ProcessSummary MergeFromMedium(const std::filesystem::path& medium,
                               const std::vector<std::string>& names, bool backupData,
                               const RemoteContext& ctx, Prompts& prompts,
                               const StatusSink& status = {});

// Sends the named archives of the medium to the server's "/remotetesting/" + College ID +
// "/DATA/" (once each, no retries); each sent archive of the data directory then moves to
// the medium's backup directory. The number sent.
int UploadFromMedium(FtpClient& ftp, const std::filesystem::path& medium,
                     const std::vector<std::string>& names, bool backupData,
                     const std::string& collegeId, Prompts& prompts, const StatusSink& status = {});

}  // namespace ardmark::imports
