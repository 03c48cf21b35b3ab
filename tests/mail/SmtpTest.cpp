/*
 * Messages go through SendMessage to a Peer on the local machine, and what the peer leaves in the
 * spool directory is compared with what went in. The fixture prepares settings, a message and
 * three attachments; a test starts a Peer, copies its port into the settings, sends, and reads
 * msg-N.eml, msg-N.env and msg-N.att, where N counts the messages in that spool. A Heard gathers
 * the events of a send, so their order and texts can be checked beside the returned success. The
 * last test needs no peer and covers reading the settings from ini files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "mail/Smtp.h"
#include "tests/TestUtil.h"
#include "tests/mail/SmtpPeer.h"

namespace ardmark::mail {
namespace {

namespace fs = std::filesystem;
using test::FreePort;
using test::Peer;
using test::ReadFile;
using test::WriteFile;

// Keeps events in the order they were told, repeats included. It must outlive the send it listens
// to.
struct Heard {
    std::vector<std::pair<MailEvent, std::string>> events;
    // The returned function holds this object's address, so a Heard must not be moved or destroyed
    // while a listener made from it is in use.
    MailListener Listener() {
        return [this](MailEvent e, const std::string& t) { events.emplace_back(e, t); };
    }
    bool Has(MailEvent e) const {
        return std::any_of(events.begin(), events.end(),
                           [&](const auto& p) { return p.first == e; });
    }
    // Gives the text of the first event of that kind. An event that never came gives an empty
    // string, in which a search for some expected text finds nothing, so such a check fails
    // instead of passing by accident.
    std::string TextOf(MailEvent e) const {
        for (const auto& [event, text] : events)
            if (event == e) return text;
        return {};
    }
    // Streamed into the checks, so that a failure prints the whole conversation. Events appear as
    // their enum numbers.
    std::string All() const {
        std::string all;
        for (const auto& [event, text] : events)
            all += std::to_string(static_cast<int>(event)) + " " + text + "\n";
        return all;
    }
};

// GoogleTest makes a new fixture object for each test, so the directory, settings and message that
// one test changes do not reach the next.
class SmtpTest : public ::testing::Test {
protected:
    // Leaves the port and security unset on purpose: they depend on the peer, which each test
    // starts with options of its own.
    void SetUp() override {
        fs::create_directories(spool);
        settings.host = "127.0.0.1";
        settings.userId = "station7";
        settings.name = "Scoring Service";
        settings.address = "scoring@service.test";
        // Bytes a text transfer would change: CR LF and lone LF, 0x1A, NUL, high bytes, a
        // line starting with a dot.
        WriteFile(files / "atblettr.txt", std::string("Letter one\r\n.\r\n.dot\n\x0c", 20) +
                                              std::string("\0\x1a\xff\xe9 end", 8));
        WriteFile(files / "ATBFile.csv",
                  "\"ID\",\"LAST NAME\"\r\n\"123-45-6789\",\"O'NEIL\"\r\n\x1a");
        std::string big;
        // 7 and 256 have no common factor, so i * 7 % 256 runs through all 256 byte values before
        // it repeats: 0, 7, 14 and so on, with i = 37 giving 259 - 256 = 3. In 5000 bytes each
        // value comes at least 19 times, in changing positions of the encoding.
        for (int i = 0; i < 5000; ++i)
            big += static_cast<char>(i * 7 % 256);
        WriteFile(files / "ATBFile.txt", big);
        // All three fields carry a display name round the address. The headers must keep it, while
        // the envelope must hold the bare address.
        message.to = "Ann Contact <contact@college.test>";
        message.cc = "Bob Admin <admin@college.test>";
        message.bcc = "Service Copy <copies@service.test>";
        message.subject = "VOLRA ATB Results for Test College (1234)";
        // SMTP ends a message with a line holding a single dot, so a sender doubles a leading dot
        // and the receiver takes one away again. The third line shows whether both happen. The two
        // blanks in the last line must survive as well.
        message.body = {"The following are the official results", "", ".a line with a dot",
                        "Score:  97"};
        // The order counts: the first attachment is the one whose name the first EncodingStarts
        // event carries.
        for (const char* name : {"atblettr.txt", "ATBFile.csv", "ATBFile.txt"})
            message.attachments.push_back(files / name);
    }

    void MakeCertificate() {
        std::string cmd =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout " +
            (dir.path() / "key.pem").string() + " -out " + (dir.path() / "cert.pem").string() +
            " 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Must stay above spool and files: members are initialised in the order of declaration, and
    // both read dir.path().
    test::TempDir dir;
    fs::path spool = dir.path() / "spool";
    fs::path files = dir.path();
    MailSettings settings;
    MailMessage message;
};

// Four messages go to one peer in turn, so the later parts rely on the numbers msg-2 to msg-4 that
// follow from the sends before them. A send added in between shifts these names.
TEST_F(SmtpTest, TheMessageArrivesWithHeadersBodyAndAttachments) {
    Peer peer(spool, {});
    settings.port = std::to_string(peer.port);
    Heard heard;
    ASSERT_TRUE(SendMessage(settings, message, heard.Listener())) << heard.All();
    ASSERT_TRUE(peer.Received(1));
    std::string eml = ReadFile(spool / "msg-1.eml");
    std::string env = ReadFile(spool / "msg-1.env");
    // The envelope file holds the sender on its first line, then one recipient per line in the
    // order To, CC, BCC, without display names.
    EXPECT_EQ(
        env,
        "scoring@service.test\ncontact@college.test\nadmin@college.test\ncopies@service.test\n");
    // The header patterns begin and end with CR LF, so they match whole lines and not part of a
    // longer one. The last pattern shows the dotted body line arriving with one dot, directly
    // followed by the next line.
    for (const char* header :
         {"\r\nFrom: Scoring Service <scoring@service.test>\r\n",
          "\r\nTo: Ann Contact <contact@college.test>\r\n",
          "\r\nCc: Bob Admin <admin@college.test>\r\n",
          "\r\nSubject: VOLRA ATB Results for Test College (1234)\r\n",
          "\r\nX-Mailer: NetMasters SMTP Demo\r\n", "\r\nMIME-Version: 1.0\r\n",
          "charset=\"us-ascii\"", "\r\n.a line with a dot\r\nScore:  97\r\n"})
        EXPECT_NE(eml.find(header), std::string::npos) << header;
    // rfind with position 0 can match at the very start only, so Date has to be the first header.
    EXPECT_EQ(eml.rfind("Date: ", 0), 0u);
    EXPECT_NE(eml.find("\r\nMessage-ID: <"), std::string::npos);
    EXPECT_NE(eml.find("@service.test>\r\n"), std::string::npos);
    // The blind copy went to its recipient and shows nowhere in the message.
    EXPECT_EQ(eml.find("copies@service.test"), std::string::npos);
    EXPECT_EQ(eml.find("Bcc"), std::string::npos);
    for (const char* name : {"atblettr.txt", "ATBFile.csv", "ATBFile.txt"})
        EXPECT_EQ(ReadFile(spool / "msg-1.att" / name), ReadFile(files / name)) << name;

    // The steps were told in order, the attachments encoded once the server takes the
    // message, ending with success; one connection.
    std::vector<MailEvent> order;
    // Status and PacketSent are left out because their number depends on the conversation and on
    // the size of the data. Neighbouring repeats are folded into one, but a kind that returns
    // after another is kept, which is why three attachments still show as three pairs of start and
    // end.
    for (const auto& [e, t] : heard.events)
        if (e != MailEvent::Status && e != MailEvent::PacketSent &&
            (order.empty() || order.back() != e))
            order.push_back(e);
    // Disconnected stands before Success: the sending is reported as successful after the
    // connection has ended.
    EXPECT_EQ(order,
              (std::vector<MailEvent>{
                  MailEvent::HostResolved, MailEvent::Connected, MailEvent::SendingStarts,
                  MailEvent::EncodingStarts, MailEvent::EncodingEnds, MailEvent::EncodingStarts,
                  MailEvent::EncodingEnds, MailEvent::EncodingStarts, MailEvent::EncodingEnds,
                  MailEvent::Disconnected, MailEvent::Success}))
        << heard.All();
    // StatusText turns an event and its text into the line shown to the user. TextOf takes the
    // first of the three encodings, hence the first attachment with its full path.
    EXPECT_EQ(StatusText(MailEvent::EncodingStarts, heard.TextOf(MailEvent::EncodingStarts)),
              "Encoding " + (files / "atblettr.txt").string());
    std::string lastPacket;
    // Overwritten at each packet, so the last progress report remains.
    for (const auto& [e, t] : heard.events)
        if (e == MailEvent::PacketSent) lastPacket = t;
    EXPECT_NE(lastPacket.find(" bytes of "), std::string::npos);
    // Compares the two numbers in the report. For "9000 bytes of 9000 sent" the first part ends at
    // the first blank; "of " begins at 11 and " sent" at 18, so the second part starts at 14 and
    // is 18 - 11 - 3 = 4 characters long. Equal numbers mean that the progress reached the full
    // size.
    EXPECT_EQ(lastPacket.substr(0, lastPacket.find(' ')),
              lastPacket.substr(lastPacket.find("of ") + 3,
                                lastPacket.find(" sent") - lastPacket.find("of ") - 3));
    // 220 is the code of an SMTP server's greeting, so the first status told is the server's own
    // reply.
    EXPECT_NE(heard.TextOf(MailEvent::Status).find("220"), std::string::npos);
    EXPECT_EQ(peer.Connections(), 1);

    // An empty CC and BCC add no recipient; a missing attachment is told and the message
    // goes without it.
    message.cc.clear();
    message.bcc.clear();
    message.attachments.push_back(files / "gone.txt");
    // A new Heard, so that the events of the first send cannot satisfy the checks on the second.
    Heard second;
    ASSERT_TRUE(SendMessage(settings, message, second.Listener())) << second.All();
    EXPECT_EQ(ReadFile(spool / "msg-2.env"), "scoring@service.test\ncontact@college.test\n");
    EXPECT_EQ(ErrorText(MailEvent::AttachmentMissing, second.TextOf(MailEvent::AttachmentMissing)),
              "Attachment \"" + (files / "gone.txt").string() + "\" not found");
    EXPECT_EQ(ReadFile(spool / "msg-2.att" / "ATBFile.txt"), ReadFile(files / "ATBFile.txt"));
    // An empty field leaves out the whole header line rather than writing one without a value.
    EXPECT_EQ(ReadFile(spool / "msg-2.eml").find("\r\nCc:"), std::string::npos);

    // A mailbox named by To, CC and BCC (its domain in another case) is one envelope
    // recipient; the headers keep the fields as given. A local part in another case is
    // another mailbox.
    message.attachments.clear();
    message.cc = "Ann Again <contact@COLLEGE.test>";
    message.bcc = "contact@college.test";
    Heard third;
    ASSERT_TRUE(SendMessage(settings, message, third.Listener())) << third.All();
    EXPECT_EQ(ReadFile(spool / "msg-3.env"), "scoring@service.test\ncontact@college.test\n");
    std::string eml3 = ReadFile(spool / "msg-3.eml");
    EXPECT_NE(eml3.find("\r\nTo: Ann Contact <contact@college.test>\r\n"), std::string::npos);
    EXPECT_NE(eml3.find("\r\nCc: Ann Again <contact@COLLEGE.test>\r\n"), std::string::npos);
    // Now the local part differs in case, so the BCC counts as a second mailbox: msg-4.env has two
    // recipients where msg-3.env had one.
    message.bcc = "Contact@college.test";
    ASSERT_TRUE(SendMessage(settings, message, third.Listener())) << third.All();
    EXPECT_EQ(ReadFile(spool / "msg-4.env"),
              "scoring@service.test\ncontact@college.test\nContact@college.test\n");
}

// In each case the message is good and the peer is told to misbehave. The send must return false
// after one connection, with no second try and no message stored.
TEST_F(SmtpTest, FailuresAreToldOnceAndNothingIsSent) {
    struct Case {
        const char* name;
        std::vector<std::string> peerOptions;
        MailEvent expected;
        // Looked for in the text of the Failure event, also where the expected event is another
        // one: a refused recipient is told as RecipientRefused and again as a Failure that carries
        // the server's 550.
        const char* inFailure;
    };
    const Case cases[] = {
        {"a refused recipient",
         {"--refuse", "admin@college.test"},
         MailEvent::RecipientRefused,
         "550"},
        {"a server that drops the connection at DATA",
         {"--close-on-data"},
         MailEvent::Failure,
         "not sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A message left by an earlier case would be taken for one of this case, so the spool is
        // emptied before the new peer gets it.
        fs::remove_all(spool);
        fs::create_directories(spool);
        Peer peer(spool, c.peerOptions);
        settings.port = std::to_string(peer.port);
        Heard heard;
        EXPECT_FALSE(SendMessage(settings, message, heard.Listener()));
        EXPECT_TRUE(heard.Has(c.expected)) << heard.All();
        EXPECT_NE(heard.TextOf(MailEvent::Failure).find(c.inFailure), std::string::npos)
            << heard.TextOf(MailEvent::Failure);
        EXPECT_FALSE(heard.Has(MailEvent::Success));
        EXPECT_FALSE(peer.Received(1));
        EXPECT_EQ(peer.Connections(), 1);
    }
    EXPECT_EQ(ErrorText(MailEvent::RecipientRefused, "admin@college.test"),
              "Recipient \"admin@college.test\" not found");
}

// One good peer serves all the cases, and each case spoils one field. The expected event tells
// which check has to stop it: the connection, the host, a missing header field, or a general
// failure for malformed content.
TEST_F(SmtpTest, BadSettingsAndHostileFieldsSendNothing) {
    Peer peer(spool, {});
    struct Case {
        const char* name;
        std::function<void(MailSettings&, MailMessage&)> change;
        MailEvent expected;
    };
    std::string closedPort = std::to_string(FreePort());
    // A CR LF inside a field would end its line and start a header or an SMTP command of its own,
    // so such fields are refused instead of being cut. The name under .invalid is reserved and
    // never resolves. A field of blanks counts as no recipient, and a comma cannot bring a second
    // address into a field.
    const Case cases[] = {
        {"no server on the port", [&](MailSettings& s, MailMessage&) { s.port = closedPort; },
         MailEvent::ConnectionFailed},
        {"a port that is no number", [](MailSettings& s, MailMessage&) { s.port = "2x5"; },
         MailEvent::Failure},
        {"a host name that does not resolve",
         [](MailSettings& s, MailMessage&) { s.host = "no-such-host.invalid"; },
         MailEvent::InvalidHost},
        {"a host that would change the address",
         [](MailSettings& s, MailMessage&) { s.host = "127.0.0.1/x@evil"; },
         MailEvent::InvalidHost},
        {"no recipient", [](MailSettings&, MailMessage& m) { m.to = "  "; },
         MailEvent::HeaderIncomplete},
        {"a subject carrying a header",
         [](MailSettings&, MailMessage& m) { m.subject = "Hi\r\nBcc: x@evil.test"; },
         MailEvent::Failure},
        {"a recipient carrying a command",
         [](MailSettings&, MailMessage& m) { m.cc = "<a@b.test>\r\nRCPT TO:<x@evil.test>"; },
         MailEvent::Failure},
        {"two addresses in one field",
         [](MailSettings&, MailMessage& m) { m.to = "a@b.test, x@evil.test"; }, MailEvent::Failure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on copies, so the change of one case does not reach the next.
        MailSettings s = settings;
        // The peer's port is set before the change is applied. The other way round, the cases that
        // spoil the port would have it put right again.
        s.port = std::to_string(peer.port);
        MailMessage m = message;
        c.change(s, m);
        Heard heard;
        EXPECT_FALSE(SendMessage(s, m, heard.Listener()));
        EXPECT_TRUE(heard.Has(c.expected)) << heard.All();
    }
    // Asked once after the loop, since a message from whichever case would be the first one in the
    // spool.
    EXPECT_FALSE(peer.Received(1));
    EXPECT_EQ(ErrorText(MailEvent::InvalidHost, ""),
              "Invalid host.  Check your email configuration and/or connection.");
    EXPECT_EQ(ErrorText(MailEvent::HeaderIncomplete, ""), "Header Incomplete.");
}

// One peer gets several sends and the counts build on each other: two sends succeed, so
// Received(3) staying false later shows that nothing more arrived.
TEST_F(SmtpTest, StartTlsCertificatesAndLogin) {
    MakeCertificate();
    // The peer offers STARTTLS with the certificate just made and accepts one user. The password
    // holds a blank, which must pass through the login unchanged.
    Peer peer(spool, {"--tls", "starttls", "--cert", (dir.path() / "cert.pem").string(), "--key",
                      (dir.path() / "key.pem").string(), "--auth", "office:s3cret pass"});
    settings.port = std::to_string(peer.port);
    settings.security = Security::StartTls;
    settings.authUser = "office";
    settings.password = "s3cret pass";

    // A self-signed certificate is refused while the settings verify it...
    Heard refused;
    EXPECT_FALSE(SendMessage(settings, message, refused.Listener()));
    EXPECT_NE(refused.TextOf(MailEvent::Failure).find("certificate"), std::string::npos)
        << refused.All();
    // ...and taken when it is named as an authority, or when the settings accept any.
    MailSettings trusted = settings;
    // A self-signed certificate is its own issuer, so naming it as the authority completes the
    // chain and verification stays on.
    trusted.caFile = (dir.path() / "cert.pem").string();
    Heard ok;
    EXPECT_TRUE(SendMessage(trusted, message, ok.Listener())) << ok.All();
    MailSettings anyCert = settings;
    anyCert.verifyCertificate = false;
    // An empty listener is allowed; the return value alone tells the outcome.
    EXPECT_TRUE(SendMessage(anyCert, message, {}));
    // Goes through connection, TLS and login but sends no message, so the peer's count stays at
    // two.
    EXPECT_TRUE(TestConnection(trusted, {}));
    EXPECT_EQ(ReadFile(spool / "msg-1.att" / "ATBFile.csv"), ReadFile(files / "ATBFile.csv"));

    // A wrong password: the login is refused once, nothing sent, and the password shows in
    // no event.
    int before = peer.Connections();
    trusted.password = "wrong pass";
    Heard wrong;
    EXPECT_FALSE(SendMessage(trusted, message, wrong.Listener()));
    EXPECT_NE(wrong.TextOf(MailEvent::Failure).find("refused the login"), std::string::npos)
        << wrong.All();
    // One connection more than before: the refused login is not tried again. The difference is
    // taken because the sends above have connected already.
    EXPECT_EQ(peer.Connections(), before + 1);
    EXPECT_FALSE(peer.Received(3));
    Heard test;
    EXPECT_FALSE(TestConnection(trusted, test.Listener()));
    // The right password was used in the first of these conversations and the wrong one in the
    // other two, so both are looked for in all three.
    for (const auto* h : {&ok, &wrong, &test})
        for (const auto& [e, t] : h->events) {
            EXPECT_EQ(t.find("s3cret"), std::string::npos) << t;
            EXPECT_EQ(t.find("wrong pass"), std::string::npos) << t;
        }

    // Plain SMTP to a server that requires STARTTLS does not send in clear.
    MailSettings plain = settings;
    // User and password are still the right ones, so what stops the send is the missing TLS.
    plain.security = Security::None;
    EXPECT_FALSE(SendMessage(plain, message, {}));
    EXPECT_FALSE(peer.Received(3));
}

// Here TLS begins with the connection itself, before the greeting, and not after a STARTTLS
// command. The certificate is named as authority, so verification takes part, and no login is set.
TEST_F(SmtpTest, TlsFromTheStart) {
    MakeCertificate();
    Peer peer(spool, {"--tls", "implicit", "--cert", (dir.path() / "cert.pem").string(), "--key",
                      (dir.path() / "key.pem").string()});
    settings.port = std::to_string(peer.port);
    settings.security = Security::Tls;
    settings.caFile = (dir.path() / "cert.pem").string();
    Heard heard;
    EXPECT_TRUE(SendMessage(settings, message, heard.Listener())) << heard.All();
    EXPECT_TRUE(peer.Received(1));
}

// Settings come from two files: the plain ones from ARDMARK.ini, the password and the copy
// recipient from the installation file, which only its owner may read.
TEST(MailSettingsTest, ReadFromTheIniFilesWithThePasswordOwnerOnly) {
    test::TempDir root;
    WriteFile(root.path() / "ARDMARK.ini",
              "[Email]\r\nHost=mail.college.test\r\nPort=587\r\nUserID=station7\r\nName=Office\r\n"
              "Address=office@college.test\r\nSecurity=starttls\r\nLogin=office\r\n"
              "Verify Certificate=0\r\n");
    WriteInstallationValue(root.path(), kPasswordKey, "pw");
    WriteInstallationValue(root.path(), kCopyRecipientKey, "Copies <copies@service.test>");
    auto s = ReadMailSettings(root.path());
    EXPECT_EQ(s.host, "mail.college.test");
    EXPECT_EQ(s.port, "587");
    EXPECT_EQ(s.userId, "station7");
    EXPECT_EQ(s.security, Security::StartTls);
    EXPECT_EQ(s.authUser, "office");
    EXPECT_EQ(s.password, "pw");
    EXPECT_FALSE(s.verifyCertificate);
    EXPECT_FALSE(SettingsIncomplete(s));
    EXPECT_EQ(CopyRecipient(root.path()), "Copies <copies@service.test>");
    auto mode = fs::status(root.path() / "ardmark-install.ini").permissions();
    // The mask drops bits such as set-user-ID, leaving the nine access bits. They must be exactly
    // read and write for the owner. This is looked at after the second write, so the later one
    // must not widen the mode.
    EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A directory without ini files gives the defaults: port 25, no TLS, certificates verified.
    // With neither host nor address this counts as incomplete.
    test::TempDir empty;
    auto none = ReadMailSettings(empty.path());
    EXPECT_EQ(none.port, "25");
    EXPECT_EQ(none.security, Security::None);
    EXPECT_TRUE(none.verifyCertificate);
    EXPECT_TRUE(SettingsIncomplete(none));
}

}  // namespace
}  // namespace ardmark::mail
