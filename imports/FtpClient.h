// The scoring service's FTP server through libcurl: one control connection kept open between
// operations, passive transfers unless the settings ask for active ones, explicit TLS when
// the settings ask for it. User name and password go to libcurl apart from the address, so
// they never appear in a URL or a message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imports/FtpListing.h"

namespace ardmark::imports {

// [Remote FTP] of the installation settings ("ardmark-install.ini", owner-only).
struct RemoteSettings {
    std::string host;
    int port = 21;
    std::string user;
    std::string password;
    std::string archivePassword;
    bool passive = true;  // active transfers fail behind address translation
    bool tls = false;     // explicit TLS on the control and data connections
    std::string caFile;   // certificates to trust for TLS beyond the system's ("CA File")
    int timeoutSeconds = 10;
    // A transfer is given up when less than minBytesPerSecond a second moved over the last
    // rateWindowSeconds: a line that works moves more, so no transfer takes much longer than
    // its size at that rate ("Minimum Rate", "Rate Window").
    int minBytesPerSecond = 1024;
    int rateWindowSeconds = 30;
};

inline constexpr const char* kRemoteFtpSection = "Remote FTP";
RemoteSettings ReadRemoteSettings(const std::filesystem::path& root);

struct FtpResult {
    bool ok = true;
    bool retryable = false;  // a broken connection or time-out; not a refusal
    std::string error;
};

// An archive above this size is not one of the small per-test archives and is not taken; a
// listing above its size is no directory of ours.
inline constexpr std::uint64_t kMaxArchiveSize = std::uint64_t{16} * 1024 * 1024;
inline constexpr std::uint64_t kMaxListingSize = std::uint64_t{4} * 1024 * 1024;

class FtpClient {
public:
    explicit FtpClient(RemoteSettings settings);
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Logs in (the root directory is opened to prove it).
    FtpResult Connect();
    void Disconnect();
    bool Connected() const { return m_connected; }

    // The directory later operations work in ("/remotetesting/"); proven by its listing.
    void ChangeDir(std::string dir);
    const std::string& CurrentDir() const { return m_dir; }

    // The current directory's entries.
    FtpResult List(std::vector<ListingEntry>& entries);
    // The file of the current directory to `local`: written to "<local>.part" and renamed when
    // complete, so a broken transfer leaves no partial file under the name.
    FtpResult Download(const std::string& name, const std::filesystem::path& local);
    // `local` into directory `dir` as `name`: sent as "<name>.part" and renamed on the server
    // when complete.
    FtpResult Upload(const std::filesystem::path& local, const std::string& dir,
                     const std::string& name);
    // Deletes the file `name` of directory `dir`.
    FtpResult Delete(const std::string& dir, const std::string& name);

private:
    struct Impl;
    std::string Url(const std::string& dir, const std::string& name = {}) const;

    RemoteSettings m_settings;
    std::unique_ptr<Impl> m_impl;
    std::string m_dir = "/";
    bool m_connected = false;
};

}  // namespace ardmark::imports
