#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>

#include "intake/ReadScan.h"
#include "tests/intake/IntakeFixture.h"

using namespace ardmark;
using namespace ardmark::intake;
using ardmark::store::Table;
using ardmark::test::Lines;
using ardmark::test::Sheet;
using ardmark::test::SheetLine;

namespace {

class ReadStop : public ardmark::test::IntakeFixture {
protected:
    // Ten students of form 1, SSNs 100-00-0001 to 100-00-0010.
    void WriteTenSheets() {
        std::vector<SheetLine> sheets;
        // The two-digit number completes nine digits: 1 gives 100000001 and 10 gives 100000010.
        // All ten SSNs differ, so none is dropped as a duplicate.
        for (int i = 1; i <= 10; ++i)
            sheets.push_back(Sheet(fmt::format("1000000{:02}", i)));
        WriteScan(Lines(sheets));
    }
};

TEST_F(ReadStop, EngineErrorKeepsTheFileAndWhatWasAdded) {
    WriteTenSheets();
    // After the first batch another writer takes the assessment table and keeps it, so the next
    // batch cannot write there (and does not wait for its turn).
    std::unique_ptr<Table> writer;
    ReadOptions o;
    o.batchSize = 4;
    o.longestTurn = {};
    o.progress = [&](const ReadProgress& p) {
        EXPECT_EQ(p.total, 10);
        if (!writer) {
            writer = std::make_unique<Table>(state.currentTPDataDir, "AsseTemp");
            writer->Open();
            writer->BeginTransaction();
        }
        return true;
    };
    auto r = Read(o);
    EXPECT_EQ(r.outcome, ReadOutcome::EngineError);
    EXPECT_FALSE(r.error.empty());
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, BoxKind::Error);
    EXPECT_EQ(prompts.shown[0].text, r.error);
    EXPECT_TRUE(std::filesystem::exists(ScanFile()));
    EXPECT_TRUE(evaluated.empty());
    EXPECT_EQ(r.Count(TempTable::Students).added, 4);
    EXPECT_EQ(r.Count(TempTable::Assessments).added, 4);
    writer->Rollback();
    writer.reset();

    // A second reading of the kept file adds only what is missing.
    auto again = Read();
    ASSERT_TRUE(again.Completed());
    EXPECT_EQ(again.Count(TempTable::Students).before, 4);
    EXPECT_EQ(again.Count(TempTable::Students).added, 6);
    EXPECT_EQ(again.Count(TempTable::Assessments).added, 6);
    EXPECT_EQ(Count("StudTemp"), 10);
    EXPECT_EQ(Count("AsseTemp"), 10);
    EXPECT_FALSE(std::filesystem::exists(ScanFile()));
    ASSERT_EQ(evaluated.size(), 1u);
    EXPECT_EQ(evaluated[0].ssns.size(), 10u);
}

TEST_F(ReadStop, TableHeldExclusivelyStopsBeforeAnyRecord) {
    WriteScan(Lines({Sheet("200000001")}));
    // This reading leaves one student in StudTemp, so the count of 1 at the end shows that the ten
    // sheets added nothing.
    ASSERT_TRUE(Read().Completed());
    // The first reading filled this list, and the check below is about the second one only.
    evaluated.clear();
    WriteTenSheets();
    Table holder(state.currentTPDataDir, "ScorTemp");
    holder.SetExclusive(true);
    holder.Open();
    prompts.answers = {Button::Cancel};  // give up at the retry question
    auto r = Read();
    EXPECT_EQ(r.outcome, ReadOutcome::GaveUp);
    EXPECT_TRUE(prompts.terminate);
    EXPECT_TRUE(std::filesystem::exists(ScanFile()));
    EXPECT_TRUE(evaluated.empty());
    EXPECT_EQ(r.Count(TempTable::Students).added, 0) << "no counts without the counts before";
    holder.Close();
    EXPECT_EQ(Count("StudTemp"), 1);
}

TEST_F(ReadStop, CancelKeepsWhatWasRead) {
    WriteTenSheets();
    ReadOptions o;
    o.batchSize = 3;
    std::vector<std::int64_t> done;
    // Transactions of 3, 3 and then 6 records: the cancel comes with the third batch read and
    // its transaction still open.
    o.progress = [&](const ReadProgress& p) {
        done.push_back(p.done);
        // Returning false cancels. The size is already 3 on the third call, so the reading stops
        // there with nine of ten records read.
        return done.size() < 3;
    };
    auto r = Read(o);
    EXPECT_EQ(r.outcome, ReadOutcome::Cancelled);
    EXPECT_EQ(done, (std::vector<std::int64_t>{3, 6, 9}));
    // Cancelling commits the open transaction rather than dropping it, which is why 9 students are
    // kept and not 6.
    EXPECT_EQ(r.Count(TempTable::Students).added, 9);
    EXPECT_EQ(Count("StudTemp"), 9);
    EXPECT_TRUE(std::filesystem::exists(ScanFile()));
    EXPECT_TRUE(evaluated.empty());
    EXPECT_TRUE(prompts.shown.empty());

    // Reading the kept file again adds the last student only.
    auto again = Read();
    ASSERT_TRUE(again.Completed());
    EXPECT_EQ(again.Count(TempTable::Students).added, 1);
}

TEST_F(ReadStop, StoppedPlacementEvaluationKeepsTheFile) {
    WriteTenSheets();
    ReadOptions o;
    o.evaluatePlacements = [](const std::vector<std::string>& ssns,
                              const std::vector<store::Date>&) {
        // An empty optional tells the reading that the evaluation was stopped, while 0 would mean
        // it finished without adding a placement. With ten sheets the list is not empty, so the
        // first is returned.
        return ssns.empty() ? std::optional<int>(0) : std::nullopt;
    };
    auto r = Read(o);
    EXPECT_EQ(r.outcome, ReadOutcome::PlacementsStopped);
    EXPECT_EQ(r.Count(TempTable::Students).added, 10);
    EXPECT_TRUE(std::filesystem::exists(ScanFile()));
}

}  // namespace
