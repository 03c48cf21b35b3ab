// Generated sheets read back exactly, per condition and application; geometry faults show.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "scanserver/ImageSource.h"
#include "scanserver/SheetPainter.h"
#include "scanserver/SheetReader.h"
#include "sim/SheetImages.h"
#include "tests/TestUtil.h"

namespace ardmark::scanserver {
namespace {

namespace fs = std::filesystem;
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

// A record with a mark in every group: the first bubble, or "*" every seventh group.
std::string EveryGroupMarked(const SheetDefinition& def) {
    std::string record(static_cast<std::size_t>(def.recordLength), ' ');
    int n = 0;
    for (const auto& g : SheetGroups(def)) {
        std::string v = ++n % 7 == 0 && g.cells.size() > 1 ? "*" : g.cells.front().text;
        v.resize(static_cast<std::size_t>(g.width), ' ');
        record.replace(static_cast<std::size_t>(g.offset), v.size(), v);
    }
    return record;
}

TEST(SheetGeometry, RegistrationShowsABubbleMovedByAFewPixels) {
    SheetDefinition def = Shipped(101);
    SheetImageMaker maker(def, 200, *sim::FindImageCondition("clean"), 1);
    std::string record = EveryGroupMarked(def);
    ImageSheet sheet = maker.MakeExact(record);
    SheetReading r = SheetReader(def, MarkRules{})
                         .ReadGrey(sheet.pixels.data(), sheet.width, sheet.height,
                                   static_cast<std::size_t>(sheet.width));
    ASSERT_TRUE(r.pageFound) << r.reason;
    EXPECT_EQ(r.record, record);
    EXPECT_LT(r.registration, 0.4) << "at position " << r.registrationPosition;

    EXPECT_EQ(r.Stacker(), 1) << "doubled marks";

    // The same page read by a definition whose bubbles sit 3 pixels (at 200 dpi) further right:
    // the marks are still read, and the registration shows the fault.
    SheetDefinition moved = def;
    moved.geometry->left += 3 * 72.0 / 200.0;
    SheetReading m = SheetReader(moved, MarkRules{})
                         .ReadGrey(sheet.pixels.data(), sheet.width, sheet.height,
                                   static_cast<std::size_t>(sheet.width));
    ASSERT_TRUE(m.pageFound);
    EXPECT_EQ(m.record, record);
    EXPECT_GT(m.registration, 0.6);
}

TEST(SheetGeometry, AnUpsideDownPageIsReadTurned) {
    SheetDefinition def = Shipped(500);
    SheetImageMaker maker(def, 200, *sim::FindImageCondition("clean"), 2);
    std::string record = EveryGroupMarked(def);
    ImageSheet sheet = maker.MakeExact(record);
    std::reverse(sheet.pixels.begin(), sheet.pixels.end());
    SheetReading r = SheetReader(def, MarkRules{}).ReadFile(SheetImageMaker::Png(sheet));
    ASSERT_TRUE(r.pageFound) << r.reason;
    EXPECT_TRUE(r.turned);
    EXPECT_EQ(r.record, record);
}

TEST(SheetGeometry, ThePrintedPdfFilledInReadsBack) {
    test::TempDir dir;
    SheetDefinition def = Shipped(101);
    std::string why;
    ASSERT_TRUE(WriteSheetPdf(def, dir.path() / "sheet.pdf", &why)) << why;
    std::string command =
        fmt::format("pdftoppm -r 200 -gray -png -singlefile {} {}",
                    (dir.path() / "sheet.pdf").string(), (dir.path() / "page").string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    QImage page(QString::fromStdString((dir.path() / "page.png").string()));
    ASSERT_EQ(page.width(), 1700);
    SheetImageMaker maker(def, 200, *sim::FindImageCondition("mixed"), 3);
    maker.SetBlankPage(page);
    SheetReader reader(def, MarkRules{});
    for (int i = 0; i < 2; ++i) {
        ImageSheet sheet = maker.Make(i);
        SheetReading r = reader.ReadFile(SheetImageMaker::Png(sheet));
        ASSERT_TRUE(r.pageFound) << r.reason;
        EXPECT_EQ(r.record, sheet.truth);
    }
}

// The kept image: JPEG that the review window's reader (QImage) opens, the page at about 100
// dpi, its pixels within a few levels of the mean of the page pixels each stands for. The
// page's speckle is smoothed a little (2.6-2.9 levels on average at the quality kept, 4.6 on
// a page of pure noise); a coarser quality shows at the edges of print and marks first
// (quality 70 puts 0.7 % of a sheet's pixels further than 24 levels off). The noise page (no
// sheet: kept all the same) comes out larger than the first guess of its size.
TEST(KeptImage, IsTheDownscaledPageAsJpeg) {
    struct Page {
        const char* name;
        int dpi, factor;
        bool noise;
        double meanOff;
    } pages[] = {{"sheet at 200 dpi", 200, 2, false, 3.5},
                 {"sheet at 300 dpi", 300, 3, false, 3.5},
                 {"noise at 200 dpi", 200, 2, true, 6}};
    SheetDefinition def = Shipped(101);
    SheetReader reader(def, MarkRules{});
    for (const Page& p : pages) {
        SCOPED_TRACE(p.name);
        ImageSheet sheet =
            SheetImageMaker(def, p.dpi, *sim::FindImageCondition("mixed"), 5).Make(0);
        if (p.noise) {
            std::uint32_t state = 1;
            for (auto& px : sheet.pixels)
                px = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
        }
        SheetReading r = reader.ReadGrey(sheet.pixels.data(), sheet.width, sheet.height,
                                         static_cast<std::size_t>(sheet.width), true);
        ASSERT_EQ(r.pageFound, !p.noise) << r.reason;
        ASSERT_GE(r.keptJpeg.size(), 3u);
        EXPECT_EQ(r.keptJpeg.substr(0, 3), "\xFF\xD8\xFF");
        QImage kept = QImage::fromData(reinterpret_cast<const uchar*>(r.keptJpeg.data()),
                                       static_cast<int>(r.keptJpeg.size()), "JPEG");
        ASSERT_FALSE(kept.isNull());
        EXPECT_TRUE(kept.isGrayscale());
        ASSERT_EQ(kept.width(), std::lround(static_cast<double>(sheet.width) / p.factor));
        ASSERT_EQ(kept.height(), std::lround(static_cast<double>(sheet.height) / p.factor));
        kept = kept.convertToFormat(QImage::Format_Grayscale8);
        // Whole squares of page pixels only (the last column or row may stand for part of one).
        const int wide = sheet.width / p.factor, high = sheet.height / p.factor;
        double total = 0;
        int far = 0;
        for (int y = 0; y < high; ++y)
            for (int x = 0; x < wide; ++x) {
                int sum = 0;
                for (int dy = 0; dy < p.factor; ++dy)
                    for (int dx = 0; dx < p.factor; ++dx)
                        sum += sheet.pixels[(static_cast<std::size_t>(y * p.factor + dy) *
                                             static_cast<std::size_t>(sheet.width)) +
                                            static_cast<std::size_t>(x * p.factor + dx)];
                double diff = std::abs(kept.constScanLine(y)[x] -
                                       static_cast<double>(sum) / (p.factor * p.factor));
                total += diff;
                far += diff > 24 ? 1 : 0;
            }
        const double pixels = static_cast<double>(wide) * high;
        EXPECT_LT(total / pixels, p.meanOff);
        EXPECT_LT(far / pixels, 0.001);
        if (p.noise) {
            EXPECT_GT(r.keptJpeg.size(), static_cast<std::size_t>(pixels / 4));
        }
    }
}

// Marks that do not fill the middle of their bubble, drawn on the printed page of sheet 101:
// each in a group of its own, the other groups marked as usual.
TEST(SheetMarks, TicksAndLightFillsAreReadOrDoubted) {
    SheetDefinition def = Shipped(101);
    const double s = 200 / 72.0, w = def.geometry->bubbleWidth, h = def.geometry->bubbleHeight;
    enum Kind { kTick, kLightTick, kShortStroke, kLightFill, kStray };
    struct Drawn {
        int group;  // index in the sheet's groups
        int bubble;
        Kind kind;
        const char* read;
    };
    const Drawn drawn[] = {
        {0, 10, kTick, "K"},         // a check whose strokes miss the bubble's middle counts
        {1, 3, kLightTick, "D"},     // in a lighter pencil too
        {2, 20, kShortStroke, "*"},  // one short stroke in a corner: in doubt
        {3, 17, kLightFill, "*"},    // a fill lighter than the printed "R": in doubt, not blank
        {4, 12, kStray, " "},        // a light stray line across a bubble is no mark
        {23, 5, kTick, "5"},         // a digit of the SSN
        {80, 1, kTick, "B"},         // an answer
    };
    auto groups = SheetGroups(def);
    QImage page = RenderSheet(def, 200);
    {
        QPainter p(&page);
        p.setRenderHint(QPainter::Antialiasing, true);
        for (const auto& d : drawn) {
            const SheetCell& cell =
                groups[static_cast<std::size_t>(d.group)].cells[static_cast<std::size_t>(d.bubble)];
            auto at = [&](double fx, double fy) {
                return QPointF((cell.centre.x + fx * w) * s, (cell.centre.y + fy * h) * s);
            };
            int grey = d.kind == kLightTick ? 125 : d.kind == kStray ? 200 : 60;
            QPen pen(QColor(grey, grey, grey));
            pen.setWidthF((d.kind == kStray ? 1.0 : 1.3) * s);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            switch (d.kind) {
                case kTick:
                case kLightTick:
                    p.drawLine(at(-0.42, 0.05), at(-0.05, 0.42));
                    p.drawLine(at(-0.05, 0.42), at(0.55, -0.5));
                    break;
                case kShortStroke:
                    p.drawLine(at(-0.3, 0), at(-0.08, 0.28));
                    break;
                case kLightFill:
                    p.setPen(Qt::NoPen);
                    p.setBrush(QColor(225, 225, 225));
                    p.drawEllipse(at(0, 0), w * s / 2, h * s / 2);
                    p.setBrush(Qt::NoBrush);
                    break;
                case kStray:
                    p.drawLine(at(-0.6, -0.1), at(0.6, 0.15));
                    break;
            }
        }
    }
    std::string record = EveryGroupMarked(def), want = record;
    for (const auto& d : drawn) {
        const SheetGroup& g = groups[static_cast<std::size_t>(d.group)];
        auto at = static_cast<std::size_t>(g.offset), n = static_cast<std::size_t>(g.width);
        record.replace(at, n, std::string(n, ' '));
        std::string v = d.read;
        v.resize(n, ' ');
        want.replace(at, n, v);
    }
    SheetImageMaker maker(def, 200, *sim::FindImageCondition("clean"), 6);
    maker.SetBlankPage(page);
    ImageSheet sheet = maker.MakeExact(record);
    SheetReading r = SheetReader(def, MarkRules{})
                         .ReadGrey(sheet.pixels.data(), sheet.width, sheet.height,
                                   static_cast<std::size_t>(sheet.width));
    ASSERT_TRUE(r.pageFound) << r.reason;
    for (const auto& d : drawn) {
        const SheetGroup& g = groups[static_cast<std::size_t>(d.group)];
        EXPECT_EQ(
            r.record.substr(static_cast<std::size_t>(g.offset), static_cast<std::size_t>(g.width)),
            want.substr(static_cast<std::size_t>(g.offset), static_cast<std::size_t>(g.width)))
            << "position " << g.offset + 1 << Levels(def, r, want);
    }
    EXPECT_EQ(r.record, want) << Levels(def, r, want);
    EXPECT_EQ(r.Stacker(), 1);
    EXPECT_EQ(r.reason, "marks too faint to be sure of (position 3)");
}

// Files that are no sheet: a reason, a blank record, the alternate stacker, no crash.
TEST(SheetImagesIn, WhatIsNoSheetIsRefusedWithAReason) {
    SheetDefinition def = Shipped(701);
    SheetImageMaker maker(def, 150, *sim::FindImageCondition("clean"), 4);
    std::string good = SheetImageMaker::Png(maker.Make(0));
    ImageSheet photo;  // something else: a smooth grey gradient with dark blobs
    photo.width = 1275;
    photo.height = 1650;
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x)
            photo.pixels.push_back(
                static_cast<std::uint8_t>((x * 7 + y * 3) % 256 < 40 ? 20 : 90 + (x + y) % 120));
    std::string huge = good.substr(0, 33);
    huge[16] = huge[20] = '';  // 16 million pixels each way in the header
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"no image", "%PDF-1.4 not an image at all"},
        {"too large", huge},
        {"photo", SheetImageMaker::Png(photo)},
    };
    SheetReader reader(def, MarkRules{});
    for (const auto& [name, bytes] : cases) {
        SheetReading r = reader.ReadFile(bytes);
        EXPECT_FALSE(r.pageFound) << name;
        EXPECT_FALSE(r.reason.empty()) << name;
        EXPECT_EQ(r.record, std::string(60, ' ')) << name;
        EXPECT_EQ(r.Stacker(), 1) << name;
    }
    EXPECT_TRUE(reader.ReadFile(good).pageFound) << "the reader goes on reading";
}

// Bytes in big-endian or little-endian order.
std::string Be16(unsigned v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
std::string Le(unsigned v, int bytes) {
    std::string out;
    for (int k = 0; k < bytes; ++k)
        out += static_cast<char>((v >> (8 * k)) & 0xFF);
    return out;
}

// Files whose size a header parser of its own reads otherwise than the decoder: a JPEG with a
// restart marker (which has no length) before its real frame header of 65000 x 16000, so a
// parser taking the marker for a segment jumps 64 KB ahead to a small frame header; a TIFF
// naming its width and height twice, the large ones first. The size counted is the decoder's.
TEST(SheetImagesIn, ThePageSizeIsTheOneTheDecoderReads) {
    auto frame = [](unsigned w, unsigned h) {
        return std::string("\xFF\xC0") + Be16(11) + '\x08' + Be16(h) + Be16(w) + '\x01' +
               std::string("\x01\x11\x00", 3);
    };
    std::string jpeg = std::string("\xFF\xD8\xFF\xD0") + frame(65000, 16000) + "\xFF\xDA" +
                       Be16(8) + std::string("\x01\x01\x00\x00\x3F\x00", 6);
    jpeg.resize(4 + 0xFFC0, '\0');
    jpeg += frame(100, 100) + "\xFF\xD9";

    const unsigned side = 100;
    const unsigned entries[][3] = {{256, 4, 60000}, {256, 4, side},       {257, 4, 60000},
                                   {257, 4, side},  {258, 3, 8},          {259, 3, 1},
                                   {262, 3, 1},     {273, 4, 0},          {277, 3, 1},
                                   {278, 4, side},  {279, 4, side * side}};
    const unsigned data = 8 + 2 + 12 * std::size(entries) + 4;
    std::string tiff = std::string("II*\0", 4) + Le(8, 4) + Le(std::size(entries), 2);
    for (const auto& e : entries)
        tiff += Le(e[0], 2) + Le(e[1], 2) + Le(1, 4) + Le(e[0] == 273 ? data : e[2], 4);
    tiff += Le(0, 4) + std::string(static_cast<std::size_t>(side) * side, '\xFF');

    SheetReader reader(Shipped(101), MarkRules{});
    for (const auto& [name, bytes] : {std::pair{"jpeg", jpeg}, std::pair{"tiff", tiff}}) {
        std::string why;
        EXPECT_FALSE(PeekImageSize(bytes, reader.Limits(), &why)) << name;
        EXPECT_EQ(why, "the image is too large") << name;
        SheetReading r = reader.ReadFile(bytes);
        EXPECT_FALSE(r.pageFound) << name;
        EXPECT_EQ(r.reason, "the image is too large") << name;
    }
}

// A scanner that saves its stack as one PDF: each page is rendered at the scanner's resolution
// and read in order.
TEST(SheetImagesIn, PdfPagesAreReadInOrder) {
    test::TempDir dir;
    SheetDefinition def = Shipped(101);
    SheetImageMaker maker(def, 200, *sim::FindImageCondition("clean"), 5);
    std::vector<ImageSheet> sheets = {maker.Make(0), maker.Make(1)};
    fs::path pdf = dir.path() / "stack.pdf";
    {
        QPdfWriter writer(QString::fromStdString(pdf.string()));
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(200);
        QPainter painter(&writer);
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            if (i > 0) writer.newPage();
            QImage page(sheets[i].pixels.data(), sheets[i].width, sheets[i].height, sheets[i].width,
                        QImage::Format_Grayscale8);
            painter.drawImage(QRect(0, 0, writer.width(), writer.height()), page);
        }
    }
    auto reader = std::make_shared<SheetReader>(def, MarkRules{});
    FileListSource source({pdf}, reader, 200, dir.path() / "work");
    for (const auto& sheet : sheets) {
        auto next = source.Next();
        auto* read = std::get_if<DeckSheet>(&next);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->diagnosis, 1);
        EXPECT_EQ(read->record, sheet.truth);
    }
    EXPECT_TRUE(std::holds_alternative<std::monostate>(source.Next()));
    fs::path work = dir.path() / "work";
    EXPECT_TRUE(!fs::exists(work) || fs::is_empty(work)) << "no rendered page is left behind";
}

}  // namespace
}  // namespace ardmark::scanserver
