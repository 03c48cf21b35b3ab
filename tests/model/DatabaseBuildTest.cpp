/*
 * Builds a data root in a temporary directory and checks the directories, tables, starting records
 * and indexes that the build leaves there. The fixture's Context joins the root with scripted
 * prompts, a fixed clock, an observer and the first accounts; most tests run BuildAtStart with it
 * and then open the tables to look. Others call the steps for one testing period directly, or
 * MarkHighestInTable on a filled table. Repeated runs matter as much as the first: a second build
 * must keep what is there, and a lost index must be made again.
 */
#include <gtest/gtest.h>

#include <tuple>

#include <map>

#include "model/DatabaseBuild.h"
#include "model/Helpers.h"
#include "model/Installation.h"
#include "model/Paths.h"
#include "store/Errors.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using namespace ardmark::store;
using ardmark::test::ScriptedPrompts;
using ardmark::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Messages are kept one by one, while the progress is summed, so a test can check the total
// without knowing the size of the single steps.
class RecordingObserver : public BuildObserver {
public:
    void Message(const std::string& text) override { messages.push_back(text); }
    void Advance(int by) override { progress += by; }
    std::vector<std::string> messages;
    int progress = 0;
};

// Every file under the root with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Snapshot(
    const fs::path& root) {
    // Two equal maps mean that no file was added, removed, resized or written again, as far as the
    // file times can tell. Directories are left out, so an added empty one would not show.
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[e.path().string()] = {e.file_size(), e.last_write_time()};
    return files;
}

class DatabaseBuildTest : public ::testing::Test {
protected:
    // The context refers to the fixture's own prompts, clock, observer and accounts. A second
    // context therefore goes on with the same lists and counts, and a test clears them where it
    // needs the figures of one run.
    BuildContext Context() {
        return BuildContext{root.path(), root / "VOLRATMP", prompts, clock, &observer, &accounts};
    }
    TempDir root;
    ScriptedPrompts prompts;
    // The build takes today's date from here, so the date stored in TPBEGDATE can be compared with
    // a constant.
    FixedClock clock{Date(2026, 12, 15)};
    RecordingObserver observer;
    // Plain words stand in for hashes, since the build stores the text as given: the first one
    // comes back unchanged from the PASSWORD field.
    InitialAccounts accounts{"hash-of-master", "hash-of-volra"};
};

// The first run starts from an empty root; the second must find everything in place and write
// nothing.
TEST_F(DatabaseBuildTest, FirstStartBuildsEverythingAndASecondChangesNothing) {
    auto ctx = Context();
    BuildAtStart(ctx);
    for (const char* dir : {"EXPORT", "UPLOAD", "SETUP/SETUP999", "SETUP/SETUP998", "DATA/DATA999",
                            "DATA/DATA998", "TEST", "REMOTE/DATA", "REMOTE/BACKUP", "VOLRATMP",
                            "media/A", "media/B"})  // the default directories of "A:" and "B:"
        EXPECT_TRUE(fs::is_directory(root / dir)) << dir;

    Table tp(SetupDir(root.path()), "TOLKTP");
    tp.Open();
    // Sets the order of reading. By this index period 998 is the first of the two records,
    // whatever order they were added in.
    tp.SetActiveTag("TPCATEGORY");
    ASSERT_EQ(tp.RecordCount(), 2);
    EXPECT_EQ(tp.AsInteger("TPNUMBER"), 998);
    EXPECT_EQ(tp.AsString("TPSETUP"), "Aux");
    EXPECT_EQ(tp.AsDate("TPBEGDATE"), Date(2026, 12, 15));
    tp.Close();

    Table users(SetupDir(root.path()), "TOLKINFO");
    users.Open();
    // Read without an index: the master account is the first record and VOLRA the second, with the
    // levels 99 and 90.
    EXPECT_EQ(users.AsString("NAME"), "MASTERPASSWORD");
    EXPECT_EQ(users.AsString("PASSWORD"), "hash-of-master");
    EXPECT_EQ(users.AsInteger("SECURITY"), 99);
    users.Next();
    EXPECT_EQ(users.AsString("NAME"), "VOLRA");
    EXPECT_EQ(users.AsInteger("SECURITY"), 90);
    users.Close();

    Table rpt(SetupDir(root.path()), "RPTSETUP");
    rpt.Open();
    rpt.SetActiveTag("TPNUMBER");
    // The key is a list of typed values, one for each field of the index: a 64-bit integer for a
    // numeric field, as here, and a std::string for a character field such as CODE below.
    ASSERT_TRUE(rpt.FindKey({std::int64_t{999}}));
    EXPECT_NE(rpt.AsString("BLOCK1").find("You recently took an \"ability to benefit\" test"),
              std::string::npos);
    ASSERT_TRUE(rpt.FindKey({std::int64_t{998}}));
    EXPECT_NE(rpt.AsString("BLOCK2").find("We wish you every success in your studies."),
              std::string::npos);
    rpt.Close();

    for (const char* t : {"INSTID", "LETTERHD"}) {
        Table one(SetupDir(root.path()), t);
        one.Open();
        EXPECT_EQ(one.RecordCount(), 1) << t;
    }
    Table test(PeriodSetupDir(root.path(), 999), "Test");
    test.Open();
    EXPECT_EQ(test.RecordCount(), 6);
    test.SetActiveTag("CODE");
    ASSERT_TRUE(test.FindKey({std::string("L02")}));
    EXPECT_EQ(test.AsString("TESTABRV"), "VOLRA-2");
    EXPECT_EQ(test.AsInteger("NO_ITEMS"), 75);
    test.Close();
    // A build without obstacles asks the user nothing.
    EXPECT_TRUE(prompts.shown.empty());

    // Taken after the tables above are closed, so their closing cannot change a file between the
    // two snapshots.
    auto before = Snapshot(root.path());
    auto again = Context();
    BuildAtStart(again);
    EXPECT_EQ(Snapshot(root.path()), before);
}

// A drive the installation names is a mount point of its own: nothing is made there.
TEST_F(DatabaseBuildTest, DriveDirectoriesNamedInTheSettingsAreLeftAlone) {
    // Entry 0 is the drive "A:". Entry 1 stays empty, so "B:" still gets its default directory
    // under media.
    Installation settings;
    settings.drives[0] = (root / "mnt" / "floppy").string();
    WriteInstallation(root.path(), settings);
    auto ctx = Context();
    BuildAtStart(ctx);
    // Neither the directory named in the settings nor the default one for that drive is made.
    EXPECT_FALSE(fs::exists(root / "mnt"));
    EXPECT_FALSE(fs::exists(root / "media" / "A"));
    EXPECT_TRUE(fs::is_directory(root / "media" / "B"));
}

// The number of fields decides. Sixteen mark an older layout, which is replaced together with its
// records; seventeen mark the current one, whose records stay.
TEST_F(DatabaseBuildTest, TestTableOfSixteenFieldsIsReplacedOneOfSeventeenKept) {
    auto ctx = Context();
    fs::path dir = root / "SETUP" / "SETUP007";
    fs::create_directories(dir);
    Table::Create(dir, "TEST",
                  "CODE,C,3;TEST,C,20;FORM,C,1;TESTABRV,C,7;SUBJECT,C,8;NO_ITEMS,N,3,0;"
                  "T_FLAG,C,1;T_TEST,C,20;T_FORM,C,1;T_TESTABRV,C,7;PRN_CORR,N,2,0;"
                  "PRN_TRAN,N,2,0;LOOK_CORR,N,2,0;LOOK_TRAN,N,2,0;SCAN,L;PRINT,L;");
    BuildTPSetupTables(ctx, dir, false);
    // Opened as Test although it was created as TEST: table names are found regardless of case.
    Table t(dir, "Test");
    t.Open();
    EXPECT_EQ(t.Fields().size(), 17u);
    EXPECT_EQ(t.RecordCount(), 6);
    // A kept table keeps what staff changed.
    t.SetActiveTag("CODE");
    // FindKey leaves the table on the record it found, and Edit, SetString and Post then change
    // that record.
    ASSERT_TRUE(t.FindKey({std::string("S01")}));
    t.Edit();
    t.SetString("TEST", "Reading");
    t.Post();
    t.Close();
    // The last argument is now true, and the table is kept in that case too.
    BuildTPSetupTables(ctx, dir, true);
    t.Open();
    EXPECT_EQ(t.RecordCount(), 6);
    t.SetActiveTag("CODE");
    ASSERT_TRUE(t.FindKey({std::string("S01")}));
    EXPECT_EQ(t.AsString("TEST"), "Reading");
    for (const char* name : {"Sequence", "PlacLevl", "PlacCrit"})
        EXPECT_TRUE(Table::Exists(dir, name));
}

// Tables are filled through their indexes, the index files are deleted, and the next build must
// make them again. That is when later duplicates go and the highest placements get their mark.
TEST_F(DatabaseBuildTest, RebuiltIndexRemovesLaterDuplicatesAndMarksHighestPlacements) {
    auto ctx = Context();
    BuildAtStart(ctx);
    fs::path dir = PeriodDataDir(root.path(), 999);
    {
        // The braces end the life of both tables, so neither has its files open when the index
        // files are removed below.
        Table a(dir, "AsseTemp");
        a.Open();
        // SSN, CODE and DATE together decide what is a duplicate. The records with 10, 20 and 50
        // share all three, so 10 stays; 30 has another date and 40 another student.
        for (auto [ssn, code, date, correct] :
             std::vector<std::tuple<const char*, const char*, const char*, int>>{
                 {"111-11-1111", "L01", "01/02/2026", 10},
                 {"111-11-1111", "L01", "01/02/2026", 20},
                 {"111-11-1111", "L01", "01/03/2026", 30},
                 {"222-22-2222", "L01", "01/02/2026", 40},
                 {"111-11-1111", "L01", "01/02/2026", 50}}) {
            a.Append();
            a.SetString("SSN", ssn);
            a.SetString("CODE", code);
            a.SetString("DATE", date);
            a.SetInteger("CORRECT", correct);
            a.Post();
        }
        Table p(dir, "PlacMast");
        p.Open();
        // DUPLICATE is not set here, so the marks found later come from the rebuilding.
        for (auto [ssn, code, ok] :
             std::vector<std::tuple<const char*, const char*, bool>>{{"1", "EA02", true},
                                                                     {"1", "EA05", true},
                                                                     {"1", "EB03", true},
                                                                     {"1", "EA09", false}}) {
            p.Append();
            p.SetString("SSN", ssn);
            p.SetString("CODE", code);
            p.SetBoolean("P_STATUS", ok);
            p.Post();
        }
    }
    // Without its .adi file a table is indexed from scratch, and this is what sets off the
    // packing.
    fs::remove(dir / "AsseTemp.adi");
    fs::remove(dir / "PlacMast.adi");
    // Drops the messages of the first build, so that the "Packing" line found below belongs to
    // this one.
    observer.messages.clear();
    BuildTPDataTables(ctx, dir, false);
    EXPECT_NE(std::find(observer.messages.begin(), observer.messages.end(),
                        "Packing " + dir.string() + "/AsseTemp . . ."),
              observer.messages.end());
    Table a(dir, "AsseTemp");
    a.Open();
    EXPECT_EQ(a.RecordCount(), 3);
    // Puts the records in the order of student and code, which is why the two of student
    // 111-11-1111 come before the 40.
    a.SetActiveTag("SSNCODE");
    std::vector<int64_t> kept;
    for (a.First(); !a.Eof(); a.Next())
        kept.push_back(a.AsInteger("CORRECT"));
    EXPECT_EQ(kept, (std::vector<int64_t>{10, 30, 40}));  // the first of equal records stays
    EXPECT_EQ(a.Tags().size(), 6u);

    Table p(dir, "PlacMast");
    p.Open();
    // The code is enough as key, since all four records belong to one student and differ in code.
    // The first two letters name the sequence and the digits the level: EA05 beats EA02, EB03
    // stands alone, and EA09 is higher but not valid.
    std::map<std::string, bool> highest;
    for (p.First(); !p.Eof(); p.Next())
        highest[p.AsString("CODE")] = p.AsBoolean("DUPLICATE");
    EXPECT_EQ(highest, (std::map<std::string, bool>{
                           {"EA02", false}, {"EA05", true}, {"EB03", true}, {"EA09", false}}));
}

// The highest valid placement of each student and sequence is marked, whatever order the
// records lie in and whatever marks they had; invalid placements keep theirs.
TEST_F(DatabaseBuildTest, HighestPlacementsAreMarkedPerStudentAndSequence) {
    auto ctx = Context();
    BuildAtStart(ctx);
    struct Row {
        const char *ssn, *code;
        // P_STATUS, then DUPLICATE before and after the marking. Many marks start out wrong, so
        // the marking has to clear as well as set.
        bool valid, markBefore, markAfter;
    };
    const Row rows[] = {
        {"111-11-1111", "EA10", true, true, false},  // EA30 is higher
        {"222-22-2222", "EA20", true, false, true},
        {"111-11-1111", "EA30", true, false, true},
        {"111-11-1111", "MA10", true, false, true},  // the only one of its sequence
        {"222-22-2222", "EA10", true, true, false},
        {"111-11-1111", "EA40", false, true, true},    // invalid: left as it was
        {"111-11-1111", "EB10", true, false, true},    // EB is a sequence of its own
        {"222-22-2222", "MA05", false, false, false},  // invalid, and no valid MA beside it
        {"333-33-3333", "EA10", true, true, true},
        {"111-11-1111", "EA05", true, true, false},
        {"222-22-2222", "EA30", false, false, false},  // higher, but invalid: EA20 stays highest
    };
    const fs::path dir = PeriodDataDir(root.path(), 998);
    Table p(dir, "PlacMast");
    p.Open();
    for (const Row& r : rows) {
        p.Append();
        p.SetString("SSN", r.ssn);
        p.SetString("CODE", r.code);
        p.SetBoolean("P_STATUS", r.valid);
        p.SetBoolean("DUPLICATE", r.markBefore);
        p.Post();
    }
    MarkHighestInTable(p);
    // No index: records are read in the order they were added, so the i-th one belongs to rows[i]
    // whatever index the marking used.
    p.SetActiveTag({});
    std::size_t i = 0;
    for (p.First(); !p.Eof(); p.Next(), ++i) {
        // Stops before rows is read past its end, should the table hold more records than were
        // added.
        ASSERT_LT(i, std::size(rows));
        EXPECT_EQ(p.AsBoolean("DUPLICATE"), rows[i].markAfter)
            << rows[i].ssn << " " << rows[i].code;
    }
    EXPECT_EQ(i, std::size(rows));

    // Marking after a posting: only the students of the appended records are ranked again.
    // A mark spoiled on purpose for a student not posted shows that the others are left alone.
    auto find = [&](const char* ssn, const char* code) {
        // Leaves the table on the record found, and the callers edit or read that record next. The
        // scan starts at the first record each time, so calls may come in whatever order.
        for (p.First(); !p.Eof(); p.Next())
            if (p.AsString("SSN") == ssn && p.AsString("CODE") == code) return true;
        return false;
    };
    ASSERT_TRUE(find("222-22-2222", "EA20"));
    p.Edit();
    // Spoils a mark that the first marking had set. It must still be false at the end.
    p.SetBoolean("DUPLICATE", false);
    p.Post();
    p.Last();
    // The boundary for the second marking: records after this number count as posted. It must be
    // read before the two are appended.
    const std::int64_t last = p.RecNo();
    for (const char* ssnCode : {"333-33-3333 EA20", "444-44-4444 MA10"}) {
        p.Append();
        // The text is split by position: characters 0 to 10 are the number, 11 is a blank, and the
        // code starts at 12.
        p.SetString("SSN", std::string(ssnCode, 11));
        p.SetString("CODE", std::string(ssnCode + 12));
        p.SetBoolean("P_STATUS", true);
        p.Post();
    }
    // Two students are ranked again. For 333-33-3333 the mark moves from EA10, an old record, to
    // EA20, so older records of a posted student are changed as well.
    MarkHighestInTable(p, last);
    const std::tuple<const char*, const char*, bool> after[] = {
        {"333-33-3333", "EA10", false},  // a higher placement was posted
        {"333-33-3333", "EA20", true},  {"444-44-4444", "MA10", true},
        {"222-22-2222", "EA20", false},  // not posted: its mark is not looked at
        {"111-11-1111", "EA30", true},
    };
    for (const auto& [ssn, code, mark] : after) {
        ASSERT_TRUE(find(ssn, code)) << ssn << " " << code;
        EXPECT_EQ(p.AsBoolean("DUPLICATE"), mark) << ssn << " " << code;
    }
}

TEST_F(DatabaseBuildTest, DataTablesAreBuiltWithTheReindexProgress) {
    auto ctx = Context();
    fs::path dir = root / "DATA" / "DATA007";
    BuildTPDataTables(ctx, dir, true);
    // 2 x (10 + 1) = 22. The sum has to match the length the caller gives its progress bar, so a
    // table added to the build changes this number.
    EXPECT_EQ(observer.progress, 22);  // two per table: ten tables and the review
    // The observer adds up across calls, so it is set back before the setup tables are counted:
    // four tables at two each make 8.
    observer.progress = 0;
    BuildTPSetupTables(ctx, root / "SETUP" / "SETUP007", true);
    EXPECT_EQ(observer.progress, 8);
}

// Three obstacles in turn: a table that is in use, a directory without write permission, and a
// context that lacks the first accounts.
TEST_F(DatabaseBuildTest, UnwritableRootAndLockedTablesAreReported) {
    auto ctx = Context();
    BuildAtStart(ctx);
    // TOLKTP held by another program: the retry question, then the build stops.
    Table holder(SetupDir(root.path()), "TOLKTP");
    // Exclusive use has to be asked for before Open; it is what keeps the build from opening the
    // same table.
    holder.SetExclusive(true);
    holder.Open();
    // The answer given to the retry question. With Retry the build would try again; Cancel makes
    // it show the closing message and throw.
    prompts.answers = {Button::Cancel};
    auto again = Context();
    EXPECT_THROW(BuildAtStart(again), GaveUpOpening);
    ASSERT_FALSE(prompts.shown.empty());
    EXPECT_EQ(prompts.shown.back().text, "Cancelled.  The program will be terminated.");
    holder.Close();

    if (::geteuid() != 0) {  // root writes anywhere
        TempDir ro;
        // Reading and entering are allowed, writing is not, so a subdirectory cannot be made.
        // Permission bits do not bind root, hence the condition above.
        fs::permissions(ro.path(), fs::perms::owner_read | fs::perms::owner_exec);
        BuildContext bad{ro / "sub", {}, prompts, clock, nullptr, &accounts};
        EXPECT_THROW(BuildDirectories(bad), fs::filesystem_error);
    }
    TempDir fresh;
    // Directories can be built without accounts. The setup tables cannot, because the user table
    // needs its first records, and a null pointer there ends in a StoreError.
    BuildContext noAccounts{fresh.path(), {}, prompts, clock, nullptr, nullptr};
    BuildDirectories(noAccounts);
    EXPECT_THROW(BuildSetupTables(noAccounts, false), StoreError);
}

}  // namespace
