// "mail atb" against an SMTP server on 127.0.0.1, and "settings show|set".
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "model/Paths.h"
#include "store/Table.h"
#include "tests/TestUtil.h"
#include "tests/cli/AtbPeriod.h"
#include "tests/cli/CliRun.h"
#include "tests/mail/SmtpPeer.h"

namespace {

using ardmark::test::RunArdmark;
using ardmark::test::RunShell;
using ardmark::test::TempDir;
namespace fs = std::filesystem;

class MailCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitService(root), 0);
        ardmark::test::AddAtbStudents(root.path());
        ardmark::test::AddAlphaInstitution(ardmark::store::SetupDir(root.path()));
    }

    TempDir root;
};

TEST_F(MailCommands, SettingsAreSetAndShownTheMessageSentWithItsFiles) {
    // Declared before the peer, so the directory outlives the server that stores its messages
    // there. It is apart from the data root, which keeps the command's own copies of the files.
    ardmark::test::TempDir spool;
    ardmark::test::Peer peer(spool.path(), {});

    // Not set up yet: nothing is sent.
    auto r = RunArdmark(root, "mail atb --period 999 --inst ABCD --ssn 111111111", true);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Email for ARDMARK has not been setup."), std::string::npos) << r.out;

    // Every change is written as the dialog's OK, which needs the institution code first.
    EXPECT_EQ(RunArdmark(root, "settings set Email/Host 127.0.0.1").code, 1);
    // CODE has to come first, as setting a mail key without it has just failed. The key goes into
    // the shell command unquoted, so the one with a blank brings its own quotes. The port is the
    // one the peer listens on.
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"CODE", "0042"},
        {"Email/Host", "127.0.0.1"},
        {"Email/Port", std::to_string(peer.port)},
        {"Email/Name", "Scoring Service"},
        {"Email/Address", "scoring@service.test"},
        {"'Email/Copy Recipient'", "copies@service.test"},
        {"STATE", "MO"}};
    for (const auto& [key, value] : settings)
        ASSERT_EQ(RunArdmark(root, fmt::format("settings set {} '{}'", key, value)).code, 0) << key;
    // The password is taken from standard input; giving it as an argument is refused with code 2
    // further down.
    EXPECT_EQ(RunShell("echo 'secret pw' | " + std::string(ARDMARK_EXE) + " --root " +
                       root.path().string() + " settings set Email/Password")
                  .code,
              0);
    auto shown = RunArdmark(root, "settings show");
    ASSERT_EQ(shown.code, 0);
    // The leading zeros of the code are kept, the password is shown merely as set, and the state
    // given as MO is shown as a name.
    for (const char* line :
         {"Email/Host = 127.0.0.1\n", "CODE = 0042\n", "Email/Password = (set)\n",
          "State (as [Institution] writes it) = Mossouri\n"})
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << shown.out;
    EXPECT_EQ(shown.out.find("secret"), std::string::npos);
    EXPECT_EQ(RunArdmark(root, "settings set Email/Password 'secret pw'").code, 2);
    // A known key with a value that is not accepted gives 1, an unknown key gives 2.
    EXPECT_EQ(RunArdmark(root, "settings set CODE 12").code, 1);
    EXPECT_EQ(RunArdmark(root, "settings set Nothing 1").code, 2);

    // A dry run shows the message and sends nothing.
    r = RunArdmark(root, "mail atb --period 999 --inst ABCD --ssn 111111111 222-22-2222 --dry-run");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("To: Carl Contact <carl@alpha.test>\nCC: Tess Admin <tess@alpha.test>\n"
                         "BCC: copies@service.test\nSubject: VOLRA ATB Results for Alpha College "
                         "(ABCD)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("The tests results, for 2 students, are: "), std::string::npos);
    // The peer has been listening all along, so a message sent by the dry run would have arrived
    // here.
    EXPECT_FALSE(peer.Received(1));

    // --to replaces the contact of the institution but not the other recipients: Carl is missing
    // from the envelope below, while Tess and the copy recipient stay.
    r = RunArdmark(root,
                   "mail atb --period 999 --inst ABCD --ssn 111111111 --to 'Ann <ann@alpha.test>'",
                   true);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("successfully emailed to: Ann <ann@alpha.test>"), std::string::npos);
    EXPECT_NE(r.out.find("Sending message"), std::string::npos) << r.out;
    ASSERT_TRUE(peer.Received(1));
    // The sender comes first, then the recipients. The BCC address has to be here, as SMTP
    // delivers by the envelope and not by the headers.
    EXPECT_EQ(ardmark::test::ReadFile(spool.path() / "msg-1.env"),
              "scoring@service.test\nann@alpha.test\ntess@alpha.test\ncopies@service.test\n");
    // The attachments must equal the files that the command left in the data root.
    for (const char* name : {"atblettr.txt", "ATBFile.csv", "ATBFile.txt"})
        EXPECT_EQ(ardmark::test::ReadFile(spool.path() / "msg-1.att" / name),
                  ardmark::test::ReadFile(root.path() / name))
            << name;

    // A student of another institution stops before anything is sent.
    r = RunArdmark(root, "mail atb --period 999 --inst ABCD --ssn 333333333", true);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("do not match ABCD"), std::string::npos) << r.out;
    // The one message sent above is number 1, so a second would show that the refused run had
    // mailed something.
    EXPECT_FALSE(peer.Received(2));
}

}  // namespace
