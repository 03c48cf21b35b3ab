/*
 * Checks the helpers the model is built on: text and date formatting, period directories, the
 * filter and list of testing periods, opening a table with retries, wiping a directory, and the
 * table definitions. Pure functions are run over tables of inputs and expected results, while the
 * others work on real files in a temporary directory. Where a helper may ask the user, the test
 * queues the answers first, runs the helper, and then compares the boxes shown and the pauses
 * made.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "model/DataModel.h"
#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "model/Paths.h"
#include "store/Date.h"
#include "store/Errors.h"
#include "store/Files.h"
#include "store/IniFile.h"
#include "store/TextHelpers.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using namespace ardmark::store;
using ardmark::test::ScriptedPrompts;
using ardmark::test::TempDir;

TEST(TextHelpers, ControlCharactersNeverActWhereTextIsShown) {
    // Escaping writes each byte of a control character as \xNN, while replacing puts one U+FFFD
    // (EF BF BD) for the whole character. U+009B is the two bytes C2 9B, so it gives two escapes
    // but a single replacement. The letter made of C3 A9 is no control character and passes
    // unchanged.
    const struct {
        // One replaced text below is split before its B because B is a hex digit, and the compiler
        // would read it as part of the \xBD escape.
        const char *in, *escaped, *replaced;
    } cases[] = {
        {"SMITH", "SMITH", "SMITH"},
        {"\x1b[2JO'NEIL", "\\x1B[2JO'NEIL", "\xEF\xBF\xBD[2JO'NEIL"},
        {"A\rB\x7f", "A\\x0DB\\x7F",
         "A\xEF\xBF\xBD"
         "B\xEF\xBF\xBD"},
        {"Jos\xC3\xA9 \xC2\x9B", "Jos\xC3\xA9 \\xC2\\x9B", "Jos\xC3\xA9 \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeControls(c.in), c.escaped) << c.in;
        EXPECT_EQ(ReplaceControls(c.in), c.replaced) << c.in;
    }
}

TEST(TextHelpers, PadTrimAndSsn) {
    // PadRight also cuts: text longer than the width loses its end, so the result has the width
    // asked for.
    EXPECT_EQ(PadRight("ABCDEF", 4), "ABCD");
    EXPECT_EQ(PadLeft("7", 3), "  7");
    EXPECT_EQ(PadLeft("ABC", 3), "ABC");
    EXPECT_EQ(PadRight("AB", 4), "AB  ");
    EXPECT_EQ(TrimSpaces("   "), "");
    EXPECT_EQ(TrimSpaces("  a b  "), "a b");
    EXPECT_EQ(RepeatChar('x', 3), "xxx");
    EXPECT_EQ(RepeatChar('x', 0), "");
    // Empty text still gets its backslash, but one already at the end is not doubled.
    EXPECT_EQ(AddBackslash(""), "\\");
    EXPECT_EQ(AddBackslash("C:\\A"), "C:\\A\\");
    EXPECT_EQ(AddBackslash("C:\\A\\"), "C:\\A\\");
    EXPECT_EQ(PadLeftZeros(7, 3), "007");
    // A number wider than the width keeps all its digits; it is not cut as PadRight cuts text.
    EXPECT_EQ(PadLeftZeros(1234, 3), "1234");
    EXPECT_EQ(FormatSSN("123456789"), "123-45-6789");
    EXPECT_EQ(FormatSSN("         "), "   -  -    ");
    // Digits are placed by position and missing ones become blanks: "1234" fills the first group
    // with 123 and the second with "4 ", and the last group is four blanks.
    EXPECT_EQ(FormatSSN("1234"), "123-4 -    ");
    EXPECT_EQ(UnformatSSN("123-45-6789"), "123456789");
}

// A two-digit year not above the current year's last two digits is of this century.
TEST(Dates, TwoDigitYearsTakeTheCenturyOfToday) {
    struct Case {
        int yy, currentYear, year;
    };
    // In 2026 the year 26 is not above 26 and gives 2026, while 27 gives 1927. In 2100 just 0
    // belongs to the new century, so 1 gives 2001.
    for (const Case& c : {Case{0, 2026, 2000}, Case{8, 2026, 2008}, Case{26, 2026, 2026},
                          Case{27, 2026, 1927}, Case{99, 2026, 1999}, Case{99, 2099, 2099},
                          Case{0, 2100, 2100}, Case{1, 2100, 2001}, Case{5, 2000, 1905}})
        EXPECT_EQ(store::FullYear(c.yy, c.currentYear), c.year) << c.yy << " in " << c.currentYear;
}

TEST(Paths, PeriodDirectoriesArePaddedToThreeDigits) {
    EXPECT_EQ(PeriodDataDir("/r", 7), std::filesystem::path("/r/DATA/DATA007"));
    EXPECT_EQ(PeriodSetupDir("/r", 7), std::filesystem::path("/r/SETUP/SETUP007"));
    EXPECT_EQ(PeriodSetupDir("/r", 999), std::filesystem::path("/r/SETUP/SETUP999"));
    TempDir root;
    // A directory already there under another spelling is used as it stands, instead of a second
    // one in capitals being named beside it.
    std::filesystem::create_directories(root / "data" / "Data012");
    EXPECT_EQ(PeriodDataDir(root.path(), 12), root / "data" / "Data012");
}

TEST(TPFilter, FollowsTheDisplayOptions) {
    struct Case {
        bool plov, atb, research;
        const char* expect;
    };
    // Each option that is off hides one period: plov 997, atb 999 and research 998, in that order.
    // The conditions are joined by "and " directly after the closing parenthesis, and with all
    // three on the expression is empty.
    const Case cases[] = {
        {true, true, true, ""},
        {false, false, false, "(TPNUMBER <> 997)and (TPNUMBER <> 999)and (TPNUMBER <> 998)"},
        {false, true, false, "(TPNUMBER <> 997)and (TPNUMBER <> 998)"},
        {true, false, true, "(TPNUMBER <> 999)"},
        {true, true, false, "(TPNUMBER <> 998)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The file name is matched without regard to letter case; the listing test further down
        // writes it as TOLK_TA.ini.
        IniFile ini(dir / "tolk_ta.INI");
        ini.WriteBool(inikeys::DisplayPlovOptions, c.plov);
        ini.WriteBool(inikeys::DisplayVolraAtbOptions, c.atb);
        ini.WriteBool(inikeys::DisplayResearchTpOptions, c.research);
        ini.Save();
        EXPECT_EQ(TPFilterExpression(dir.path()), c.expect);
    }
    // Without a settings file all three options count as off, so all three periods are hidden.
    TempDir empty;
    EXPECT_EQ(TPFilterExpression(empty.path()),
              "(TPNUMBER <> 997)and (TPNUMBER <> 999)and (TPNUMBER <> 998)");
}

namespace {

// Builds a TOLKTP table of five periods from the model's definition. The records are appended in
// another order than the list must show, and the tags are created last, over records already
// present, so a correct list can come only from sorting.
void MakeTolkTp(const std::filesystem::path& dir) {
    const auto& def = model::TolkTp();
    CreateTableFromDefs(dir, def.name, TableKind::Adt, def.rows);
    Table t(dir, "TOLKTP");
    t.Open();
    for (auto [n, label, date, setup] :
         std::vector<std::tuple<int, const char*, const char*, const char*>>{
             {999, "Ability to Benefit", "01/01/2020", "Aux"},
             {998, "Research", "01/01/2020", "Aux"},
             {997, "PLOV", "01/01/2021", "Aux"},
             {3, "Fall 2021", "09/01/2021", "Main"},
             {2, "Spring 2021", "01/15/2021", "Main"}}) {
        t.Append();
        t.SetInteger("TPNUMBER", n);
        t.SetString("TPLABEL", label);
        t.SetString("TPBEGDATE", date);
        t.SetString("TPSETUP", setup);
        t.Post();
    }
    for (const auto& tag : def.tags)
        t.CreateTag(tag);
}

}  // namespace

TEST(ListTestingPeriods, ListsInCategoryOrderWithoutHiddenPeriods) {
    TempDir dir;
    MakeTolkTp(dir.path());
    IniFile tpIni(dir / "TOLKTP.ini");
    tpIni.WriteString(inikeys::TolkTpCurrentName, "Fall 2021");
    tpIni.Save();
    IniFile ta(dir / "TOLK_TA.ini");
    // Just this option is on, so 999 is listed while 997 and 998 stay hidden.
    ta.WriteBool(inikeys::DisplayVolraAtbOptions, true);
    ta.Save();
    ScriptedPrompts prompts;
    auto list = ListTestingPeriods(dir.path(), dir.path(), prompts);
    EXPECT_TRUE(list.ok);
    // Main periods come before Aux ones, although 999 has the earliest date. Among the Main ones
    // the earlier begin date comes first, so 2 precedes 3.
    EXPECT_EQ(list.numbers, (std::vector<std::string>{"2", "3", "999"}));
    EXPECT_EQ(list.labels,
              (std::vector<std::string>{"Spring 2021", "Fall 2021", "Ability to Benefit"}));
    EXPECT_EQ(list.currentName, "Fall 2021");
    EXPECT_TRUE(prompts.shown.empty());

    // Another program's dBase TOLKTP is listed in the same order.
    TempDir other;
    {
        Table source(dir.path(), "TOLKTP");
        source.Open();
        source.CopyTo(other.path(), "TOLKTP", TableKind::Dbf);
    }
    // The settings come from the first directory and the table from the second, which here holds
    // nothing but the dBase copy.
    auto fromDbf = ListTestingPeriods(dir.path(), other.path(), prompts);
    EXPECT_EQ(fromDbf.numbers, list.numbers);

    TempDir none;
    list = ListTestingPeriods(none.path(), none.path(), prompts);
    EXPECT_FALSE(list.ok);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text, "Error in locating TOLKTP.DBF");
}

TEST(OpenTableWithRetry, AsksAfterTwelveFailuresAndEndsOnCancel) {
    TempDir dir;
    Table t(dir.path(), "Missing");
    ScriptedPrompts prompts;
    // OK starts a second series of attempts and Cancel ends it, so three boxes appear: the
    // question twice, then the notice that the program will end.
    prompts.answers = {Button::OK, Button::Cancel};
    EXPECT_FALSE(OpenTableWithRetry(t, prompts));
    ASSERT_EQ(prompts.shown.size(), 3u);
    // The text has three parts separated by "\n\r": the table with its extension in capitals, the
    // cause of the failure, and the question.
    std::string expect = "Unable to open Table: " + dir.path().string() +
                         "/Missing.ADT.\n\rThe table file " + dir.path().string() +
                         "/Missing.adt does not exist\n\rOK to retry?";
    EXPECT_EQ(prompts.shown[0].text, expect);
    EXPECT_EQ(prompts.shown[0].kind, BoxKind::Error);
    EXPECT_EQ(prompts.shown[0].buttons, (std::vector<Button>{Button::OK, Button::Cancel}));
    EXPECT_EQ(prompts.shown[1].text, expect);
    EXPECT_EQ(prompts.shown[2].text, "Cancelled.  The program will be terminated.");
    EXPECT_EQ(prompts.pauses, 22);  // eleven silent retries in each of the two series

    Table d(dir.path(), "Other", TableKind::Dbf);
    prompts.shown.clear();
    prompts.answers = {Button::Cancel};
    EXPECT_FALSE(OpenTableWithRetry(d, prompts));
    // Only the beginning is compared, since this case is about the extension that goes with the
    // dBase kind.
    EXPECT_TRUE(prompts.shown[0].text.starts_with("Unable to open Table: " + dir.path().string() +
                                                  "/Other.DBF.\n\r"))
        << prompts.shown[0].text;
}

TEST(OpenTableWithRetry, TheMessageGivesTheCause) {
    TempDir dir;
    Table::Create(dir.path(), "Held", "A,C,1;");
    Table holder(dir.path(), "Held");
    holder.SetExclusive(true);
    holder.Open();
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    write("Empty.adt", "");
    write("Text.adt", std::string(4096, 'x'));
    Table::Create(dir.path(), "Cut", "A,C,1;");
    // 700 bytes keep the 100-byte SQLite header but not all the pages it describes, so the damage
    // is of another kind than in Text, which has no valid header. The last two causes in the table
    // are SQLite's own messages.
    std::filesystem::resize_file(dir / "Cut.adt", 700);
    const std::pair<const char*, const char*> cases[] = {
        {"Held", "in use by another program"},
        {"Empty", "damaged or not an Ardmark table"},
        {"Text", "file is not a database"},
        {"Cut", "database disk image is malformed"},
    };
    for (auto [name, cause] : cases) {
        Table t(dir.path(), name);
        ScriptedPrompts prompts;
        prompts.answers = {Button::Cancel};
        EXPECT_FALSE(OpenTableWithRetry(t, prompts));
        ASSERT_FALSE(prompts.shown.empty());
        const std::string& text = prompts.shown[0].text;
        // The cause is looked for after the first separator, so a path or table name in the first
        // part cannot satisfy the check.
        const auto second = text.find("\n\r");
        ASSERT_NE(second, std::string::npos) << text;
        EXPECT_NE(text.find(cause, second), std::string::npos) << name << ": " << text;
        EXPECT_TRUE(text.ends_with("\n\rOK to retry?")) << text;
    }
}

TEST(OpenTableWithRetry, TableLockedForAMomentOpensSilently) {
    TempDir dir;
    Table::Create(dir.path(), "S", "A,C,1;");
    Table holder(dir.path(), "S");
    holder.SetExclusive(true);
    holder.Open();
    Table t(dir.path(), "S");
    ScriptedPrompts prompts;
    prompts.onPause = [&](int n) {
        // The table is released well within the eleven silent retries, so a later attempt of the
        // first series succeeds and no question is asked.
        if (n == 3) holder.Close();
    };
    EXPECT_TRUE(OpenTableWithRetry(t, prompts));
    EXPECT_TRUE(prompts.shown.empty());
    // The busy state is switched on once for the whole wait and off again at the end, not once per
    // attempt.
    EXPECT_EQ(prompts.busyChanges, (std::vector<bool>{true, false}));
}

TEST(WipeDirectory, RemovesFilesThenTheDirectory) {
    TempDir dir;
    auto target = dir / "DATA007";
    std::filesystem::create_directory(target);
    test::WriteFile(target / "a.adt", "x");
    test::WriteFile(target / "B.ADI", "x");
    WipeDirectory(target);
    EXPECT_FALSE(std::filesystem::exists(target));
    WipeDirectory(target);  // a missing directory is no error
    std::filesystem::create_directories(target / "sub");
    test::WriteFile(target / "c.dbf", "x");
    // A subdirectory is not descended into. The file beside it is already gone when removing the
    // directory fails, so a wipe that throws has still deleted files.
    EXPECT_THROW(WipeDirectory(target), std::filesystem::filesystem_error);
    EXPECT_FALSE(std::filesystem::exists(target / "c.dbf"));
    EXPECT_TRUE(std::filesystem::exists(target / "sub"));
}

TEST(DataModel, EveryDefinitionBuildsItsTablesAndTags) {
    TempDir dir;
    for (const auto* def : model::AllTables()) {
        std::vector<std::string> names = {def->name};
        // A definition can serve a second table, its master. Both have the same fields, but tags
        // are asked for by name because they may differ.
        if (!def->masterName.empty()) names.push_back(def->masterName);
        for (const auto& name : names) {
            CreateTableFromDefs(dir.path(), name, TableKind::Adt, def->rows);
            Table t(dir.path(), name);
            t.Open();
            EXPECT_EQ(t.Fields(), def->Fields()) << name;
            // The tags are created in the order of the definition, and the list read back is
            // compared in that order too.
            for (const auto& tag : def->TagsOf(name))
                t.CreateTag(tag);
            EXPECT_EQ(t.Tags(), def->TagsOf(name)) << name;
        }
    }
    EXPECT_EQ(model::Test().Fields().size(), 17u);
    // Find takes a name in any letter case, and it gives null for an unknown one, as the last
    // check shows.
    EXPECT_EQ(model::Find("placmast")->TagsOf("PlacMast").back().name, "SSNCODED");
    EXPECT_TRUE(model::Find("PLACTEMP")->TagsOf("PlacTemp").size() == 4);
    EXPECT_EQ(model::Students().Fields()[3].name, "SSN");
    EXPECT_EQ(model::Find("nosuch"), nullptr);
}
