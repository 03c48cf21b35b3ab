/*
 * Makes pictures of filled-in answer sheets together with the record a correct reading should
 * give. A SheetImageMaker renders the blank sheet once; Make draws pencil marks on a copy of it
 * from a generated scan record, MakeExact from a given one, and both pass the page to Scan, which
 * applies the capture's distortions. Make builds the truth record from the marks it draws, leaving
 * out erasures and stray strokes. WriteImageCorpus ties these together, writing numbered PNG files
 * and a truth file with matching lines.
 */
#include "sim/SheetImages.h"

#include <fmt/format.h>

#include <QImage>
#include <QPainter>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "scanserver/SheetPainter.h"
#include "sim/Rng.h"
#include "sim/SheetGenerator.h"

namespace ardmark::sim {

namespace fs = std::filesystem;
using scanserver::SheetGroup;

// The table is built once, on first use, and not changed afterwards, so the pointers
// FindImageCondition returns into it stay valid. An entry sets only what differs from the
// defaults: "clean" is a default ImageCondition with a name.
const std::vector<ImageCondition>& ImageConditions() {
    static const std::vector<ImageCondition> kConditions = [] {
        std::vector<ImageCondition> c(8);
        c[0].name = "clean";
        c[1].name = "pencil";
        c[1].lightPencil = true;
        c[1].strayRate = 3;
        c[1].erasedRate = 2;
        c[2].name = "skew";
        c[2].skewDegrees = 3;
        c[2].shiftPoints = 8;
        c[2].scaleSpread = 0.03;
        c[3].name = "blur";
        c[3].blurSigma = 1.2;
        c[4].name = "noise";
        c[4].noise = 12;
        c[5].name = "jpeg";
        c[5].jpegQuality = 40;
        c[6].name = "bw";
        c[6].blackWhite = true;
        c[7].name = "mixed";
        c[7].mixed = true;
        c.resize(14);
        c[8].name = "other";
        c[8].otherApplication = 500;
        c[9].name = "uneven";
        c[9].unevenLight = 0.5;
        c[10].name = "crease";
        c[10].creaseShadow = 0.35;
        c[11].name = "faint";
        c[11].faintMarks = true;
        c[12].name = "streak";
        c[12].cornerStreak = true;
        c[13].name = "perspective";
        c[13].perspective = 0.02;
        return c;
    }();
    return kConditions;
}

const ImageCondition* FindImageCondition(const std::string& name) {
    for (const auto& c : ImageConditions())
        if (c.name == name) return &c;
    return nullptr;
}

// Paper beyond the sheet on each side of a scan, in points.
constexpr double kScanMarginPoints = 14;

// The geometry is in points, 72 to the inch, and `dpi / 72.0` turns it into pixels: at 200 dpi a
// point is about 2.78 pixels. `groups` and `blank` are derived from `def` and must be made anew
// when it changes.
struct SheetImageMaker::Impl {
    scanserver::SheetDefinition def;
    std::vector<SheetGroup> groups;
    int dpi = 200;
    ImageCondition condition;
    std::uint64_t seed = 1;
    QImage blank;
    std::vector<std::string> intents;  // generated scan records, one per sheet

    // Records are generated in growing batches. The first call for sheet 0 asks for 64; index 64
    // then asks for max(65, 64, 128) = 128. Growing replaces the list, so a returned reference
    // must not be kept across a call with a higher index.
    const std::string& Intent(int index) {
        if (static_cast<std::size_t>(index) >= intents.size()) {
            SheetOptions o;
            o.count = std::max({index + 1, 64, static_cast<int>(intents.size()) * 2});
            o.seed = seed;
            std::ostringstream text;
            WriteSheets(o, text);
            intents.clear();
            std::istringstream in(text.str());
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                intents.push_back(std::move(line));
            }
        }
        return intents[static_cast<std::size_t>(index)];
    }

    // One pencil mark in a bubble: a filled blot of the pencil's grey, not quite centred.
    void Mark(QPainter& p, const scanserver::SheetCell& cell, int grey, double fill, Rng& rng,
              bool jitter = true) {
        // `fill` scales the blot against the bubble: 1.0 covers it and 1.15 runs over the edge.
        // Without jitter the blot is centred and no random number is taken.
        const auto& g = *def.geometry;
        double s = dpi / 72.0;
        double w = g.bubbleWidth * fill * s, h = g.bubbleHeight * fill * s;
        double dx = jitter ? rng.Range(-0.6, 0.6) * s : 0,
               dy = jitter ? rng.Range(-0.5, 0.5) * s : 0;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(grey, grey, grey));
        p.drawEllipse(QRectF(cell.centre.x * s - w / 2 + dx, cell.centre.y * s - h / 2 + dy, w, h));
    }

    // A tick through a bubble instead of filling it: a short stroke down and a long one up.
    void Tick(QPainter& p, const scanserver::SheetCell& cell, int grey, Rng& rng) {
        const auto& g = *def.geometry;
        double s = dpi / 72.0, w = g.bubbleWidth, h = g.bubbleHeight;
        QPen pen(QColor(grey, grey, grey));
        pen.setWidthF(rng.Range(1.0, 1.6) * s);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Takes fractions of the bubble's size from its centre, with y growing downwards. The long
        // stroke ends 0.45 to 0.7 of a height above the centre, so it can leave the bubble as a
        // real tick does.
        auto at = [&](double fx, double fy) {
            return QPointF((cell.centre.x + fx * w) * s, (cell.centre.y + fy * h) * s);
        };
        QPointF low = at(rng.Range(-0.1, 0.05), rng.Range(0.3, 0.45));
        p.drawLine(at(rng.Range(-0.45, -0.3), rng.Range(-0.1, 0.1)), low);
        p.drawLine(low, at(rng.Range(0.4, 0.6), rng.Range(-0.7, -0.45)));
    }

    // Light and dirt of the capture: a page lit unevenly, a fold's shadow, dust on the glass.
    void Light(cv::Mat& img, const ImageCondition& c, Rng& rng, int margin) {
        if (c.unevenLight <= 0 && c.creaseShadow <= 0 && !c.cornerStreak) return;
        double s = dpi / 72.0;
        // Shadings are multiplied into one floating-point gain and applied together, so the
        // picture is rounded to 8 bits once and not after each effect.
        cv::Mat gain(img.size(), CV_32F, cv::Scalar(1));
        if (c.unevenLight > 0) {
            // Full light on one side, falling off smoothly to the other (or top to bottom).
            bool across = rng.Chance(0.6), flip = rng.Chance(0.5);
            double low = 1 - rng.Range(c.unevenLight * 0.6, c.unevenLight);
            for (int y = 0; y < img.rows; ++y) {
                float* row = gain.ptr<float>(y);
                for (int x = 0; x < img.cols; ++x) {
                    double t = across ? static_cast<double>(x) / img.cols
                                      : static_cast<double>(y) / img.rows;
                    if (flip) t = 1 - t;
                    // The curve t * t * (3 - 2 * t) climbs from 0 to 1 and is flat at both ends,
                    // so no edge shows. With low 0.6 the gain is 1 at t = 0, 0.8 at t = 0.5 and
                    // 0.6 at t = 1.
                    row[x] *= static_cast<float>(1 - (1 - low) * t * t * (3 - 2 * t));
                }
            }
        }
        if (c.creaseShadow > 0) {
            // A fold across the page: a shadow band of 6 to 20 points, darkest at the fold.
            const auto& g = *def.geometry;
            double at = (rng.Range(g.top, g.pageHeight - 60) + kScanMarginPoints) * s;
            double width = rng.Range(3, 10) * s,
                   depth = rng.Range(c.creaseShadow / 2, c.creaseShadow);
            for (int y = 0; y < img.rows; ++y) {
                // The shadow is `depth` at d = 0 and about 37% of it at d = 1. A depth of 0.3
                // leaves 0.7 of the light at the fold and 0.89 at d = 1.
                double d = (y - at) / width;
                auto f = static_cast<float>(1 - depth * std::exp(-d * d));
                gain.row(y) *= f;
            }
        }
        cv::Mat wide;
        img.convertTo(wide, CV_32F);
        wide = wide.mul(gain);
        wide.convertTo(img, CV_8U);
        // Drawn after the page was moved and shaded, so the streak keeps its own grey and runs
        // straight down the picture even when the sheet is skewed.
        if (c.cornerStreak) {
            // Dust on the glass: a thin dark line along the feed through the corner marks.
            const auto& g = *def.geometry;
            double x = margin + (g.cornerInset + g.cornerSize * rng.Range(0.2, 0.8)) * s;
            if (rng.Chance(0.5)) x = img.cols - x;
            int w = rng.Between(1, 3), grey = rng.Between(30, 110);
            cv::rectangle(img, cv::Rect(static_cast<int>(x), 0, w, img.rows), cv::Scalar(grey),
                          cv::FILLED);
        }
    }

    // The order follows a real capture: the sheet's position, then light, blur, noise, and last
    // black and white or JPEG. Noise comes after the blur, which would smooth it away, and before
    // the threshold, which turns it into speckles. For a mixed condition the strengths of
    // position, blur, noise, threshold and JPEG are chosen here, and the entry's own values for
    // them are ignored.
    ImageSheet Scan(const QImage& page, const ImageCondition& c, Rng& rng) {
        // Wraps the page's memory without copying, one byte per pixel, so the page must be 8-bit
        // grey. copyMakeBorder writes to a new matrix, which leaves the page unchanged.
        cv::Mat src(page.height(), page.width(), CV_8U, const_cast<uchar*>(page.constBits()),
                    static_cast<std::size_t>(page.bytesPerLine()));
        // The scanner's window is a little larger than the sheet, so a skewed sheet keeps its
        // corners; the background is white.
        double s = dpi / 72.0;
        int margin = static_cast<int>(kScanMarginPoints * s);
        cv::Mat img;
        cv::copyMakeBorder(src, img, margin, margin, margin, margin, cv::BORDER_CONSTANT,
                           cv::Scalar(255));
        bool mixed = c.mixed;
        double skew = mixed ? (rng.Chance(0.5) ? 3.0 : 0.5) : c.skewDegrees;
        double shift = mixed ? 8 : c.shiftPoints;
        double spread = mixed ? (rng.Chance(0.5) ? 0.03 : 0) : c.scaleSpread;
        if (skew > 0 || shift > 0 || spread > 0) {
            // With skewDegrees 3 and scaleSpread 0.03 the sheet turns by up to 3 degrees either
            // way and is scaled by 0.97 to 1.03 about the picture's centre. The picture keeps its
            // size: what moves past the margin is cut, and uncovered parts are white.
            double angle = rng.Range(-skew, skew);
            double scale = 1 + rng.Range(-spread, spread);
            cv::Mat m = cv::getRotationMatrix2D(
                cv::Point2f(static_cast<float>(img.cols) / 2, static_cast<float>(img.rows) / 2),
                angle, scale);
            m.at<double>(0, 2) += rng.Range(-shift, shift) * s;
            m.at<double>(1, 2) += rng.Range(-shift, shift) * s;
            cv::Mat moved;
            cv::warpAffine(img, moved, m, img.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                           cv::Scalar(255));
            img = moved;
        }
        if (c.perspective > 0) {
            // A phone held at a slant: each corner of the page moves in or out by its own share.
            std::vector<cv::Point2f> from, to;
            // k runs over top left, top right, bottom left and bottom right, and both lists must
            // keep that order to pair up. With perspective 0.02 and a longer side of 2000 pixels d
            // is 40, so a corner moves at most 20 pixels along each axis.
            for (int k = 0; k < 4; ++k) {
                cv::Point2f q(k % 2 ? static_cast<float>(img.cols) : 0.f,
                              k >= 2 ? static_cast<float>(img.rows) : 0.f);
                from.push_back(q);
                double d = c.perspective * std::max(img.cols, img.rows);
                to.emplace_back(q.x + static_cast<float>(rng.Range(-d, d) / 2),
                                q.y + static_cast<float>(rng.Range(-d, d) / 2));
            }
            cv::Mat moved;
            cv::warpPerspective(img, moved, cv::getPerspectiveTransform(from, to), img.size(),
                                cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
            img = moved;
        }
        Light(img, c, rng, margin);
        double blur = mixed ? (rng.Chance(0.4) ? 1.0 : 0) : c.blurSigma;
        if (blur > 0) {
            // Sigma is meant for 200 dpi and scaled, so the blur covers the same width of paper at
            // any resolution: 1.2 gives 0.6 to 1.2 at 200 dpi and 0.9 to 1.8 at 300.
            double sigma = rng.Range(blur / 2, blur) * dpi / 200.0;
            cv::GaussianBlur(img, img, cv::Size(), sigma);
        }
        double noise = mixed ? (rng.Chance(0.4) ? 10 : 0) : c.noise;
        if (noise > 0) {
            // Signed 16-bit values hold negative noise and sums outside 0 to 255; converting back
            // clips them, so 250 + 12 becomes 255. OpenCV's generator is seeded from `rng`, which
            // ties the noise to the sheet's seed.
            cv::Mat n(img.size(), CV_16S);
            cv::RNG cvRng(rng.Next());
            cvRng.fill(n, cv::RNG::NORMAL, 0, noise);
            cv::Mat wide;
            img.convertTo(wide, CV_16S);
            wide += n;
            wide.convertTo(img, CV_8U);
        }
        bool bw = mixed ? rng.Chance(0.2) : c.blackWhite;
        // Greys above 150 turn white, the rest black. Ordinary pencil, 142 at the lightest, stays
        // unless blur or noise lifts it, while erased residue of 205 or more tends to vanish.
        if (bw) cv::threshold(img, img, 150, 255, cv::THRESH_BINARY);
        int quality = mixed ? (rng.Chance(0.3) ? rng.Between(40, 85) : 0) : c.jpegQuality;
        // JPEG would bring greys back into a black-and-white picture, so that one skips it.
        if (quality > 0 && !bw) {
            std::vector<uchar> jpeg;
            cv::imencode(".jpg", img, jpeg, {cv::IMWRITE_JPEG_QUALITY, quality});
            img = cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE);
        }
        ImageSheet out;
        out.width = img.cols;
        out.height = img.rows;
        // Rows are copied one by one because a matrix may have padding between them, while
        // `pixels` has none: pixel (x, y) is at y * width + x.
        out.pixels.resize(static_cast<std::size_t>(img.cols) * static_cast<std::size_t>(img.rows));
        for (int y = 0; y < img.rows; ++y)
            std::copy_n(img.ptr<uchar>(y), img.cols,
                        out.pixels.begin() + static_cast<std::ptrdiff_t>(y) * img.cols);
        return out;
    }
};

SheetImageMaker::SheetImageMaker(scanserver::SheetDefinition def, int dpi, ImageCondition condition,
                                 std::uint64_t seed)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->def = std::move(def);
    m_impl->groups = scanserver::SheetGroups(m_impl->def);
    m_impl->dpi = dpi;
    m_impl->condition = std::move(condition);
    m_impl->seed = seed;
    // 0 means no swap. When 500 is asked for and the sheet is itself 500, 101 is taken so that the
    // sheet is still a foreign one. If no such sheet is shipped, the caller's own stays.
    if (int other = m_impl->condition.otherApplication; other != 0) {
        // Another application's sheet in the stack: painted and filled in as its own.
        auto def =
            scanserver::ShippedSheetDefinition(other == m_impl->def.application ? 101 : other);
        if (def) {
            m_impl->def = std::move(*def);
            m_impl->groups = scanserver::SheetGroups(m_impl->def);
        }
    }
    // Rendered after the possible swap, so the blank and the groups belong to the same sheet.
    m_impl->blank = scanserver::RenderSheet(m_impl->def, dpi);
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
SheetImageMaker::~SheetImageMaker() = default;

// The generator is seeded from the seed and the index, so its draws do not depend on which sheets
// were made before: seed 1 and index 5 give 1000008. The multiplier keeps the sheets of
// neighbouring seeds apart for indexes below 1000003.
ImageSheet SheetImageMaker::Make(int index) {
    Impl& m = *m_impl;
    Rng rng(m.seed * 1000003ULL + static_cast<std::uint64_t>(index));
    const std::string& intent = m.Intent(index);
    bool mixed = m.condition.mixed;
    bool light = mixed ? rng.Chance(0.3) : m.condition.lightPencil;
    int pencil = light ? rng.Between(95, 130) : rng.Between(30, 90);
    double strays = mixed ? 2 : m.condition.strayRate;
    double erasures = mixed ? 1 : m.condition.erasedRate;

    QImage page = m.blank.copy();
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Starts as blanks at full length; groups overwrite their own columns, and columns outside
    // them stay blank.
    std::string truth(static_cast<std::size_t>(m.def.recordLength), ' ');
    auto markGrey = [&] { return std::clamp(pencil + rng.Between(-12, 12), 0, 200); };
    std::vector<std::pair<const SheetGroup*, int>> marked;  // and the bubble marked
    for (const auto& group : m.groups) {
        char want = static_cast<std::size_t>(group.offset) < intent.size()
                        ? intent[static_cast<std::size_t>(group.offset)]
                        : ' ';
        int chosen = -1;
        // A one-column group follows the record's character and stays empty when no bubble carries
        // it. One character cannot name a bubble of a wider group, so there one is picked at
        // random nine times in ten.
        if (group.width == 1) {
            for (std::size_t i = 0; i < group.cells.size(); ++i)
                if (group.cells[i].text[0] == want) chosen = static_cast<int>(i);
        } else if (rng.Chance(0.9)) {
            chosen = rng.Below(static_cast<int>(group.cells.size()));
        }
        bool doubled = want == '?' && group.width == 1 && group.cells.size() >= 2;
        std::string value;
        if (doubled) {
            int a = rng.Below(static_cast<int>(group.cells.size()));
            // Stepping 1 to n - 1 places round from the first bubble cannot land on it again: with
            // five bubbles, a = 4 and a draw of 2, b is 7 % 5 = 2.
            int b = (a + 1 + rng.Below(static_cast<int>(group.cells.size()) - 1)) %
                    static_cast<int>(group.cells.size());
            int grey = markGrey();
            m.Mark(p, group.cells[static_cast<std::size_t>(a)], grey, rng.Range(0.85, 1.1), rng);
            m.Mark(p, group.cells[static_cast<std::size_t>(b)], grey, rng.Range(0.85, 1.1), rng);
            value = "*";
        } else if (chosen >= 0) {
            const auto& cell = group.cells[static_cast<std::size_t>(chosen)];
            // The chances apply in turn: 30% become ticks, 20% of the other 70%, so 14% of all,
            // faint blots, and 56% ordinary marks. The truth holds the bubble's value in all three
            // cases.
            if (m.condition.faintMarks && rng.Chance(0.3))
                m.Tick(p, cell, markGrey(), rng);
            else if (m.condition.faintMarks && rng.Chance(0.2))
                m.Mark(p, cell, rng.Between(185, 225), rng.Range(0.9, 1.1), rng);
            else
                m.Mark(p, cell, markGrey(), rng.Range(0.8, 1.15), rng);
            value = group.cells[static_cast<std::size_t>(chosen)].text;
            marked.emplace_back(&group, chosen);
        }
        // Padding to the group's width keeps the replacement as long as what it replaces, so later
        // offsets still hold. An unmarked group becomes blanks.
        value.resize(static_cast<std::size_t>(group.width), ' ');
        truth.replace(static_cast<std::size_t>(group.offset), static_cast<std::size_t>(group.width),
                      value);
    }
    // Erased marks: residue in another bubble of a marked group.
    int erased = static_cast<int>(erasures) + (rng.Chance(erasures - std::floor(erasures)) ? 1 : 0);
    // The truth is left alone, since an erased mark is no answer. Only groups with a single mark
    // are in `marked`; one with a single bubble has no other to smudge, and that erasure is
    // dropped.
    for (int e = 0; e < erased && !marked.empty(); ++e) {
        auto [group, chosen] =
            marked[static_cast<std::size_t>(rng.Below(static_cast<int>(marked.size())))];
        int n = static_cast<int>(group->cells.size());
        if (n < 2) continue;
        const auto& cell =
            group->cells[static_cast<std::size_t>((chosen + 1 + rng.Below(n - 1)) % n)];
        m.Mark(p, cell, rng.Between(205, 230), rng.Range(0.9, 1.2), rng);
    }
    // Stray marks: short light strokes anywhere among the bubbles.
    double s = m.dpi / 72.0;
    // A fractional rate gives its whole part, plus one more with the fraction as its chance: 2.5
    // means two strokes, and a third half of the time.
    int strayCount = static_cast<int>(strays) + (rng.Chance(strays - std::floor(strays)) ? 1 : 0);
    const auto& g = *m.def.geometry;
    for (int k = 0; k < strayCount; ++k) {
        QPen pen(QColor(190, 190, 190));
        int grey = rng.Between(175, 215);
        pen.setColor(QColor(grey, grey, grey));
        pen.setWidthF(rng.Range(0.6, 1.2) * s);
        p.setPen(pen);
        auto at = scanserver::GridPoint(g, rng.Range(3, g.rows - 1), rng.Range(0, g.columns - 1));
        double len = rng.Range(3, 8), angle = rng.Range(0, 3.14159);
        p.drawLine(QPointF(at.x * s, at.y * s),
                   QPointF((at.x + len * std::cos(angle)) * s, (at.y + len * std::sin(angle)) * s));
    }
    // Painting must be finished before Scan reads the page's memory directly.
    p.end();
    ImageSheet sheet = m.Scan(page, m.condition, rng);
    sheet.truth = std::move(truth);
    sheet.application = m.def.application;
    return sheet;
}

// Marks are centred, full size and of one grey, and the scan uses a default ImageCondition, so of
// the maker's own condition only a sheet swapped in by the constructor still counts. A '*' fills
// the group's first two bubbles; a value matching no bubble leaves the group empty. The truth is
// the record as given.
ImageSheet SheetImageMaker::MakeExact(const std::string& record) {
    Impl& m = *m_impl;
    Rng rng(m.seed);
    QImage page = m.blank.copy();
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const auto& group : m.groups) {
        std::string value = record.substr(static_cast<std::size_t>(group.offset),
                                          static_cast<std::size_t>(group.width));
        for (std::size_t i = 0; i < group.cells.size(); ++i) {
            std::string text = group.cells[i].text;
            // Padded like the record's columns: "5" in a two-column group is compared as "5" and a
            // blank.
            text.resize(static_cast<std::size_t>(group.width), ' ');
            if (text == value || (value[0] == '*' && i < 2))
                m.Mark(p, group.cells[i], 40, 1.0, rng, false);
        }
    }
    p.end();
    ImageSheet sheet = m.Scan(page, ImageCondition{}, rng);
    sheet.truth = record;
    sheet.application = m.def.application;
    return sheet;
}

// Scan needs one byte per pixel, hence the conversion. Marks are still placed by the definition's
// geometry at the maker's dpi, so the page must have that layout and scale.
void SheetImageMaker::SetBlankPage(const QImage& page) {
    m_impl->blank = page.convertToFormat(QImage::Format_Grayscale8);
}

// The matrix borrows the sheet's pixels, which the encoder only reads. PNG is lossless, so
// `compression` trades time for size without changing a grey.
std::string SheetImageMaker::Png(const ImageSheet& sheet, int compression) {
    cv::Mat img(sheet.height, sheet.width, CV_8U, const_cast<std::uint8_t*>(sheet.pixels.data()));
    std::vector<uchar> png;
    cv::imencode(".png", img, png, {cv::IMWRITE_PNG_COMPRESSION, compression});
    return {png.begin(), png.end()};
}

// The application and the condition are checked before anything is written. A later failure leaves
// the files made so far in place.
bool WriteImageCorpus(const ImageCorpusOptions& o, const fs::path& dir, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    auto def = scanserver::ShippedSheetDefinition(o.application);
    if (!def) return fail(fmt::format("no sheet for application {}", o.application));
    const ImageCondition* condition = FindImageCondition(o.condition);
    if (!condition) return fail("unknown condition " + o.condition);
    std::error_code ec;
    // The error code is not looked at: without the directory, opening truth.asc fails as well and
    // is reported there.
    fs::create_directories(dir, ec);
    std::ofstream truth(dir / "truth.asc", std::ios::binary);
    if (!truth) return fail("cannot write " + (dir / "truth.asc").string());
    SheetImageMaker maker(*def, o.dpi, *condition, o.seed);
    if (!o.blankPage.empty()) {
        QImage page(QString::fromStdString(o.blankPage.string()));
        if (page.isNull()) return fail("cannot read the blank page " + o.blankPage.string());
        maker.SetBlankPage(page);
    }
    std::vector<std::string> exact;
    if (!o.records.empty()) {
        std::ifstream in(o.records, std::ios::binary);
        if (!in) return fail("cannot read the records " + o.records.string());
        // Binary mode keeps the CR of a CR LF ending, so it is taken off by hand. Empty lines make
        // no sheet.
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) exact.push_back(line);
        }
    }
    const int count = exact.empty() ? o.count : static_cast<int>(exact.size());
    for (int i = 0; i < count; ++i) {
        ImageSheet sheet =
            exact.empty() ? maker.Make(i) : maker.MakeExact(exact[static_cast<std::size_t>(i)]);
        // Counting from 0001 makes the file's number the number of its line in truth.asc.
        fs::path file = dir / fmt::format("{:04d}.png", i + 1);
        std::ofstream out(file, std::ios::binary);
        std::string png = SheetImageMaker::Png(sheet, 3);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        if (!out) return fail("cannot write " + file.string());
        truth << sheet.truth << "\r\n";
    }
    // Closing flushes what is still buffered, so a disk that fills at the very end shows in the
    // check that follows.
    truth.close();
    if (!truth) return fail("cannot write " + (dir / "truth.asc").string());
    return true;
}

}  // namespace ardmark::sim
