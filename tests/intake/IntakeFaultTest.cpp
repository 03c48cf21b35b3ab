// A reading stopped by a failing table engine (a full disk, a lost server) keeps whole batches
// only: a batch's students, addresses and assessments are in the tables together or not at
// all. A stopped reading or posting reports the counts the tables hold.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <memory>

#include "intake/Posting.h"
#include "intake/ReadScan.h"
#include "model/DatabaseBuild.h"
#include "store/Database.h"
#include "store/FieldDef.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/StoreBackends.h"
#include "tests/TestUtil.h"
#include "tests/intake/IntakeFixture.h"

using namespace ardmark;
using namespace ardmark::intake;
using ardmark::store::Table;
using ardmark::test::PgServer;
using ardmark::test::Sheet;
using ardmark::test::SheetLine;

namespace {

// The seventh student's record is the one the engine refuses.
constexpr const char* kRefusedSsn = "100-00-0007";

class IntakeFaults : public ardmark::test::OnBackend {
protected:
    void SetUp() override {
        OnBackend::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        state = ProgramState::ForRoot(root.path());
        state.SelectPeriod(999, "Ability to Benefit");
        std::vector<SheetLine> sheets;
        for (int i = 1; i <= 10; ++i)
            sheets.push_back(Sheet(fmt::format("1000000{:02}", i)));
        test::WriteFile(root / "ARDMARK.ASC", test::Lines(sheets));
    }

    ReadResult Read(const std::function<bool(const ReadProgress&)>& progress = {}) {
        ReadOptions o;
        o.readAddress = true;
        // Transactions of 3, 3 and 4 sheets: the seventh sheet is in the last.
        o.batchSize = 3;
        o.progress = progress;
        o.evaluatePlacements = [](const std::vector<std::string>&,
                                  const std::vector<store::Date>&) {
            return std::optional<int>(0);
        };
        return ReadScanFile(state, o, prompts, clock);
    }

    std::int64_t Count(const char* table) const {
        Table t(state.currentTPDataDir, table);
        t.Open();
        return t.RecordCount();
    }

    // Makes `table` of the period refuse the refused student's record: when it is inserted,
    // or (`atCommit`, on a server) when the transaction holding it commits.
    void Refuse(const std::string& table, bool atCommit = false) const {
        if (OnServer())
            RefuseOnServer(store::ToUpper(table), atCommit);
        else
            RefuseInFile(table);
    }

    void RefuseOnServer(const std::string& table, bool atCommit) const {
        const std::string fn = fmt::format("\"{}\".refuse", Schema());
        RunOnServer(fmt::format(
            "CREATE FUNCTION {} () RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
            "'could not extend file: No space left on device'; END $$",
            fn));
        RunOnServer(
            fmt::format("CREATE {}TRIGGER refuse {} INSERT ON \"{}\".\"{}\" {}FOR EACH ROW WHEN "
                        "(NEW.\"SSN\" = '{}') EXECUTE FUNCTION {} ()",
                        atCommit ? "CONSTRAINT " : "", atCommit ? "AFTER" : "BEFORE", Schema(),
                        table, atCommit ? "DEFERRABLE INITIALLY DEFERRED " : "", kRefusedSsn, fn));
    }

    std::string Schema() const {
        return store::SchemaForDirectory(store::CurrentDatabase().root, state.currentTPDataDir);
    }

    static void RunOnServer(const std::string& sql) {
        // Psql passes the command to the shell in double quotes.
        std::string quoted;
        for (char c : sql) {
            if (c == '"' || c == '$' || c == '\\' || c == '`') quoted += '\\';
            quoted += c;
        }
        ASSERT_EQ(PgServer::Shared().Psql(quoted), 0) << sql;
    }

    void RefuseInFile(const std::string& table) const {
        Table probe(state.currentTPDataDir, table);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(probe.FilePath().c_str(), &db), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closer(db, sqlite3_close);
        const std::string sql = fmt::format(
            "CREATE TRIGGER refuse BEFORE INSERT ON data WHEN NEW.\"SSN\" = '{}' BEGIN SELECT "
            "RAISE(ABORT, 'database or disk is full'); END",
            kRefusedSsn);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
    }

    // The first two batches are kept whole, the last is not kept at all, and the counts shown
    // are the tables'.
    void ExpectWholeBatches(const ReadResult& r) const {
        EXPECT_EQ(r.outcome, ReadOutcome::EngineError);
        EXPECT_TRUE(std::filesystem::exists(root / "ARDMARK.ASC"));
        EXPECT_EQ(Count("StudTemp"), 6);
        EXPECT_EQ(Count("AddrTemp"), 6);
        EXPECT_EQ(Count("AsseTemp"), 6);
        const std::pair<TempTable, const char*> shown[] = {{TempTable::Students, "StudTemp"},
                                                           {TempTable::Addresses, "AddrTemp"},
                                                           {TempTable::Assessments, "AsseTemp"},
                                                           {TempTable::Scores, "ScorTemp"},
                                                           {TempTable::Placements, "PlacTemp"}};
        for (const auto& [row, table] : shown) {
            EXPECT_EQ(r.Count(row).before, 0) << table;
            EXPECT_EQ(r.Count(row).added, Count(table)) << table;
        }
    }

    test::TempDir root;
    test::ScriptedPrompts prompts;
    FixedClock clock{store::Date(2026, 1, 10)};
    ProgramState state;
};
ARDMARK_ON_BOTH_BACKENDS(IntakeFaults);

TEST_P(IntakeFaults, AnInsertRefusedInABatchDropsTheWholeBatch) {
    Refuse("AsseTemp");
    if (HasFatalFailure()) return;
    ExpectWholeBatches(Read());
}

TEST_P(IntakeFaults, ACommitRefusedDropsTheWholeBatch) {
    std::unique_ptr<Table> reader;
    std::function<bool(const ReadProgress&)> progress;
    if (OnServer()) {
        Refuse("AsseTemp", true);
    } else {
        // A file whose commit cannot be written (a full disk, or a reader holding it past the
        // wait): a reader of the assessments from the last batch on.
        progress = [&](const ReadProgress& p) {
            if (p.done == 9) {
                reader = std::make_unique<Table>(state.currentTPDataDir, "AsseTemp");
                reader->Open();
                reader->BeginRead();
                reader->First();
            }
            return true;
        };
    }
    if (HasFatalFailure()) return;
    auto r = Read(progress);
    reader.reset();
    ExpectWholeBatches(r);

    // Read again, the kept file adds the batch that was dropped.
    if (OnServer())
        RunOnServer(fmt::format("DROP TRIGGER refuse ON \"{}\".\"ASSETEMP\"", Schema()));
    auto again = Read();
    ASSERT_TRUE(again.Completed()) << again.error;
    EXPECT_EQ(again.Count(TempTable::Students).before, 6);
    EXPECT_EQ(again.Count(TempTable::Students).added, 4);
    EXPECT_EQ(Count("AsseTemp"), 10);
}

TEST_P(IntakeFaults, AStoppedPostingCountsWhatRemains) {
    ASSERT_TRUE(Read().Completed());
    // The students cannot be posted: neither can anything after them.
    Refuse("StudMast");
    if (HasFatalFailure()) return;
    auto r = PostTemporaryToMaster(state, prompts);
    EXPECT_EQ(r.outcome, PostingOutcome::EngineError);
    const std::pair<const char*, const char*> pairs[] = {{"StudTemp", "StudMast"},
                                                         {"AddrTemp", "AddrMast"},
                                                         {"AsseTemp", "AsseMast"},
                                                         {"ScorTemp", "ScorMast"},
                                                         {"PlacTemp", "PlacMast"}};
    for (size_t i = 0; i < r.counts.size(); ++i) {
        const auto& [temp, master] = pairs[i];
        EXPECT_EQ(r.counts[i].remaining, Count(temp)) << temp;
        EXPECT_EQ(r.counts[i].master + r.counts[i].added, Count(master)) << master;
    }
    EXPECT_EQ(r.counts[0].remaining, 10);
    EXPECT_EQ(r.counts[2].remaining, 10);
    EXPECT_EQ(r.counts[0].added, 0);
}

}  // namespace
