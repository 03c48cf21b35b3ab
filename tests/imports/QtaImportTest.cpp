// Taking records over from the test-administration program: its tables are written by
// python-dbf in the directory layout the program keeps (names in other letter cases).

#include <gtest/gtest.h>

#include <sstream>

#include "imports/QtaImport.h"
#include "main/Cli.h"
#include "model/Helpers.h"
#include "model/Installation.h"
#include "model/Paths.h"
#include "store/Files.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/BuiltRoot.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/imports/QtaTree.h"

using namespace ardmark;
using namespace ardmark::imports;
using ardmark::store::Date;
using ardmark::store::Table;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using test::kA;
using test::kB;
using test::kGhost;

// Each test gets a fresh built root with the program's tree in its "qta" subdirectory. A test that
// changes the tree, by removing a file or rewriting the settings, therefore does not disturb the
// others.
class QtaImport : public ::testing::Test {
protected:
    // ADD_FAILURE is used because the ASSERT macros return from the function, which a constructor
    // does not allow. The test body still runs after such a failure.
    QtaImport() {
        if (!test::BuildRoot(root.path(), prompts, clock)) ADD_FAILURE() << "root not built";
        store::WriteInstallation(root.path(), store::Installation{});
        test::WriteQtaTree(qta);
    }

    std::int64_t Count(const char* table) const {
        Table t(store::PeriodDataDir(root.path(), 999), table);
        t.Open();
        return t.RecordCount();
    }

    test::TempDir root;
    // Built from `root`, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path qta = root / "qta";
    test::ScriptedPrompts prompts;
    FixedClock clock{Date(2026, 3, 20)};
};

TEST_F(QtaImport, PeriodListsAreFilteredAndLinedUp) {
    auto periods = LoadQtaPeriods(qta, prompts);
    ASSERT_TRUE(periods);
    ASSERT_EQ(periods->size(), 2u) << "TOLK_TA.ini hides the ability-to-benefit period";
    // The table is written in the order 999, 3, 2. With 999 hidden, period 2 comes first because
    // it begins on 08/01/2025 and period 3 on 01/05/2026.
    EXPECT_EQ((*periods)[0].number, 2) << "begin-date order within the main periods";
    // The list line cuts the label to 22 characters and pads the number to four, "3.  ", before
    // the tab. The choice text below keeps the whole label.
    EXPECT_EQ(PeriodListLine((*periods)[1]),
              "3.  \tA label longer than tw\t(01/05/2026 - 06/30/2026)");
    EXPECT_EQ(PeriodChoiceText((*periods)[1]), "3. A label longer than twenty-two");

    auto ours = LoadArdmarkPeriods(root.path(), prompts);
    ASSERT_TRUE(ours);
    EXPECT_TRUE(std::any_of(ours->begin(), ours->end(), [](auto& p) { return p.number == 999; }))
        << "our own list is not filtered";
    EXPECT_TRUE(prompts.shown.empty());
}

// A period table another program holds and the user giving up: the lists throw for the window
// or command to end the program.
TEST_F(QtaImport, PeriodListsGivenUpThrow) {
    const std::string cancelled = "Cancelled.  The program will be terminated.";
    {
        // The exclusive open makes the table unavailable to LoadQtaPeriods, which must then ask.
        // The queued Cancel is the user giving up, and the last text shown has to be the
        // termination notice.
        Table held(store::ResolveNoCase(qta / "TOLKSET"), "TOLKTP", store::TableKind::Dbf);
        held.SetExclusive(true);
        held.Open();
        prompts.answers = {Button::Cancel};
        EXPECT_THROW(LoadQtaPeriods(qta, prompts), store::GaveUpOpening);
        EXPECT_EQ(prompts.shown.back().text, cancelled);
    }
    Table held(store::SetupDir(root.path()), "TOLKTP");
    held.SetExclusive(true);
    held.Open();
    prompts.answers = {Button::Cancel};
    EXPECT_THROW(LoadArdmarkPeriods(root.path(), prompts), store::GaveUpOpening);
    EXPECT_EQ(prompts.shown.back().text, cancelled);
}

TEST_F(QtaImport, MissingDirectoryOrTablesAreTold) {
    EXPECT_TRUE(IsQtaDirectory(qta)) << "the program file in lower case proves the directory";
    // The file was written empty, so its presence under this name is what counts, not its
    // contents.
    fs::remove(qta / "tolk_cpt.exe");
    EXPECT_FALSE(IsQtaDirectory(qta));
    EXPECT_FALSE(IsQtaDirectory(root / "nowhere"));

    // A missing directory gives an empty result and one message for each list, unlike a table that
    // is held, where giving up throws. `terminate` stays false, so the user can go on and choose
    // another directory.
    EXPECT_FALSE(LoadQtaPeriods(root / "nowhere", prompts));
    EXPECT_FALSE(LoadArdmarkPeriods(root / "nowhere", prompts));
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[0].text, kQtaPathNotSet);
    EXPECT_EQ(prompts.shown[0].kind, BoxKind::Error);
    EXPECT_EQ(prompts.shown[1].text, kArdmarkPeriodsMissing);
    EXPECT_FALSE(prompts.terminate);
}

TEST_F(QtaImport, DatesAreListedOnceNewestFirstWithoutDeletedRecords) {
    // A stale work table of an earlier import is replaced.
    Table::Create(root.path(), "DATEIMPT", "DATE, D;", store::TableKind::Dbf);
    auto dates = BuildDateImport(root.path(), qta, 3, prompts);
    // Tests and scores both supply dates. 03/09 occurs for A, B and the unknown student but is
    // listed once, and 01/05 is absent because its one record is deleted.
    EXPECT_EQ(dates, (std::vector<Date>{Date(2026, 3, 9), Date(2026, 3, 2)}));
    EXPECT_TRUE(Table::Exists(root.path(), "DATEIMPT", store::TableKind::Dbf));
}

// The parameter is the value of "Use NUVA Setup": true takes the test names from test.dbf, false
// from tests.dbf.
class QtaImportNuva : public QtaImport, public ::testing::WithParamInterface<bool> {};

TEST_P(QtaImportNuva, RowsJoinOneDatesTestsAndNameWhatIsUnknown) {
    // Replaces the settings file of the tree, which has the option at 0, so both values are
    // written in the same way.
    test::WriteFile(qta / "TOLK_TA.ini", std::string("[General Options]\r\nUse NUVA Setup=") +
                                             (GetParam() ? "1" : "0") + "\r\n");
    const std::string l1 = GetParam() ? "Nuva1" : "RC1", l2 = GetParam() ? "Nuva2" : "RC2",
                      essay = GetParam() ? "NuvaE" : "Essay";
    auto rows = BuildTestImport(root.path(), qta, 3, {Date(2026, 3, 2), Date(2026, 3, 9)}, prompts);
    // A's two tests and score of 03/02 become one row with the names joined and L01, the first
    // test, as its code. B has only a score, so the code is blank. The last row has neither a
    // known student nor a known test code, yet it is kept. The order is by name, with "[Unknown]"
    // last.
    const std::vector<ImportRow> want = {
        {kB, "Baker, Ann Q", "", essay, Date(2026, 3, 9)},
        {kA, "Nguyen, Minh Q", "L01", l1 + "," + l2 + "," + essay, Date(2026, 3, 2)},
        {kA, "Nguyen, Minh Q", "L01", l1, Date(2026, 3, 9)},
        {kGhost, "[Unknown]", "X99", "[Unknown]", Date(2026, 3, 9)},
    };
    EXPECT_EQ(rows, want);

    SortRows(rows, RowOrder::Id);
    // A has two rows with the same number, and the earlier date must come first between them.
    EXPECT_EQ(rows[0].ssn, kA);
    EXPECT_EQ(rows[0].date, Date(2026, 3, 2));
    SortRows(rows, RowOrder::TestDate);
    EXPECT_EQ(rows[0].date, Date(2026, 3, 2));

    Table work(root.path(), "TESTIMPT", store::TableKind::Dbf);
    work.Open();
    // The rows are also stored in the work table, one record each. TEST is 100 wide because it
    // holds the joined names.
    EXPECT_EQ(work.RecordCount(), 4);
    EXPECT_EQ(work.Field("TEST").length, 100);
}

INSTANTIATE_TEST_SUITE_P(UseNuvaSetup, QtaImportNuva, ::testing::Bool());

TEST_F(QtaImport, OnlyChosenDatesGiveRows) {
    // A's row of 03/02 drops out, which leaves A, B and the unknown student on 03/09.
    auto rows = BuildTestImport(root.path(), qta, 3, {Date(2026, 3, 9)}, prompts);
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& r : rows)
        EXPECT_EQ(r.date, Date(2026, 3, 9));
}

TEST_F(QtaImport, ScoreOnlyRowBringsStudentWithoutAssessmentAndRepeatAddsNothing) {
    auto rows = BuildTestImport(root.path(), qta, 3, {Date(2026, 3, 9)}, prompts, RowOrder::Id);
    std::vector<ImportRow> chosen;
    for (const auto& r : rows)
        if (r.ssn == kB) chosen.push_back(r);
    ASSERT_EQ(chosen.size(), 1u);
    // The request carries B's blank code as an entry of its own, next to the date in
    // month/day/year form, rather than leaving it out.
    auto request = MakeSendRequest(3, 999, chosen);
    EXPECT_EQ(request.codes, std::vector<std::string>{""});
    EXPECT_EQ(request.dates, std::vector<std::string>{"03/09/2026"});

    ProgramState state = ProgramState::ForRoot(root.path());
    auto first = intake::SendToTemporary(state, qta, request, {}, prompts);
    ASSERT_TRUE(first.Completed()) << first.error;
    // The name and the address are taken over, but a score without a test makes no assessment
    // record.
    EXPECT_EQ(first.Count(intake::SendRow::Names).added, 1);
    EXPECT_EQ(first.Count(intake::SendRow::Addresses).added, 1);
    EXPECT_EQ(first.Count(intake::SendRow::Assessments).added, 0);

    // The same request again finds the student already there. The record count below confirms that
    // nothing was doubled, whatever the counts report.
    auto second = intake::SendToTemporary(state, qta, request, {}, prompts);
    for (const auto& c : second.counts)
        EXPECT_EQ(c.added, 0);
    EXPECT_EQ(Count("STUDTEMP"), 1);
}

TEST_F(QtaImport, SettingsAndChosenPeriodsAreKept) {
    auto s = ReadQtaImportSettings(root.path());
    // Nothing has been saved yet, so this reads the defaults. Both here and after saving, the
    // directory comes back with a closing slash.
    EXPECT_EQ(s.qtaDir.string(), store::AddSlash(root.path().string()))
        << "the program's directory defaults to ours";
    EXPECT_EQ(s.options, QtaOptions{});
    // A mix of values, so that options stored under each other's names would show up in the
    // comparison.
    QtaOptions o{1, false, true, true, false};
    WriteQtaSettings(root.path(), qta, o);
    WriteChosenPeriods(root.path(), "3", "999");
    s = ReadQtaImportSettings(root.path());
    EXPECT_EQ(s.qtaDir.string(), store::AddSlash(qta.string()));
    EXPECT_EQ(s.options, o);
    EXPECT_EQ(s.lastQtaPeriod, "3");
    EXPECT_EQ(s.lastArdmarkPeriod, "999");
}

// Runs the command line in-process. `args` is taken by value because argv points into its strings,
// which must stay alive and unchanged in place until RunCli returns. Both outputs are overwritten
// on each call.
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

TEST_F(QtaImport, CommandImportsTheChosenStudentsAndDates) {
    std::string out, err;
    const std::string r = root.path().string(), q = qta.string();
    ASSERT_EQ(Cli({"ardmark", "--root", r, "import", "qta", "--qta-dir", q, "--from-period", "3",
                   "--period", "999", "--date", "03/02/2026", "--ssn", kA},
                  &out, &err),
              0)
        << err;
    // A has three records on 03/02, but they form one row, so one name and one assessment are
    // added.
    EXPECT_NE(out.find("Names: 0 before, 1 added"), std::string::npos) << out;
    EXPECT_NE(out.find("Assessment Records: 0 before, 1 added"), std::string::npos) << out;
    EXPECT_EQ(out.find("Placement"), std::string::npos) << "period 999 gets no placements";

    ASSERT_EQ(Cli({"ardmark", "--root", r, "import", "qta", "--qta-dir", q, "--from-period", "3",
                   "--period", "999", "--all-dates"},
                  &out, &err),
              0)
        << err;
    EXPECT_NE(out.find("Names: 1 before, 1 added"), std::string::npos)
        << "B is added, A is there, the unknown student is passed over: " << out;

    // One refused command: the arguments that follow the common ones, the exit status and a part
    // of the error text.
    struct Bad {
        std::vector<std::string> extra;
        int rc;
        const char* message;
    };
    // Status 2 is for a command line that is wrong in itself, such as 13/45/2026 or no choice of
    // dates. Status 1 is for a well-formed request that the data cannot meet. 01/05/2026 belongs
    // to the latter: its only record is deleted, so nothing is dated so.
    for (const Bad& bad : std::vector<Bad>{
             {{"--qta-dir", r, "--from-period", "3", "--all-dates"}, 1, kInvalidQtaDirectory},
             {{"--qta-dir", q, "--from-period", "7", "--all-dates"}, 1, "no testing period 7"},
             {{"--qta-dir", q, "--from-period", "3", "--date", "01/05/2026"}, 1, "is dated"},
             {{"--qta-dir", q, "--from-period", "3", "--date", "13/45/2026"}, 2, "not a date"},
             {{"--qta-dir", q, "--from-period", "3", "--all-dates", "--ssn", "123-45-6789"},
              1,
              kNoRecordSelected},
             {{"--qta-dir", q, "--from-period", "3"}, 2, "--all-dates"}}) {
        std::vector<std::string> args{"ardmark", "--root", r, "import", "qta", "--period", "999"};
        args.insert(args.end(), bad.extra.begin(), bad.extra.end());
        EXPECT_EQ(Cli(args, &out, &err), bad.rc) << bad.message;
        EXPECT_NE(err.find(bad.message), std::string::npos) << err;
    }
    EXPECT_EQ(Count("STUDTEMP"), 2) << "the refused runs added nothing";
}

}  // namespace
