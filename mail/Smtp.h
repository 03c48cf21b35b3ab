#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Sending one message by SMTP (libcurl): the settings the e-mail dialog and the settings
// dialog keep, the message with its attachments as MIME, and the events the windows turn
// into status texts and message boxes.
namespace ardmark::mail {

enum class Security { None, StartTls, Tls };

struct MailSettings {
    std::string host;
    std::string port = "25";
    std::string userId;         // the name this station gives in its greeting (EHLO)
    std::string name, address;  // the sender
    // Beyond the plain connection, all off by default: STARTTLS or TLS from the start, a
    // login (the password lives in the installation settings), and accepting a server whose
    // certificate does not verify.
    Security security = Security::None;
    std::string authUser;
    std::string password;
    bool verifyCertificate = true;
    std::string caFile;  // extra certificate authorities (PEM); empty: the system's
    // Connecting covers the greeting, STARTTLS and the login as well, which a busy server
    // takes a few seconds over.
    std::chrono::milliseconds connectTimeout{15000};
    // A transfer that moves no byte this long is given up.
    std::chrono::seconds idleTimeout{30};
};

struct MailMessage {
    std::string to, cc, bcc;  // each one recipient: "Name <address>" or an address
    std::string subject;
    std::vector<std::string> body;  // lines
    std::vector<std::filesystem::path> attachments;
};

// What happens while a message goes out, in order. The windows map them to the texts of the
// e-mail dialog; the command line prints the status texts.
enum class MailEvent {
    HostResolved,       // "Host Resolved"
    Connected,          // "Connected"
    Status,             // a line of the server's answers
    SendingStarts,      // "Sending message"
    EncodingStarts,     // text: the attachment
    EncodingEnds,       // text: the attachment
    PacketSent,         // text: "<n> bytes of <total> sent"
    Disconnected,       // "Disconnected"
    InvalidHost,        // the host name does not resolve
    ConnectionFailed,   // nothing answers (or not in time)
    RecipientRefused,   // text: the recipient the server refused
    AttachmentMissing,  // text: the file; the message goes without it
    HeaderIncomplete,   // no sender or no recipient
    Failure,            // text: what went wrong, with the server's last answer
    Success,
};

using MailListener = std::function<void(MailEvent, const std::string&)>;

// The status text of an event as the e-mail dialog shows it ("Connected", "Encoding " + f,
// ...); an empty text for events shown in a message box.
std::string StatusText(MailEvent event, const std::string& text);
// The message box text of an error event (empty for the others).
std::string ErrorText(MailEvent event, const std::string& text);

// The address in angle brackets, else the whole trimmed text; empty for an empty field.
std::string AddressOf(const std::string& field);

struct BuiltMessage {
    std::string text;  // headers and body, CR LF lines
    std::vector<std::filesystem::path> missing;
};

// The message as it goes out: Date, From, To, Cc (never Bcc), Subject, Message-ID, a
// mailer line, MIME version; the body as plain text and every attachment that exists in
// base64. Texts that would break a header (line breaks) are refused with
// std::invalid_argument.
BuiltMessage BuildMessage(const MailSettings& settings, const MailMessage& message,
                          std::chrono::system_clock::time_point now,
                          const MailListener& listener = {});

// Asked now and then while a transfer runs (a window lets its events run there); false stops
// the transfer, which then fails with "Aborted".
using KeepGoing = std::function<bool()>;

// Sends the message once (no retries): true when the server took it. Every step and failure
// reaches `listener`. Safe to call again after a failure.
bool SendMessage(const MailSettings& settings, const MailMessage& message,
                 const MailListener& listener, const KeepGoing& keepGoing = {});

// Connects, greets and (with a login set) logs in, then quits: the settings dialog's
// connection test. True when all of that worked.
bool TestConnection(const MailSettings& settings, const MailListener& listener,
                    const KeepGoing& keepGoing = {});

// Where the installation settings keep the mail login's password and the copy recipient.
inline constexpr const char* kInstallSection = "Installation";
inline constexpr const char* kPasswordKey = "Email Password";
inline constexpr const char* kCopyRecipientKey = "Email Copy Recipient";
// Writes one of them into the installation settings (mode 0600, created so).
void WriteInstallationValue(const std::filesystem::path& root, const std::string& key,
                            const std::string& value);

// The [Email] settings of "ARDMARK.ini" in `root`, with the password and the scoring
// service's copy recipient from the installation settings.
MailSettings ReadMailSettings(const std::filesystem::path& root);
// The copy recipient put into "BCC" (an installation setting; empty: none).
std::string CopyRecipient(const std::filesystem::path& root);
// Missing host, port or sender address: the e-mail dialog's complaint.
bool SettingsIncomplete(const MailSettings& settings);
inline constexpr const char* kNotSetUpMessage =
    "Unable to send Email.  Email for ARDMARK has not been setup.\n\rEnter parameters for Email "
    "using the Setup ARDMARK Email menu option.";

}  // namespace ardmark::mail
