// Where a sheet lies in a page image: its corner marks give the map from the definition's
// points to pixels (a homography, so a photographed page's perspective is taken out), each
// row's timing mark gives the row's own shift, and darkness is measured against the paper
// right beside each place rather than one page-wide white, so shadows, creases, yellowed
// paper and a scanner's fall-off of light do not read as marks.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <optional>
#include <vector>

#include "scanserver/SheetDefinition.h"

namespace ardmark::scanserver {

struct Placement {
    cv::Matx33d map;               // page points to image pixels
    double sx = 1, sy = 1;         // pixels per point along x and y at the page's middle
    std::vector<double> rowShift;  // per row, image pixels along y found from its timing mark
    int timingFound = 0;
    int lastRow = -1;   // the last row whose timing mark was found
    int extraRows = 0;  // timing marks below the definition's last row
    // A timing mark's grey as a share of the paper beside it: the black a full mark reaches.
    double blackRatio = 0;
};

cv::Point2d Apply(const cv::Matx33d& m, double x, double y);
// The mean grey of a box around `c`, half sizes in pixels; 255 outside the image.
double BoxMean(const cv::Mat& img, cv::Point2d c, double hw, double hh);
// The centre of the ink in a box of `w` by `h` pixels around `c`, weighted by darkness below
// `cut`.
cv::Point2d InkCentre(const cv::Mat& img, cv::Point2d c, double w, double h, double cut);

// How much of an ellipse (half axes in pixels) is darker than two greys: `ink`, the share
// below `inkCut`, and `tint`, the share below `tintCut` (a lighter grey). What a stroke or a
// light fill covers of a bubble, wherever in the bubble it lies.
struct Cover {
    double ink = 0, tint = 0;
};
Cover CoverOf(const cv::Mat& img, cv::Point2d c, double rx, double ry, double inkCut,
              double tintCut);

// Finds the corner marks and the timing marks of an image that shows the page upright.
std::optional<Placement> Place(const cv::Mat& img, const SheetGeometry& g);

// How dark a place is, 0 (paper) to 1 (as black as a timing mark): its mean grey against the
// paper level beside it.
inline double Darkness(double mean, double paper, double blackRatio) {
    if (paper <= 0) return 0;
    return (1 - mean / paper) / std::max(0.05, 1 - blackRatio);
}

}  // namespace ardmark::scanserver
