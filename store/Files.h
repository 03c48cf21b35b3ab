#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ardmark::store {

// The entry of `dir` whose name equals `name` without regard to letter case (an exact
// match first). nullopt when there is none or the directory does not exist.
std::optional<std::filesystem::path> FindNoCase(const std::filesystem::path& dir,
                                                std::string_view name);

// `path` with every component that does not exist as written replaced by an existing entry
// of the same name in another letter case; components that exist in no case stay as given.
std::filesystem::path ResolveNoCase(const std::filesystem::path& path);

// Writes `data` to a temporary file beside `path` and renames it into place.
void WriteFileAtomic(const std::filesystem::path& path, std::string_view data);

// The data root keeps what is created in it to its owner (0600 / 0700, `umask` 077) or its
// staff group (007); the user's own umask, kept here, is what files the user asks for
// elsewhere get. Sets the process's umask to `restricted`.
void RestrictNewFilesUnder(const std::filesystem::path& root, unsigned restricted);
// A file just written at `path`: outside the restricted data root it takes the mode the
// user's own umask gives a new file; inside it (or with no root restricted) it stays as it is.
void SettleOutsideFile(const std::filesystem::path& path);

// A table's cross-process open lock: a byte-range lock (open-file-description lock) on a
// lock file in the table's directory, at an offset derived from the table's name. Shared
// opens take a read lock, exclusive opens a write lock; the lock goes with the object.
class TableLock {
public:
    TableLock() = default;
    ~TableLock();
    TableLock(TableLock&& other) noexcept;
    TableLock& operator=(TableLock&& other) noexcept;
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    // False when another open holds a conflicting lock.
    static std::optional<TableLock> TryAcquire(const std::filesystem::path& dir,
                                               std::string_view tableName, bool exclusive);
    void Release();

private:
    int m_fd = -1;
};

}  // namespace ardmark::store
