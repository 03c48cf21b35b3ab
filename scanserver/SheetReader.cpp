#include "scanserver/SheetReader.h"

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "scanserver/PageImage.h"
#include "scanserver/SheetPlacement.h"

namespace ardmark::scanserver {

namespace {

// Blanks are dropped wherever they stand, so " 7" gives 7. Anything empty, longer than two digits,
// not numeric or outside `lo` to `hi` gives `fallback`; the length check also means std::stoi
// cannot overflow.
int SmallNumber(const std::string& text, int lo, int hi, int fallback) {
    std::string t = text;
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    if (t.empty() || t.size() > 2 ||
        !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fallback;
    int v = std::stoi(t);
    return v >= lo && v <= hi ? v : fallback;
}

}  // namespace

MarkRules MarkRulesFrom(const std::string& threshold, const std::string& discrimination) {
    MarkRules r;
    r.threshold = SmallNumber(threshold, 1, 15, r.threshold);
    r.discrimination = SmallNumber(discrimination, 0, 15, r.discrimination);
    return r;
}

struct SheetReader::Impl {
    std::vector<SheetGroup> groups;
    std::vector<bool> bubble;  // per grid position: a bubble is printed there
    // Grid positions of the bubbles of one block that stand for the same character: they are
    // printed alike, so an empty one of them is as dark as another.
    std::vector<std::vector<std::size_t>> alike;
};

SheetReader::SheetReader(SheetDefinition def, MarkRules rules, ImageLimits limits)
    : m_def(std::move(def)), m_rules(rules), m_limits(limits), m_impl(std::make_unique<Impl>()) {
    m_impl->groups = SheetGroups(m_def);
    if (m_def.geometry) {
        m_impl->bubble.assign(static_cast<std::size_t>(m_def.geometry->rows) *
                                  static_cast<std::size_t>(m_def.geometry->columns),
                              false);
        for (const auto& group : m_impl->groups)
            for (const auto& c : group.cells)
                m_impl->bubble[(static_cast<std::size_t>(c.gridRow) *
                                static_cast<std::size_t>(m_def.geometry->columns)) +
                               static_cast<std::size_t>(c.gridColumn)] = true;
        auto columns = static_cast<std::size_t>(m_def.geometry->columns);
        std::size_t next = 0;
        for (const auto& f : m_def.fields) {
            int end = f.start - 1;
            for (const auto& k : f.blocks) {
                end += k.positions * k.width;
                std::vector<std::vector<std::size_t>> block(k.characters.size());
                for (; next < m_impl->groups.size() && m_impl->groups[next].offset < end; ++next)
                    for (std::size_t i = 0; i < m_impl->groups[next].cells.size(); ++i) {
                        const auto& c = m_impl->groups[next].cells[i];
                        block[i].push_back((static_cast<std::size_t>(c.gridRow) * columns) +
                                           static_cast<std::size_t>(c.gridColumn));
                    }
                for (auto& b : block)
                    if (b.size() >= 3) m_impl->alike.push_back(std::move(b));
            }
        }
    }
}

SheetReader::~SheetReader() = default;

namespace {

// A bubble less than this much darker than its group's empty bubbles (as a share of full
// black) is paper: the printed outline and letter, a stray stroke, noise.
constexpr double kFaintLift = 0.045;

// The inside of a bubble that its cover is measured on, as a share of its printed size: clear
// of the printed ring when the page is placed a little off, and inside a fill that is a little
// small or off the middle.
constexpr double kInside = 0.7;
// A pixel is tinted when it is this much (a share of the paper) darker than its paper: what
// a light fill over the bubble gives, and its printed letter, but not the paper's noise.
constexpr double kTint = 0.07;
// A group's top bubble stands out by its ink (darker than halfway to black) when this much
// more of its inside is inked than of the group's middle bubble: a tick or a cross (light
// strokes, and a letter printed in grey, stay above that cut; a letter thresholded to black is
// levelled out with its alike bubbles). By kTickInk, and by as much above every other bubble
// of its group, it is a tick that counts as a mark.
constexpr double kInkLift = 0.12;
constexpr double kTickInk = 0.2;
// A group's top bubble stands out by its tint when most of its inside is tinted, more than of
// the group's middle bubble: a light fill. A stroke across a bubble tints much less of it.
constexpr double kTintLift = 0.45;
// At most this much of a share is taken off a row or column, and off a set of alike bubbles:
// a shadow across a row tints all of its bubbles.
constexpr double kMaxCoverExcess = 0.8;

// At most this much is taken off a row or column, and off a set of alike bubbles: a shadow
// or a printed letter darkens a bubble less than a mark, and a row every bubble of which is
// marked keeps its marks.
constexpr double kMaxLineExcess = 0.15;
constexpr double kMaxAlikeExcess = 0.08;

// A darkness less `excess`, in full for what could be paper and less and less towards a full
// mark, so marks keep their order within a group.
double Lessened(double dark, double excess) {
    double share = std::clamp((0.8 - dark) / 0.4, 0.0, 1.0);
    return std::max(0.0, dark - excess * share);
}

// Takes out what darkens a whole row or column of bubbles alike (a fold's shadow, a crease,
// the printed letters of a row): each row's, then each column's, lower quartile of its
// bubbles is brought to the sheet's. A quartile, as a row or column may be marked often.
void LevelRowsAndColumns(std::vector<double>& dark, const std::vector<bool>& bubble, int rows,
                         int columns, double maxExcess = kMaxLineExcess, bool taper = true) {
    auto quartile = [](std::vector<double>& v) {
        auto q = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 4);
        std::nth_element(v.begin(), q, v.end());
        return *q;
    };
    std::vector<double> all;
    for (std::size_t k = 0; k < dark.size(); ++k)
        if (bubble[k]) all.push_back(dark[k]);
    if (all.size() < 8) return;
    double sheet = quartile(all);
    std::vector<double> line;
    for (int pass = 0; pass < 2; ++pass) {
        int lines = pass == 0 ? rows : columns, along = pass == 0 ? columns : rows;
        for (int a = 0; a < lines; ++a) {
            auto index = [&](int b) {
                return pass == 0
                           ? (static_cast<std::size_t>(a) * static_cast<std::size_t>(columns)) +
                                 static_cast<std::size_t>(b)
                           : (static_cast<std::size_t>(b) * static_cast<std::size_t>(columns)) +
                                 static_cast<std::size_t>(a);
            };
            line.clear();
            for (int b = 0; b < along; ++b)
                if (bubble[index(b)]) line.push_back(dark[index(b)]);
            if (line.size() < 6) continue;
            double excess = std::min(quartile(line) - sheet, maxExcess);
            for (int b = 0; b < along; ++b)
                dark[index(b)] = taper ? Lessened(dark[index(b)], excess)
                                       : std::max(0.0, dark[index(b)] - excess);
        }
    }
}

// The printed identity as the page shows it: each square dark or not.
std::vector<bool> ReadIdentity(const cv::Mat& img, const SheetGeometry& g, const Placement& pl) {
    std::vector<bool> bits;
    double half = kIdentitySide * 0.3;
    for (const auto& c : IdentityCentres(g)) {
        cv::Point2d at = Apply(pl.map, c.x, c.y);
        cv::Point2d left = Apply(pl.map, c.x - kIdentitySide, c.y);
        cv::Point2d right = Apply(pl.map, c.x + kIdentitySide, c.y);
        double paper = std::max(BoxMean(img, left, half * pl.sx / 2, half * pl.sy),
                                BoxMean(img, right, half * pl.sx / 2, half * pl.sy));
        double mean = BoxMean(img, at, half * pl.sx, half * pl.sy);
        bits.push_back(Darkness(mean, paper, pl.blackRatio) > 0.5);
    }
    return bits;
}

// Why the page is not this definition's sheet, or empty when it is: its count of timing rows
// and its printed identity.
std::string OtherSheet(const cv::Mat& img, const SheetDefinition& def, const Placement& pl) {
    const SheetGeometry& g = *def.geometry;
    int counted = pl.lastRow + 1 + pl.extraRows;
    if (counted != g.rows)
        return fmt::format("another sheet: {} timing rows, sheet {} has {}", counted,
                           def.application, g.rows);
    auto bits = ReadIdentity(img, g, pl);
    if (bits == IdentityBits(def.application)) return {};
    if (auto other = IdentityApplication(bits))
        return fmt::format("another sheet: its printed identity is sheet {}, not sheet {}", *other,
                           def.application);
    return fmt::format("another sheet: it does not carry the printed identity of sheet {}",
                       def.application);
}

// Brings the lower quartile of each set of alike bubbles to the sheet's: the printed letter of
// a bubble ("M" against "I") then adds nothing to its darkness.
void LevelAlike(std::vector<double>& dark, const std::vector<std::vector<std::size_t>>& alike,
                double maxExcess = kMaxAlikeExcess, bool taper = true) {
    std::vector<double> all, v;
    for (const auto& set : alike)
        for (std::size_t k : set)
            all.push_back(dark[k]);
    if (all.empty()) return;
    auto quartile = [](std::vector<double>& x) {
        auto q = x.begin() + static_cast<std::ptrdiff_t>(x.size() / 4);
        std::nth_element(x.begin(), q, x.end());
        return *q;
    };
    double sheet = quartile(all);
    for (const auto& set : alike) {
        v.clear();
        for (std::size_t k : set)
            v.push_back(dark[k]);
        double excess = std::min(quartile(v) - sheet, maxExcess);
        for (std::size_t k : set)
            dark[k] = taper ? Lessened(dark[k], excess) : std::max(0.0, dark[k] - excess);
    }
}

// Where a group's top bubble stands on one measure: how far above the group's middle bubble
// (most bubbles of a group are empty) and how far above the next.
struct Standing {
    const SheetCell* top = nullptr;
    double lift = 0, lead = 0;
};

Standing StandingOf(const std::vector<double>& v, const SheetGroup& group, std::size_t columns,
                    std::vector<double>& scratch) {
    Standing out;
    double best = -1, second = -1;
    scratch.clear();
    for (const auto& cell : group.cells) {
        double x = v[(static_cast<std::size_t>(cell.gridRow) * columns) +
                     static_cast<std::size_t>(cell.gridColumn)];
        scratch.push_back(x);
        if (x > best) {
            second = best;
            best = x;
            out.top = &cell;
        } else {
            second = std::max(second, x);
        }
    }
    if (scratch.size() < 2) return out;
    auto middle = scratch.begin() + static_cast<std::ptrdiff_t>((scratch.size() - 1) / 2);
    std::nth_element(scratch.begin(), middle, scratch.end());
    out.lift = best - *middle;
    out.lead = best - second;
    return out;
}

}  // namespace

SheetReading SheetReader::ReadGrey(const std::uint8_t* pixels, int width, int height,
                                   std::size_t stride, bool keepImage) const {
    SheetReading out;
    out.record.assign(static_cast<std::size_t>(m_def.recordLength), ' ');
    if (!m_def.geometry) {
        out.reason = "the sheet definition has no page geometry";
        return out;
    }
    const SheetGeometry& g = *m_def.geometry;
    cv::Mat upright(height, width, CV_8U, const_cast<std::uint8_t*>(pixels), stride);
    cv::Mat turnedImage;
    const cv::Mat* img = &upright;
    auto placed = Place(upright, g);
    if (!placed) {
        cv::rotate(upright, turnedImage, cv::ROTATE_180);
        placed = Place(turnedImage, g);
        if (placed) {
            img = &turnedImage;
            out.turned = true;
        }
    }
    if (keepImage) out.keptJpeg = KeptJpeg(*img, g.pageWidth);
    if (!placed) {
        out.reason = "No timing marks found: the page or its corner marks could not be found.";
        return out;
    }
    const Placement& pl = *placed;
    out.reason = OtherSheet(*img, m_def, pl);
    if (!out.reason.empty()) return out;
    out.pageFound = true;
    double hw = g.bubbleWidth * pl.sx * 0.3, hh = g.bubbleHeight * pl.sy * 0.28;
    double gapHh = g.rowPitch * pl.sy * 0.06;
    auto columns = static_cast<std::size_t>(g.columns);
    auto cellAt = [&](double row, int c, double shift) {
        SheetPoint p = GridPoint(g, row, c);
        cv::Point2d at = Apply(pl.map, p.x, p.y);
        at.y += shift;
        return at;
    };
    auto shiftOf = [&](int r) {
        return pl.rowShift[static_cast<std::size_t>(std::clamp(r, 0, g.rows - 1))];
    };

    // The paper between each row of bubbles and the next (the gaps above and below a bubble
    // are clear of its mark, and of a neighbour's but for heavy overfill).
    std::vector<double> gap(static_cast<std::size_t>(g.rows + 1) * columns, 255);
    for (int r = 0; r <= g.rows; ++r) {
        double shift = (shiftOf(r - 1) + shiftOf(r)) / 2;
        for (int c = 0; c < g.columns; ++c)
            gap[(static_cast<std::size_t>(r) * columns) + static_cast<std::size_t>(c)] =
                BoxMean(*img, cellAt(r - 0.5, c, shift), hw, gapHh);
    }
    auto paperAt = [&](int r, int c) {
        std::size_t at = (static_cast<std::size_t>(r) * columns) + static_cast<std::size_t>(c);
        return std::max(gap[at], gap[at + columns]);
    };

    // Every grid position's darkness against the paper beside it.
    std::vector<double> dark(static_cast<std::size_t>(g.rows) * columns, 0);
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.columns; ++c)
            dark[(static_cast<std::size_t>(r) * columns) + static_cast<std::size_t>(c)] = Darkness(
                BoxMean(*img, cellAt(r, c, shiftOf(r)), hw, hh), paperAt(r, c), pl.blackRatio);
    LevelRowsAndColumns(dark, m_impl->bubble, g.rows, g.columns);
    LevelAlike(dark, m_impl->alike);
    // How much of each bubble's inside is inked and tinted: a tick's strokes may miss the middle
    // that darkness is measured on, and a light fill darkens its bubble less than a printed "W",
    // but covers more of it. Levelled as darkness is, in full (shares of a bubble, not greys).
    std::vector<double> ink(dark.size(), 0), tint(dark.size(), 0);
    {
        double rx = g.bubbleWidth * pl.sx * kInside / 2, ry = g.bubbleHeight * pl.sy * kInside / 2;
        for (int r = 0; r < g.rows; ++r)
            for (int c = 0; c < g.columns; ++c) {
                std::size_t k =
                    (static_cast<std::size_t>(r) * columns) + static_cast<std::size_t>(c);
                if (!m_impl->bubble[k]) continue;
                double paper = paperAt(r, c);
                Cover cover = CoverOf(*img, cellAt(r, c, shiftOf(r)), rx, ry,
                                      paper * (1 + pl.blackRatio) / 2, paper * (1 - kTint));
                ink[k] = cover.ink;
                tint[k] = cover.tint;
            }
        for (auto* v : {&ink, &tint}) {
            LevelRowsAndColumns(*v, m_impl->bubble, g.rows, g.columns, kMaxCoverExcess, false);
            LevelAlike(*v, m_impl->alike, kMaxCoverExcess, false);
        }
    }
    // Above kFaintLift, and above the page's own spread of empty bubbles (a page thresholded to
    // black and white, or noisy, varies more from bubble to bubble).
    double faintLift = kFaintLift;
    {
        std::vector<double> all, off;
        for (std::size_t k = 0; k < dark.size(); ++k)
            if (m_impl->bubble[k]) all.push_back(dark[k]);
        if (!all.empty()) {
            auto mid = all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2);
            std::nth_element(all.begin(), mid, all.end());
            double m = *mid;
            for (double d : all)
                off.push_back(std::abs(d - m));
            auto q = off.begin() + static_cast<std::ptrdiff_t>(off.size() / 2);
            std::nth_element(off.begin(), q, off.end());
            faintLift = std::max(faintLift, 6 * 1.4826 * *q);
        }
    }

    // The image rows, and the marks the fields are decided by.
    std::vector<std::uint8_t> level(dark.size(), 0);
    out.front.assign(static_cast<std::size_t>(g.rows), std::string(48, '\0'));
    for (std::size_t k = 0; k < dark.size(); ++k) {
        level[k] = static_cast<std::uint8_t>(std::clamp(std::lround(dark[k] * 15), 0L, 15L));
        out.front[k / columns][k % columns] = static_cast<char>(level[k]);
    }

    // Each group is decided against its own bubbles: a mark counts when it reaches the
    // threshold; a lighter one still well above the group's empty bubbles is doubtful ("*"),
    // not a blank.
    int faintAt = 0;
    std::vector<double> values, scratch;
    // The marks as shares of the image, for drawing them over the kept image.
    const double imgW = img->cols, imgH = img->rows;
    auto markBox = [&](char kind, double x0, double y0, double x1, double y1) {
        out.marks += fmt::format("{}{},{:.4f},{:.4f},{:.4f},{:.4f}", out.marks.empty() ? "" : ";",
                                 kind, x0 / imgW, y0 / imgH, (x1 - x0) / imgW, (y1 - y0) / imgH);
    };
    auto cellBox = [&](char kind, const SheetCell& cell) {
        cv::Point2d at = cellAt(cell.gridRow, cell.gridColumn, shiftOf(cell.gridRow));
        double w = g.bubbleWidth * pl.sx / 2, h = g.bubbleHeight * pl.sy / 2;
        markBox(kind, at.x - w, at.y - h, at.x + w, at.y + h);
    };
    for (const auto& group : m_impl->groups) {
        int best = -1, second = -1;
        double bestDark = -1, secondDark = -1;
        const SheetCell* text = nullptr;
        const SheetCell* runnerUp = nullptr;
        values.clear();
        for (const auto& cell : group.cells) {
            std::size_t at = (static_cast<std::size_t>(cell.gridRow) * columns) +
                             static_cast<std::size_t>(cell.gridColumn);
            int v = level[at];
            values.push_back(dark[at]);
            if (v > best || (v == best && dark[at] > bestDark)) {
                second = best;
                secondDark = bestDark;
                runnerUp = text;
                best = v;
                bestDark = dark[at];
                text = &cell;
            } else {
                if (v > second || (v == second && dark[at] > secondDark)) runnerUp = &cell;
                second = std::max(second, v);
                secondDark = std::max(secondDark, dark[at]);
            }
        }
        // The group's empty bubbles: its lower middle value (most bubbles of a group are empty).
        auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
        std::nth_element(values.begin(), middle, values.end());
        double empty = values.size() > 1 ? *middle : 0;
        std::string value;
        // The field in doubt, outlined: the box around its bubbles.
        auto outline = [&] {
            double x0 = imgW, y0 = imgH, x1 = 0, y1 = 0;
            double w = g.bubbleWidth * pl.sx / 2, h = g.bubbleHeight * pl.sy / 2;
            for (const auto& cell : group.cells) {
                cv::Point2d at = cellAt(cell.gridRow, cell.gridColumn, shiftOf(cell.gridRow));
                x0 = std::min(x0, at.x - w);
                y0 = std::min(y0, at.y - h);
                x1 = std::max(x1, at.x + w);
                y1 = std::max(y1, at.y + h);
            }
            if (x1 > x0) markBox('F', x0 - w / 2, y0 - h / 2, x1 + w / 2, y1 + h / 2);
        };
        if (best >= m_rules.threshold) {
            if (second >= m_rules.threshold && best - second < m_rules.discrimination) {
                value = "*";
                out.doubtful = true;
                cellBox('X', *text);
                if (runnerUp) cellBox('X', *runnerUp);
                outline();
            } else {
                value = text->text;
                cellBox('C', *text);
                cv::Point2d at = Apply(pl.map, text->centre.x, text->centre.y);
                at.y += shiftOf(text->gridRow);
                double paper = paperAt(text->gridRow, text->gridColumn);
                cv::Point2d found =
                    InkCentre(*img, at, g.bubbleWidth * pl.sx * 1.3, g.bubbleHeight * pl.sy * 1.3,
                              paper * (1 + pl.blackRatio) / 2);
                double off = std::hypot((found.x - at.x) / pl.sx, (found.y - at.y) / pl.sy);
                if (off > out.registration) {
                    out.registration = off;
                    out.registrationPosition = group.offset + 1;
                }
            }
        } else {
            // Too light for a mark by darkness: a tick may cross the bubble and miss its middle,
            // a light fill may cover it.
            Standing byInk = StandingOf(ink, group, columns, scratch);
            Standing byTint = StandingOf(tint, group, columns, scratch);
            bool faint = bestDark - empty >= faintLift && bestDark - secondDark >= faintLift / 2;
            bool inked = byInk.lift >= kInkLift && byInk.lead >= kInkLift / 2;
            bool tinted = byTint.lift >= kTintLift && byTint.lead >= kTintLift / 2;
            // A clear tick counts: well inked, the group's other bubbles clear, and no other
            // bubble of the group in doubt by its darkness or its tint.
            bool tick = byInk.lift >= kTickInk && byInk.lead >= kTickInk &&
                        (!faint || text == byInk.top) && (!tinted || byTint.top == byInk.top);
            if (tick) {
                value = byInk.top->text;
                cellBox('C', *byInk.top);
            } else if (faint || inked || tinted) {
                value = "*";
                out.doubtful = true;
                // Every mark too light to count is named, so the sheet waits for a person.
                if (faintAt == 0) faintAt = group.offset + 1;
                cellBox('D', faint ? *text : inked ? *byInk.top : *byTint.top);
                outline();
            }
        }
        value.resize(static_cast<std::size_t>(group.width), ' ');
        if (group.offset + group.width <= m_def.recordLength)
            out.record.replace(static_cast<std::size_t>(group.offset),
                               static_cast<std::size_t>(group.width), value);
    }
    if (out.registration > SheetReading::kMaxRegistration)
        out.reason = fmt::format("marks lie {:.1f} points off their bubbles (position {})",
                                 out.registration, out.registrationPosition);
    // Marks off their bubbles say more than doubtful ones.
    if (out.doubtful && out.reason.empty())
        out.reason =
            faintAt > 0 ? fmt::format("{} (position {})", kFaintReason, faintAt) : "doubtful marks";
    if (out.turned && out.reason.empty()) out.reason = "read upside down";
    return out;
}

}  // namespace ardmark::scanserver
