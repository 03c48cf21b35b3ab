/*
 * Writes each chosen testing period to a medium as one zip archive and records it in Backup.ini.
 * BackupPeriodsTo clears the earlier list and archives, then reads the tables of each period in
 * turn, directly from the table file or, on Postgres, through a temporary one, and hands the bytes
 * to libzip. libzip writes the archive only in zip_close, so any failure before that discards it.
 * A period is listed only after its archive has closed, so an interrupted run leaves a list of
 * finished archives.
 */
#include "intake/Backup.h"

#include <fmt/format.h>
#include <zip.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "model/Helpers.h"
#include "model/Paths.h"
#include "store/Database.h"
#include "store/Errors.h"
#include "store/Files.h"
#include "store/IniFile.h"
#include "store/Migrate.h"
#include "store/Table.h"

namespace ardmark::intake {

namespace fs = std::filesystem;
using store::Table;

namespace {

constexpr const char* kBackupIni = "Backup.ini";
constexpr const char* kSection = "Testing Periods";

// Never cuts: a 24-character label in a column of 22 stays whole and moves the rest of the line by
// two.
std::string Padded(std::string s, std::size_t width) {
    if (s.size() < width) s.resize(width, ' ');
    return s;
}

// The number of an archive name "DATAnnn.ZIP" (any letter case) from 1 to 999, else 0.
int ArchiveNumber(const std::string& name) {
    // The length, 4 + 3 + 4 characters, is checked first so that the fixed positions below exist.
    // "data042.zip" gives 0, 4, then 42. "DATA000.ZIP" gives 0, the same as a name that does not
    // match, and so is not deleted from the medium.
    if (name.size() != 11) return 0;
    std::string upper;
    for (char c : name)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.compare(0, 4, "DATA") != 0 || upper.compare(7, 4, ".ZIP") != 0) return 0;
    int n = 0;
    for (std::size_t i = 4; i < 7; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(upper[i]))) return 0;
        n = n * 10 + (upper[i] - '0');
    }
    return n;
}

// Copies the text, because libzip's string belongs to the archive and is gone once that is
// discarded.
std::string ZipError(zip_t* archive) {
    return zip_strerror(archive);
}

// The bytes of a table file; "" with `failure` set when it cannot be read.
std::string FileBytes(const fs::path& file, std::string& failure) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    // Tests the input stream, not `read`: an empty file sets the fail bit of `read` only, and so
    // counts as read, with no bytes.
    if (!in) failure = fmt::format("Cannot read {}", file.string());
    return read.str();
}

// The bytes of a server's table written as a table file in a directory of its own, which is
// removed again; "" with `failure` set when it cannot be written.
std::string ServerTableFile(const fs::path& dataDir, const std::string& name,
                            std::string& failure) {
    // mkdtemp replaces the X's in this very buffer, so it must be writable and holds the real path
    // afterwards. The unique name keeps simultaneous runs apart.
    std::string templ = (fs::temp_directory_path() / "ardmark-backup-XXXXXX").string();
    if (!::mkdtemp(templ.data())) {
        failure = fmt::format("Cannot make a directory for {}: {}", name, std::strerror(errno));
        return {};
    }
    const fs::path work = templ;
    std::string bytes;
    try {
        bytes = FileBytes(store::WriteTableFile(dataDir, name, work), failure);
    } catch (const store::StoreError& e) {
        failure = e.what();
    }
    // The bytes are already in memory, so a directory that cannot be removed does not fail the
    // backup.
    std::error_code ec;
    fs::remove_all(work, ec);
    return bytes;
}

}  // namespace

std::vector<periods::PeriodRow> BackupPeriods(const std::vector<periods::PeriodRow>& all) {
    std::vector<periods::PeriodRow> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [](const auto& p) { return p.category != "Aux"; });
    // The stable sort keeps periods with the same begin date in their incoming order.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.begin < b.begin; });
    return out;
}

// With a label that fits, the number starts at offset 22, the begin date at 27 and the end date at
// 39.
std::string BackupLine(const periods::PeriodRow& p) {
    return Padded(p.label, 22) + Padded(std::to_string(p.number), 5) +
           Padded(p.begin.ToText(), 12) + p.end.ToText();
}

// Period 7 gives "DATA007.ZIP". Numbers up to 999 keep the eleven characters that ArchiveNumber
// looks for.
std::string ArchiveName(int period) {
    return fmt::format("DATA{:03}.ZIP", period);
}

// Stops at the first failure with `error` set; archives finished before it stay on the medium and
// in the result. `ok` is set only after the last period.
BackupResult BackupPeriodsTo(const fs::path& root, const std::vector<periods::PeriodRow>& chosen,
                             const fs::path& medium, Prompts& prompts,
                             const std::function<void(const std::string&)>& announce) {
    BackupResult result;
    std::error_code ec;
    // An existing path that is not a directory gives no error code, hence the fixed text.
    if (!fs::is_directory(medium, ec)) {
        result.error = fmt::format("Cannot write to {}: {}", medium.string(),
                                   ec ? ec.message() : "no such directory");
        return result;
    }
    try {
        // The emptied list is saved before the archives are deleted, so it does not name files
        // that are already gone.
        store::IniFile ini(medium / kBackupIni);
        ini.EraseSection(kSection);
        ini.Save();
        for (const auto& entry : fs::directory_iterator(medium)) {
            int n = ArchiveNumber(entry.path().filename().string());
            if (n >= 1 && n <= 999) fs::remove(entry.path());
        }
        for (const auto& period : chosen) {
            const fs::path archivePath = medium / ArchiveName(period.number);
            if (announce) announce(archivePath.string());
            fs::remove(archivePath);
            int err = 0;
            zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
            if (!archive) {
                // Without an archive there is no handle to ask, so the message is built from the
                // bare error code.
                zip_error_t ze;
                zip_error_init_with_code(&ze, err);
                result.error = fmt::format("Cannot create {}: {}", archivePath.string(),
                                           zip_error_strerror(&ze));
                zip_error_fini(&ze);
                return result;
            }
            // The bytes stay until the archive is closed.
            std::vector<std::string> contents;
            // zip_source_buffer keeps a pointer to the bytes, not a copy. Without the reservation
            // a growing vector would move its strings, and the bytes of a short one lie inside the
            // string object, so earlier pointers would dangle.
            contents.reserve(std::size(kBackupTables));
            const fs::path dataDir = store::PeriodDataDir(root, period.number);
            std::string failure;
            for (const char* name : kBackupTables) {
                Table t(dataDir, name);
                try {
                    store::OpenOrGiveUp(t, prompts);
                } catch (const store::GaveUpOpening&) {
                    // The handle is a plain pointer that no destructor releases, so it is
                    // discarded before the exception goes on.
                    zip_discard(archive);
                    throw;
                }
                const std::string fileName = t.FilePath().filename().string();
                std::string bytes;
                if (store::CurrentDatabase().backend == store::BackendKind::Postgres) {
                    // A server's table goes into the archive as the table file a workstation
                    // keeps, written from one moment of the table.
                    t.Close();
                    bytes = ServerTableFile(dataDir, name, failure);
                } else {
                    // While this reading holds the table's write lock nobody commits to it.
                    t.BeginTransaction();
                    bytes = FileBytes(t.FilePath(), failure);
                    // Nothing was changed; this only gives the lock back.
                    t.Rollback();
                    t.Close();
                }
                if (!failure.empty()) break;
                contents.push_back(std::move(bytes));
                const std::string& data = contents.back();
                zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
                if (!source || zip_file_add(archive, fileName.c_str(), source,
                                            ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
                    // libzip takes over the source only when adding succeeds; after a failure it
                    // is still ours to free.
                    if (source) zip_source_free(source);
                    failure = ZipError(archive);
                    break;
                }
            }
            if (!failure.empty()) {
                zip_discard(archive);
                result.error = failure;
                return result;
            }
            // The tables are read from `contents` and written here. A failed close leaves the
            // archive open, so its error text is taken first and the handle discarded after.
            if (zip_close(archive) != 0) {
                result.error =
                    fmt::format("Cannot write {}: {}", archivePath.string(), ZipError(archive));
                zip_discard(archive);
                return result;
            }
            result.archives.push_back(archivePath);
            // Saved after each period, so a later failure does not lose the entries before it.
            // Period 7 gets the key "TP007".
            ini.WriteString(kSection, fmt::format("TP{:03}", period.number), BackupLine(period));
            ini.Save();
        }
    } catch (const fs::filesystem_error& e) {
        result.error = e.what();
        return result;
    } catch (const store::StoreError& e) {
        result.error = e.what();
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace ardmark::intake
