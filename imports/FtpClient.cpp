/*
 * Runs FTP requests as blocking libcurl transfers, all on the one easy handle held by Impl, so a
 * live connection can serve the next request. Each operation calls Prepare, which resets the
 * handle and sets the shared options, then adds its own options, then calls Perform, which turns
 * libcurl's result into an FtpResult. During a transfer libcurl calls back into Write, Progress
 * and Reply, which enforce the size limit, watch the rate and keep the server's last reply.
 * Perform and the operations read what these callbacks left behind to word the failure and decide
 * whether a retry makes sense.
 */
#include "imports/FtpClient.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "model/Installation.h"
#include "store/IniFile.h"
#include "store/TextHelpers.h"

namespace ardmark::imports {

namespace fs = std::filesystem;

RemoteSettings ReadRemoteSettings(const fs::path& root) {
    store::IniFile ini(store::InstallationPath(root));
    RemoteSettings s;
    s.host = ini.ReadString(kRemoteFtpSection, "Host", "");
    s.port = ini.ReadInteger(kRemoteFtpSection, "Port", 21);
    s.user = ini.ReadString(kRemoteFtpSection, "User", "");
    s.password = ini.ReadString(kRemoteFtpSection, "Password", "");
    s.archivePassword = ini.ReadString(kRemoteFtpSection, "Archive Password", "");
    s.passive = ini.ReadBool(kRemoteFtpSection, "Passive", true);
    s.tls = ini.ReadBool(kRemoteFtpSection, "TLS", false);
    s.caFile = ini.ReadString(kRemoteFtpSection, "CA File", "");
    // The member's own default serves when the key is missing. A configured 0 or negative number
    // becomes 1, because Prepare divides by this rate.
    s.minBytesPerSecond =
        std::max(1, ini.ReadInteger(kRemoteFtpSection, "Minimum Rate", s.minBytesPerSecond));
    s.rateWindowSeconds =
        std::max(1, ini.ReadInteger(kRemoteFtpSection, "Rate Window", s.rateWindowSeconds));
    return s;
}

namespace {

// Held as a static inside Impl's constructor, so the global set-up runs once and before the first
// easy handle is made.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Owns a libcurl string list. The strings are copied by the append, but a handle given the list
// keeps only the pointer, so an SList must outlive the Perform that uses it.
struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void Add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
};

// Failures that the same request cannot get past.
bool Retryable(CURLcode code) {
    // A code not listed here counts as retryable, time-outs and dropped connections among them.
    // CURLE_WRITE_ERROR is also what a refusal by Write turns into, so an oversized transfer is
    // not tried again.
    switch (code) {
        case CURLE_LOGIN_DENIED:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_FILESIZE_EXCEEDED:
        case CURLE_WRITE_ERROR:
        case CURLE_READ_ERROR:
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_USE_SSL_FAILED:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_QUOTE_ERROR:
            return false;
        default:
            return true;
    }
}

// Where Write puts the received bytes: into text when that is set, otherwise into file. The
// default limit of 0 refuses any data, so each user sets one.
struct Sink {
    FILE* file = nullptr;
    std::string* text = nullptr;
    std::uint64_t written = 0;
    std::uint64_t limit = 0;
    bool tooLarge = false;
};

size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Checked before anything is stored, so a chunk that would pass the limit is dropped whole.
    // With a limit of 100 and 90 written, 10 more bytes are taken and 11 are refused. Returning
    // fewer bytes than were offered makes libcurl end the transfer.
    if (sink->written + n > sink->limit) {
        sink->tooLarge = true;
        return 0;
    }
    sink->written += n;
    if (sink->text) {
        sink->text->append(data, n);
        return n;
    }
    // A short count, as on a full disk, ends the transfer in the same way.
    return std::fwrite(data, 1, n, sink->file);
}

// The moving rate of one transfer, looked at window by window: a window in which less than
// the minimum rate moved ends the transfer.
struct RateGuard {
    using Clock = std::chrono::steady_clock;
    std::uint64_t minPerSecond = 1;
    std::chrono::seconds window{1};
    Clock::time_point windowStart = Clock::now();
    // The transfer's running total when the window began, not the bytes moved within it.
    curl_off_t windowBytes = 0;
    bool tooSlow = false;
};

int Progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* guard = static_cast<RateGuard*>(user);
    const auto now = RateGuard::Clock::now();
    // libcurl calls this regularly even while nothing moves, so a stalled line is noticed too.
    // Nothing is judged until a full window has passed.
    if (now - guard->windowStart < guard->window) return 0;
    // With 1024 bytes a second and a 30 second window, at least 30720 bytes must have moved. If
    // the total was 100000 at the window's start and is 125000 now, only 25000 moved and the
    // return of 1 aborts the transfer.
    const curl_off_t moved = down + up - guard->windowBytes;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - guard->windowStart);
    if (moved < static_cast<curl_off_t>(guard->minPerSecond) * seconds.count()) {
        guard->tooSlow = true;
        return 1;
    }
    guard->windowStart = now;
    guard->windowBytes = down + up;
    return 0;
}

// The server's replies come through the header callback; the last one is kept, so a failure
// can say what the server answered.
size_t Reply(char* data, size_t size, size_t count, void* user) {
    auto* last = static_cast<std::string*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    // A blank line leaves the earlier reply in place, and a long one is cut to 200 characters to
    // keep messages short.
    if (!line.empty()) last->assign(line.substr(0, 200));
    // The full count goes back although the line was trimmed; any other number would make libcurl
    // abort.
    return size * count;
}

}  // namespace

// The handle holds raw pointers to error, guard and lastReply, so an Impl must stay at one address
// while requests run. The unique_ptr in FtpClient sees to that.
struct FtpClient::Impl {
    CURL* curl = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    RateGuard guard;
    std::string lastReply;

    Impl() {
        static CurlGlobal global;
        curl = curl_easy_init();
    }
    ~Impl() { curl_easy_cleanup(curl); }

    // Settings every request shares; the live connection survives the reset.
    void Prepare(const RemoteSettings& s, const std::string& url) {
        // Clears options such as UPLOAD, NOBODY or POSTQUOTE left by the request before. Callers
        // must therefore set their own options after Prepare, not before.
        curl_easy_reset(curl);
        // Perform takes an empty buffer to mean that libcurl gave no detail, so old text must not
        // remain.
        error[0] = '\0';
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
        curl_easy_setopt(curl, CURLOPT_USERNAME, s.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, s.password.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(s.timeoutSeconds));
        curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         static_cast<long>(s.timeoutSeconds));
        curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, s.timeoutSeconds * 1000L);
        // A new guard starts its window now, so idle time between requests does not count, and its
        // byte total matches the new transfer's, which begins at 0.
        guard = RateGuard{};
        guard.minPerSecond = static_cast<std::uint64_t>(std::max(1, s.minBytesPerSecond));
        guard.window = std::chrono::seconds(std::max(1, s.rateWindowSeconds));
        // Progress is called only while this is 0; requests without data set it back to 1.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &guard);
        // The largest transfer at the minimum rate, and the time-outs around it: no request
        // outlasts that even at a rate that passes every window.
        const auto longest = static_cast<long>(kMaxArchiveSize / guard.minPerSecond) +
                             guard.window.count() + 3L * s.timeoutSeconds;
        // With the default settings this is 16777216 / 1024 + 30 + 3 * 10 = 16444 seconds.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, longest);
        lastReply.clear();
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Reply);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &lastReply);
        // Asks for an active transfer; "-" lets libcurl pick the local address the server connects
        // back to.
        if (!s.passive) curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
        if (s.tls) {
            // Demands TLS on both connections: a server that does not offer it fails the request
            // instead of getting the password in plain text.
            curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            if (!s.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, s.caFile.c_str());
        }
    }

    // `what` names the transfer in a failure ("FTP0001.ZIP", "The listing of /remotetesting/");
    // a request that moves no data names nothing.
    FtpResult Perform(const std::string& what) {
        CURLcode code = curl_easy_perform(curl);
        if (code == CURLE_OK) return {};
        // Tested before the code is classified: the abort by Progress arrives as a callback error,
        // which Retryable would let through as worth another try.
        if (guard.tooSlow)
            // A line this slow is as slow when tried again at once.
            return {false, false,
                    fmt::format("{} was given up: less than {} bytes a second moved for {} "
                                "second{}.",
                                what, guard.minPerSecond, guard.window.count(),
                                guard.window.count() == 1 ? "" : "s")};
        std::string text = error[0] ? std::string(error) : curl_easy_strerror(code);
        // An error reply of the server says more than libcurl's reading of it.
        if (!lastReply.empty() && (lastReply[0] == '4' || lastReply[0] == '5') &&
            text.find(lastReply) == std::string::npos)
            text += " (the server answered \"" + store::EscapeControls(lastReply) + "\")";
        return {false, Retryable(code), what.empty() ? text : what + ": " + text};
    }
};

FtpClient::FtpClient(RemoteSettings settings)
    : m_settings(std::move(settings)), m_impl(std::make_unique<Impl>()) {}

FtpClient::~FtpClient() = default;

// Builds the address with single slashes between the parts: "/remotetesting/" and "A #1.ZIP" end
// as "/remotetesting/A%20%231.ZIP". Without a name the address ends in a slash, which libcurl
// reads as a directory.
std::string FtpClient::Url(const std::string& dir, const std::string& name) const {
    std::string url = fmt::format("ftp://{}:{}/", m_settings.host, m_settings.port);
    std::size_t start = 0;
    // Each part of the path escaped on its own, so a blank or '#' in a name stays a name.
    while (start < dir.size()) {
        std::size_t end = dir.find('/', start);
        if (end == std::string::npos) end = dir.size();
        // Empty parts, as at a leading or double slash, are skipped. A length of 0 would also make
        // curl_easy_escape measure the string itself and escape all that follows.
        if (end > start) {
            char* part =
                curl_easy_escape(m_impl->curl, dir.data() + start, static_cast<int>(end - start));
            url += part;
            url += '/';
            curl_free(part);
        }
        start = end + 1;
    }
    if (!name.empty()) {
        char* part = curl_easy_escape(m_impl->curl, name.data(), static_cast<int>(name.size()));
        url += part;
        curl_free(part);
    }
    return url;
}

FtpResult FtpClient::Connect() {
    if (m_settings.host.empty())
        return {false, false, "No FTP server is set up ([Remote FTP] Host)."};
    m_impl->Prepare(m_settings, Url("/"));
    // Logs in and opens the directory without fetching a listing.
    curl_easy_setopt(m_impl->curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(m_impl->curl, CURLOPT_NOPROGRESS, 1L);  // no data, so no rate
    FtpResult r = m_impl->Perform({});
    // The other operations neither test nor change this flag; libcurl opens a connection itself
    // when none is live.
    m_connected = r.ok;
    m_dir = "/";
    return r;
}

void FtpClient::Disconnect() {
    // A fresh handle closes the control connection.
    m_impl = std::make_unique<Impl>();
    m_connected = false;
}

// Sends nothing to the server. "remotetesting" becomes "/remotetesting/" and an empty text "/";
// the first line also ensures that front() has a character to read.
void FtpClient::ChangeDir(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    if (dir.front() != '/') dir.insert(dir.begin(), '/');
    m_dir = std::move(dir);
}

FtpResult FtpClient::List(std::vector<ListingEntry>& entries) {
    std::string text;
    Sink sink{nullptr, &text, 0, kMaxListingSize, false};
    m_impl->Prepare(m_settings, Url(m_dir));
    curl_easy_setopt(m_impl->curl, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(m_impl->curl, CURLOPT_WRITEDATA, &sink);
    FtpResult r = m_impl->Perform("The listing of " + m_dir);
    // Comes before the general failure, since libcurl itself reports only a write error here. On
    // any failure the caller's entries stay untouched.
    if (sink.tooLarge)
        return {false, false,
                fmt::format("The listing of {} was given up: it is longer than {} MB, which no "
                            "directory of remote archives is.",
                            m_dir, kMaxListingSize >> 20)};
    if (!r.ok) return r;
    // The current year in UTC, for Unix lines that give a time instead of a year.
    const auto now = std::chrono::year_month_day(
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    entries = ParseListing(text, static_cast<int>(now.year()));
    return r;
}

FtpResult FtpClient::Download(const std::string& name, const fs::path& local) {
    if (!SafeArchiveName(name)) return {false, false, "\"" + name + "\" is not a file name."};
    fs::path part = local;
    // Appends to the file name itself; the operator /= would make ".part" an entry below it.
    part += ".part";
    FILE* file = std::fopen(part.c_str(), "wb");
    if (!file) return {false, false, "Cannot write " + part.string()};
    Sink sink{file, nullptr, 0, kMaxArchiveSize, false};
    m_impl->Prepare(m_settings, Url(m_dir, name));
    curl_easy_setopt(m_impl->curl, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(m_impl->curl, CURLOPT_WRITEDATA, &sink);
    // Lets libcurl refuse at once when the server announces a larger size. The limit in the sink
    // covers servers that announce none.
    curl_easy_setopt(m_impl->curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(kMaxArchiveSize));
    FtpResult r = m_impl->Perform(name);
    // Closing flushes the last buffered bytes and can fail, so its result decides too whether the
    // file is complete. It must come before the rename.
    const bool closed = std::fclose(file) == 0;
    std::error_code ec;
    if (r.ok && !closed) r = {false, false, "Cannot write " + part.string()};
    if (sink.tooLarge || (!r.ok && !r.retryable && r.error.find("size") != std::string::npos))
        r = {false, false, name + " is larger than a remote archive can be."};
    if (r.ok) fs::rename(part, local, ec);
    if (ec) r = {false, false, "Cannot write " + local.string() + ": " + ec.message()};
    // Reusing ec here drops an error of the clean-up; r already holds the failure to report.
    if (!r.ok) fs::remove(part, ec);
    return r;
}

FtpResult FtpClient::Upload(const fs::path& local, const std::string& dir,
                            const std::string& name) {
    // The name goes unescaped into the rename commands below, where a line break would end the
    // command early.
    if (!SafeArchiveName(name)) return {false, false, "\"" + name + "\" is not a file name."};
    FILE* file = std::fopen(local.c_str(), "rb");
    if (!file) return {false, false, "Cannot read " + local.string()};
    std::error_code ec;
    const auto size = fs::file_size(local, ec);
    std::string target = dir;
    if (target.empty() || target.back() != '/') target += '/';
    SList rename;
    // The two commands work as a pair in this order, and libcurl sends them after the data has
    // gone through. They take plain paths, not the escaped ones of the URL.
    rename.Add("RNFR " + target + name + ".part");
    rename.Add("RNTO " + target + name);
    m_impl->Prepare(m_settings, Url(target, name + ".part"));
    curl_easy_setopt(m_impl->curl, CURLOPT_UPLOAD, 1L);
    // No read callback is set, so libcurl reads from this FILE with fread. It must stay open until
    // Perform returns.
    curl_easy_setopt(m_impl->curl, CURLOPT_READDATA, file);
    curl_easy_setopt(m_impl->curl, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(ec ? 0 : size));
    curl_easy_setopt(m_impl->curl, CURLOPT_POSTQUOTE, rename.list);
    FtpResult r = m_impl->Perform(name);
    std::fclose(file);
    return r;
}

FtpResult FtpClient::Delete(const std::string& dir, const std::string& name) {
    if (!SafeArchiveName(name)) return {false, false, "\"" + name + "\" is not a file name."};
    std::string target = dir;
    if (target.empty() || target.back() != '/') target += '/';
    SList command;
    command.Add("DELE " + target + name);
    // The URL names only the directory; the file appears just in the DELE command, sent before the
    // step that NOBODY leaves without data. A refusal by the server comes back as a quote error,
    // which is not retryable.
    m_impl->Prepare(m_settings, Url(target));
    curl_easy_setopt(m_impl->curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(m_impl->curl, CURLOPT_QUOTE, command.list);
    curl_easy_setopt(m_impl->curl, CURLOPT_NOPROGRESS, 1L);
    return m_impl->Perform({});
}

}  // namespace ardmark::imports
