// Generated sheets read back exactly, per condition and application; geometry faults show.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scanserver/SheetReader.h"
#include "sim/SheetImages.h"

namespace ardmark::scanserver {
namespace {

using sim::ImageSheet;
using sim::SheetImageMaker;

SheetDefinition Shipped(int app) {
    auto d = ShippedSheetDefinition(app);
    EXPECT_TRUE(d.has_value());
    return *d;
}

// On a wrong reading: the darkness of each bubble of the groups read wrong.
std::string Levels(const SheetDefinition& def, const SheetReading& r, const std::string& truth) {
    std::string text;
    for (const auto& g : SheetGroups(def)) {
        auto at = static_cast<std::size_t>(g.offset);
        if (r.record.compare(at, static_cast<std::size_t>(g.width), truth, at,
                             static_cast<std::size_t>(g.width)) == 0)
            continue;
        text += fmt::format("\nposition {}:", g.offset + 1);
        for (const auto& c : g.cells)
            text += fmt::format(" {}={}", c.text,
                                static_cast<int>(r.front[static_cast<std::size_t>(c.gridRow)]
                                                        [static_cast<std::size_t>(c.gridColumn)]));
    }
    return text;
}

struct Case {
    int app;
    const char* condition;
    int dpi;
};

class GeneratedSheets : public ::testing::TestWithParam<Case> {};

TEST_P(GeneratedSheets, ReadBackAsTheTruth) {
    const Case c = GetParam();
    SheetDefinition def = Shipped(c.app);
    SheetImageMaker maker(def, c.dpi, *sim::FindImageCondition(c.condition), 17);
    SheetReader reader(def, MarkRules{});
    for (int i = 0; i < 3; ++i) {
        ImageSheet sheet = maker.Make(i);
        SheetReading r = reader.ReadFile(SheetImageMaker::Png(sheet));
        ASSERT_TRUE(r.pageFound) << "sheet " << i << ": " << r.reason;
        EXPECT_EQ(r.record, sheet.truth) << "sheet " << i << Levels(def, r, sheet.truth);
        EXPECT_EQ(r.doubtful, sheet.truth.find('*') != std::string::npos);
        EXPECT_EQ(r.front.size(), static_cast<std::size_t>(def.geometry->rows));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, GeneratedSheets,
    ::testing::Values(Case{101, "clean", 200}, Case{101, "pencil", 200}, Case{101, "skew", 200},
                      Case{101, "blur", 200}, Case{101, "noise", 200}, Case{101, "jpeg", 200},
                      Case{101, "bw", 200}, Case{101, "mixed", 150}, Case{101, "mixed", 300},
                      Case{500, "mixed", 200}, Case{701, "mixed", 200}),
    [](const auto& info) {
        return fmt::format("app{}_{}_{}dpi", info.param.app, info.param.condition, info.param.dpi);
    });

}  // namespace
}  // namespace ardmark::scanserver
