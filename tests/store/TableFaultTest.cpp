// A change that fails part-way writes nothing: only an explicit Post or Commit writes, and a
// replacement over several tables is all or nothing. A walk in a read transaction sees the
// whole table as of one moment while another program rewrites it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <functional>
#include <stdexcept>

#include "store/Errors.h"
#include "store/Table.h"
#include "store/Transfer.h"
#include "tests/StoreBackends.h"
#include "tests/TestUtil.h"

using namespace ardmark::store;
using ardmark::test::TempDir;

namespace {

class TableFaults : public ardmark::test::OnBackend {};
ARDMARK_ON_BOTH_BACKENDS(TableFaults);

std::int64_t Count(const TempDir& dir, const char* name) {
    Table t(dir.path(), name);
    t.Open();
    return t.RecordCount();
}

TEST_P(TableFaults, NothingHalfWrittenWhenAChangeStops) {
    struct Case {
        const char* name;
        std::function<void(Table&)> change;  // throws, or returns in the middle
    };
    const Case cases[] = {
        {"an error between Append and Post",
         [](Table& t) {
             t.Append();
             t.SetString("A", "x");
             throw std::runtime_error("stop");
         }},
        {"an error inside a transaction",
         [](Table& t) {
             t.BeginTransaction();
             for (const char* v : {"a", "b"}) {
                 t.Append();
                 t.SetString("A", v);
                 t.Post();
             }
             t.Append();
             t.SetString("N", "123456");  // does not fit N 3
         }},
        {"a return with the transaction open",
         [](Table& t) {
             t.BeginTransaction();
             t.Append();
             t.SetString("A", "c");
             t.Post();
         }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Table::Create(dir.path(), "T", "A,C,5;N,N,3,0;");
        try {
            Table t(dir.path(), "T");
            t.Open();
            c.change(t);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(Count(dir, "T"), 0) << c.name;
    }
    // An explicit Post and Commit still write, and Close keeps them.
    TempDir dir;
    Table::Create(dir.path(), "T", "A,C,5;N,N,3,0;");
    {
        Table t(dir.path(), "T");
        t.Open();
        t.BeginTransaction();
        t.Append();
        t.SetString("A", "d");
        t.Post();
        t.Commit();
        t.Append();
        t.SetString("A", "e");
        t.Post();
    }
    EXPECT_EQ(Count(dir, "T"), 2);
}

TEST_P(TableFaults, ReplacingSeveralTablesIsAllOrNothing) {
    TempDir dir;
    Table::Create(dir.path(), "P", "A,C,5;");
    Table::Create(dir.path(), "Q", "N,N,3,0;");
    ReplaceContents(dir.path(),
                    {{"P", {"A"}, {{Value{std::string("old")}}}},
                     {"Q", {"N"}, {{Value{std::int64_t{1}}}, {Value{std::int64_t{2}}}}}});
    EXPECT_EQ(Count(dir, "P"), 1);
    EXPECT_EQ(Count(dir, "Q"), 2);
    // A value that does not fit its field stops the whole replacement before anything changes.
    EXPECT_THROW(ReplaceContents(dir.path(),
                                 {{"P", {"A"}, {}}, {"Q", {"N"}, {{Value{std::int64_t{1000}}}}}}),
                 ConversionError);
    EXPECT_EQ(Count(dir, "P"), 1);
    EXPECT_EQ(Count(dir, "Q"), 2);
    // A table held elsewhere: nothing changes either.
    Table holder(dir.path(), "Q");
    holder.SetExclusive(true);
    holder.Open();
    EXPECT_THROW(ReplaceContents(dir.path(), {{"P", {"A"}, {}}, {"Q", {"N"}, {}}}), EngineError);
    holder.Close();
    EXPECT_EQ(Count(dir, "P"), 1);
    ReplaceContents(dir.path(), {{"P", {"A"}, {}}, {"Q", {"N"}, {{Value{std::int64_t{7}}}}}});
    EXPECT_EQ(Count(dir, "P"), 0);
    Table q(dir.path(), "Q");
    q.Open();
    EXPECT_EQ(q.AsInteger("N"), 7);
}

// A workstation edits a record that another one deletes (or posts away) before the change is
// saved: the save says so instead of writing nowhere, and the other records keep their values.
TEST_P(TableFaults, JoinedTablesCommitAndRollBackTogether) {
    TempDir dir;
    Table::Create(dir.path(), "P", "A,C,5;");
    Table::Create(dir.path(), "Q", "N,N,5,0;");
    Table p(dir.path(), "P"), q(dir.path(), "Q");
    p.Open();
    q.Open();
    q.CreateTag({"N", "N", "", false, false});
    q.SetActiveTag("N");
    Table::JoinTransactions({&p, &q});
    // Appends to both, side by side, in one transaction begun through either.
    auto appendBoth = [&](int n) {
        for (int i = 1; i <= n; ++i) {
            p.Append();
            p.SetString("A", fmt::format("a{}", i));
            p.Post();
            q.Append();
            q.SetInteger("N", i);
            q.Post();
        }
    };
    q.BeginTransaction();
    EXPECT_TRUE(p.InTransaction());
    appendBoth(3);
    EXPECT_TRUE(q.FindKey({Value{std::int64_t{2}}})) << "a joined table sees its own appends";
    p.Rollback();
    EXPECT_FALSE(q.InTransaction());
    EXPECT_EQ(q.RecordCount(), 0) << "a rollback of one rolls back the other";
    EXPECT_EQ(Count(dir, "P"), 0);

    const std::int64_t version = p.DataVersion();
    p.BeginTransaction();
    appendBoth(1500);  // more than a server gathers for one send
    q.Commit();
    EXPECT_EQ(Count(dir, "P"), 1500);
    EXPECT_EQ(Count(dir, "Q"), 1500);
    EXPECT_TRUE(q.FindKey({Value{std::int64_t{1500}}}));
    if (!OnServer()) {
        // The joined connection's own commits leave a table's version as it was; another
        // program's change moves it.
        EXPECT_EQ(p.DataVersion(), version);
        Table other(dir.path(), "P");
        other.Open();
        other.Append();
        other.SetString("A", "x");
        other.Post();
        EXPECT_NE(p.DataVersion(), version);
    }
    // A joined table cannot be joined again, nor build tags.
    EXPECT_THROW(Table::JoinTransactions({&p}), StoreError);
    EXPECT_THROW(p.CreateTag({"A", "A", "", false, false}), StoreError);
}

TEST_P(TableFaults, AnEditOfARecordAnotherDeletedIsRefusedAloud) {
    TempDir dir;
    Table::Create(dir.path(), "T", "A,C,5;");
    Table editing(dir.path(), "T");
    editing.Open();
    for (const char* v : {"a", "b"}) {
        editing.Append();
        editing.SetString("A", v);
        editing.Post();
    }
    editing.First();
    editing.Edit();
    editing.SetString("A", "z");
    {
        Table other(dir.path(), "T");
        other.Open();
        other.First();
        other.Delete();
    }
    try {
        editing.Post();
        FAIL() << "saved a change to a deleted record";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("no longer there"), std::string::npos) << e.what();
    }
    // Back in browse state: the table works on.
    editing.First();
    EXPECT_EQ(editing.AsString("A"), "b");
    editing.Edit();
    editing.SetString("A", "c");
    editing.Post();
    EXPECT_EQ(Count(dir, "T"), 1);
    editing.First();
    EXPECT_EQ(editing.AsString("A"), "c");
}

}  // namespace

namespace {

// Rewrites every row of S with the generation `gen` in one transaction.
void Rewrite(const TempDir& dir, std::int64_t rows, std::int64_t gen) {
    Table t(dir.path(), "S");
    t.Open();
    t.BeginTransaction();
    t.Zap();
    for (std::int64_t i = 0; i < rows; ++i) {
        t.Append();
        t.SetInteger("N", i);
        t.SetInteger("GEN", gen);
        t.Post();
    }
    t.Commit();
}

TEST_P(TableFaults, AWalkSeesOneMomentWhileAnotherProgramRewrites) {
    TempDir dir;
    constexpr std::int64_t kRows = 20000;
    Table::Create(dir.path(), "S", "N,N,6,0;GEN,N,3,0;");
    Rewrite(dir, kRows, 0);

    // The other program starts before this one opens the table (a database connection does
    // not cross a fork), then waits for the walk to be half-way.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
        char c;
        if (read(go[0], &c, 1) != 1) _exit(3);
        try {
            // Waits for the walk's read to end (or gives up with "database is locked").
            Rewrite(dir, kRows, 1);
        } catch (const EngineError&) {
            _exit(1);
        }
        _exit(0);
    }
    std::int64_t seen = 0, otherGen = 0;
    {
        Table walk(dir.path(), "S");
        walk.Open();
        walk.BeginRead();
        walk.First();
        for (; seen < kRows / 2 && !walk.Eof(); walk.Next(), ++seen)
            otherGen += walk.AsInteger("GEN") != 0;
        ASSERT_EQ(write(go[1], "x", 1), 1);
        usleep(300000);  // the other program is now waiting to commit, or has committed
        for (; !walk.Eof(); walk.Next(), ++seen)
            otherGen += walk.AsInteger("GEN") != 0;
        walk.Commit();
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(seen, kRows);
    EXPECT_EQ(otherGen, 0);
    // The writer waited for the read and then wrote everything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Table after(dir.path(), "S");
    after.Open();
    EXPECT_EQ(after.RecordCount(), kRows);
    after.Last();
    EXPECT_EQ(after.AsInteger("GEN"), 1);
    for (int fd : go)
        close(fd);
}

}  // namespace
