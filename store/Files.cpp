/*
 * Finds files without regard to letter case, replaces files whole through a temporary, and locks
 * tables between opens. The lookup tries the exact name before it scans a directory, and path
 * resolution applies it one component at a time. Writing ends by settling the new file's mode
 * against a process-wide restriction, which has no effect until a root is set. A table lock lives
 * as long as the descriptor its object owns.
 */
#include "store/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "store/Errors.h"
#include "store/FieldDef.h"

namespace ardmark::store {

namespace fs = std::filesystem;

std::optional<fs::path> FindNoCase(const fs::path& dir, std::string_view name) {
    std::error_code ec;
    fs::path exact = dir / std::string(name);
    if (fs::exists(exact, ec)) return exact;
    // A missing directory sets ec, so the loop never runs and the result is nullopt.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (NamesEqual(entry, name)) return it->path();
    }
    return std::nullopt;
}

fs::path ResolveNoCase(const fs::path& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
    fs::path result = path.root_path();
    bool resolving = true;
    for (const auto& part : path.relative_path()) {
        if (resolving) {
            if (auto found = FindNoCase(result.empty() ? fs::path(".") : result, part.string())) {
                // A relative path starts with an empty result: "." is searched, but just the
                // entry's name is kept, so no "./" is added.
                result = result.empty() ? found->filename() : result / found->filename();
                continue;
            }
            // Nothing can exist below a component that was not found, so the rest is appended as
            // given.
            resolving = false;
        }
        result /= part;
    }
    return result;
}

namespace {

struct Restriction {
    fs::path root;
    // Not read while root is empty; the first RestrictNewFilesUnder call replaces it.
    mode_t userUmask = 022;
};
Restriction& CurrentRestriction() {
    static Restriction r;
    return r;
}

bool Inside(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(fs::absolute(path, ec), ec);
    const fs::path b = fs::weakly_canonical(fs::absolute(root, ec), ec);
    // Compares whole components, so /data/ard2/x is not inside /data/ard; the root itself counts
    // as inside.
    auto [end, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return end == b.end();
}

}  // namespace

void RestrictNewFilesUnder(const fs::path& root, unsigned restricted) {
    const mode_t before = ::umask(static_cast<mode_t>(restricted));
    Restriction& r = CurrentRestriction();
    // Set again (another command in the same process), the user's umask stays the first seen.
    if (r.root.empty()) r.userUmask = before;
    r.root = root;
}

// With a user umask of 022, a file created as 0600 under umask 077 becomes 0666 & ~022 = 0644.
void SettleOutsideFile(const fs::path& path) {
    const Restriction& r = CurrentRestriction();
    if (r.root.empty() || Inside(path, r.root)) return;
    ::chmod(path.c_str(), 0666 & ~r.userUmask);
}

void WriteFileAtomic(const fs::path& path, std::string_view data) {
    fs::path tmp = path;
    // The process id keeps two processes from sharing a temporary; staying in the same directory
    // lets the rename replace the target in one step.
    tmp += fmt::format(".tmp{}", ::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw EngineError(fmt::format("Cannot write {}", tmp.string()));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Pushes out buffered bytes so that a failed write shows in the check below, before the
        // old file is replaced.
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            throw EngineError(fmt::format("Cannot write {}", tmp.string()));
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw EngineError(fmt::format("Cannot replace {}: {}", path.string(), ec.message()));
    }
    SettleOutsideFile(path);
}

TableLock::~TableLock() {
    Release();
}

TableLock::TableLock(TableLock&& other) noexcept : m_fd(other.m_fd) {
    // Leaves one owner, so the source's destructor does not close the descriptor and drop the
    // lock.
    other.m_fd = -1;
}

TableLock& TableLock::operator=(TableLock&& other) noexcept {
    if (this != &other) {
        Release();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void TableLock::Release() {
    if (m_fd >= 0) ::close(m_fd);  // closing the description drops its lock
    m_fd = -1;
}

std::optional<TableLock> TableLock::TryAcquire(const fs::path& dir, std::string_view tableName,
                                               bool exclusive) {
    fs::path lockPath = dir / ".ardmark-locks";
    // Read-write because a write lock needs a writable descriptor; O_CLOEXEC keeps an executed
    // program from holding the lock open after Release().
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw EngineError(fmt::format("Cannot open the lock file {}: {}", lockPath.string(),
                                      std::strerror(errno)));
    // FNV-1a of the upper-case name picks the byte; names differ in case only on Windows.
    std::uint64_t h = 1469598103934665603ULL;
    for (char c : ToUpper(tableName)) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    // The zeroed l_pid is required for open-file-description locks.
    struct flock fl {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    // The byte may lie past the end of the file, so nothing has to be written there.
    fl.l_start = static_cast<off_t>(h % (1ULL << 40));
    fl.l_len = 1;
    // Does not wait, and conflicts even between two opens in one process.
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        // Saved first, since close() may change errno.
        int err = errno;
        ::close(fd);
        if (err == EAGAIN || err == EACCES) return std::nullopt;
        throw EngineError(fmt::format("Cannot lock {}: {}", (dir / std::string(tableName)).string(),
                                      std::strerror(err)));
    }
    TableLock lock;
    lock.m_fd = fd;
    return lock;
}

}  // namespace ardmark::store
