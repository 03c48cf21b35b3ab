// Backing up testing periods to a medium: one archive per period and its Backup.ini line.

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>

#include "intake/Backup.h"
#include "periods/TestingPeriods.h"
#include "store/IniFile.h"
#include "tests/intake/IntakeFixture.h"

using namespace ardmark;
using namespace ardmark::intake;
using ardmark::store::Date;
using ardmark::store::Table;

namespace {

// Each test starts with period 6 beginning in January and period 5 in September, so number order
// and begin-date order disagree and a list sorted by number would show. These come on top of what
// the base fixture builds.
class Backup : public ardmark::test::IntakeFixture {
protected:
    // The base class is built before this initializer runs, so root is already usable here.
    std::filesystem::path medium = root / "media" / "A";

    void SetUp() override {
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, nullptr};
        ASSERT_EQ(periods::AddPeriod(ctx, {6, "Spring", "01/05/2026", "05/31/2026", ""}), "");
        ASSERT_EQ(periods::AddPeriod(ctx, {5, "Fall", "09/01/2026", "12/31/2026", ""}), "");
        std::filesystem::create_directories(medium);
        // Two student records give the archived StudTemp a known count, which the first test looks
        // for again in the extracted copy.
        Table stud(store::PeriodDataDir(root.path(), 5), "StudTemp");
        stud.Open();
        for (const char* ssn : {"111-11-1111", "222-22-2222"}) {
            stud.Append();
            stud.SetString("SSN", ssn);
            stud.Post();
        }
    }
    // Runs the stored period list through BackupPeriods, so the tests start from the same filtered
    // and sorted rows a backup is offered.
    std::vector<periods::PeriodRow> Periods() {
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, nullptr};
        return BackupPeriods(periods::ListPeriods(ctx));
    }
    // Opens the archive read-only and collects the entry names by index. A gtest ASSERT cannot be
    // used in a function that returns a value, so a failed open is recorded with EXPECT and then
    // returns an empty list by hand.
    static std::vector<std::string> Entries(const std::filesystem::path& archive) {
        int err = 0;
        zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
        EXPECT_NE(z, nullptr) << archive;
        std::vector<std::string> names;
        if (!z) return names;
        for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
            names.emplace_back(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
        zip_close(z);
        return names;
    }
    // One entry's bytes written out as a table file of `dir`.
    static void Extract(const std::filesystem::path& archive, const std::string& entry,
                        const std::filesystem::path& dir) {
        // An ASSERT that fails here leaves only this helper; the calling test goes on and would
        // then fail on the missing table.
        int err = 0;
        zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
        ASSERT_NE(z, nullptr);
        zip_stat_t st;
        ASSERT_EQ(zip_stat(z, entry.c_str(), 0, &st), 0);
        // The buffer takes the entry's uncompressed size, and the read below must return exactly
        // that many bytes, so a short read fails.
        std::string bytes(static_cast<std::size_t>(st.size), '\0');
        zip_file_t* f = zip_fopen(z, entry.c_str(), 0);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(zip_fread(f, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(f);
        zip_close(z);
        std::filesystem::create_directories(dir);
        // Binary mode keeps the bytes free of newline translation. The stream is a temporary, so
        // it is flushed and closed at the end of the statement, before the caller opens the table.
        std::ofstream(dir / entry, std::ios::binary) << bytes;
    }
};

// Covers the whole path of a backup: old archives and their lines are cleared, one archive is
// written per chosen period, and one of those is unpacked and read back.
TEST_F(Backup, TwoPeriodsTwoArchivesAndTheirLines) {
    auto periods = Periods();
    ASSERT_GE(periods.size(), 2u);
    EXPECT_EQ(periods[0].number, 6) << "in begin-date order";
    // Earlier backups on the medium: their archives go, other files stay.
    for (const char* old : {"DATA007.ZIP", "data123.zip", "notes.txt"})
        std::ofstream(medium / old) << "old";
    // Plants a line for period 7 to match the planted DATA007.ZIP, so the check below can tell
    // that Backup.ini loses old lines along with the old archives.
    store::IniFile before(medium / "Backup.ini");
    before.WriteString("Testing Periods", "TP007", "an older line");
    before.Save();

    // Only the two periods from SetUp are backed up, whatever else the list holds. The loop keeps
    // the list's order, so 6 comes before 5.
    std::vector<periods::PeriodRow> chosen;
    for (const auto& p : periods)
        if (p.number == 5 || p.number == 6) chosen.push_back(p);
    std::vector<std::string> announced;
    auto r = BackupPeriodsTo(root.path(), chosen, medium, prompts,
                             [&](const std::string& a) { announced.push_back(a); });
    ASSERT_TRUE(r.ok) << r.error;
    // The callback gets the full path of each archive, in the order of the chosen rows.
    EXPECT_EQ(announced, (std::vector<std::string>{(medium / "DATA006.ZIP").string(),
                                                   (medium / "DATA005.ZIP").string()}));
    EXPECT_FALSE(std::filesystem::exists(medium / "DATA007.ZIP"));
    // The lower-case name must go too, so matching old archives ignores case.
    EXPECT_FALSE(std::filesystem::exists(medium / "data123.zip"));
    EXPECT_TRUE(std::filesystem::exists(medium / "notes.txt"));

    store::IniFile ini(medium / "Backup.ini");
    EXPECT_FALSE(ini.ValueExists("Testing Periods", "TP007"));
    // The line holds label, number, begin date and end date in padded columns, so the spaces count
    // in this comparison.
    EXPECT_EQ(ini.ReadString("Testing Periods", "TP005", ""),
              "Fall                  5    09/01/2026  12/31/2026");
    EXPECT_NE(ini.ReadString("Testing Periods", "TP006", ""), "");

    auto entries = Entries(medium / "DATA005.ZIP");
    ASSERT_EQ(entries.size(), 8u);
    for (const char* t : kBackupTables) {
        // The expected entry name is taken from Table itself, so the test does not have to know
        // the extension.
        std::string file = Table(store::PeriodDataDir(root.path(), 5), t).FilePath().filename();
        EXPECT_NE(std::find(entries.begin(), entries.end(), file), entries.end()) << file;
    }
    // The copy is a table that opens and holds the records.
    const auto restored = root / "restored";
    std::string studFile =
        Table(store::PeriodDataDir(root.path(), 5), "StudTemp").FilePath().filename();
    Extract(medium / "DATA005.ZIP", studFile, restored);
    // Table finds its file by directory and table name, which is why Extract keeps the entry's
    // name.
    Table copy(restored, "StudTemp");
    copy.Open();
    EXPECT_EQ(copy.RecordCount(), 2);
}

// The directory must not be created on the way to the error, or a backup would land on the disk
// beneath the mount point.
TEST_F(Backup, AMissingMediumIsAnErrorAndWritesNothing) {
    // A drive set to a mount point with nothing mounted.
    auto r = BackupPeriodsTo(root.path(), Periods(), root / "mnt" / "floppy", prompts);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("mnt/floppy"), std::string::npos) << r.error;
    EXPECT_FALSE(std::filesystem::exists(root / "mnt" / "floppy"));
}

TEST_F(Backup, AuxiliaryPeriodsAreNotOffered) {
    // The auxiliary row has the earliest begin date, so sorting alone would put it first; it has
    // to be dropped. The other two are given latest first to show that they are sorted.
    std::vector<periods::PeriodRow> all = {{3, "Aux one", Date(2026, 1, 1), {}, "Aux", ""},
                                           {2, "Late", Date(2026, 8, 1), {}, "Main", ""},
                                           {1, "Early", Date(2026, 2, 1), {}, "Main", ""}};
    auto offered = BackupPeriods(all);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].label, "Early");
    EXPECT_EQ(offered[1].label, "Late");
    // The number is padded to three digits, so 7 gives DATA007.
    EXPECT_EQ(ArchiveName(7), "DATA007.ZIP");
}

}  // namespace
