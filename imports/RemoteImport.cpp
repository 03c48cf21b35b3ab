/*
 * Brings remote test archives in from an FTP server or from a directory on a medium, and can also
 * send archives from the medium to the server. Both ways in copy an archive to ctx.dataDir, pass
 * that copy to MergeArchive, and then move it and its source on to the backup folders.
 * MakeRemoteContext supplies the directories and the password they share. For the server,
 * ConnectAndList must have succeeded first, as it leaves the session open for DownloadArchives; on
 * a medium, PrepareMedium creates the folders that MediumDir points to.
 */
#include "imports/RemoteImport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

#include "imports/QtaImport.h"
#include "model/Paths.h"
#include "store/Files.h"

namespace ardmark::imports {

namespace fs = std::filesystem;

namespace {

// TransferWithRetries asks the user after every tenth failure in a row, not after each one.
constexpr int kQuestionEvery = 10;
constexpr const char* kServerName = "TOLK FTP Server";

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Copies under a temporary name and renames, so no half copy carries the name.
bool CopyWhole(const fs::path& from, const fs::path& to) {
    // The temporary file lies beside the target, so the rename does not cross file systems. A
    // ".part" file left from an earlier run is overwritten.
    fs::path part = to;
    part += ".part";
    std::error_code ec;
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(part, to, ec);
    if (ec) fs::remove(part, ec);
    return !ec;
}

// The local copy of a merged archive moves from REMOTE/DATA to REMOTE/BACKUP.
void KeepMerged(const fs::path& local, const RemoteContext& ctx) {
    std::error_code ec;
    if (CopyWhole(local, ctx.backupDir / local.filename())) fs::remove(local, ec);
}

// The sink may be empty; calling an empty std::function would throw, so callers without a status
// line rely on this test.
void Tell(const StatusSink& status, const std::string& text) {
    if (status) status(text);
}

}  // namespace

RemoteContext MakeRemoteContext(const fs::path& root, const std::string& archivePassword) {
    RemoteContext ctx;
    // The parent is resolved first and DATA and BACKUP are looked up below the result, so they
    // land in the directory that was found, whatever the spelling of its name.
    ctx.remoteDir = store::ResolveNoCase(root / "REMOTE");
    ctx.dataDir = store::ResolveNoCase(ctx.remoteDir / "DATA");
    ctx.backupDir = store::ResolveNoCase(ctx.remoteDir / "BACKUP");
    ctx.tempDir = ReadQtaImportSettings(root).tempDir;
    ctx.atbDataDir = store::PeriodDataDir(root, 999);
    ctx.archivePassword = archivePassword;
    // This form of create_directories throws when a directory cannot be made, so a returned
    // context has these four in place. atbDataDir is not among them and is not created here.
    for (const auto& dir : {ctx.remoteDir, ctx.dataDir, ctx.backupDir, ctx.tempDir})
        fs::create_directories(dir);
    return ctx;
}

// Returns true as soon as one attempt succeeds. A failure that is not retryable ends it without
// any box, so the caller must report it; last then holds the result of the final attempt with its
// error text. onCancel is shown only when the user declines to go on.
bool TransferWithRetries(const std::function<FtpResult()>& transfer, const std::string& question,
                         Prompts& prompts, FtpResult& last, const std::string& onCancel) {
    for (int failures = 0;;) {
        last = transfer();
        if (last.ok) return true;
        if (!last.retryable) return false;
        if (++failures % kQuestionEvery != 0) continue;
        if (prompts.Show(BoxKind::Error, question, {Button::Yes, Button::Cancel}) != Button::Yes) {
            if (!onCancel.empty()) prompts.Error(onCancel);
            return false;
        }
    }
}

bool ConnectAndList(FtpClient& ftp, bool backupData, std::vector<ListingEntry>& files,
                    std::vector<std::string>& backupNames, Prompts& prompts) {
    files.clear();
    backupNames.clear();
    // Every failure after the start of the connection goes through here or disconnects itself, so
    // a false result leaves no session open. On success the connection stays up for the transfers
    // that follow.
    auto failed = [&](const std::string& text) {
        prompts.Error(fmt::format("Unable to connect to {}.  Error: {}", kServerName, text));
        ftp.Disconnect();
        return false;
    };
    if (FtpResult r = ftp.Connect(); !r.ok) return failed(r.error);
    std::vector<ListingEntry> entries;
    // List reads the directory last chosen, so each ChangeDir has to come right before its List:
    // first the root, then the backup folder, then the folder whose files are offered.
    ftp.ChangeDir(kRemoteRoot);
    if (FtpResult r = ftp.List(entries); !r.ok) return failed(r.error);
    // Checked in the root before entering any folder, so a missing college folder gets its own
    // message instead of a listing error. A plain file of that name does not count, and letter
    // case is ignored.
    if (std::none_of(entries.begin(), entries.end(), [](const ListingEntry& e) {
            return e.directory && Upper(e.name) == Upper(kCollegeId);
        })) {
        prompts.Error(kNoCollegeId);
        ftp.Disconnect();
        return false;
    }
    ftp.ChangeDir(kServerBackupDir);
    if (FtpResult r = ftp.List(entries); !r.ok) return failed(r.error);
    // These names are stored in upper case while those in files keep the server's spelling, so a
    // comparison of the two has to raise the latter first.
    for (const auto& e : entries)
        if (!e.directory) backupNames.push_back(Upper(e.name));
    ftp.ChangeDir(backupData ? kServerBackupDir : kServerDataDir);
    if (FtpResult r = ftp.List(entries); !r.ok) return failed(r.error);
    // A name that could not be a file of ours is never offered.
    for (auto& e : entries)
        if (!e.directory && SafeArchiveName(e.name)) files.push_back(std::move(e));
    return true;
}

// Only a count of 1 takes the singular: "1 file", but "0 files" and "2 files".
std::string ProcessedText(int count) {
    return fmt::format("{} file{} successfully processed.", count, count == 1 ? "" : "s");
}

ProcessSummary DownloadArchives(FtpClient& ftp, const std::vector<std::string>& names,
                                bool mainData, const RemoteContext& ctx, Prompts& prompts,
                                const StatusSink& status) {
    ProcessSummary summary;
    const std::string sourceDir = mainData ? kServerDataDir : kServerBackupDir;
    for (const auto& name : names) {
        Tell(status, "Processing File: " + name);
        const fs::path local = ctx.dataDir / name;
        FtpResult last;
        // Set again for each name, so a pass does not depend on where the previous upload or
        // delete left the session.
        ftp.ChangeDir(sourceDir);
        // The name is tested first, and an unsuitable one never reaches the server or the disk.
        // last then stays as constructed, so with no error text in it the box below shows only its
        // first line.
        bool downloaded =
            SafeArchiveName(name) &&
            TransferWithRetries([&] { return ftp.Download(name, local); },
                                "An error occurred while downloading file: " + name + kLineBreak +
                                    "Do you want to try downloading the file again.",
                                prompts, last);
        if (!downloaded) {
            // The reason below the box's line: which file was given up, and why.
            prompts.Error("Unable to download file: " + name + ".  Try again." +
                          (last.error.empty() ? "" : kLineBreak + last.error));
            if (!last.error.empty()) Tell(status, name + ": " + last.error);
            summary.failed.push_back(name);
            continue;
        }
        // Counts the archives that arrived, whatever the merge then makes of them; one whose merge
        // fails is in summary.failed as well.
        ++summary.processed;
        // Its records are committed before the server lets go of it, so a stop in between
        // takes it in again (adding nothing) instead of losing it.
        MergeResult merged =
            MergeArchive(local, ctx.atbDataDir, ctx.tempDir, ctx.archivePassword, prompts);
        // A failed merge leaves both the server's file and the local copy where they are, so the
        // archive can be taken in again. A skipped one goes on to the server's backup but is not
        // counted as merged.
        if (!merged.merged && !merged.skipped) {
            summary.failed.push_back(name);
            continue;
        }
        if (merged.merged) {
            ++summary.merged;
            summary.studentsAdded += merged.studentAdded ? 1 : 0;
            summary.assessmentsAdded += merged.assessmentsAdded;
        }
        if (mainData) {
            const std::string path = local.string();
            bool uploaded =
                TransferWithRetries([&] { return ftp.Upload(local, kServerBackupDir, name); },
                                    "An error occurred while uploading file: " + path + kLineBreak +
                                        "Do you want to try uploading the file again.",
                                    prompts, last, "Uploading File: " + path + " ... Aborted.  ");
            // Deleted from the data folder only after the upload to the backup folder has
            // succeeded, so the server holds at least one copy throughout. A failed delete gives
            // the same message as a failed upload.
            if (uploaded) uploaded = ftp.Delete(kServerDataDir, name).ok;
            if (!uploaded) prompts.Error("Unable to upload file: " + name + " to backup folder.");
        }
        if (merged.merged) KeepMerged(local, ctx);
    }
    ftp.ChangeDir(sourceDir);
    Tell(status, ProcessedText(summary.processed));
    return summary;
}

bool PrepareMedium(const fs::path& medium) {
    std::error_code ec;
    // The medium itself is never created: a path that is not there, such as an unplugged drive,
    // gives false instead of a new directory tree.
    if (!fs::is_directory(medium, ec)) return false;
    fs::path remote = store::ResolveNoCase(medium / "remote");
    for (const fs::path& dir :
         {remote, store::ResolveNoCase(remote / "setup"), store::ResolveNoCase(remote / "data"),
          store::ResolveNoCase(remote / "backup")}) {
        // A directory that already exists is no error, so preparing the same medium again is
        // harmless.
        fs::create_directories(dir, ec);
        if (ec) return false;
    }
    return true;
}

fs::path MediumDir(const fs::path& medium, bool backupData) {
    return store::ResolveNoCase(medium / "remote" / (backupData ? "backup" : "data"));
}

std::vector<MediumEntry> ListMedium(const fs::path& medium, bool backupData) {
    std::vector<MediumEntry> out;
    std::error_code ec;
    // If the folder cannot be opened, the iterator given ec starts at its end and the list comes
    // back empty instead of an exception being thrown.
    for (const auto& entry : fs::directory_iterator(MediumDir(medium, backupData), ec)) {
        const std::string name = entry.path().filename().string();
        // The length test must come before substr, because size() - 4 would wrap around for a
        // shorter name. "a.zip" gives ".ZIP" and is taken.
        if (!entry.is_regular_file(ec) || name.size() < 4 ||
            Upper(name.substr(name.size() - 4)) != ".ZIP")
            continue;
        out.push_back({name, entry.last_write_time(ec), entry.file_size(ec)});
    }
    std::sort(out.begin(), out.end(),
              [](const MediumEntry& a, const MediumEntry& b) { return a.name < b.name; });
    return out;
}

std::string MediumLine(const MediumEntry& e) {
    // The name column is exactly 12 characters wide: "FTP1.zip" gets four blanks, while
    // "FTP123456.zip" is cut to "FTP123456.zi". A shown line therefore cannot always be turned
    // back into a file name.
    std::string name = e.name.substr(0, 12);
    name.resize(12, ' ');
    const auto sys = std::chrono::file_clock::to_sys(e.time);
    // The file clock may tick finer than the system clock, so the time is cast to the system
    // clock's duration before to_time_t accepts it.
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
    std::tm tm{};
    // Times are shown in the local zone on a 12-hour clock, for example "03-07-24 02:05 PM".
    localtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%m-%d-%y %I:%M %p", &tm);
    return fmt::format("{}\t{}        \t{}", name, when, e.size);
}

ProcessSummary MergeFromMedium(const fs::path& medium, const std::vector<std::string>& names,
                               bool backupData, const RemoteContext& ctx, Prompts& prompts,
                               const StatusSink& status) {
    ProcessSummary summary;
    const fs::path from = MediumDir(medium, backupData);
    std::error_code ec;
    for (const auto& name : names) {
        Tell(status, "Processing File: " + name);
        const fs::path source = from / name;
        const fs::path local = ctx.dataDir / name;
        // The tests run in this order so that an unsuitable name is refused before its path is
        // looked at, and nothing is copied for a source that is not a regular file.
        if (!SafeArchiveName(name) || !fs::is_regular_file(source, ec) ||
            !CopyWhole(source, local)) {
            prompts.Error("Unable to process file: " + source.string());
            summary.failed.push_back(name);
            continue;
        }
        ++summary.processed;
        MergeResult merged =
            MergeArchive(local, ctx.atbDataDir, ctx.tempDir, ctx.archivePassword, prompts);
        // A skipped archive is neither failed nor merged, though it was counted as processed. In
        // both cases the file on the medium stays in its folder.
        if (!merged.merged) {
            if (!merged.skipped) summary.failed.push_back(name);
            continue;
        }
        ++summary.merged;
        summary.studentsAdded += merged.studentAdded ? 1 : 0;
        summary.assessmentsAdded += merged.assessmentsAdded;
        KeepMerged(local, ctx);
        // Archives taken from the medium's backup folder are already where they belong, so only
        // those from its data folder are moved.
        if (!backupData && CopyWhole(source, MediumDir(medium, true) / name))
            fs::remove(source, ec);
    }
    Tell(status, ProcessedText(summary.processed));
    return summary;
}

int UploadFromMedium(FtpClient& ftp, const fs::path& medium, const std::vector<std::string>& names,
                     bool backupData, const std::string& collegeId, Prompts& prompts,
                     const StatusSink& status) {
    int sent = 0;
    const fs::path from = MediumDir(medium, backupData);
    std::error_code ec;
    for (const auto& name : names) {
        Tell(status, "Uploading File: " + name);
        const fs::path source = from / name;
        // The connection is tested for each name, so once the session drops, the remaining names
        // are passed over without a box and show only as a lower count.
        if (!ftp.Connected() || !SafeArchiveName(name) || !fs::is_regular_file(source, ec))
            continue;
        // The target is the DATA folder of the college passed in, even when the files come from
        // the medium's backup folder. Each file gets a single attempt, and nothing is merged
        // locally.
        FtpResult r = ftp.Upload(source, std::string(kRemoteRoot) + collegeId + "/DATA/", name);
        if (!r.ok) {
            prompts.Error("Unable to upload file: " + name + kLineBreak + r.error);
            continue;
        }
        ++sent;
        if (!backupData && CopyWhole(source, MediumDir(medium, true) / name))
            fs::remove(source, ec);
    }
    Tell(status, fmt::format("{} file{} successfully uploaded.", sent, sent == 1 ? "" : "s"));
    return sent;
}

}  // namespace ardmark::imports
