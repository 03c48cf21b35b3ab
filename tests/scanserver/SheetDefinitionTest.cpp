// Sheet definitions: the shipped sheets survive their file form, and definitions whose bubbles
// could not be printed or read as written are refused with the reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <set>

#include "scanserver/ServerDir.h"
#include "scanserver/SheetDefinition.h"
#include "tests/TestUtil.h"

namespace ardmark::scanserver {
namespace {

// Takes sheet definitions through their JSON form and back: written to text, parsed and compared
// bubble by bubble, then spoiled one value at a time to see the parser refuse them with a reason.
// The last test works on files instead, laying the same directory out twice and checking what the
// second pass replaced. The shipped definitions are the raw material throughout, and the tests
// share no state.
TEST(SheetDefinitionFile, ShippedSheetsCoverTheirRecordsAndSurviveTheirFileForm) {
    for (const auto& def : ShippedSheetDefinitions()) {
        std::string why;
        auto back = ParseSheetDefinition(WriteSheetDefinition(def), &why);
        ASSERT_TRUE(back.has_value()) << def.application << ": " << why;
        // Groups and cells are compared by index, so their order has to survive too. The sizes are
        // asserted first because a shorter list would be indexed past its end.
        auto groups = SheetGroups(def), again = SheetGroups(*back);
        ASSERT_EQ(groups.size(), again.size());
        std::set<int> covered;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].offset, again[i].offset);
            ASSERT_EQ(groups[i].cells.size(), again[i].cells.size());
            for (std::size_t c = 0; c < groups[i].cells.size(); ++c) {
                EXPECT_EQ(groups[i].cells[c].gridRow, again[i].cells[c].gridRow);
                EXPECT_EQ(groups[i].cells[c].gridColumn, again[i].cells[c].gridColumn);
                EXPECT_EQ(groups[i].cells[c].text, again[i].cells[c].text);
            }
            // A group at offset 4 with width 3 claims positions 4, 5 and 6. insert().second is
            // false for a position already claimed, so overlapping groups fail here.
            for (int k = 0; k < groups[i].width; ++k)
                EXPECT_TRUE(covered.insert(groups[i].offset + k).second);
        }
        EXPECT_EQ(static_cast<int>(covered.size()), def.recordLength)
            << def.application << ": every record position has its bubbles";
    }
}

TEST(SheetDefinitionFile, BubblesThatCannotBeReadAsWrittenAreRefused) {
    const std::string good = WriteSheetDefinition(*ShippedSheetDefinition(701));
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> spoil;
        const char* reason;
    };
    // The edits go by index, so they depend on the field order of sheet 701. Field 1 needs nine
    // positions, and 8 leaves it one short.
    const Case cases[] = {
        {"blocks short of the field",
         [](nlohmann::json& j) { j["fields"][1]["blocks"][0]["positions"] = 8; }, "not 9"},
        {"a bubble off the grid",
         [](nlohmann::json& j) { j["fields"][1]["blocks"][0]["column"] = 40; }, "off the grid"},
        {"two bubbles in one place",
         [](nlohmann::json& j) { j["fields"][1]["blocks"][0]["column"] = 19; }, "share"},
        {"a bubble between grid places",
         [](nlohmann::json& j) { j["fields"][1]["blocks"][0]["row"] = 3.5; }, "whole numbers"},
        {"a field without bubbles on a sheet",
         [](nlohmann::json& j) { j["fields"][0].erase("blocks"); }, "no blocks"},
        {"no characters",
         [](nlohmann::json& j) { j["fields"][0]["blocks"][0].erase("characters"); }, "characters"},
        {"a grid beyond the page", [](nlohmann::json& j) { j["page"]["rowPitch"] = 40; },
         "outside the page"},
    };
    // The good text is parsed anew for each case, so one case's damage never reaches the next.
    for (const auto& c : cases) {
        auto j = nlohmann::json::parse(good);
        c.spoil(j);
        std::string why;
        EXPECT_FALSE(ParseSheetDefinition(j.dump(), &why).has_value()) << c.what;
        // Matching a fragment of the reason shows that the intended check refused the sheet, not
        // some other one. Rewording the parser's messages must keep these fragments.
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

// Laying the directory out again keeps an office's own definition but replaces a shipped one
// from before page geometry (it could not read images), keeping the old file beside it.
TEST(SheetDefinitionFile, ALayoutUpgradesOnlyDefinitionsWithoutGeometry) {
    test::TempDir dir;
    auto first = LayOutServerDirectory(dir.path());
    ASSERT_TRUE(first.ok) << first.error;
    const auto apps = first.serverDir / "Apps";
    const std::string deckOnly = R"({"application": 101, "recordLength": 2, "fields": []})";
    // This overwrites the file the first pass laid out, so the second pass meets a definition
    // without geometry.
    test::WriteFile(apps / "Z101.sds", deckOnly);
    std::string own = WriteSheetDefinition(*ShippedSheetDefinition(701));
    // The extra title makes the text differ from the shipped one, so an overwrite would show in
    // the comparison below.
    own.insert(own.find('{') + 1, "\"title\": \"Our own\",");
    test::WriteFile(apps / "Z701.sds", own);
    ASSERT_TRUE(LayOutServerDirectory(dir.path()).ok);
    std::string why;
    auto upgraded = LoadSheetDefinition(apps / "Z101.sds", &why);
    ASSERT_TRUE(upgraded) << why;
    EXPECT_TRUE(upgraded->geometry.has_value());
    EXPECT_EQ(test::ReadFile(apps / "Z101.sds.old"), deckOnly);
    EXPECT_EQ(test::ReadFile(apps / "Z701.sds"), own);
}

}  // namespace
}  // namespace ardmark::scanserver
