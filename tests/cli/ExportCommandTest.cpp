#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "model/Paths.h"
#include "store/Table.h"
#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"

using namespace ardmark::store;
using ardmark::test::ReadFile;
using ardmark::test::TempDir;

namespace fs = std::filesystem;

namespace {

ardmark::test::CommandOutput Ardmark(const TempDir& root, const std::string& args) {
    return ardmark::test::RunArdmark(root, args);
}

// Appends one record, with each value given as text, the score included. The table is local, so it
// is gone again before a command opens the same files.
void Add(const fs::path& dir, const std::string& table,
         const std::vector<std::pair<std::string, std::string>>& values) {
    Table t(dir, table);
    t.Open();
    t.Append();
    for (const auto& [field, value] : values)
        t.SetString(field, value);
    t.Post();
}

class ExportCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here keeps the test body from running. The period has to be added
        // before records can go into its tables.
        ASSERT_EQ(Ardmark(root, ardmark::test::kInitService).code, 0);
        ASSERT_EQ(Ardmark(root, "periods add 7 Fall 09/01/2026 12/20/2026").code, 0);
        data = PeriodDataDir(root.path(), 7);
        // Two students in the temporary tables, one of them with two assessments; one in
        // the master tables.
        for (auto [ssn, last] : {std::pair{"123-45-6789", "GARCIA"}, {"987-65-4321", "SMITH"}})
            Add(data, "StudTemp", {{"SSN", ssn}, {"LNAME", last}});
        // L02 is stored before L01 although its date is later, so the expected output below shows
        // that assessments do not come out in stored order.
        Add(data, "AsseTemp", {{"SSN", "123-45-6789"}, {"CODE", "L02"}, {"DATE", "10/02/2026"}});
        Add(data, "AsseTemp", {{"SSN", "123-45-6789"}, {"CODE", "L01"}, {"DATE", "09/15/2026"}});
        Add(data, "AsseTemp", {{"SSN", "987-65-4321"}, {"CODE", "L03"}, {"DATE", "09/15/2026"}});
        // The score shares its date with L01, not L02, so 42 belongs on the VOLRA 1 line alone.
        Add(data, "ScorTemp",
            {{"SSN", "123-45-6789"}, {"CODE", "S01"}, {"DATE", "09/15/2026"}, {"SCORE", "42"}});
        Add(data, "StudMast", {{"SSN", "555-12-3456"}, {"LNAME", "MASTERSON"}});
    }

    TempDir root;
    fs::path data;
};

TEST_F(ExportCommand, WritesTheChosenStudentsFields) {
    const std::string file = (root / "out.txt").string();
    // --ssn: the students in the order given, one line per assessment.
    auto r = Ardmark(root,
                     "export --period 7 --temporary --ssn 987654321 123-45-6789 --fields "
                     "\"Social Security Number,Test,Score 1 Value\" --type fixed --out " +
                         file);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Export file: " + file + "\nRecords: 3\n");
    EXPECT_EQ(ReadFile(file),
              "987654321VOLRA 3    \r\n123456789VOLRA 1  42\r\n123456789VOLRA 2    \r\n\x1A");

    // --all: every student in SSN order with the first assessment; delimited.
    r = Ardmark(root,
                "export --period 7 --temporary --all --fields \"Test,Social Security Number\" "
                "--type delimited --out " +
                    file);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(ReadFile(file), "\"VOLRA 1\",\"123456789\"\r\n\"VOLRA 3\",\"987654321\"\r\n\x1A");

    // The file is reported once, in the command's words (not also in the window's box text).
    auto all = ardmark::test::RunArdmark(
        root, "export --period 7 --temporary --all --fields Test --out " + file, true);
    EXPECT_EQ(all.code, 0);
    std::size_t mentions = 0;
    for (auto at = all.out.find(file); at != std::string::npos; at = all.out.find(file, at + 1))
        ++mentions;
    EXPECT_EQ(mentions, 1U) << all.out;
}

TEST_F(ExportCommand, UploadTakesItsSavedChoiceAndDefaults) {
    // Without a choice file: social security number and last name, delimited, into the
    // upload file of the data root.
    auto r = Ardmark(root, "upload --period 7 --master --all");
    EXPECT_EQ(r.code, 0);
    const fs::path upload = root / "UPLOAD" / "Upload.txt";
    EXPECT_EQ(r.out, "Upload file: " + upload.string() + "\nRecords: 1\n");
    EXPECT_EQ(ReadFile(upload), "\"555123456\",\"MASTERSON\"\r\n\x1A");

    // A saved choice of the last name alone, and the fixed format of the INI file.
    ardmark::test::WriteFile(root / "SETUP" / "UPLOAD.TVW",
                             "ARDMARK FIELD CHOICE 1\nG\t0\tStudent Identification\t\n"
                             "F\t0\tSocial Security Number\tSSN,C,9,0\n"
                             "F\t1\tLast Name\tLNAME,C,31,0\n");
    ardmark::test::WriteFile(root / "ARDMARK.ini", "[Upload]\r\nFileType=2\r\n");
    r = Ardmark(root, "upload --period 7 --master --ssn 555-12-3456");
    EXPECT_EQ(r.code, 0);
    // MASTERSON has 9 letters, and 22 blanks fill it to the 31 of the saved field. The social
    // security number is gone, and so are the quotes of the delimited format.
    EXPECT_EQ(ReadFile(upload), "MASTERSON" + std::string(22, ' ') + "\r\n\x1A");
}

TEST_F(ExportCommand, Failures) {
    const std::string file = (root / "out.txt").string();
    // Code 2 stands for a command line that cannot be used, such as an unknown field or no choice
    // of students. Code 1 is for a usable one that fails on the data or the disk: a period never
    // added, a student not in the master tables, a directory that does not exist.
    struct Case {
        std::string args;
        int code;
    };
    for (const auto& c : {
             Case{"export --period 7 --temporary --all --fields Shoe --out " + file, 2},
             Case{"export --period 7 --temporary --out " + file, 2},  // neither --ssn nor --all
             Case{"export --period 7 --all --out " + file, 2},        // no source
             Case{"export --period 8 --master --all --out " + file, 1},
             Case{"export --period 7 --master --ssn 111-11-1111 --out " + file, 1},
             Case{"export --period 7 --temporary --all --out " + root.path().string() +
                      "/missing/out.txt",
                  1},
         }) {
        EXPECT_EQ(Ardmark(root, c.args).code, c.code) << c.args;
        // The cases share one path, so a file left by any of them would also fail those after it.
        EXPECT_FALSE(fs::exists(file)) << c.args;
    }
    // The export does not create the directory it was pointed to.
    EXPECT_FALSE(fs::exists(root / "missing"));
}

}  // namespace
