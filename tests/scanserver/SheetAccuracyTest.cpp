// Accuracy over the generator's conditions: a daily page is read exactly; a hard one is read
// exactly or flagged (not read as a sheet with its reason, or each field it cannot be sure of
// holding "*", which sends it to the alternate stacker), never read wrong in silence.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string_view>

#include "scanserver/SheetReader.h"
#include "sim/SheetImages.h"

namespace ardmark::scanserver {
namespace {

struct Tally {
    int exact = 0, flagged = 0, silentlyWrong = 0;
    std::string firstWrong;
};

Tally ReadCondition(int app, const std::string& condition, int sheets, std::uint64_t seed) {
    SheetDefinition def = *ShippedSheetDefinition(app);
    sim::SheetImageMaker maker(def, 200, *sim::FindImageCondition(condition), seed);
    SheetReader reader(def, MarkRules{});
    auto groups = SheetGroups(def);
    Tally t;
    for (int i = 0; i < sheets; ++i) {
        sim::ImageSheet sheet = maker.Make(i);
        SheetReading r = reader.ReadGrey(sheet.pixels.data(), sheet.width, sheet.height,
                                         static_cast<std::size_t>(sheet.width));
        bool foreign = sheet.application != app;
        bool exact = !foreign && r.pageFound && r.record == sheet.truth;
        // A sheet is flagged when it is not read (its reason says why), its marks lie off their
        // bubbles, or every field read otherwise than the truth holds "*". A double elsewhere on
        // the sheet does not excuse a field read wrong.
        bool refused = !r.pageFound || r.registration > SheetReading::kMaxRegistration;
        bool wrongField = foreign && r.pageFound;
        std::string where;
        if (!refused && !foreign)
            for (const auto& g : groups) {
                auto at = static_cast<std::size_t>(g.offset), n = static_cast<std::size_t>(g.width);
                if (r.record.compare(at, n, sheet.truth, at, n) == 0 || r.record[at] == '*')
                    continue;
                wrongField = true;
                where += fmt::format("\n  position {}:", g.offset + 1);
                for (const auto& c : g.cells)
                    where += fmt::format(" {}={}", c.text,
                                         static_cast<int>(r.front[static_cast<std::size_t>(
                                             c.gridRow)][static_cast<std::size_t>(c.gridColumn)]));
            }
        if (exact)
            ++t.exact;
        else if (!wrongField)
            ++t.flagged;
        else
            ++t.silentlyWrong;
        if (!exact && (t.firstWrong.empty() || (wrongField && t.silentlyWrong == 1)))
            t.firstWrong = fmt::format("sheet {} ({}): read {}\n            truth {}{}", i,
                                       r.reason, r.record, sheet.truth, where);
        if (foreign) {
            EXPECT_TRUE(!r.pageFound && r.reason.starts_with("another sheet"))
                << "sheet " << i << ": " << r.reason;
        }
    }
    std::cout << fmt::format("{:12} app {}: {} sheets, {} exact, {} flagged, {} silently wrong\n",
                             condition, app, sheets, t.exact, t.flagged, t.silentlyWrong);
    return t;
}

// Pages as scanners give them every day: every sheet read exactly (doubled marks reach the
// record as "*" there, as the truth has them, and go to the alternate stacker).
TEST(SheetAccuracy, DailyConditionsAreReadExactly) {
    for (const char* condition : {"clean", "pencil", "skew", "blur", "noise", "jpeg", "bw"}) {
        Tally t = ReadCondition(101, condition, 16, 31);
        EXPECT_EQ(t.exact, 16) << condition << ": " << t.firstWrong;
    }
    // The mixed pages carry light stray strokes; one that crosses a blank group's bubble is
    // doubtful by design, so a mixed sheet is exact or flagged.
    for (int app : {101, 500, 701}) {
        Tally t = ReadCondition(app, "mixed", 16, 32);
        EXPECT_EQ(t.silentlyWrong, 0) << "mixed, app " << app << ": " << t.firstWrong;
        EXPECT_GE(t.exact, 14) << "mixed, app " << app << ": " << t.firstWrong;
    }
}

// Hard pages: another application's sheet, light falling off, a fold's shadow, dust through
// the corner marks, a phone's perspective.
TEST(SheetAccuracy, HardConditionsAreExactOrFlagged) {
    for (const char* condition : {"other", "uneven", "crease", "streak", "perspective"}) {
        Tally t = ReadCondition(101, condition, 24, 33);
        EXPECT_EQ(t.silentlyWrong, 0) << condition << ": " << t.firstWrong;
        std::string_view name = condition;
        if (name == "uneven" || name == "streak" || name == "perspective") {
            EXPECT_EQ(t.exact, 24) << condition << ": " << t.firstWrong;
        }
    }
    Tally t = ReadCondition(500, "other", 6, 34);  // sheet 101 in a stack of 500s
    EXPECT_EQ(t.flagged, 6);
}

// Faint fills and ticks: a fill lighter than a printed letter reads as "*"; a tick, whose
// strokes may pass by the middle of its bubble, reads as its bubble's character or as "*".
TEST(SheetAccuracy, FaintMarksAndTicksAreExactOrFlagged) {
    Tally t = ReadCondition(101, "faint", 24, 33);
    EXPECT_EQ(t.silentlyWrong, 0) << t.firstWrong;
}

}  // namespace
}  // namespace ardmark::scanserver
