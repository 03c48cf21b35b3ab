// The page image as a file: its size read by the decoder's own library before anything is
// decoded, a TIFF's further pages, and the kept image a person looks at later. The reading of
// the marks is in SheetReader.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ardmark::scanserver {

// Page `page` (0-based) of a TIFF as a file that begins with it, in `storage`; nullopt with
// why when the file has no such page.
std::optional<std::string_view> TiffPage(std::string_view bytes, int page, std::string& storage,
                                         std::string* why);

// The kept image: the page downscaled by a whole factor to about 100 dpi, as grey JPEG.
std::string KeptJpeg(const cv::Mat& img, double pageWidth);

}  // namespace ardmark::scanserver
