/*
 * Sends mail over SMTP with libcurl, tries out a server's settings, and reads and stores those
 * settings. A send first checks addresses and header texts, then Prepare sets up a handle whose
 * callbacks all share one Exchange record. While the transfer runs, Debug turns libcurl's trace
 * into events for the listener, Read builds the message when the server is ready for it and hands
 * it out in pieces, and Progress lets the caller stop. Finish then turns the result code and what
 * the Exchange remembers into the closing events. The connection test takes the same path without
 * a message. The Exchange and the error buffer must outlive the handle that points to them.
 */
#include "mail/Smtp.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "model/IniKeys.h"
#include "model/Installation.h"
#include "store/FieldDef.h"
#include "store/IniFile.h"
#include "store/TextHelpers.h"

namespace ardmark::mail {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMailer = "NetMasters SMTP Demo";

// An empty listener is allowed, so callers need no test of their own before telling an event.
void Tell(const MailListener& listener, MailEvent event, const std::string& text = {}) {
    if (listener) listener(event, text);
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// A line break would end the header early, and the rest of the text would be read as a header of
// its own. It throws, so a caller outside SendMessage has to expect the exception.
void CheckHeaderText(const std::string& what, const std::string& text) {
    if (HasLineBreak(text)) throw std::invalid_argument(what + " cannot hold a line break.");
}

// Stops at the first text that fails, and the message names that field. The body is left out
// because BuildMessage strips breaks from its lines itself.
void CheckHeaderTexts(const MailSettings& s, const MailMessage& m) {
    for (const auto& [what, text] : {std::pair{"The sender's name", &s.name},
                                     {"The sender's address", &s.address},
                                     {"To", &m.to},
                                     {"CC", &m.cc},
                                     {"BCC", &m.bcc},
                                     {"The subject", &m.subject}})
        CheckHeaderText(what, *text);
}

// One mailbox is one envelope recipient however many fields name it: the part after "@" is
// compared without regard to case, the part before it as written.
bool SameMailbox(const std::string& a, const std::string& b) {
    // The parts are compared only when "@" stands at the same position in both; otherwise just
    // identical texts match. A@b and A@B are one mailbox, a@b and A@b are two.
    auto at = a.rfind('@');
    if (at == std::string::npos || at != b.rfind('@')) return a == b;
    return a.compare(0, at, b, 0, at) == 0 &&
           store::NamesEqual(std::string_view(a).substr(at), std::string_view(b).substr(at));
}

// An address as SMTP takes it: no blanks, brackets or line breaks, one "@".
bool PlainAddress(const std::string& address) {
    if (address.empty() || std::count(address.begin(), address.end(), '@') != 1) return false;
    return std::none_of(address.begin(), address.end(), [](char c) {
        // isspace is undefined for negative values, and bytes above 0x7F are negative where char
        // is signed; hence the casts.
        return std::isspace(static_cast<unsigned char>(c)) || c == '<' || c == '>' || c == ',' ||
               c == ';' || static_cast<unsigned char>(c) < 0x20;
    });
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Three bytes are packed into 24 bits and read out as four 6-bit table positions. "Hi" gives
// 0x486900, positions 18, 6 and 36, and one "=" for the absent third byte: "SGk=". A lineLength of
// 0 means no line breaks.
std::string Base64(const std::string& data, std::size_t lineLength) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t column = 0;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) n |= static_cast<unsigned char>(data[i + 1]) << 8;
        if (i + 2 < data.size()) n |= static_cast<unsigned char>(data[i + 2]);
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < data.size() ? table[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? table[n & 63] : '=';
        column += 4;
        // The last test keeps a break from trailing the data. At 76 characters a line, 57 bytes
        // fill one line with no break after it, while 58 bytes put a break before the second line.
        if (lineLength && column >= lineLength && i + 3 < data.size()) {
            out += "\r\n";
            column = 0;
        }
    }
    return out;
}

// A header text outside ASCII as an encoded word.
std::string HeaderWord(const std::string& text) {
    // ASCII text goes through unchanged. Other text is labelled as UTF-8, so the caller must pass
    // it in that encoding: the bytes C3 A9 become "=?UTF-8?B?w6k=?=".
    if (IsAscii(text)) return text;
    return "=?UTF-8?B?" + Base64(text, 0) + "?=";
}

// "Name <address>" as a header shows it; the address alone when there is no name.
std::string Mailbox(const std::string& field) {
    std::string trimmed = store::TrimSpaces(field);
    auto open = trimmed.rfind('<');
    if (open == std::string::npos) return trimmed;
    std::string name = store::TrimSpaces(trimmed.substr(0, open));
    std::string address = AddressOf(trimmed);
    if (name.empty()) return "<" + address + ">";
    // These characters have a meaning of their own in an address header. Unquoted, the comma in
    // the name "Records, Main" would split it into two recipients. Quotes and backslashes inside
    // the name are escaped below.
    bool quote = name.find_first_of("()<>[]:;@\\,.\"") != std::string::npos;
    if (quote) {
        std::string q = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\') q += '\\';
            q += c;
        }
        name = q + "\"";
    }
    return HeaderWord(name) + " <" + address + ">";
}

std::string DateHeader(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // Fixed English names, because mail dates require them and strftime would follow the program's
    // locale.
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // tm_gmtoff is in seconds east of UTC. For -12600 the offset is -210 minutes; the sign is
    // taken off first, and 210 then splits into 3 hours and 30 minutes, printed as "-0330".
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    offset = offset < 0 ? -offset : offset;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  days[local.tm_wday], local.tm_mday, months[local.tm_mon], local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 60, offset % 60);
    return buf;
}

// The time in milliseconds and two random numbers make the left part unique; the right part is the
// sender's domain, or "localhost" when the sender has no "@".
std::string MessageId(const std::string& sender, std::chrono::system_clock::time_point now) {
    std::random_device rd;
    std::ostringstream id;
    id << std::hex
       << std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()
       << '.' << rd() << rd();
    auto at = sender.find('@');
    std::string domain = at == std::string::npos ? "localhost" : sender.substr(at + 1);
    return "<" + id.str() + "@" + domain + ">";
}

// The "=_" at the front can't occur in Base64 text, so encoded attachments never contain the
// boundary; for the plain body the random digits make a clash very unlikely.
std::string Boundary() {
    std::random_device rd;
    std::ostringstream b;
    b << "=_ardmark_" << std::hex << rd() << rd();
    return b.str();
}

// Opened as binary so that the bytes are not altered. A file can still go missing after
// BuildMessage has tested for it; the exception then reaches Read, and Finish adds the full stop
// to its text.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file name as the attachment carries it, quotes and line breaks taken out.
std::string AttachmentName(const fs::path& path) {
    // BuildMessage puts the name between quotes in the part's headers, where a quote of its own
    // would end it early.
    std::string name = path.filename().string();
    std::erase_if(name, [](char c) { return c == '"' || c == '\\' || c == '\r' || c == '\n'; });
    return name;
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

// The static object is built once, even when several threads arrive together, and cleaned up at
// program exit. Prepare calls this before it makes a handle, as libcurl's global setup has to come
// first.
void InitCurl() {
    static CurlGlobal global;
    (void)global;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What the transfer saw of the SMTP exchange, for the events and the failure texts.
struct Exchange {
    // Points to the caller's listener, as keepGoing does to the caller's function; both must live
    // until the transfer has ended.
    const MailListener* listener = nullptr;
    // Each flag lets its event be told only once, although libcurl may try several addresses for
    // one host.
    bool resolved = false, connected = false, sending = false;
    std::string lastCommand;    // never an AUTH line
    std::string lastRecipient;  // of the last RCPT command
    std::string lastAnswer;     // the server's last answer line
    int lastCode = 0;
    // Later answers don't overwrite it, so the failure text shows the cause and not a reply that
    // came after it.
    std::string errorAnswer;  // the first answer that refused something
    std::string refused;      // the recipient the server refused
    const KeepGoing* keepGoing = nullptr;
    // Upload: the message is built (its attachments encoded) once the server has taken the
    // DATA command, so the encoding is told after the connection, as it happens.
    std::function<BuiltMessage()> build;
    // Kept after the first call of Read, which hands out its text over several calls.
    std::optional<BuiltMessage> built;
    // When set, it tells Finish that the message and not the server was the reason for the stop.
    std::string buildError;
    // Bytes already handed to libcurl, and so the place in the text where the next piece starts.
    std::size_t sent = 0;
};

// The size is needed because libcurl's trace data doesn't end in a zero byte.
std::string TrimLine(const char* data, std::size_t size) {
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

// libcurl calls this for its trace, and only while the verbose option is on. Text lines give the
// connection events, incoming lines the server's answers, outgoing lines the commands; message
// data is ignored.
int Debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const MailListener& listener = *ex.listener;
    switch (type) {
        case CURLINFO_TEXT: {
            std::string text = TrimLine(data, size);
            // These two events depend on the wording of libcurl's trace texts. Should the wording
            // change, the events would stop and Finish would take a later timeout for a failed
            // connection.
            if (!ex.resolved && text.find("Trying ") != std::string::npos) {
                ex.resolved = true;
                Tell(listener, MailEvent::HostResolved);
            } else if (!ex.connected && text.rfind("Connected to ", 0) == 0) {
                ex.connected = true;
                Tell(listener, MailEvent::Connected);
            }
            break;
        }
        case CURLINFO_HEADER_IN: {
            std::string text(data, size);
            // One call may bring several answer lines, so each is recorded and told separately.
            std::istringstream lines(text);
            std::string line;
            while (std::getline(lines, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty()) continue;
                ex.lastAnswer = line;
                // An SMTP answer starts with a three-digit code: "550 No such user" gives 550. A
                // line without digits gives 0 and counts as no refusal.
                ex.lastCode = std::atoi(line.substr(0, 3).c_str());
                if (ex.lastCode >= 400 && ex.errorAnswer.empty()) {
                    ex.errorAnswer = line;
                    // The command was noted when it went out, before its answer came, so a refusal
                    // after RCPT belongs to the last recipient named.
                    if (ex.lastCommand.rfind("RCPT", 0) == 0) ex.refused = ex.lastRecipient;
                }
                Tell(listener, MailEvent::Status, line);
            }
            break;
        }
        case CURLINFO_HEADER_OUT: {
            std::string line = TrimLine(data, size);
            // Ten characters are enough for the longest beginning tested, "RCPT TO:", and SMTP
            // commands may come in either case.
            std::string upper = line.substr(0, 10);
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            // A login line (and the lines that follow it) carries the password: it is kept
            // nowhere.
            if (upper.rfind("AUTH", 0) == 0) {
                ex.lastCommand = "AUTH";
                break;
            }
            // Code 334 is the server asking for the next part of a login, so this line holds login
            // data. Once the login is answered with another code, commands are recorded again.
            if (ex.lastCommand == "AUTH" && ex.lastCode == 334) break;
            ex.lastCommand = line;
            if (upper.rfind("RCPT TO:", 0) == 0) {
                // Takes the address between the brackets; without them it takes what follows the
                // eight characters of "RCPT TO:".
                auto open = line.find('<'), close = line.rfind('>');
                ex.lastRecipient = open != std::string::npos && close != std::string::npos
                                       ? line.substr(open + 1, close - open - 1)
                                       : line.substr(8);
            } else if (upper == "DATA" && !ex.sending) {
                ex.sending = true;
                Tell(listener, MailEvent::SendingStarts);
            }
            break;
        }
        default:
            break;
    }
    return 0;
}

std::size_t Read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    // Only the first call builds. The exception must not pass through libcurl's C code, so it is
    // turned into text and an abort here.
    if (!ex.built) {
        try {
            ex.built = ex.build();
        } catch (const std::exception& e) {
            ex.buildError = e.what();
            return CURL_READFUNC_ABORT;
        }
    }
    const std::string& data = ex.built->text;
    std::size_t room = size * count;
    std::size_t left = data.size() - ex.sent;
    // A text of 40000 bytes with room for 16384 goes out as 16384, 16384 and 7232 bytes. The next
    // call finds nothing left and returns 0, which tells libcurl that the message is complete.
    std::size_t n = std::min(room, left);
    if (n == 0) return 0;
    std::copy_n(data.data() + ex.sent, n, buffer);
    ex.sent += n;
    Tell(*ex.listener, MailEvent::PacketSent,
         std::to_string(ex.sent) + " bytes of " + std::to_string(data.size()) + " sent");
    return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& ex = *static_cast<Exchange*>(user);
    // A result other than 0 makes libcurl stop the transfer. No function, or an empty one, means
    // that it goes on.
    return ex.keepGoing && *ex.keepGoing && !(*ex.keepGoing)() ? 1 : 0;
}

// The host is pasted into a URL, so characters such as "/" or "@" that would change its meaning
// are refused. Colons are accepted only inside brackets, as in an IPv6 address.
bool ValidHost(const std::string& host) {
    if (host.empty()) return false;
    if (host.front() == '[' && host.back() == ']')
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        });
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

// A handle set up for the server of the settings; nullptr (and the event told) when the
// settings cannot make a connection.
CurlHandle Prepare(const MailSettings& s, Exchange& ex, char* errorBuffer,
                   const MailListener& listener) {
    InitCurl();
    std::string host = store::TrimSpaces(s.host);
    std::string portText = store::TrimSpaces(s.port);
    long port = 0;
    // At most five characters, all digits, so that stol can neither throw nor overflow. "70000"
    // passes this test and is refused by the range test below.
    bool portOk = !portText.empty() && portText.size() <= 5 &&
                  std::all_of(portText.begin(), portText.end(),
                              [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (portOk) port = std::stol(portText);
    if (!portOk || port < 1 || port > 65535) {
        Tell(listener, MailEvent::Failure, "'" + s.port + "' is not a valid port number.");
        return nullptr;
    }
    if (!ValidHost(host)) {
        Tell(listener, MailEvent::InvalidHost, host);
        return nullptr;
    }
    // CheckHeaderTexts doesn't cover these three, since they belong to the connection and not to
    // the message.
    if (HasLineBreak(s.userId) || HasLineBreak(s.authUser) || HasLineBreak(s.password)) {
        Tell(listener, MailEvent::Failure, "The e-mail settings cannot hold line breaks.");
        return nullptr;
    }
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        Tell(listener, MailEvent::Failure, "The mail transfer could not be started.");
        return nullptr;
    }
    CURL* c = curl.get();
    std::string domain;
    // libcurl uses the path of an SMTP URL as the name given in its greeting to the server.
    // Escaping keeps a slash in the user id from being read as part of the URL; with no user id,
    // libcurl chooses the name.
    if (!store::TrimSpaces(s.userId).empty()) {
        char* escaped = curl_easy_escape(c, store::TrimSpaces(s.userId).c_str(), 0);
        domain = escaped ? escaped : "";
        curl_free(escaped);
    }
    // smtps encrypts from the first byte. STARTTLS begins as plain smtp and is switched over by
    // the option set further down.
    std::string url = std::string(s.security == Security::Tls ? "smtps://" : "smtp://") + host +
                      ":" + std::to_string(port) + "/" + domain;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The option call takes variable arguments and reads a long here, so another integer type has
    // to be cast. This limit is in milliseconds, the two idle limits below are in seconds.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeout.count()));
    // A server that stops answering: given up after the idle time, not after minutes.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.idleTimeout.count()));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(s.idleTimeout.count()));
    // With this value libcurl fails when the server doesn't offer STARTTLS, instead of carrying on
    // unencrypted; Finish has a text for that case.
    if (s.security == Security::StartTls) curl_easy_setopt(c, CURLOPT_USE_SSL, CURLUSESSL_ALL);
    if (s.security != Security::None) {
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, s.verifyCertificate ? 1L : 0L);
        // Here 2 demands that the certificate names the host, and 0 turns the check off. It is
        // switched together with the check of the certificate's issuer.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, s.verifyCertificate ? 2L : 0L);
        if (!s.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s.caFile.c_str());
    }
    // Without a user name no login is set up, and a stored password is not used.
    if (!s.authUser.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, s.authUser.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, s.password.c_str());
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    // Debug is called only with this on; without it there would be no connection events and no
    // server answers for the failure texts.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &Debug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &ex);
    // Progress reporting is off by default in libcurl, and Progress would never be asked whether
    // to go on.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    return curl;
}

// Tells the outcome of a transfer; true when it went through.
bool Finish(CURLcode rc, const Exchange& ex, const char* errorBuffer,
            const MailListener& listener) {
    if (rc == CURLE_OK) {
        Tell(listener, MailEvent::Disconnected);
        Tell(listener, MailEvent::Success);
        return true;
    }
    // Tested before the result code, because a failed build and a stop by the caller both end as
    // an abort by callback.
    if (!ex.buildError.empty()) {
        Tell(listener, MailEvent::Failure, "The message was not sent: " + ex.buildError + ".");
        return false;
    }
    // The buffer has the more exact text, but libcurl doesn't fill it for every error.
    std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    const std::string& said = ex.errorAnswer.empty() ? ex.lastAnswer : ex.errorAnswer;
    std::string answer = said.empty() ? "" : " The server answered: " + said;
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
            Tell(listener, MailEvent::InvalidHost, detail);
            break;
        case CURLE_COULDNT_CONNECT:
            Tell(listener, MailEvent::ConnectionFailed, detail);
            break;
        case CURLE_OPERATION_TIMEDOUT:
            // A timeout before the connection stood is told as a failed connection; after it, the
            // server is the one that went silent.
            if (!ex.connected)
                Tell(listener, MailEvent::ConnectionFailed, detail);
            else
                Tell(listener, MailEvent::Failure,
                     "The server stopped answering (" + detail + ")." + answer);
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            Tell(listener, MailEvent::Failure, "Aborted.");
            break;
        case CURLE_LOGIN_DENIED:
            Tell(listener, MailEvent::Failure, "The server refused the login." + answer);
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CONNECT_ERROR:
            Tell(listener, MailEvent::Failure,
                 "The secure connection failed: " + detail +
                     ". A server whose certificate does not verify is refused unless the "
                     "settings accept it.");
            break;
        case CURLE_USE_SSL_FAILED:
            Tell(listener, MailEvent::Failure,
                 "The server does not offer STARTTLS, which the settings ask for." + answer);
            break;
        default:
            // A refused recipient gets two events, the first naming the recipient alone and the
            // second the whole failure. The resolve and connect cases above tell a single event
            // with no Failure after it.
            if (!ex.refused.empty()) {
                Tell(listener, MailEvent::RecipientRefused, ex.refused);
                Tell(listener, MailEvent::Failure,
                     "The message was not sent: the server refused " + ex.refused + "." + answer);
            } else {
                Tell(listener, MailEvent::Failure,
                     "The message was not sent: " + detail + "." + answer);
            }
    }
    return false;
}

}  // namespace

// The line for a running log. The detail of a Failure is not part of it, and events that only
// ErrorText knows give an empty text.
std::string StatusText(MailEvent event, const std::string& text) {
    switch (event) {
        case MailEvent::HostResolved:
            return "Host Resolved";
        case MailEvent::Connected:
            return "Connected";
        case MailEvent::Status:
            return text;
        case MailEvent::SendingStarts:
            return "Sending message";
        case MailEvent::EncodingStarts:
            return "Encoding " + text;
        case MailEvent::EncodingEnds:
            return "Finished encoding " + text;
        case MailEvent::PacketSent:
            return text;
        case MailEvent::Disconnected:
            return "Disconnected";
        case MailEvent::Failure:
            return "Failure";
        case MailEvent::Success:
            return "Success";
        default:
            return {};
    }
}

// The message for the user, for the events that mean a definite error. A Failure gives an empty
// text here, as do the progress events.
std::string ErrorText(MailEvent event, const std::string& text) {
    switch (event) {
        case MailEvent::InvalidHost:
            return "Invalid host.  Check your email configuration and/or connection.";
        case MailEvent::ConnectionFailed:
            return "Connection Failed.";
        case MailEvent::RecipientRefused:
            return "Recipient \"" + text + "\" not found";
        case MailEvent::AttachmentMissing:
            return "Attachment \"" + text + "\" not found";
        case MailEvent::HeaderIncomplete:
            return "Header Incomplete.";
        default:
            return {};
    }
}

std::string AddressOf(const std::string& field) {
    std::string trimmed = store::TrimSpaces(field);
    auto open = trimmed.rfind('<');
    auto close = trimmed.rfind('>');
    // The last "<" and the last ">" count, and only in that order; otherwise the whole trimmed
    // text is the address. "Office <>" gives an empty address, which SendMessage treats as none.
    if (open != std::string::npos && close != std::string::npos && close > open)
        return store::TrimSpaces(trimmed.substr(open + 1, close - open - 1));
    return trimmed;
}

BuiltMessage BuildMessage(const MailSettings& s, const MailMessage& m,
                          std::chrono::system_clock::time_point now, const MailListener& listener) {
    // Repeated here although SendMessage checks too, because this function can be called on its
    // own; it throws before any header is put together.
    CheckHeaderTexts(s, m);
    BuiltMessage built;
    std::string headers;
    headers += "Date: " + DateHeader(now) + "\r\n";
    std::string from = store::TrimSpaces(s.name).empty()
                           ? "<" + store::TrimSpaces(s.address) + ">"
                           : Mailbox(store::TrimSpaces(s.name) + " <" + s.address + ">");
    headers += "From: " + from + "\r\n";
    headers += "To: " + Mailbox(m.to) + "\r\n";
    // A CC header is written only when there is an address. BCC gets no header at all, since the
    // other recipients would see it; it is used only for the envelope in SendMessage.
    if (!AddressOf(m.cc).empty()) headers += "Cc: " + Mailbox(m.cc) + "\r\n";
    headers += "Subject: " + HeaderWord(m.subject) + "\r\n";
    headers += "Message-ID: " + MessageId(AddressOf(s.address), now) + "\r\n";
    headers += std::string("X-Mailer: ") + kMailer + "\r\n";
    headers += "MIME-Version: 1.0\r\n";

    std::string body;
    bool ascii = true;
    for (const auto& line : m.body) {
        // One line outside ASCII is enough to label the whole body as UTF-8 with 8-bit transfer.
        ascii = ascii && IsAscii(line);
        std::string l = line;
        // Each element is one line of the message. Breaks inside it are dropped and not turned
        // into new lines: "ab\ncd" becomes "abcd".
        std::erase_if(l, [](char c) { return c == '\r' || c == '\n'; });
        body += l + "\r\n";
    }
    // Starts with its own headers and a blank line, so it can either complete the message's
    // headers or stand as the first part of a multipart message.
    std::string textPart =
        std::string("Content-Type: text/plain; charset=\"") + (ascii ? "us-ascii" : "utf-8") +
        "\"\r\nContent-Transfer-Encoding: " + (ascii ? "7bit" : "8bit") + "\r\n\r\n" + body;

    std::vector<std::pair<std::string, std::string>> parts;  // name, base64
    for (const auto& path : m.attachments) {
        std::error_code ec;
        // The form with an error code doesn't throw, so a path that can't be examined counts as
        // missing. The message is still built without that file, and the caller finds it in
        // built.missing.
        if (!fs::is_regular_file(path, ec)) {
            built.missing.push_back(path);
            Tell(listener, MailEvent::AttachmentMissing, path.string());
            continue;
        }
        Tell(listener, MailEvent::EncodingStarts, path.string());
        parts.emplace_back(AttachmentName(path), Base64(ReadWhole(path), 76));
        Tell(listener, MailEvent::EncodingEnds, path.string());
    }
    if (parts.empty()) {
        built.text = headers + textPart;
        return built;
    }
    std::string boundary = Boundary();
    // The blank line ends the headers. The sentence after it stands before the first boundary,
    // where only mail programs that don't know MIME show it.
    built.text = headers + "Content-Type: multipart/mixed; boundary=\"" + boundary +
                 "\"\r\n\r\nThis is a message in MIME format.\r\n\r\n--" + boundary + "\r\n" +
                 textPart;
    for (const auto& [name, data] : parts)
        built.text += fmt::format(
            "\r\n--{0}\r\nContent-Type: application/octet-stream; name=\"{1}\"\r\n"
            "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
            "filename=\"{1}\"\r\n\r\n{2}\r\n",
            boundary, name, data);
    // The two dashes after the boundary mark the end of the last part; without them a reader would
    // expect another one.
    built.text += "--" + boundary + "--\r\n";
    return built;
}

bool SendMessage(const MailSettings& s, const MailMessage& m, const MailListener& listener,
                 const KeepGoing& keepGoing) {
    std::string sender = AddressOf(s.address);
    std::vector<std::string> recipients;
    // Each field gives at most one recipient. Empty fields and mailboxes already listed are
    // skipped, so nobody named in both To and CC gets the message twice.
    for (const auto* field : {&m.to, &m.cc, &m.bcc}) {
        std::string address = AddressOf(*field);
        if (address.empty() ||
            std::any_of(recipients.begin(), recipients.end(),
                        [&](const std::string& r) { return SameMailbox(r, address); }))
            continue;
        recipients.push_back(address);
    }
    // A message with only CC or BCC is refused as well, because the To header is always written.
    if (sender.empty() || AddressOf(m.to).empty()) {
        Tell(listener, MailEvent::HeaderIncomplete);
        Tell(listener, MailEvent::Failure, "The message needs a sender and a recipient.");
        return false;
    }
    // A field holding two addresses separated by a comma is refused here, not split.
    for (const auto& address : recipients)
        if (!PlainAddress(address)) {
            Tell(listener, MailEvent::Failure, "\"" + address + "\" is not an e-mail address.");
            return false;
        }
    if (!PlainAddress(sender)) {
        Tell(listener, MailEvent::Failure, "\"" + sender + "\" is not an e-mail address.");
        return false;
    }
    // BuildMessage would find the same faults, but only once the server is waiting for the text;
    // this reports them before a connection is opened.
    try {
        CheckHeaderTexts(s, m);
    } catch (const std::exception& e) {
        Tell(listener, MailEvent::Failure, e.what());
        return false;
    }

    // Declared before the handle and so destroyed after it, as the handle keeps pointers to this
    // record and to the error buffer.
    Exchange ex;
    ex.listener = &listener;
    ex.keepGoing = &keepGoing;
    // Captures by reference, which holds because it is called only during the transfer below. The
    // message's date is therefore the moment when it is built, not when sending was asked for.
    ex.build = [&] { return BuildMessage(s, m, std::chrono::system_clock::now(), listener); };
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlHandle curl = Prepare(s, ex, errorBuffer, listener);
    if (!curl) return false;
    CURL* c = curl.get();
    std::string from = "<" + sender + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    Slist rcpt;
    for (const auto& address : recipients) {
        // Appending to a null list starts a new one. On failure the old list is untouched and
        // still owned by rcpt, so the return frees it.
        curl_slist* next = curl_slist_append(rcpt.get(), ("<" + address + ">").c_str());
        if (!next) {
            Tell(listener, MailEvent::Failure, "Out of memory.");
            return false;
        }
        (void)rcpt.release();
        // After the first address, append returns the same head as before. Ownership is released
        // first because reset would otherwise free the very list it is given.
        rcpt.reset(next);
    }
    // libcurl doesn't copy this list, so rcpt has to stay alive until the transfer is over.
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    // Makes libcurl send a mail, with Read supplying the text.
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &Read);
    curl_easy_setopt(c, CURLOPT_READDATA, &ex);
    CURLcode rc = curl_easy_perform(c);
    return Finish(rc, ex, errorBuffer, listener);
}

// No build function is set, as Read isn't connected here and no message is asked for.
bool TestConnection(const MailSettings& s, const MailListener& listener,
                    const KeepGoing& keepGoing) {
    Exchange ex;
    ex.listener = &listener;
    ex.keepGoing = &keepGoing;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlHandle curl = Prepare(s, ex, errorBuffer, listener);
    if (!curl) return false;
    // NOOP after the greeting (and the login): the whole connection is tried, nothing sent.
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    CURLcode rc = curl_easy_perform(curl.get());
    return Finish(rc, ex, errorBuffer, listener);
}

void WriteInstallationValue(const fs::path& root, const std::string& key,
                            const std::string& value) {
    fs::path path = store::InstallationPath(root);
    // Owner-only before anything is written into it; saving keeps the mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(errno));
    ::fchmod(fd, 0600);
    ::close(fd);
    // The file was opened without truncating, so the values already in it are still there to be
    // loaded before the one key is changed.
    store::IniFile ini(path);
    ini.WriteString(kInstallSection, key, value);
    ini.Save();
    ::chmod(path.c_str(), 0600);
}

MailSettings ReadMailSettings(const fs::path& root) {
    namespace k = store::inikeys;
    store::IniFile ini(root / k::ArdmarkIni);
    MailSettings s;
    s.host = ini.ReadString(k::EmailHost);
    s.port = ini.ReadString(k::EmailPort);
    s.userId = ini.ReadString(k::EmailUserId);
    s.name = ini.ReadString(k::EmailName);
    s.address = ini.ReadString(k::EmailAddress);
    // Blanks and case don't matter: " StartTls " is taken as STARTTLS. An empty or unknown word
    // means no encryption.
    std::string security = store::TrimSpaces(ini.ReadString(k::EmailSecurity));
    std::transform(security.begin(), security.end(), security.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    s.security = security == "STARTTLS" ? Security::StartTls
                 : security == "TLS"    ? Security::Tls
                                        : Security::None;
    s.authUser = ini.ReadString(k::EmailAuthUser);
    s.verifyCertificate = ini.ReadBool(k::EmailVerifyCertificate);
    s.caFile = ini.ReadString(k::EmailCaFile);
    // The password comes from the installation file, apart from the other settings. Without that
    // file it keeps its initial value.
    fs::path install = store::InstallationPath(root);
    if (fs::exists(install))
        s.password = store::IniFile(install).ReadString(kInstallSection, kPasswordKey, "");
    return s;
}

// The result is empty both when the installation file doesn't exist and when it has no such key.
std::string CopyRecipient(const fs::path& root) {
    fs::path install = store::InstallationPath(root);
    if (!fs::exists(install)) return {};
    return store::IniFile(install).ReadString(kInstallSection, kCopyRecipientKey, "");
}

// Tests only that host, port and address are not blank; whether the port and host are usable is
// decided in Prepare. Name, user id and login may stay empty.
bool SettingsIncomplete(const MailSettings& s) {
    return store::TrimSpaces(s.host).empty() || store::TrimSpaces(s.port).empty() ||
           store::TrimSpaces(s.address).empty();
}

}  // namespace ardmark::mail
