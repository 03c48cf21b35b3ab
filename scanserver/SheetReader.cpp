#include "scanserver/SheetReader.h"

#include <fmt/format.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

// jpeglib.h needs the standard types declared first.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>

namespace ardmark::scanserver {

namespace {

int SmallNumber(const std::string& text, int lo, int hi, int fallback) {
    std::string t = text;
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    if (t.empty() || t.size() > 2 ||
        !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fallback;
    int v = std::stoi(t);
    return v >= lo && v <= hi ? v : fallback;
}

std::uint32_t Be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// The frame size as the JPEG library itself finds it (the library the decoder uses): a
// parser of our own could be led past the frame header the decoder then reads.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

std::optional<std::pair<int, int>> JpegSize(std::string_view b) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
    };
    error.mgr.output_message = [](j_common_ptr) {};
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(b.data()),
                 static_cast<unsigned long>(b.size()));
    std::optional<std::pair<int, int>> size;
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK)
        size = std::pair<int, int>{static_cast<int>(info.image_width),
                                   static_cast<int>(info.image_height)};
    jpeg_destroy_decompress(&info);
    return size;
}

// A TIFF's numbers in its own byte order.
struct TiffBytes {
    std::string_view b;
    bool little;
    explicit TiffBytes(std::string_view bytes) : b(bytes), little(bytes[0] == 'I') {}
    std::uint32_t U16(std::size_t at) const {
        auto p = reinterpret_cast<const unsigned char*>(b.data() + at);
        return little ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1]);
    }
    std::uint32_t U32(std::size_t at) const {
        return little ? (U16(at) | (U16(at + 2) << 16)) : ((U16(at) << 16) | U16(at + 2));
    }
};

bool IsTiff(std::string_view b) {
    return b.size() >= 8 &&
           (std::memcmp(b.data(), "II*\0", 4) == 0 || std::memcmp(b.data(), "MM\0*", 4) == 0);
}

// More pages than a feeder holds: a directory chain this long is taken for a damaged file.
constexpr std::size_t kMaxTiffPages = 2000;

// Where each page's directory starts, in page order, as far as the chain of directories can
// be followed; `damaged` when it breaks off (or loops) before its end.
std::vector<std::size_t> TiffDirectories(std::string_view b, bool* damaged) {
    TiffBytes t(b);
    std::vector<std::size_t> dirs;
    *damaged = false;
    for (std::size_t ifd = t.U32(4); ifd != 0;) {
        if (ifd + 2 > b.size() || dirs.size() >= kMaxTiffPages ||
            std::find(dirs.begin(), dirs.end(), ifd) != dirs.end()) {
            *damaged = true;
            break;
        }
        std::size_t next = ifd + 2 + 12 * std::size_t{t.U16(ifd)};
        if (next + 4 > b.size()) {
            *damaged = true;
            break;
        }
        dirs.push_back(ifd);
        ifd = t.U32(next);
    }
    return dirs;
}

// The size of the page whose directory the header names first, as the TIFF library itself
// reads it (the library the decoder uses): a directory may name a tag twice, and which one
// counts is the library's choice.
struct TiffMemory {
    std::string_view bytes;
    toff_t at = 0;
};

int TiffSilent(TIFF*, void*, const char*, const char*, va_list) {
    return 1;  // handled: nothing printed
}

std::optional<std::pair<int, int>> TiffSize(std::string_view b) {
    TiffMemory mem{b};
    auto read = [](thandle_t h, tdata_t buf, tsize_t n) -> tsize_t {
        auto* m = static_cast<TiffMemory*>(h);
        if (n < 0 || m->at >= m->bytes.size()) return 0;
        auto take = std::min<toff_t>(static_cast<toff_t>(n), m->bytes.size() - m->at);
        std::memcpy(buf, m->bytes.data() + m->at, take);
        m->at += take;
        return static_cast<tsize_t>(take);
    };
    auto write = [](thandle_t, tdata_t, tsize_t) -> tsize_t { return 0; };
    auto seek = [](thandle_t h, toff_t off, int whence) -> toff_t {
        auto* m = static_cast<TiffMemory*>(h);
        toff_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes.size() : 0;
        m->at = base + off;
        return m->at;
    };
    auto close = [](thandle_t) { return 0; };
    auto size = [](thandle_t h) -> toff_t { return static_cast<TiffMemory*>(h)->bytes.size(); };
    auto map = [](thandle_t, tdata_t*, toff_t*) { return 0; };
    auto unmap = [](thandle_t, tdata_t, toff_t) {};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffSilent, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffSilent, nullptr);
    TIFF* tif =
        TIFFClientOpenExt("page", "rm", &mem, read, write, seek, close, size, map, unmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif) return std::nullopt;
    std::uint32_t w = 0, h = 0;
    bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 &&
              TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1;
    TIFFClose(tif);
    if (!ok || w > 1'000'000 || h > 1'000'000) return std::nullopt;
    return std::pair<int, int>{static_cast<int>(w), static_cast<int>(h)};
}

// "P5", blanks and comments, width, height.
std::optional<std::pair<int, int>> PnmSize(std::string_view b) {
    std::size_t i = 2;
    long values[2] = {-1, -1};
    for (long& v : values) {
        for (;;) {
            while (i < b.size() && std::isspace(static_cast<unsigned char>(b[i])))
                ++i;
            if (i < b.size() && b[i] == '#') {
                while (i < b.size() && b[i] != '\n')
                    ++i;
                continue;
            }
            break;
        }
        // Every digit, as the decoder reads the number.
        long n = 0;
        std::size_t digits = 0;
        while (i < b.size() && b[i] >= '0' && b[i] <= '9') {
            n = n * 10 + (b[i++] - '0');
            if (n > 1'000'000) return std::nullopt;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        v = n;
    }
    return std::pair<int, int>{static_cast<int>(values[0]), static_cast<int>(values[1])};
}

// The least-squares affine map from page points to image pixels.
std::optional<cv::Matx23d> FitAffine(const std::vector<cv::Point2d>& from,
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
    return cv::Matx23d(px.at<double>(0), px.at<double>(1), px.at<double>(2), py.at<double>(0),
                       py.at<double>(1), py.at<double>(2));
}

cv::Point2d Apply(const cv::Matx23d& m, double x, double y) {
    return {m(0, 0) * x + m(0, 1) * y + m(0, 2), m(1, 0) * x + m(1, 1) * y + m(1, 2)};
}

// The mean grey of a box around `c`, half sizes in pixels; 255 outside the image.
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

// The centre of the ink in a box of `w` by `h` pixels around `c`, weighted by darkness below
// `cut` (half way to black, so the printed bubble and its letter hardly count).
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

// PNG bytes of grey pixels, made for speed: no row filters and run-length deflate at its
// fastest level (scanned paper is mostly long runs of one grey).
std::string GreyPng(const cv::Mat& img) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return out;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.cols), static_cast<png_uint_32>(img.rows),
                 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (int y = 0; y < img.rows; ++y)
        png_write_row(png, img.ptr<png_byte>(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The kept image: the page downscaled by a whole factor to about 100 dpi, so each kept pixel
// is the mean of a square of page pixels (the fast path of an area resize).
std::string KeptPng(const cv::Mat& img, double pageWidth) {
    int factor = std::max(1, static_cast<int>(std::lround(img.cols / (100.0 / 72.0 * pageWidth))));
    if (factor == 1) return GreyPng(img);
    cv::Mat small;
    cv::resize(img, small, cv::Size(), 1.0 / factor, 1.0 / factor, cv::INTER_AREA);
    return GreyPng(small);
}

struct Placement {
    cv::Matx23d map;
    std::vector<double> rowShift;  // per row, image pixels along y found from its timing mark
    double black = 0, white = 255;
    int timingFound = 0;
};

}  // namespace

MarkRules MarkRulesFrom(const std::string& threshold, const std::string& discrimination) {
    MarkRules r;
    r.threshold = SmallNumber(threshold, 1, 15, r.threshold);
    r.discrimination = SmallNumber(discrimination, 0, 15, r.discrimination);
    return r;
}

std::optional<std::pair<int, int>> PeekImageSize(std::string_view b, const ImageLimits& limits,
                                                 std::string* why) {
    auto fail = [&](std::string text) -> std::optional<std::pair<int, int>> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    if (b.size() > limits.maxFileBytes) return fail("the image file is too large");
    std::optional<std::pair<int, int>> size;
    auto u = reinterpret_cast<const unsigned char*>(b.data());
    if (b.size() >= 24 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        if (std::memcmp(b.data() + 12, "IHDR", 4) != 0) return fail("the PNG file is damaged");
        std::uint32_t w = Be32(u + 16), h = Be32(u + 20);
        if (w > 1'000'000 || h > 1'000'000) return fail("the image is too large");
        size = std::pair<int, int>{static_cast<int>(w), static_cast<int>(h)};
    } else if (b.size() >= 4 && u[0] == 0xFF && u[1] == 0xD8) {
        size = JpegSize(b);
        if (!size) return fail("the JPEG file is damaged");
    } else if (IsTiff(b)) {
        size = TiffSize(b);
        if (!size) return fail("the TIFF file is damaged");
    } else if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') {
        size = PnmSize(b);
        if (!size) return fail("the PNM file is damaged");
    } else {
        return fail("not a PNG, TIFF, JPEG or PNM image");
    }
    auto [w, h] = *size;
    if (w < 1 || h < 1) return fail("the image has no pixels");
    if (w > limits.maxSide || h > limits.maxSide ||
        static_cast<long long>(w) * h > limits.maxPixels)
        return fail("the image is too large");
    return size;
}

struct SheetReader::Impl {
    std::vector<SheetGroup> groups;
};

SheetReader::SheetReader(SheetDefinition def, MarkRules rules, ImageLimits limits)
    : m_def(std::move(def)), m_rules(rules), m_limits(limits), m_impl(std::make_unique<Impl>()) {
    m_impl->groups = SheetGroups(m_def);
}

SheetReader::~SheetReader() = default;

int ImagePageCount(std::string_view bytes) {
    if (!IsTiff(bytes)) return 1;
    bool damaged = false;
    auto dirs = TiffDirectories(bytes, &damaged);
    // A chain that breaks off counts one page more, which then reads as damaged.
    return std::max(1, static_cast<int>(dirs.size()) + (damaged ? 1 : 0));
}

SheetReading SheetReader::ReadFile(std::string_view bytes, bool keepImage, int page) const {
    SheetReading out;
    out.record.assign(static_cast<std::size_t>(m_def.recordLength), ' ');
    std::string why;
    std::string paged;
    if (page > 0) {
        bool damaged = false;
        auto dirs = IsTiff(bytes) ? TiffDirectories(bytes, &damaged) : std::vector<std::size_t>{};
        if (static_cast<std::size_t>(page) >= dirs.size()) {
            out.reason =
                fmt::format("the TIFF file is damaged: its page {} cannot be found", page + 1);
            return out;
        }
        // The decoder reads the page the header names first. Every other offset in a TIFF
        // counts from the start of the file, so naming this page's directory there gives a
        // file that begins with this page, and its size is checked below as a first page's.
        paged.assign(bytes);
        auto at = static_cast<std::uint32_t>(dirs[static_cast<std::size_t>(page)]);
        for (int k = 0; k < 4; ++k) {
            int shift = TiffBytes(bytes).little ? 8 * k : 8 * (3 - k);
            paged[4 + static_cast<std::size_t>(k)] = static_cast<char>((at >> shift) & 0xFF);
        }
        bytes = paged;
    }
    if (!PeekImageSize(bytes, m_limits, &why)) {
        out.reason = why;
        return out;
    }
    cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U,
                const_cast<char*>(bytes.data()));  // imdecode only reads it
    cv::Mat img;
    try {
        img = cv::imdecode(raw, cv::IMREAD_GRAYSCALE);
    } catch (const cv::Exception&) {
        img.release();
    }
    if (img.empty()) {
        out.reason = "the image file cannot be decoded";
        return out;
    }
    return ReadGrey(img.data, img.cols, img.rows, img.step[0], keepImage);
}

namespace {

// Finds the corner marks and the timing marks of an image that shows the page upright.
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
        // Searched at about a pixel per point (the square stays 14 pixels wide), then placed
        // exactly on the full image.
        int step = std::max(1, static_cast<int>(scale));
        cv::Mat small, bin, labels, stats, centroids;
        if (step > 1)
            cv::resize(img(roi), small, cv::Size(), 1.0 / step, 1.0 / step, cv::INTER_AREA);
        else
            small = img(roi);
        cv::threshold(small, bin, 128, 255, cv::THRESH_BINARY_INV);
        int n = cv::connectedComponentsWithStats(bin, labels, stats, centroids, 8, CV_32S);
        double expectedSmall = expected / step;
        double best = 1e18;
        cv::Point2d at;
        for (int i = 1; i < n; ++i) {
            double area = stats.at<int>(i, cv::CC_STAT_AREA);
            double w = stats.at<int>(i, cv::CC_STAT_WIDTH),
                   h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
            if (area < 0.45 * expectedSmall * expectedSmall ||
                area > 1.8 * expectedSmall * expectedSmall)
                continue;
            if (w / h < 0.6 || w / h > 1.6 || area / (w * h) < 0.6) continue;
            cv::Point2d c(centroids.at<double>(i, 0) * step + (step - 1) / 2.0 + roi.x,
                          centroids.at<double>(i, 1) * step + (step - 1) / 2.0 + roi.y);
            double dx = right ? img.cols - c.x : c.x, dy = bottom ? img.rows - c.y : c.y;
            if (dx * dx + dy * dy < best) {
                best = dx * dx + dy * dy;
                at = c;
            }
        }
        if (best < 1e18) {
            found.push_back(InkCentre(img, at, expected * 1.5, expected * 1.5, 128));
            page.emplace_back(corners[k].x, corners[k].y);
        }
    }
    auto map = FitAffine(page, found);
    if (!map) return std::nullopt;
    Placement pl{*map, std::vector<double>(static_cast<std::size_t>(g.rows), 0.0), 0, 255, 0};
    double sx = std::hypot((*map)(0, 0), (*map)(1, 0)), sy = std::hypot((*map)(0, 1), (*map)(1, 1));
    if (sx < 0.5 * scale || sx > 1.5 * scale || sy < 0.5 * scale || sy > 1.5 * scale)
        return std::nullopt;

    // Each row's timing mark: present, and where it lies along y.
    double hw = g.timingWidth * sx * 0.3, hh = g.rowPitch * sy * 0.5;
    double blackSum = 0;
    for (int r = 0; r < g.rows; ++r) {
        cv::Point2d c = Apply(*map, g.timingX, GridPoint(g, r, 0).y);
        int x0 = std::max(0, static_cast<int>(c.x - hw)),
            x1 = std::min(img.cols - 1, static_cast<int>(c.x + hw));
        int y0 = std::max(0, static_cast<int>(c.y - hh)),
            y1 = std::min(img.rows - 1, static_cast<int>(c.y + hh));
        double mass = 0, moment = 0;
        for (int y = y0; y <= y1; ++y) {
            const std::uint8_t* row = img.ptr<std::uint8_t>(y);
            double ink = 0;
            for (int x = x0; x <= x1; ++x)
                ink += row[x] < 128 ? 1 : 0;
            mass += ink;
            moment += ink * y;
        }
        double fullRow = std::max(1, x1 - x0 + 1);
        double markRows = g.timingHeight * sy;
        if (mass < 0.5 * markRows * fullRow || mass > 1.8 * markRows * fullRow) continue;
        double cy = moment / mass;
        pl.rowShift[static_cast<std::size_t>(r)] = cy - c.y;
        blackSum += BoxMean(img, {c.x, cy}, hw, g.timingHeight * sy * 0.25);
        ++pl.timingFound;
    }
    if (pl.timingFound < std::max(1, g.rows * 9 / 10)) return std::nullopt;
    // Rows whose mark was not found take their neighbours' shift.
    pl.black = blackSum / pl.timingFound;
    // Paper: a bright percentile of a sparse sample.
    std::array<int, 256> hist{};
    int samples = 0;
    for (int y = 0; y < img.rows; y += 7) {
        const std::uint8_t* row = img.ptr<std::uint8_t>(y);
        for (int x = 0; x < img.cols; x += 7, ++samples)
            ++hist[row[x]];
    }
    int seen = 0;
    for (int v = 255; v >= 0; --v) {
        seen += hist[static_cast<std::size_t>(v)];
        if (seen >= samples / 10) {
            pl.white = v;
            break;
        }
    }
    if (pl.white - pl.black < 40) return std::nullopt;
    return pl;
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
    if (keepImage) out.keptPng = KeptPng(*img, g.pageWidth);
    if (!placed) {
        out.reason = "No timing marks found: the page or its corner marks could not be found.";
        return out;
    }
    out.pageFound = true;
    const Placement& pl = *placed;
    double sx = std::hypot(pl.map(0, 0), pl.map(1, 0)), sy = std::hypot(pl.map(0, 1), pl.map(1, 1));
    double hw = g.bubbleWidth * sx * 0.3, hh = g.bubbleHeight * sy * 0.28;
    double range = pl.white - pl.black;

    // Every grid position's darkness: the image rows, and the marks the fields are decided by.
    std::vector<std::uint8_t> level(static_cast<std::size_t>(g.rows * g.columns), 0);
    out.front.assign(static_cast<std::size_t>(g.rows), std::string(48, '\0'));
    for (int r = 0; r < g.rows; ++r) {
        double shift = pl.rowShift[static_cast<std::size_t>(r)];
        for (int c = 0; c < g.columns; ++c) {
            SheetPoint p = GridPoint(g, r, c);
            cv::Point2d at = Apply(pl.map, p.x, p.y);
            at.y += shift;
            double dark = (pl.white - BoxMean(*img, at, hw, hh)) / range;
            int v = std::clamp(static_cast<int>(std::lround(dark * 15)), 0, 15);
            level[(static_cast<std::size_t>(r) * static_cast<std::size_t>(g.columns)) +
                  static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(v);
            out.front[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                static_cast<char>(v);
        }
    }

    for (const auto& group : m_impl->groups) {
        int best = -1, second = -1;
        const SheetCell* text = nullptr;
        for (const auto& cell : group.cells) {
            int v = level[(static_cast<std::size_t>(cell.gridRow) *
                           static_cast<std::size_t>(g.columns)) +
                          static_cast<std::size_t>(cell.gridColumn)];
            if (v > best) {
                second = best;
                best = v;
                text = &cell;
            } else if (v > second) {
                second = v;
            }
        }
        std::string value;
        if (best >= m_rules.threshold) {
            if (second >= m_rules.threshold && best - second < m_rules.discrimination) {
                value = "*";
                out.doubtful = true;
            } else {
                value = text->text;
                SheetPoint want = text->centre;
                cv::Point2d at = Apply(pl.map, want.x, want.y);
                at.y += pl.rowShift[static_cast<std::size_t>(text->gridRow)];
                cv::Point2d found = InkCentre(*img, at, g.bubbleWidth * sx * 1.3,
                                              g.bubbleHeight * sy * 1.3, (pl.white + pl.black) / 2);
                double off = std::hypot((found.x - at.x) / sx, (found.y - at.y) / sy);
                if (off > out.registration) {
                    out.registration = off;
                    out.registrationPosition = group.offset + 1;
                }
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
    if (out.doubtful && out.reason.empty()) out.reason = "doubtful marks";
    if (out.turned && out.reason.empty()) out.reason = "read upside down";
    return out;
}

}  // namespace ardmark::scanserver
