/*
 * Finds, guards and opens the Unix sockets over which the link library and the scanning server
 * exchange frames. Paths are worked out anew from the server directory and XDG_RUNTIME_DIR on each
 * call, so both ends meet only if they run as the same user with the same setting. A server takes
 * the lock first, keeps the returned descriptor while it runs, and then listens; a client connects
 * and checks who is at the other end. WriteAll and ReadAvailable then move the bytes, with a
 * FrameReader gathering what arrives. Failures come back as an empty Fd, nullopt or false, with a
 * reason where the caller passes a string for it.
 */
#include "zpxlnk32/Channel.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace ardmark::zpx {

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
}

// Closes the descriptor held so far and takes ownership of the new one; a negative number means
// none. The new one must differ from the one held, which is closed first.
void Fd::Reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

namespace {

// The user's runtime directory, when it is set and is the user's own (a program run under
// "su" or "sudo" may inherit another user's).
std::optional<fs::path> RuntimeDir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // An empty or relative value is treated like an unset one.
    if (!xdg || *xdg != '/') return std::nullopt;
    struct stat st {};
    // Others may read this directory but not write to it: 0755 passes, 0775 does not. With write
    // access they could rename or replace the socket directory inside, however tightly that one is
    // closed.
    if (::stat(xdg, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 022) != 0)
        return std::nullopt;
    return fs::path(xdg);
}

// Where the sockets of a server directory are, and whether servers of other directories
// share the place (their names then carry the directory's key).
struct SocketPlace {
    fs::path dir;
    bool shared = false;
};

// Makes the directory as a side effect, even when only a path is asked for. If the runtime
// directory is usable but the one inside it is refused, the result is nullopt and the server
// directory is not tried.
std::optional<SocketPlace> FindSocketPlace(const fs::path& serverDir, std::string* error) {
    SocketPlace place;
    if (auto runtime = RuntimeDir()) {
        place.dir = *runtime / "ardmark-zpx";
        place.shared = true;
    } else {
        // Inside the server directory the names stay short enough for a socket address.
        place.dir = serverDir / fmt::format("run-{}", ::getuid());
    }
    if (!PrivateDirectory(place.dir, ::getuid(), error)) return std::nullopt;
    return place;
}

// A refused place turns into a path under /nonexistent and the reason is dropped; SocketDir is the
// call that reports it.
fs::path SocketFile(const fs::path& serverDir, const char* extension) {
    auto place = FindSocketPlace(serverDir, nullptr);
    if (!place) return fs::path("/nonexistent") / fmt::format("zpx.{}", extension);
    return place->dir / (place->shared
                             ? fmt::format("zpx-{}.{}", DirectoryKey(serverDir), extension)
                             : fmt::format("zpx.{}", extension));
}

bool FillAddress(const fs::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string& s = path.native();
    // The path and its zero byte must both fit: with the 108 bytes Linux has here, 107 characters
    // are the longest.
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

}  // namespace

bool PrivateDirectory(const fs::path& dir, uid_t uid, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    // Making comes first and checking after, so there is no gap between a look and the making in
    // which someone else could step in. A directory that already exists goes through the same
    // checks as a new one.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("cannot make {}: {}", dir.string(), std::strerror(errno)));
    struct stat st {};
    // lstat sees a link as a link, so one that points to a proper directory is still refused.
    if (::lstat(dir.c_str(), &st) != 0)
        return fail(fmt::format("cannot look at {}: {}", dir.string(), std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
        return fail(
            fmt::format("{} is not a directory; the scanning server keeps its sockets "
                        "there only in a directory of your own",
                        dir.string()));
    if (st.st_uid != uid)
        return fail(
            fmt::format("{} belongs to user {}, not to you (user {}); the scanning server "
                        "keeps its sockets only in a directory of your own: remove it",
                        dir.string(), st.st_uid, uid));
    // Any right for group or others is too much, reading included: 0750 & 077 leaves 050.
    if ((st.st_mode & 077) != 0)
        return fail(
            fmt::format("{} is open to other users (mode {:04o}); the scanning server "
                        "keeps its sockets only in a directory of yours alone: "
                        "chmod 700 it",
                        dir.string(), st.st_mode & 07777));
    return true;
}

std::optional<fs::path> SocketDir(const fs::path& serverDir, std::string* error) {
    auto place = FindSocketPlace(serverDir, error);
    if (!place) return std::nullopt;
    return place->dir;
}

std::optional<fs::path> SharedSocketDir() {
    auto runtime = RuntimeDir();
    if (!runtime || !PrivateDirectory(*runtime / "ardmark-zpx", ::getuid(), nullptr))
        return std::nullopt;
    return *runtime / "ardmark-zpx";
}

// Links and relative parts are resolved and slashes at the end dropped, so different spellings of
// one directory give the same key. The result has 16 hex digits whatever the path, which keeps
// socket names short.
std::string DirectoryKey(const fs::path& serverDir) {
    std::error_code ec;
    fs::path abs = fs::weakly_canonical(fs::absolute(serverDir, ec), ec);
    std::string s = abs.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    // FNV-1a, 64 bits: names only have to differ, not to be secret.
    std::uint64_t h = 1469598103934665603ull;
    // The bytes must be unsigned: a signed char of 0x80 or more would be sign-extended and change
    // the upper bits of the hash.
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return fmt::format("{:016x}", h);
}

fs::path ConversationSocket(const fs::path& serverDir) {
    return SocketFile(serverDir, "sock");
}

fs::path ErrorSocket(const fs::path& serverDir) {
    return SocketFile(serverDir, "err");
}

fs::path LockFile(const fs::path& serverDir) {
    return serverDir / "zpx.lock";
}

bool ServerRunning(const fs::path& serverDir) {
    // Opened without O_CREAT, so asking leaves no lock file behind. The server's exclusive lock
    // makes the shared request fail with EWOULDBLOCK; in other cases a trial connection decides,
    // closed again at once.
    Fd lock(::open(LockFile(serverDir).c_str(), O_RDONLY | O_CLOEXEC));
    if (lock && ::flock(lock.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return true;
    return static_cast<bool>(ConnectTo(ConversationSocket(serverDir)));
}

// The lock lasts as long as the returned descriptor, so the caller has to keep it. The kernel
// drops it when the process dies, which means a leftover file does not block the next server, and
// O_CLOEXEC keeps programs started by the server from holding it on.
Fd TakeServerLock(const fs::path& serverDir, std::string* error) {
    Fd lock(::open(LockFile(serverDir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) {
        if (error)
            *error = fmt::format("cannot open {}: {}", LockFile(serverDir).string(),
                                 std::strerror(errno));
        return {};
    }
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (error) *error = "a server is already running in " + serverDir.string();
        return {};
    }
    return lock;
}

Fd ConnectTo(const fs::path& socketPath) {
    sockaddr_un addr{};
    if (!FillAddress(socketPath, addr)) return {};
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    // The descriptor is closed on return if another user is listening, before a byte is sent.
    if (!PeerIsSameUser(fd.Get())) return {};
    return fd;
}

Fd ListenOn(const fs::path& socketPath, std::string* error) {
    sockaddr_un addr{};
    if (!FillAddress(socketPath, addr)) {
        if (error) *error = "socket path too long: " + socketPath.string();
        return {};
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        if (error) *error = std::strerror(errno);
        return {};
    }
    // Only the lock holder gets here, so a socket file left by a server that died is stale.
    ::unlink(socketPath.c_str());
    // The mask makes bind create the socket file without rights for others from the start. It
    // applies to the whole process, so files made by other threads meanwhile get it too, and it is
    // put back before errors are handled.
    mode_t old = ::umask(077);
    int rc = ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0 || ::listen(fd.Get(), 4) != 0) {
        if (error)
            *error =
                fmt::format("cannot listen on {}: {}", socketPath.string(), std::strerror(errno));
        return {};
    }
    // Accepting then returns at once when nobody is waiting. On Linux accepted sockets do not
    // inherit this mode.
    SetNonBlocking(fd.Get());
    return fd;
}

// The kernel supplies the user number, so the peer cannot claim another. If it cannot be had, the
// peer counts as a stranger.
bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

void SetNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Sends until nothing is left, also on a non-blocking socket: if 60 of 100 bytes are taken, the
// other 40 follow. The wait for room has no time limit, so a peer that stops reading holds the
// caller. After false, part of a frame may already be out and the stream cannot be continued.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error here; otherwise SIGPIPE could end the
        // process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
            if (p.revents & (POLLERR | POLLHUP)) return false;
            continue;
        }
        return false;
    }
    return true;
}

// True means the connection is still open, not that something arrived. False can follow reads that
// did bring data, so frames already in the reader should be taken before the connection is
// dropped.
bool ReadAvailable(int fd, FrameReader& reader, std::size_t limit) {
    char buf[65536];
    std::size_t read = 0;
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            reader.Append(std::string_view(buf, static_cast<std::size_t>(n)));
            read += static_cast<std::size_t>(n);
            // A short read means the socket is drained for now, and stopping there avoids blocking
            // on another call. The limit is checked after a read, so it can be passed by almost a
            // buffer: 100000 stops at 131072.
            if (static_cast<std::size_t>(n) < sizeof buf || read >= limit) return true;
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

}  // namespace ardmark::zpx
