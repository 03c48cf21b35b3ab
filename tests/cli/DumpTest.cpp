/*
 * Runs the built executable through the shell and checks what its dump command prints. One test
 * fills a table through the store library, closes it and compares the CSV with the records it
 * posted. The other lets the init command build the data root, then looks at file permissions and
 * at a dump of the user table.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "store/Table.h"
#include "tests/TestUtil.h"
#include "tests/cli/CliRun.h"

using namespace ardmark::store;
using ardmark::test::TempDir;

namespace {

ardmark::test::CommandOutput Ardmark(const std::string& args) {
    return ardmark::test::RunShell(std::string(ARDMARK_EXE) + " " + args);
}

TEST(Dump, WritesCsvInStoredOrTagOrder) {
    TempDir root;
    auto dir = root / "DATA" / "DATA007";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(root / "SETUP" / "SETUP007");
    Table::Create(dir, "StudTemp",
                  "SSN,C,11;LNAME,C,20;BIRTHDATE,D;AMT,N,6,2;N,N,3,0;OK,L;NOTE,M;");
    Table t(dir, "StudTemp");
    t.Open();
    t.Append();
    t.SetString("SSN", "222-22-2222");
    t.SetString("LNAME", "O\"Neil, Jr");
    t.SetString("BIRTHDATE", "07/04/1990");
    t.SetFloat("AMT", 3.5);
    t.SetInteger("N", -4);
    t.SetBoolean("OK", false);
    t.SetString("NOTE", "two\nlines");
    t.Post();
    // Fields left unset here come out empty, while the false set above comes out as F.
    t.Append();
    t.SetString("SSN", "111-11-1111");
    t.SetBoolean("OK", true);
    t.Post();
    // Stored order is 222 then 111, so a dump by this tag must turn the two records round.
    t.CreateTag({"SSN", "SSN", "", false, false});
    t.Close();

    auto r = Ardmark("--root " + root.path().string() + " dump studtemp --period 7");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "SSN,LNAME,BIRTHDATE,AMT,N,OK,NOTE\r\n"
              "222-22-2222,\"O\"\"Neil, Jr\",07/04/1990,3.50,-4,F,\"two\nlines\"\r\n"
              "111-11-1111,,,,,T,\r\n");
    r = Ardmark("--root " + root.path().string() + " dump StudTemp --dir " + dir.string() +
                " --tag ssn");
    EXPECT_EQ(r.code, 0);
    // The inner find ends the heading, the +2 steps over its line break, and the outer find ends
    // the first record.
    EXPECT_EQ(r.out.substr(0, r.out.find("\r\n", r.out.find("\r\n") + 2)),
              "SSN,LNAME,BIRTHDATE,AMT,N,OK,NOTE\r\n111-11-1111,,,,,T,");

    EXPECT_NE(Ardmark("--root " + root.path().string() + " dump StudTemp").code, 0);
    EXPECT_NE(
        Ardmark("--root " + root.path().string() + " dump StudTemp --period 7 --tag nosuch").code,
        0);
    EXPECT_NE(Ardmark("--root " + root.path().string() + " dump StudTemp --period 1000").code, 0);
}

TEST(Dump, TheDataRootIsTheOwnersAndTheUserTableShowsNoHash) {
    TempDir root;
    ASSERT_EQ(Ardmark("--root " + root.path().string() + " " + ardmark::test::kInitService).code,
              0);
    namespace fs = std::filesystem;
    for (const auto& p :
         {root / "SETUP" / "TOLKINFO.adt", root / "DATA" / "DATA999" / "StudMast.adt"}) {
        // Masks out the owner's bits: 0600 leaves nothing and passes, 0640 leaves 0040 and fails.
        auto perms = fs::status(p).permissions();
        EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << p;
    }
    auto dump = Ardmark("--root " + root.path().string() + " dump TOLKINFO");
    ASSERT_EQ(dump.code, 0);
    EXPECT_TRUE(dump.out.starts_with("NAME,SECURITY\r\n")) << dump.out;
    // Encoded Argon2 hashes carry this word, so finding it would mean a hash was printed.
    EXPECT_EQ(dump.out.find("argon2"), std::string::npos) << dump.out;
}

}  // namespace
