// Remote ATB archives: listings, unpacking with its safety rules, merging into period 999,
// the medium, and the whole road against a real FTP server.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "imports/FtpListing.h"
#include "imports/RemoteImport.h"
#include "main/Cli.h"
#include "model/Installation.h"
#include "model/Paths.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/imports/RemoteFixture.h"

using namespace ardmark;
using namespace ardmark::imports;
using ardmark::store::Date;
using ardmark::store::Table;
using ardmark::store::Value;
namespace fs = std::filesystem;

namespace {

// Both server styles are mixed in one text, and seven of the twelve lines come out, in the order
// sent. The "total" line, "..", the entry with the size "xxxx", the plain sentence and the blank
// line are passed over without failing the rest.
TEST(FtpListing, ReadsBothStylesAndPassesOverOddLines) {
    const std::string text =
        "total 12\r\n"
        "12-15-26  09:30AM       <DIR>          VOLRAATB0999\r\n"
        "12-15-26  09:31PM                 1234 FTP0001.ZIP\r\n"
        "01-02-2027  11:05AM                 77 FTP 2 with blanks.zip\r\n"
        "drwxr-xr-x    2 ftp      ftp          4096 Dec 15 09:30 Backup\r\n"
        "-rw-r--r--    1 ftp      ftp          2048 Mar  2 14:05 dat0002.zip\r\n"
        "-rw-r--r--    1 ftp      ftp           512 Jun 30  2025 old file.zip\r\n"
        "lrwxrwxrwx    1 ftp      ftp             9 Jun 30  2025 ln.zip -> /etc/passwd\r\n"
        "drwxr-xr-x    2 ftp      ftp          4096 Dec 15 09:30 ..\r\n"
        "-rw-r--r--    1 ftp      ftp          xxxx Mar  2 14:05 broken.zip\r\n"
        "this is not a listing line\r\n"
        "\r\n";
    // 2026 is the year for Unix lines that show a time in place of a year: "Mar  2 14:05" becomes
    // 03-02-26 and 02:05PM. A line with its own year, such as "Jun 30  2025", keeps it and gets
    // 12:00AM for want of a time.
    auto entries = ParseListing(text, 2026);
    // Blanks inside a name belong to it, and a link is listed as a plain file under its own name,
    // with " -> /etc/passwd" cut off. An MS-DOS directory has no size and gets 0, while a Unix one
    // keeps the 4096 it was sent with.
    const std::vector<ListingEntry> want = {
        {true, "VOLRAATB0999", "12-15-26", "09:30AM", 0},
        {false, "FTP0001.ZIP", "12-15-26", "09:31PM", 1234},
        {false, "FTP 2 with blanks.zip", "01-02-2027", "11:05AM", 77},
        {true, "Backup", "12-15-26", "09:30AM", 4096},
        {false, "dat0002.zip", "03-02-26", "02:05PM", 2048},
        {false, "old file.zip", "06-30-25", "12:00AM", 512},
        {false, "ln.zip", "06-30-25", "12:00AM", 9},
    };
    EXPECT_EQ(entries, want);
    // The display line cuts the name to twelve characters and puts it in capitals, so "FTP 2 with
    // blanks.zip" shows as "FTP 2 WITH B". It is for display; the full name stays in the entry and
    // is the one to ask the server for.
    EXPECT_EQ(ListingLine(want[2]), "FTP 2 WITH B\t01-02-2027  11:05AM             \t77");
    EXPECT_TRUE(ParseListing("", 2026).empty());
}

TEST(FtpListing, NamesTheProgramMayUse) {
    // Names come from the server and end up in local paths and FTP commands. A separator of either
    // system would lead out of the directory, and a CR LF would end the command and start a second
    // one, here "DELE y".
    for (const char* bad : {"", ".", "..", "../evil.zip", "a/b.zip", "a\\b.zip", "x\r\nDELE y"})
        EXPECT_FALSE(SafeArchiveName(bad)) << bad;
    EXPECT_TRUE(SafeArchiveName("FTP 1.ZIP"));
    // Letter case does not matter for the two accepted beginnings. "FT.ZIP" shows that a part of
    // the beginning is not enough.
    EXPECT_TRUE(MergeableName("ftp1.zip"));
    EXPECT_TRUE(MergeableName("Dat9.ZIP"));
    EXPECT_FALSE(MergeableName("X123.ZIP"));
    EXPECT_FALSE(MergeableName("FT.ZIP"));
}

// Googletest builds a new fixture for each test, so a test starts with its own root and empty
// tables for period 999. Tests that need no server use it directly, and RemoteFtp adds the
// server's tree to it.
class RemoteImport : public ::testing::Test {
protected:
    RemoteImport() {
        // The ASSERT macros return from the function and so cannot stand in a constructor.
        // ADD_FAILURE marks the test as failed and the construction goes on.
        if (!test::BuildRoot(root.path(), prompts, clock)) ADD_FAILURE() << "root not built";
        store::WriteInstallation(root.path(), store::Installation{});
        ctx = MakeRemoteContext(root.path(), test::kArchivePassword);
    }

    fs::path Atb() const { return store::PeriodDataDir(root.path(), 999); }
    // Opens a Table of its own on each call, so the count comes from what a merge has stored and
    // not from a Table the test still holds.
    std::int64_t Count(const char* table) const {
        Table t(Atb(), table);
        t.Open();
        return t.RecordCount();
    }

    // Calls MergeArchive directly, without the filing into the data and backup directories that
    // the download and the medium do. The archive stays where it is, which lets a test merge the
    // same file twice.
    MergeResult Merge(const fs::path& archive) {
        return MergeArchive(archive, Atb(), ctx.tempDir, test::kArchivePassword, prompts);
    }

    test::TempDir root;
    // Archives are made here, apart from the program's root, so that a file turning up in the root
    // can be told from the test's own.
    test::TempDir outside;
    test::ScriptedPrompts prompts;
    FixedClock clock{Date(2026, 3, 20)};
    RemoteContext ctx;
};

// Follows one student through three merges: a first archive, the same archive again, and a later
// archive with a new test.
TEST_F(RemoteImport, MergeMarksRemoteTestsAndAddsNothingTheSecondTime) {
    const fs::path archive = outside / "FTP0001.ZIP";
    // The empty braces stand for a default RemoteStudent: 555-55-5555 with SPECIAL3 "1ABC" and two
    // assessments, ABC and XYZ.
    test::ZipWithInfoZip(archive, {});
    MergeResult first = Merge(archive);
    ASSERT_TRUE(first.merged) << first.error;
    EXPECT_TRUE(first.studentAdded);
    // SPECIAL3 "1ABC" splits into the form 1 and the code ABC. The ABC row is taken and the XYZ
    // row is left out, hence 1 and not 2.
    EXPECT_EQ(first.assessmentsAdded, 1) << "only the code SPECIAL3 names";

    Table s(Atb(), "STUDTEMP");
    s.Open();
    s.First();
    EXPECT_EQ(s.AsString("SSN"), "555-55-5555");
    // The archive's numeric SPECIAL4, 7, arrives here as text filled up with zeros to four digits.
    // SPECIAL8 goes the same way into SPECCODE, from 12 to "0012".
    EXPECT_EQ(s.AsString("INSTID"), "0007");
    EXPECT_EQ(s.AsString("FORM"), "1");
    // Special6 holds three scores of two digits in one string: "859092" is cut into 85, 90 and 92.
    EXPECT_EQ(s.AsInteger("SCORE1"), 85);
    EXPECT_EQ(s.AsInteger("SCORE2"), 90);
    EXPECT_EQ(s.AsInteger("SCORE3"), 92);
    EXPECT_EQ(s.AsString("SPECCODE"), "0012");
    // This is not the archive's SPECIAL4, whose 7 went to INSTID. The merged record has 2 in this
    // field, as the assessment has in S04.
    EXPECT_EQ(s.AsInteger("SPECIAL4"), 2);
    EXPECT_EQ(s.AsString("MAJOR"), "ENGL");
    // The archive has "3" in Q1 and "2" in Q2, so a mix-up of the two answers would show here.
    EXPECT_EQ(s.AsString("ETHNICITY"), "3");
    EXPECT_EQ(s.AsInteger("TP"), 999);
    EXPECT_TRUE(s.AsBoolean("IDENTIFY"));
    EXPECT_EQ(s.AsDate("TESTDATE"), Date(2026, 3, 2));
    s.Close();
    Table a(Atb(), "ASSETEMP");
    a.Open();
    a.First();
    // The code is translated on the way in: the archive's ABC is stored as L01. Looking for ABC in
    // ASSETEMP would find nothing.
    EXPECT_EQ(a.AsString("CODE"), "L01");
    // S04 and SS4 are different fields. The archive's row has 4 in SS4, so this 2 is not copied
    // from it.
    EXPECT_EQ(a.AsInteger("S04"), 2);
    EXPECT_EQ(a.AsInteger("TRANSF_SCR"), 95);
    EXPECT_EQ(a.AsInteger("SS10"), 10);
    EXPECT_EQ(a.AsInteger("TP"), 999);
    a.Close();

    // A repeated archive still counts as merged. `merged` tells that the archive was accepted;
    // whether records came in is told by `studentAdded` and `assessmentsAdded`.
    MergeResult again = Merge(archive);
    EXPECT_TRUE(again.merged);
    EXPECT_FALSE(again.studentAdded);
    EXPECT_EQ(again.assessmentsAdded, 0);

    // The same student tested again later: a new assessment, no second student.
    test::RemoteStudent later;
    // The changed last name must not make a second student: the SSN is the same, and the record
    // already held is the one that counts.
    later.last = "Changed";
    later.assessments = {{"ABC", "2026-04-01"}};
    // This archive is AES-256 encrypted by libzip, while the first had the traditional encryption
    // of Info-ZIP, so both kinds go through a successful merge here.
    test::ZipWithLibzip(outside / "DAT0002.ZIP", test::TableEntries(later));
    MergeResult second = Merge(outside / "DAT0002.ZIP");
    ASSERT_TRUE(second.merged) << second.error;
    EXPECT_FALSE(second.studentAdded);
    EXPECT_EQ(second.assessmentsAdded, 1);
    EXPECT_EQ(Count("STUDTEMP"), 1);
    // One assessment of 2026-03-02 from the first archive and one of 2026-04-01 from the later
    // one; the repeated merge added none.
    EXPECT_EQ(Count("ASSETEMP"), 2);
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(RemoteImport, ArchivesThatAreNotTheTwoTablesAreRefusedWholeAndAtOnce) {
    test::RemoteStudent s;
    auto good = test::TableEntries(s);
    // Where a stray entry would land. "../evil" unpacked in a directory directly under the root
    // leads here, and the absolute entry names this very path. The loop checks after each case
    // that nothing is there.
    const fs::path evil = root.path() / "evil";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* message;
    };
    // The lambdas hold `good`, `s` and `evil` by reference and run in the loop below, while these
    // still live. Cases that change entries work on a copy, because `good` is shared by the cases
    // after them.
    const std::vector<Case> cases = {
        {"a path out of the directory",
         [&](const fs::path& p) {
             auto e = good;
             e.push_back({"../evil", "x"});
             test::ZipWithLibzip(p, e);
         },
         "not one of its two tables"},
        {"an absolute path",
         [&](const fs::path& p) {
             auto e = good;
             e.push_back({evil.string(), "x"});
             test::ZipWithLibzip(p, e);
         },
         "not one of its two tables"},
        {"a table under a directory",
         [&](const fs::path& p) {
             // The name would come down to "student.dbf" if its path were resolved. It is refused
             // as it is written, so a check must look at the stored name.
             test::ZipWithLibzip(p, test::TableEntries(s, "x/../student.dbf"));
         },
         "not one of its two tables"},
        {"a link for a table",
         [&](const fs::path& p) {
             auto e = good;
             // For a link the entry's bytes are its target. The name is a permitted one, so the
             // refusal has to come from the entry's type.
             e[0] = {"student.dbf", evil.string(), true};
             test::ZipWithLibzip(p, e);
         },
         "is a link"},
        {"a table missing", [&](const fs::path& p) { test::ZipWithLibzip(p, {good[0]}); },
         "does not hold ASSESS.DBF"},
        {"a table twice",
         [&](const fs::path& p) {
             auto e = good;
             // Table names are compared without regard to letter case, so this is a second
             // student.dbf although libzip takes it as another name. The message quotes the name
             // as the second entry spells it.
             e.push_back({"STUDENT.DBF", good[0].bytes});
             test::ZipWithLibzip(p, e);
         },
         "holds \"STUDENT.DBF\" twice"},
        {"two entries of one name",
         [&](const fs::path& p) {
             // libzip writes no two entries of one name; the second name is made the first's.
             auto e = good;
             e.push_back({"STUDENT.DBF", good[0].bytes});
             test::ZipWithLibzip(p, e);
             std::string bytes = test::ReadFile(p);
             // A zip file holds an entry's name in its local header and again in the central
             // directory, so every occurrence must change. Both names have eleven bytes, which
             // keeps the archive's offsets and lengths valid.
             for (auto at = bytes.find("STUDENT.DBF"); at != std::string::npos;
                  at = bytes.find("STUDENT.DBF", at))
                 bytes.replace(at, 11, "student.dbf");
             test::WriteFile(p, bytes);
         },
         "holds \"student.dbf\" twice"},
        {"a truncated archive",
         [&](const fs::path& p) {
             test::ZipWithInfoZip(p, s);
             std::string bytes = test::ReadFile(p);
             // The central directory of a zip file stands at its end, so half of the bytes leave
             // an archive without its index. The case asks just for "FTP" in the message, which
             // the archive's name supplies.
             test::WriteFile(p, bytes.substr(0, bytes.size() / 2));
         },
         "FTP"},
        {"another password", [&](const fs::path& p) { test::ZipWithLibzip(p, good, "other9pwd"); },
         "password"},
        {"a table with a wrong header",
         [&](const fs::path& p) {
             auto e = good;
             // TableEntries gives the student table first and the assessments second, so index 1
             // is ASSESS.DBF. The student table stays good and must still not be merged.
             e[1].bytes = "this is no dBase table";
             test::ZipWithLibzip(p, e);
         },
         "ASSESS.DBF"},
        {"a table too large",
         [&](const fs::path& p) {
             auto e = good;
             // The table already has bytes of its own, so adding kMaxEntrySize more puts it over
             // the limit by exactly its former size. Blanks pack very small, so the archive's size
             // on disk would not give this away.
             e[1].bytes.append(kMaxEntrySize, ' ');
             test::ZipWithLibzip(p, e);
         },
         "larger"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.shown.clear();
        const fs::path archive = outside / "FTP0009.ZIP";
        // The cases share one archive name, and Info-ZIP's zip adds to an archive that exists.
        // Without the removal the truncated case would start from the archive of the case before
        // it.
        fs::remove(archive);
        c.make(archive);
        MergeResult r = Merge(archive);
        EXPECT_FALSE(r.merged);
        // A refusal is neither merged nor skipped. `skipped` is for archives passed over because
        // of their name, as in the next test.
        EXPECT_FALSE(r.skipped);
        // ASSERT, since the next line reads the first message and would go out of range if there
        // were none.
        ASSERT_EQ(prompts.shown.size(), 1u) << "one message, no questions";
        EXPECT_NE(prompts.shown[0].text.find(c.message), std::string::npos)
            << prompts.shown[0].text;
        EXPECT_FALSE(fs::exists(evil));
        EXPECT_FALSE(fs::exists(root.path() / "VOLRATMP" / "evil"));
        EXPECT_EQ(Count("STUDTEMP"), 0);
        EXPECT_EQ(Count("ASSETEMP"), 0);
    }
}

TEST_F(RemoteImport, OtherNamesAreNotMerged) {
    // The content is the same default student that merges under an FTP name, so the name alone
    // decides here.
    test::ZipWithInfoZip(outside / "X123.ZIP", {});
    MergeResult r = Merge(outside / "X123.ZIP");
    EXPECT_TRUE(r.skipped);
    EXPECT_FALSE(r.merged);
    EXPECT_EQ(Count("STUDTEMP"), 0);
}

TEST_F(RemoteImport, PreviewNamesTheStudent) {
    test::ZipWithInfoZip(outside / "FTP0001.ZIP", {});
    std::string error;
    // With the fourth argument true the line ends with the archive's SPECIAL4 as a plain 7, not in
    // the zero-filled form that the merge stores. With false that part is left off.
    EXPECT_EQ(
        PreviewArchive(outside / "FTP0001.ZIP", ctx.tempDir, test::kArchivePassword, true, error),
        "Selected: 555-55-5555/Remote, Rita J/03-02-2026/7");
    EXPECT_EQ(
        PreviewArchive(outside / "FTP0001.ZIP", ctx.tempDir, test::kArchivePassword, false, error),
        "Selected: 555-55-5555/Remote, Rita J/03-02-2026");
    // A failed preview returns an empty text and puts the reason into `error`; no prompt takes
    // part, as the function is given none.
    EXPECT_EQ(PreviewArchive(outside / "FTP0001.ZIP", ctx.tempDir, "wrong9pwd", false, error), "");
    EXPECT_NE(error.find("password"), std::string::npos) << error;
}

TEST_F(RemoteImport, MediumArchivesAreMergedAndMovedToItsBackup) {
    const fs::path medium = outside / "A";
    EXPECT_FALSE(PrepareMedium(medium)) << "no medium in the drive";
    fs::create_directories(medium);
    // Must come before the archives are made: it creates the medium's directories, and zip cannot
    // write into a directory that does not exist.
    ASSERT_TRUE(PrepareMedium(medium));
    EXPECT_TRUE(fs::is_directory(medium / "remote" / "setup"));
    test::ZipWithInfoZip(MediumDir(medium, false) / "FTP0001.ZIP", {});
    test::ZipWithInfoZip(MediumDir(medium, false) / "X123.ZIP", {});
    test::WriteFile(MediumDir(medium, false) / "notes.txt", "not an archive");

    auto listed = ListMedium(medium, false);
    // notes.txt is passed over, but X123.ZIP is listed although it will not be merged. The listing
    // goes by the kind of file and the merge by the name.
    ASSERT_EQ(listed.size(), 2u);
    // The name is filled up to twelve characters before the tab: "FTP0001.ZIP" has eleven, so one
    // blank follows, which makes thirteen with the tab.
    EXPECT_EQ(MediumLine(listed[0]).substr(0, 13), "FTP0001.ZIP \t");

    std::vector<std::string> status;
    auto sink = [&](const std::string& s) { status.push_back(s); };
    auto summary = MergeFromMedium(medium, {"FTP0001.ZIP", "X123.ZIP"}, false, ctx, prompts, sink);
    // `processed` counts X123.ZIP too, since skipping it is no failure; `merged` counts
    // FTP0001.ZIP alone.
    EXPECT_EQ(summary.processed, 2);
    EXPECT_EQ(status.back(), "2 files successfully processed.");
    EXPECT_EQ(summary.merged, 1);
    EXPECT_TRUE(summary.failed.empty());
    // A merged archive ends up twice: in the medium's backup directory, gone from its data
    // directory, and in the program's own backup directory.
    EXPECT_TRUE(fs::exists(MediumDir(medium, true) / "FTP0001.ZIP"));
    EXPECT_FALSE(fs::exists(MediumDir(medium, false) / "FTP0001.ZIP"));
    EXPECT_TRUE(fs::exists(ctx.backupDir / "FTP0001.ZIP"));
    EXPECT_TRUE(fs::exists(ctx.dataDir / "X123.ZIP")) << "not merged: it stays in REMOTE/DATA";
    EXPECT_TRUE(fs::exists(MediumDir(medium, false) / "X123.ZIP"));
    EXPECT_EQ(Count("ASSETEMP"), 1);

    // One archive alone: "file", without the plural's "s".
    EXPECT_EQ(MergeFromMedium(medium, {"X123.ZIP"}, false, ctx, prompts, sink).processed, 1);
    EXPECT_EQ(status.back(), "1 file successfully processed.");
}

// Runs the command line within the test process. The argument strings are taken by value because
// argv needs writable characters, and they must outlive the call. `out` and `err` are replaced on
// each call, not added to.
int Cli(std::vector<std::string> args, std::string* out, std::string* err) {
    std::vector<char*> argv;
    argv.reserve(args.size());
    for (auto& a : args)
        argv.push_back(a.data());
    std::ostringstream o, e;
    int rc = cli::RunCli(static_cast<int>(argv.size()), argv.data(), o, e);
    *out = o.str();
    *err = e.str();
    return rc;
}

// The server's tree: the site's Data and Backup directories and another site.
class RemoteFtp : public RemoteImport {
protected:
    // The base constructor and the member initializers have run by now, so the root is built and
    // `server` is set. The directories are there before a test starts its FtpServer on them.
    RemoteFtp() {
        for (const char* dir :
             {"remotetesting/VOLRAATB0999/Data", "remotetesting/VOLRAATB0999/Backup",
              "remotetesting/OTHERSITE/DATA"})
            fs::create_directories(server / dir);
    }
    fs::path ServerData() const { return server / "remotetesting/VOLRAATB0999/Data"; }
    fs::path ServerBackup() const { return server / "remotetesting/VOLRAATB0999/Backup"; }
    // For tests that go through Cli, which gets its settings from the installation file and not
    // from FtpServer::Settings. The port differs from server to server, so call it after the
    // server has started.
    void WriteSettings(const test::FtpServer& ftp, bool passive = true) {
        store::IniFile ini(store::InstallationPath(root.path()));
        ini.WriteString(kRemoteFtpSection, "Host", "127.0.0.1");
        ini.WriteInteger(kRemoteFtpSection, "Port", ftp.Port());
        ini.WriteString(kRemoteFtpSection, "User", test::kFtpUser);
        ini.WriteString(kRemoteFtpSection, "Password", test::kFtpPassword);
        ini.WriteString(kRemoteFtpSection, "Archive Password", test::kArchivePassword);
        ini.WriteBool(kRemoteFtpSection, "Passive", passive);
        ini.Save();
    }

    test::TempDir serverDir;
    // Initialized from serverDir, so it must stay declared after it.
    fs::path server = serverDir.path();
};

// The first round takes three archives from a server with Unix listings. The second starts a
// server with MS-DOS listings on the same tree and finds the data directory empty and the three
// names in Backup.
TEST_F(RemoteFtp, DownloadMergesThenMovesEachArchiveToBackup) {
    test::ZipWithInfoZip(ServerData() / "FTP0001.ZIP", {});
    test::RemoteStudent other;
    other.ssn = "666-66-6666";
    test::ZipWithLibzip(ServerData() / "DAT0002.ZIP", test::TableEntries(other));
    test::ZipWithInfoZip(ServerData() / "X123.ZIP", {});
    for (bool dos : {false, true}) {
        SCOPED_TRACE(dos ? "MS-DOS listings" : "Unix listings");
        test::FtpServer peer(server,
                             dos ? std::vector<std::string>{"--dos"} : std::vector<std::string>{});
        // The port stays 0 when the server did not start or told no port, and nothing after this
        // line could connect.
        ASSERT_GT(peer.Port(), 0);
        FtpClient ftp(peer.Settings());
        std::vector<ListingEntry> files;
        std::vector<std::string> backupNames;
        ASSERT_TRUE(ConnectAndList(ftp, false, files, backupNames, prompts));
        if (dos) {
            EXPECT_TRUE(files.empty()) << "everything was taken in the first round";
            EXPECT_EQ(backupNames,
                      (std::vector<std::string>{"DAT0002.ZIP", "FTP0001.ZIP", "X123.ZIP"}));
            break;
        }
        ASSERT_EQ(files.size(), 3u);
        std::vector<std::string> names;
        names.reserve(files.size());
        for (const auto& f : files)
            names.push_back(f.name);
        std::vector<std::string> status;
        auto summary = DownloadArchives(ftp, names, true, ctx, prompts,
                                        [&](const std::string& s) { status.push_back(s); });
        EXPECT_EQ(summary.processed, 3);
        // X123.ZIP is downloaded and counted as processed, but its name keeps it from being
        // merged.
        EXPECT_EQ(summary.merged, 2);
        EXPECT_EQ(summary.studentsAdded, 2);
        EXPECT_EQ(status.back(), "3 files successfully processed.");
        EXPECT_TRUE(prompts.shown.empty()) << prompts.shown.front().text;
        for (const char* name : {"FTP0001.ZIP", "DAT0002.ZIP", "X123.ZIP"}) {
            // On the server the three archives are moved, X123.ZIP included, so a later download
            // does not offer them again. Locally they part: merged ones go to the backup directory
            // and X123.ZIP stays in the data directory.
            EXPECT_FALSE(fs::exists(ServerData() / name)) << name;
            EXPECT_TRUE(fs::exists(ServerBackup() / name)) << name;
        }
        EXPECT_TRUE(fs::exists(ctx.backupDir / "FTP0001.ZIP"));
        EXPECT_TRUE(fs::exists(ctx.dataDir / "X123.ZIP"));
        EXPECT_FALSE(fs::exists(ctx.dataDir / "FTP0001.ZIP"));
    }
    EXPECT_EQ(Count("STUDTEMP"), 2);
    // Two students, each with the ABC assessment; their XYZ rows are left out.
    EXPECT_EQ(Count("ASSETEMP"), 2);

    // Taking the backup directory in again adds nothing and moves nothing on the server.
    test::FtpServer peer(server);
    WriteSettings(peer, false);  // active transfers this time
    std::string out, err;
    ASSERT_EQ(Cli({"ardmark", "--root", root.path().string(), "import", "remote", "--ftp",
                   "--merge", "--backup"},
                  &out, &err),
              0)
        << err;
    EXPECT_NE(out.find("3 files successfully processed."), std::string::npos) << out;
    EXPECT_NE(out.find("Students added: 0\nAssessments added: 0"), std::string::npos) << out;
    // With --backup the archives are read from the server's Backup directory, which is also where
    // they belong, so they must still be there afterwards.
    EXPECT_TRUE(fs::exists(ServerBackup() / "FTP0001.ZIP"));
    EXPECT_EQ(Count("ASSETEMP"), 2);

    ASSERT_EQ(
        Cli({"ardmark", "--root", root.path().string(), "import", "remote", "--list", "--backup"},
            &out, &err),
        0)
        << err;
    EXPECT_NE(out.find("FTP0001.ZIP \t"), std::string::npos) << out;
}

// Four failures in turn: a wrong password, refused data connections, a missing site directory and
// a download that breaks off. The blocks end one server before the next one starts.
TEST_F(RemoteFtp, RefusalsAreToldOnceAndLeaveTheArchivesAlone) {
    test::ZipWithInfoZip(ServerData() / "FTP0001.ZIP", {});
    std::vector<ListingEntry> files;
    std::vector<std::string> backupNames;
    {
        test::FtpServer peer(server);
        auto settings = peer.Settings();
        settings.password = "wrong9pwd";
        FtpClient ftp(settings);
        EXPECT_FALSE(ConnectAndList(ftp, false, files, backupNames, prompts));
        ASSERT_EQ(prompts.shown.size(), 1u) << "a refused login asks nothing";
        // rfind with position 0 tests the beginning of the text. The rest is the reason, which is
        // not fixed here.
        EXPECT_EQ(prompts.shown[0].text.rfind("Unable to connect to TOLK FTP Server.  Error: ", 0),
                  0u)
            << prompts.shown[0].text;
        // The message carries the reason for the failure but must not repeat the password that was
        // tried.
        EXPECT_EQ(prompts.shown[0].text.find("wrong9pwd"), std::string::npos);
        EXPECT_FALSE(ftp.Connected());
    }
    {
        prompts.shown.clear();
        test::FtpServer peer(server, {"--refuse-data"});
        FtpClient ftp(peer.Settings());
        EXPECT_FALSE(ConnectAndList(ftp, false, files, backupNames, prompts));
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_NE(prompts.shown[0].text.find("Unable to connect"), std::string::npos);
    }
    {
        prompts.shown.clear();
        // Renaming the site's directory leaves the login and the listing in order, so what is
        // missing is the directory that the College ID setting leads to. It is renamed back below
        // because the download part needs its archive.
        fs::rename(server / "remotetesting/VOLRAATB0999", server / "remotetesting/ELSEWHERE");
        test::FtpServer peer(server);
        FtpClient ftp(peer.Settings());
        EXPECT_FALSE(ConnectAndList(ftp, false, files, backupNames, prompts));
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].text,
                  "Unable to find College ID setting.  Enter College ID setting and reconnect.");
        fs::rename(server / "remotetesting/ELSEWHERE", server / "remotetesting/VOLRAATB0999");
    }
    // A download that breaks off half-way: tried again, asked after the tenth failure,
    // given up; no half archive is left to merge and the server keeps it.
    prompts.shown.clear();
    // One answer is used up by each question. Yes after failure 10 allows ten more tries, and
    // Cancel after failure 20 ends them; the third box only tells the result.
    prompts.answers = {Button::Yes, Button::Cancel};
    test::FtpServer peer(server, {"--drop", "FTP"});
    FtpClient ftp(peer.Settings());
    ASSERT_TRUE(ConnectAndList(ftp, false, files, backupNames, prompts));
    auto summary = DownloadArchives(ftp, {"FTP0001.ZIP"}, true, ctx, prompts);
    EXPECT_EQ(summary.processed, 0);
    EXPECT_EQ(summary.failed, std::vector<std::string>{"FTP0001.ZIP"});
    ASSERT_EQ(prompts.shown.size(), 3u) << "asked after failures 10 and 20, then told";
    EXPECT_EQ(prompts.shown[0].text,
              "An error occurred while downloading file: FTP0001.ZIP\n\r"
              "Do you want to try downloading the file again.");
    EXPECT_EQ(prompts.shown[2].text.rfind("Unable to download file: FTP0001.ZIP.  Try again.\n\r"
                                          "FTP0001.ZIP: ",
                                          0),
              0u)
        << prompts.shown[2].text;
    // A partly received file must not stay, or a later merge would take it for an archive.
    EXPECT_TRUE(fs::is_empty(ctx.dataDir));
    EXPECT_TRUE(fs::exists(ServerData() / "FTP0001.ZIP"));
    EXPECT_EQ(Count("STUDTEMP"), 0);
}

// A server that trickles a download or a listing: the transfer is given up once a window
// passes with less than the minimum rate moved (a second and 1000 bytes a second here), at
// once and not tried again, with the file or listing named and why; the archive stays on the
// server. The time is a bound against waiting without end, not the verdict.
TEST_F(RemoteFtp, ATricklingServerIsGivenUpWithTheFileAndWhy) {
    test::ZipWithInfoZip(ServerData() / "FTP0001.ZIP", {});
    const auto start = std::chrono::steady_clock::now();
    {
        test::FtpServer peer(server, {"--trickle", "FTP"});
        WriteSettings(peer);
        // Opened after WriteSettings has saved, so the two limits are added to the connection's
        // settings in the same file.
        store::IniFile ini(store::InstallationPath(root.path()));
        ini.WriteInteger(kRemoteFtpSection, "Minimum Rate", 1000);
        ini.WriteInteger(kRemoteFtpSection, "Rate Window", 1);
        ini.Save();
        std::string out, err;
        EXPECT_EQ(
            Cli({"ardmark", "--root", root.path().string(), "import", "remote", "--ftp", "--merge"},
                &out, &err),
            1);
        EXPECT_NE(err.find("Unable to download file: FTP0001.ZIP.  Try again."), std::string::npos)
            << err;
        EXPECT_NE(err.find("FTP0001.ZIP was given up: less than 1000 bytes a second moved for 1 "
                           "second."),
                  std::string::npos)
            << err;
        // The question about trying again begins with these words, so their absence shows that the
        // transfer was given up without the round of tries that a broken one gets.
        EXPECT_EQ(err.find("An error occurred"), std::string::npos) << "not tried again";
        EXPECT_NE(out.find("Not taken: FTP0001.ZIP"), std::string::npos) << out;
        EXPECT_TRUE(fs::exists(ServerData() / "FTP0001.ZIP"));
        EXPECT_TRUE(fs::is_empty(ctx.dataDir));
    }
    test::FtpServer peer(server, {"--trickle-list", "--dos"});
    auto settings = peer.Settings();
    // The same limits as "Minimum Rate" and "Rate Window" above, set directly because this part
    // uses FtpClient without the command line.
    settings.minBytesPerSecond = 1000;
    settings.rateWindowSeconds = 1;
    FtpClient ftp(settings);
    std::vector<ListingEntry> files;
    std::vector<std::string> backupNames;
    EXPECT_FALSE(ConnectAndList(ftp, false, files, backupNames, prompts));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text,
              "Unable to connect to TOLK FTP Server.  Error: The listing of /remotetesting/ was "
              "given up: less than 1000 bytes a second moved for 1 second.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// What the server did is what the message says: a listing without end is too long (not a
// failure to write), and an answer of the server is quoted.
TEST_F(RemoteFtp, FailuresSayWhatTheServerDid) {
    struct Case {
        std::vector<std::string> peer;
        std::string told;
    };
    // The "500" cases answer at three points: on connecting, at the login and at the listing. The
    // server's words must reach the message from each of them.
    const std::vector<Case> cases = {
        {{"--endless-list"},
         "The listing of /remotetesting/ was given up: it is longer than 4 MB, which no "
         "directory of remote archives is."},
        {{"--answer-500", "greeting"}, "(the server answered \"500 Line too long\")"},
        {{"--answer-500", "USER"}, "(the server answered \"500 Line too long\")"},
        {{"--answer-500", "LIST"}, "(the server answered \"500 Line too long\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer.front() + " " + c.peer.back());
        prompts.shown.clear();
        test::FtpServer peer(server, c.peer);
        FtpClient ftp(peer.Settings());
        std::vector<ListingEntry> files;
        std::vector<std::string> backupNames;
        EXPECT_FALSE(ConnectAndList(ftp, false, files, backupNames, prompts));
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_NE(prompts.shown[0].text.find(c.told), std::string::npos) << prompts.shown[0].text;
    }
}

// The backup copy's upload refused every time: asked after the tenth failure, Cancel tells
// the upload was aborted, then that the archive stays in the data directory. Its records are
// in already.
TEST_F(RemoteFtp, ACancelledBackupUploadIsToldAborted) {
    test::ZipWithInfoZip(ServerData() / "FTP0001.ZIP", {});
    test::FtpServer peer(server, {"--refuse-store", "FTP"});
    FtpClient ftp(peer.Settings());
    std::vector<ListingEntry> files;
    std::vector<std::string> backupNames;
    ASSERT_TRUE(ConnectAndList(ftp, false, files, backupNames, prompts));
    prompts.answers = {Button::Cancel};
    auto summary = DownloadArchives(ftp, {"FTP0001.ZIP"}, true, ctx, prompts);
    // Merging comes before the upload to the backup directory, so the records stay in although the
    // upload fails.
    EXPECT_EQ(summary.merged, 1);
    const std::string path = (ctx.dataDir / "FTP0001.ZIP").string();
    std::vector<std::string> told;
    // The texts are gathered to compare the whole sequence at once, so a missing, additional or
    // misplaced message fails too. The path in them is the local copy's, which is the file being
    // uploaded.
    for (const auto& box : prompts.shown)
        told.push_back(box.text);
    EXPECT_EQ(told,
              (std::vector<std::string>{"An error occurred while uploading file: " + path +
                                            "\n\rDo you want to try uploading the file again.",
                                        "Uploading File: " + path + " ... Aborted.  ",
                                        "Unable to upload file: FTP0001.ZIP to backup folder."}));
    // The archive leaves the server's data directory only once its backup copy is there, so after
    // the cancelled upload it is still in its place.
    EXPECT_TRUE(fs::exists(ServerData() / "FTP0001.ZIP"));
    EXPECT_FALSE(fs::exists(ServerBackup() / "FTP0001.ZIP"));
    EXPECT_EQ(Count("STUDTEMP"), 1);
}

TEST_F(RemoteFtp, MediumArchivesGoToTheSitesDirectory) {
    const fs::path medium = outside / "B";
    fs::create_directories(medium);
    ASSERT_TRUE(PrepareMedium(medium));
    test::ZipWithInfoZip(MediumDir(medium, false) / "FTP0003.ZIP", {});
    test::FtpServer peer(server);
    FtpClient ftp(peer.Settings());
    // Connects without listing, as the upload names its target directory itself.
    ASSERT_TRUE(ftp.Connect().ok);
    std::vector<std::string> status;
    EXPECT_EQ(UploadFromMedium(ftp, medium, {"FTP0003.ZIP"}, false, "OTHERSITE", prompts,
                               [&](const std::string& s) { status.push_back(s); }),
              1);
    EXPECT_EQ(status.back(), "1 file successfully uploaded.");
    EXPECT_TRUE(fs::exists(server / "remotetesting/OTHERSITE/DATA/FTP0003.ZIP"));
    // No file with the ending ".part" may remain next to the finished archive, where it would
    // stand for an incomplete upload.
    EXPECT_FALSE(fs::exists(server / "remotetesting/OTHERSITE/DATA/FTP0003.ZIP.part"));
    EXPECT_TRUE(fs::exists(MediumDir(medium, true) / "FTP0003.ZIP"));
    EXPECT_FALSE(fs::exists(MediumDir(medium, false) / "FTP0003.ZIP"));
}

TEST_F(RemoteFtp, ExplicitTlsWhenTheSettingsAskForIt) {
    const fs::path key = outside / "key.pem", cert = outside / "cert.pem";
    std::string output;
    ASSERT_EQ(
        test::RunCommand(fmt::format("openssl req -x509 -newkey rsa:2048 -nodes -days 1 "
                                     "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                                     "-keyout '{}' -out '{}'",
                                     key.string(), cert.string()),
                         &output),
        0)
        << output;
    test::WriteFile(outside / "server.pem", test::ReadFile(cert) + test::ReadFile(key));
    test::FtpServer peer(server, {"--tls", (outside / "server.pem").string()});
    ASSERT_GT(peer.Port(), 0);
    std::vector<ListingEntry> files;
    std::vector<std::string> backupNames;

    FtpClient plain(peer.Settings());
    EXPECT_FALSE(ConnectAndList(plain, false, files, backupNames, prompts))
        << "the server wants TLS";
    auto settings = peer.Settings();
    settings.tls = true;
    FtpClient untrusted(settings);
    EXPECT_FALSE(ConnectAndList(untrusted, false, files, backupNames, prompts))
        << "a certificate nobody vouches for is refused";
    // `shown` is not cleared between the two attempts: one message for the plain login and one for
    // the certificate.
    EXPECT_EQ(prompts.shown.size(), 2u);

    // The login over TLS with the certificate trusted. (The test server cannot open TLS data
    // connections, so listings and transfers over TLS are not tried here.)
    settings.caFile = cert.string();
    // The certificate is signed with its own key, so giving it as the CA file is enough to verify
    // it. `settings` still has TLS switched on from above.
    FtpClient tls(settings);
    FtpResult r = tls.Connect();
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(tls.Connected());
}

}  // namespace
