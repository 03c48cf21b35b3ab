#include "scanserver/SheetPlacement.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace ardmark::scanserver {

namespace {

// The least-squares affine map from page points to image pixels, for a page of which only
// three corner marks were found.
std::optional<cv::Matx33d> FitAffine(const std::vector<cv::Point2d>& from,
                                     const std::vector<cv::Point2d>& to) {
    if (from.size() < 3) return std::nullopt;
    cv::Mat a(static_cast<int>(from.size()), 3, CV_64F);
    cv::Mat bx(static_cast<int>(from.size()), 1, CV_64F), by = bx.clone();
    for (int i = 0; i < a.rows; ++i) {
        auto k = static_cast<std::size_t>(i);
        a.at<double>(i, 0) = from[k].x;
        a.at<double>(i, 1) = from[k].y;
        a.at<double>(i, 2) = 1;
        bx.at<double>(i) = to[k].x;
        by.at<double>(i) = to[k].y;
    }
    cv::Mat px, py;
    if (!cv::solve(a, bx, px, cv::DECOMP_SVD) || !cv::solve(a, by, py, cv::DECOMP_SVD))
        return std::nullopt;
    return cv::Matx33d(px.at<double>(0), px.at<double>(1), px.at<double>(2), py.at<double>(0),
                       py.at<double>(1), py.at<double>(2), 0, 0, 1);
}

// The four corners taken as they are: a homography, which also holds a page photographed at
// a slant.
std::optional<cv::Matx33d> FitCorners(const std::vector<cv::Point2d>& from,
                                      const std::vector<cv::Point2d>& to) {
    auto affine = FitAffine(from, to);
    if (from.size() != 4 || !affine) return affine;
    // Corners that an affine map fits within a point keep it; only a page really slanted
    // takes the homography, which follows every corner's error exactly.
    double worst = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const auto& m = *affine;
        double x = m(0, 0) * from[k].x + m(0, 1) * from[k].y + m(0, 2);
        double y = m(1, 0) * from[k].x + m(1, 1) * from[k].y + m(1, 2);
        worst = std::max(worst, std::hypot(x - to[k].x, y - to[k].y));
    }
    double perPoint = std::hypot(affine->val[0], affine->val[3]);
    if (worst < perPoint) return affine;
    std::vector<cv::Point2f> f, t;
    for (std::size_t k = 0; k < 4; ++k) {
        f.emplace_back(static_cast<float>(from[k].x), static_cast<float>(from[k].y));
        t.emplace_back(static_cast<float>(to[k].x), static_cast<float>(to[k].y));
    }
    cv::Mat h = cv::getPerspectiveTransform(f, t, cv::DECOMP_SVD);
    if (h.empty()) return std::nullopt;
    return cv::Matx33d(h);
}

// One corner mark in `roi`: the filled square of `expected` pixels nearest the image's corner.
std::optional<cv::Point2d> FindCorner(const cv::Mat& img, cv::Rect roi, double expected,
                                      double scale, bool right, bool bottom) {
    // Searched at about a pixel per point (the square stays 14 pixels wide), then placed
    // exactly on the full image.
    int step = std::max(1, static_cast<int>(scale));
    cv::Mat small, paper, cut, bin, labels, stats, centroids;
    if (step > 1)
        cv::resize(img(roi), small, cv::Size(), 1.0 / step, 1.0 / step, cv::INTER_AREA);
    else
        small = img(roi);
    double side = expected / step;
    // Ink is what is well below the paper around it, so a corner in the dim side of an unevenly
    // lit page is found as one in full light.
    int reach = static_cast<int>(side * 2.2) | 1;
    cv::dilate(small, paper, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(reach, reach)));
    paper.convertTo(cut, CV_8U, 0.6);
    cv::compare(small, cut, bin, cv::CMP_LT);
    // A streak of dust or a pen line through the mark joins it to a long thin shape; opening
    // by a square well under the mark's side takes lines off and keeps the mark.
    int open = std::max(3, static_cast<int>(side * 0.4));
    cv::morphologyEx(bin, bin, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(open, open)));
    int n = cv::connectedComponentsWithStats(bin, labels, stats, centroids, 8, CV_32S);
    double best = 1e18;
    cv::Point2d at;
    for (int i = 1; i < n; ++i) {
        double area = stats.at<int>(i, cv::CC_STAT_AREA);
        double w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (area < 0.45 * side * side || area > 1.8 * side * side) continue;
        if (w / h < 0.6 || w / h > 1.6 || area / (w * h) < 0.6) continue;
        cv::Point2d c(centroids.at<double>(i, 0) * step + (step - 1) / 2.0 + roi.x,
                      centroids.at<double>(i, 1) * step + (step - 1) / 2.0 + roi.y);
        double dx = right ? img.cols - c.x : c.x, dy = bottom ? img.rows - c.y : c.y;
        if (dx * dx + dy * dy < best) {
            best = dx * dx + dy * dy;
            at = c;
        }
    }
    if (best >= 1e18) return std::nullopt;
    auto sx = static_cast<int>(std::clamp((at.x - roi.x) / step, 0.0, small.cols - 1.0));
    auto sy = static_cast<int>(std::clamp((at.y - roi.y) / step, 0.0, small.rows - 1.0));
    double level = paper.at<std::uint8_t>(sy, sx);
    // Refined on the full image in a box just over the mark, so little of a streak counts.
    return InkCentre(img, at, expected * 1.2, expected * 1.2, level * 0.6);
}

// Ink counted per image line across a timing mark's box, less the line with least ink (a
// streak down the column of timing marks is in every line alike): the mark's mass and centre.
struct LineInk {
    double mass = 0, centre = 0;
};
LineInk TimingInk(const cv::Mat& img, cv::Point2d c, double hw, double hh, double cut) {
    int x0 = std::max(0, static_cast<int>(c.x - hw)),
        x1 = std::min(img.cols - 1, static_cast<int>(c.x + hw));
    int y0 = std::max(0, static_cast<int>(c.y - hh)),
        y1 = std::min(img.rows - 1, static_cast<int>(c.y + hh));
    std::vector<double> ink;
    for (int y = y0; y <= y1; ++y) {
        const std::uint8_t* row = img.ptr<std::uint8_t>(y);
        double n = 0;
        for (int x = x0; x <= x1; ++x)
            n += row[x] < cut ? 1 : 0;
        ink.push_back(n);
    }
    LineInk out;
    if (ink.empty()) return out;
    double floor = *std::min_element(ink.begin(), ink.end());
    double moment = 0;
    for (std::size_t k = 0; k < ink.size(); ++k) {
        out.mass += ink[k] - floor;
        moment += (ink[k] - floor) * (y0 + static_cast<double>(k));
    }
    if (out.mass > 0) out.centre = moment / out.mass;
    return out;
}

}  // namespace

cv::Point2d Apply(const cv::Matx33d& m, double x, double y) {
    double w = m(2, 0) * x + m(2, 1) * y + m(2, 2);
    if (std::abs(w) < 1e-12) w = 1e-12;
    return {(m(0, 0) * x + m(0, 1) * y + m(0, 2)) / w, (m(1, 0) * x + m(1, 1) * y + m(1, 2)) / w};
}

double BoxMean(const cv::Mat& img, cv::Point2d c, double hw, double hh) {
    int x0 = std::max(0, static_cast<int>(std::lround(c.x - hw)));
    int x1 = std::min(img.cols - 1, static_cast<int>(std::lround(c.x + hw)));
    int y0 = std::max(0, static_cast<int>(std::lround(c.y - hh)));
    int y1 = std::min(img.rows - 1, static_cast<int>(std::lround(c.y + hh)));
    if (x1 < x0 || y1 < y0) return 255;
    long sum = 0;
    for (int y = y0; y <= y1; ++y) {
        const std::uint8_t* row = img.ptr<std::uint8_t>(y);
        for (int x = x0; x <= x1; ++x)
            sum += row[x];
    }
    return static_cast<double>(sum) / ((x1 - x0 + 1) * (y1 - y0 + 1));
}

cv::Point2d InkCentre(const cv::Mat& img, cv::Point2d c, double w, double h, double cut) {
    int x0 = std::max(0, static_cast<int>(std::lround(c.x - w / 2)));
    int x1 = std::min(img.cols - 1, static_cast<int>(std::lround(c.x + w / 2)));
    int y0 = std::max(0, static_cast<int>(std::lround(c.y - h / 2)));
    int y1 = std::min(img.rows - 1, static_cast<int>(std::lround(c.y + h / 2)));
    double mass = 0, mx = 0, my = 0;
    for (int y = y0; y <= y1; ++y) {
        const std::uint8_t* row = img.ptr<std::uint8_t>(y);
        for (int x = x0; x <= x1; ++x) {
            double ink = std::max(0.0, cut - row[x]);
            mass += ink;
            mx += ink * x;
            my += ink * y;
        }
    }
    return mass > 0 ? cv::Point2d(mx / mass, my / mass) : c;
}

Cover CoverOf(const cv::Mat& img, cv::Point2d c, double rx, double ry, double inkCut,
              double tintCut) {
    Cover out;
    if (rx <= 0 || ry <= 0) return out;
    // About the pixel nearest the centre, so the ellipse's half widths depend on the row alone.
    auto cx = static_cast<int>(std::lround(c.x)), cy = static_cast<int>(std::lround(c.y));
    auto reach = static_cast<int>(ry);
    auto byte = [](double v) {
        return static_cast<std::uint8_t>(std::clamp(std::ceil(v), 0.0, 255.0));
    };
    const std::uint8_t inkBelow = byte(inkCut), tintBelow = byte(tintCut);
    int inked = 0, tinted = 0, all = 0;
    for (int dy = -reach; dy <= reach; ++dy) {
        int y = cy + dy;
        if (y < 0 || y >= img.rows) continue;
        double f = dy / ry;
        auto half = static_cast<int>(rx * std::sqrt(std::max(0.0, 1 - (f * f))));
        int x0 = std::max(0, cx - half), x1 = std::min(img.cols - 1, cx + half);
        const std::uint8_t* row = img.ptr<std::uint8_t>(y);
        for (int x = x0; x <= x1; ++x) {
            inked += row[x] < inkBelow;
            tinted += row[x] < tintBelow;
        }
        all += std::max(0, x1 - x0 + 1);
    }
    if (all == 0) return out;
    out.ink = static_cast<double>(inked) / all;
    out.tint = static_cast<double>(tinted) / all;
    return out;
}

std::optional<Placement> Place(const cv::Mat& img, const SheetGeometry& g) {
    double scale = img.cols / g.pageWidth;  // pixels per point, about
    if (scale < 0.5) return std::nullopt;
    double expected = g.cornerSize * scale;
    int roiSide = static_cast<int>(
        std::min({img.cols / 3.0, img.rows / 3.0, (g.cornerInset + g.cornerSize) * scale * 4.5}));
    std::vector<cv::Point2d> found, page;
    auto corners = CornerCentres(g);
    for (std::size_t k = 0; k < 4; ++k) {
        bool right = k % 2 == 1, bottom = k >= 2;
        cv::Rect roi(right ? img.cols - roiSide : 0, bottom ? img.rows - roiSide : 0, roiSide,
                     roiSide);
        if (auto at = FindCorner(img, roi, expected, scale, right, bottom)) {
            found.push_back(*at);
            page.emplace_back(corners[k].x, corners[k].y);
        }
    }
    auto map = FitCorners(page, found);
    if (!map) return std::nullopt;
    Placement pl;
    pl.map = *map;
    pl.rowShift.assign(static_cast<std::size_t>(g.rows), 0.0);
    cv::Point2d mid = Apply(pl.map, g.pageWidth / 2, g.pageHeight / 2);
    cv::Point2d right = Apply(pl.map, g.pageWidth / 2 + 1, g.pageHeight / 2);
    cv::Point2d down = Apply(pl.map, g.pageWidth / 2, g.pageHeight / 2 + 1);
    pl.sx = std::hypot(right.x - mid.x, right.y - mid.y);
    pl.sy = std::hypot(down.x - mid.x, down.y - mid.y);
    if (pl.sx < 0.5 * scale || pl.sx > 1.5 * scale || pl.sy < 0.5 * scale || pl.sy > 1.5 * scale)
        return std::nullopt;

    // Each row's timing mark: present, and where it lies along y. Rows below the last one are
    // looked at too, down to the bottom corner marks: a sheet with more rows is another sheet.
    double hw = g.timingWidth * pl.sx * 0.3, hh = g.rowPitch * pl.sy * 0.5;
    double gapHw = hw, gapHh = g.rowPitch * pl.sy * 0.08;
    double lowest = g.pageHeight - g.cornerInset - g.cornerSize - g.rowPitch / 2;
    double ratioSum = 0;
    std::vector<bool> rowFound(static_cast<std::size_t>(g.rows), false);
    for (int r = 0; r < g.rows || GridPoint(g, r, 0).y <= lowest; ++r) {
        double y = GridPoint(g, r, 0).y;
        cv::Point2d c = Apply(pl.map, g.timingX, y);
        cv::Point2d above = Apply(pl.map, g.timingX, y - g.rowPitch / 2);
        cv::Point2d below = Apply(pl.map, g.timingX, y + g.rowPitch / 2);
        double paper =
            std::max(BoxMean(img, above, gapHw, gapHh), BoxMean(img, below, gapHw, gapHh));
        LineInk ink = TimingInk(img, c, hw, hh, paper * 0.6);
        double fullRow = std::max(1.0, 2 * hw);
        double markRows = g.timingHeight * pl.sy;
        if (ink.mass < 0.5 * markRows * fullRow || ink.mass > 1.8 * markRows * fullRow) continue;
        if (r >= g.rows) {
            ++pl.extraRows;
            continue;
        }
        pl.rowShift[static_cast<std::size_t>(r)] = ink.centre - c.y;
        rowFound[static_cast<std::size_t>(r)] = true;
        ratioSum += BoxMean(img, {c.x, ink.centre}, hw, g.timingHeight * pl.sy * 0.25) / paper;
        ++pl.timingFound;
        pl.lastRow = r;
    }
    if (pl.timingFound < std::max(1, g.rows * 9 / 10)) return std::nullopt;
    pl.blackRatio = ratioSum / pl.timingFound;
    if (pl.blackRatio > 0.7) return std::nullopt;  // no real black on the page
    // Rows whose mark was not found take the shift of the nearest rows whose mark was.
    for (int r = 0; r < g.rows; ++r) {
        if (rowFound[static_cast<std::size_t>(r)]) continue;
        double sum = 0;
        int n = 0;
        for (int d = 1; d < g.rows && n == 0; ++d)
            for (int q : {r - d, r + d})
                if (q >= 0 && q < g.rows && rowFound[static_cast<std::size_t>(q)]) {
                    sum += pl.rowShift[static_cast<std::size_t>(q)];
                    ++n;
                }
        if (n > 0) pl.rowShift[static_cast<std::size_t>(r)] = sum / n;
    }
    return pl;
}

}  // namespace ardmark::scanserver
