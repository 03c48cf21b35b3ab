// The reader's marks drawn over a sheet's kept image, as the sheet review shows them: counted
// marks, doubtful (faint) ones and two marks in one group in three colours, and the field in
// doubt outlined.
#pragma once

#include <QImage>

#include <string>
#include <vector>

namespace ardmark::scanserver {

struct MarkBox {
    char kind = 'C';  // C counted, D doubtful, X one of two marks, F a field in doubt
    double x = 0, y = 0, w = 0, h = 0;  // shares of the image's width and height
};

// The marks as the reader writes them ("K,x,y,w,h" with ";" between); entries that do not
// read are left out.
std::vector<MarkBox> ParseMarks(const std::string& marks);

// A copy of `image` with the marks drawn over it.
QImage DrawMarks(const QImage& image, const std::vector<MarkBox>& marks);

}  // namespace ardmark::scanserver
