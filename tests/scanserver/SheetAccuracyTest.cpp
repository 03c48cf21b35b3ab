// Accuracy over the generator's conditions: a daily page is read exactly; a hard one is read
// exactly or flagged (not read as a sheet, or sent to the alternate stacker), never read wrong
// in silence.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iostream>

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
    Tally t;
    for (int i = 0; i < sheets; ++i) {
        sim::ImageSheet sheet = maker.Make(i);
        SheetReading r = reader.ReadGrey(sheet.pixels.data(), sheet.width, sheet.height,
                                         static_cast<std::size_t>(sheet.width));
        bool foreign = sheet.application != app;
        bool exact = !foreign && r.pageFound && r.record == sheet.truth;
        if (exact)
            ++t.exact;
        else if (r.Stacker() == 1)
            ++t.flagged;
        else
            ++t.silentlyWrong;
        if (!exact && t.firstWrong.empty())
            t.firstWrong = fmt::format("sheet {} ({}): read {}\n            truth {}", i, r.reason,
                                       r.record, sheet.truth);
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
        Tally t = ReadCondition(101, condition, 8, 31);
        EXPECT_EQ(t.exact, 8) << condition << ": " << t.firstWrong;
    }
    for (int app : {101, 500, 701}) {
        Tally t = ReadCondition(app, "mixed", 10, 32);
        EXPECT_EQ(t.exact, 10) << "mixed, app " << app << ": " << t.firstWrong;
    }
}

// Hard pages: another application's sheet, light falling off, a fold's shadow, faint marks
// and ticks, dust through the corner marks, a phone's perspective.
TEST(SheetAccuracy, HardConditionsAreExactOrFlagged) {
    for (const char* condition : {"other", "uneven", "crease", "faint", "streak", "perspective"}) {
        Tally t = ReadCondition(101, condition, 12, 33);
        EXPECT_EQ(t.silentlyWrong, 0) << condition << ": " << t.firstWrong;
    }
    Tally t = ReadCondition(500, "other", 6, 34);  // sheet 101 in a stack of 500s
    EXPECT_EQ(t.flagged, 6);
}

}  // namespace
}  // namespace ardmark::scanserver
