// Where a scanning server of one server directory listens, and the plain POSIX pieces both
// ends use: the socket names, the lock that says a server runs in a directory, connecting,
// checking that the peer is the same user, and reading and writing whole frames.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zpxlnk32/Frames.h"

namespace ardmark::zpx {

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : m_fd(o.Release()) {}
    Fd& operator=(Fd&& o) noexcept;
    ~Fd() { Reset(); }
    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// Makes `dir` with mode 0700 unless it is there, and checks that it is a directory (not a
// link) owned by `uid` that nobody else may enter; false with a reason that says which.
bool PrivateDirectory(const std::filesystem::path& dir, uid_t uid, std::string* error);
// The directory that holds a server directory's sockets: "ardmark-zpx" in $XDG_RUNTIME_DIR
// when that is the user's own, else "run-<uid>" inside the server directory (never a name
// another user could take first), checked by PrivateDirectory.
std::optional<std::filesystem::path> SocketDir(const std::filesystem::path& serverDir,
                                               std::string* error = nullptr);
// The runtime directory's socket directory, which the servers of every server directory
// share; nullopt without a usable $XDG_RUNTIME_DIR.
std::optional<std::filesystem::path> SharedSocketDir();
// The key of a server directory: its absolute, normalised path, hashed, so two installations
// never meet and long paths still fit a socket address.
std::string DirectoryKey(const std::filesystem::path& serverDir);
// The conversation socket of a server directory, and the socket a server in its "Scanner Error"
// state answers on.
std::filesystem::path ConversationSocket(const std::filesystem::path& serverDir);
std::filesystem::path ErrorSocket(const std::filesystem::path& serverDir);
// The lock file a running server holds in its directory.
std::filesystem::path LockFile(const std::filesystem::path& serverDir);

// True when a server holds the lock of the directory or answers on its socket.
bool ServerRunning(const std::filesystem::path& serverDir);
// Takes the directory's lock for the life of the returned descriptor; empty when another
// server holds it.
Fd TakeServerLock(const std::filesystem::path& serverDir, std::string* error);

// Connects to a socket path; empty on failure. The peer must run as the same user.
Fd ConnectTo(const std::filesystem::path& socketPath);
// Listens on a socket path (an old socket file left behind is replaced), mode 0600.
Fd ListenOn(const std::filesystem::path& socketPath, std::string* error);
// True when the peer of a connected socket runs as this user.
bool PeerIsSameUser(int fd);

// Writes all bytes (waiting while the socket is full); false when the peer is gone.
bool WriteAll(int fd, std::string_view bytes);
// Reads what is there (the socket is non-blocking) into the reader, at most about `limit`
// bytes: false at end of stream or on an error.
bool ReadAvailable(int fd, FrameReader& reader, std::size_t limit = SIZE_MAX);
void SetNonBlocking(int fd);

}  // namespace ardmark::zpx
