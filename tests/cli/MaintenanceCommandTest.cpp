// count, purge, backup and reindex as a script runs them.

#include <gtest/gtest.h>

#include <filesystem>

#include "model/Paths.h"
#include "store/Table.h"
#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"

using namespace ardmark::store;
using ardmark::test::ReadFile;
using ardmark::test::RunArdmark;
using ardmark::test::TempDir;

namespace fs = std::filesystem;

namespace {

class MaintenanceCommand : public ::testing::Test {
protected:
    TempDir root;
    fs::path data;

    void SetUp() override {
        ASSERT_EQ(InitService(root), 0);
        ASSERT_EQ(RunArdmark(root, "periods add 7 Fall 09/01/2026 12/20/2026").code, 0);
        data = PeriodDataDir(root.path(), 7);
        // Each student gets one name record and one assessment, dated so that a purge of October
        // reaches the second student and not the first.
        for (auto [ssn, date] :
             {std::pair{"111-11-1111", "09/15/2026"}, {"222-22-2222", "10/02/2026"}}) {
            for (const char* table : {"StudTemp", "AsseTemp"}) {
                Table t(data, table);
                t.Open();
                t.Append();
                t.SetString("SSN", ssn);
                // Compared as a std::string, since == on two char pointers would compare addresses
                // and not text.
                if (std::string(table) == "AsseTemp") {
                    t.SetString("CODE", "L01");
                    t.SetString("DATE", date);
                }
                t.Post();
            }
        }
    }
    // Opens the table afresh on each call, so the number includes what the last command changed,
    // and lets go of it before the next command runs.
    std::int64_t Count(const char* table) const {
        Table t(data, table);
        t.Open();
        return t.RecordCount();
    }
};

TEST_F(MaintenanceCommand, CountThenPurgeOnlyWithYes) {
    auto count = RunArdmark(root, "count --period 7");
    ASSERT_EQ(count.code, 0);
    // The first column holds the two temporary records; the second is 0, as nothing was put into
    // the master tables.
    EXPECT_NE(count.out.find("Name Records:                 2         0"), std::string::npos)
        << count.out;
    EXPECT_NE(count.out.find("Assessment Records:           2         0"), std::string::npos);

    EXPECT_EQ(RunArdmark(root, "purge --period 7 --from 10/01/2026 --to 10/31/2026").code, 2);
    EXPECT_EQ(Count("AsseTemp"), 2) << "nothing without --yes";
    EXPECT_EQ(RunArdmark(root, "purge --period 7 --from 10/01/2026 --to 12/31/2026 --yes").code, 2)
        << "the To date is after the period's end";

    auto purge = RunArdmark(root, "purge --period 7 --from 10/01/2026 --to 10/31/2026 --yes");
    ASSERT_EQ(purge.code, 0);
    // The assessment of 10/02/2026 is one of the two; the other is the name record of 222-22-2222,
    // who has no assessment left.
    EXPECT_EQ(purge.out, "Records deleted: 2\n");
    EXPECT_EQ(Count("AsseTemp"), 1);
    EXPECT_EQ(Count("StudTemp"), 1);

    // Needs no dates and also removes the September student whom the first purge kept.
    ASSERT_EQ(RunArdmark(root, "purge --period 7 --entire --yes").code, 0);
    EXPECT_EQ(Count("StudTemp"), 0);
}

TEST_F(MaintenanceCommand, BackupToADirectoryAndReindex) {
    const fs::path medium = root / "stick";
    EXPECT_EQ(RunArdmark(root, "backup --period 7 --to " + medium.string()).code, 1)
        << "a medium that is not there";
    fs::create_directories(medium);
    auto backup = RunArdmark(root, "backup --period 7 --to " + medium.string());
    ASSERT_EQ(backup.code, 0);
    EXPECT_EQ(backup.out, (medium / "DATA007.ZIP").string() + "\nBackup complete.\n");
    EXPECT_NE(ReadFile(medium / "Backup.ini").find("TP007=Fall"), std::string::npos);

    // The table object is not opened; it only supplies the path of the index file. With that file
    // gone, the SSN tag found below must have been built by reindex.
    fs::remove(Table(data, "StudTemp").IndexPath());
    ASSERT_EQ(RunArdmark(root, "reindex --period 7").code, 0);
    Table stud(data, "StudTemp");
    stud.Open();
    EXPECT_TRUE(stud.HasTag("SSN"));
}

}  // namespace
