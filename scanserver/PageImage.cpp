#include "scanserver/PageImage.h"

#include <fmt/format.h>
#include <tiffio.h>

// jpeglib.h needs the standard types declared first.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "scanserver/SheetReader.h"

namespace ardmark::scanserver {

namespace {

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

// The kept image's JPEG quality: a scanned form's print, marks and handwriting stay as
// readable as the page at 100 dpi, for a fraction of what deflating the same pixels costs.
constexpr int kKeptQuality = 85;

// Where the JPEG library writes: a string grown as it fills.
struct JpegSink {
    jpeg_destination_mgr mgr;
    std::string* out;
};

// JPEG bytes of grey pixels (baseline, the library's own Huffman tables: one pass).
std::string GreyJpeg(const cv::Mat& img) {
    std::string out(std::max<std::size_t>(4096, img.total() / 4), '\0');
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
    };
    error.mgr.output_message = [](j_common_ptr) {};
    JpegSink sink{{}, &out};
    sink.mgr.init_destination = [](j_compress_ptr c) {
        std::string& s = *reinterpret_cast<JpegSink*>(c->dest)->out;
        c->dest->next_output_byte = reinterpret_cast<JOCTET*>(s.data());
        c->dest->free_in_buffer = s.size();
    };
    // Called when the whole string is full.
    sink.mgr.empty_output_buffer = [](j_compress_ptr c) -> boolean {
        std::string& s = *reinterpret_cast<JpegSink*>(c->dest)->out;
        std::size_t used = s.size();
        s.resize(used * 2);
        c->dest->next_output_byte = reinterpret_cast<JOCTET*>(s.data()) + used;
        c->dest->free_in_buffer = s.size() - used;
        return TRUE;
    };
    sink.mgr.term_destination = [](j_compress_ptr c) {
        std::string& s = *reinterpret_cast<JpegSink*>(c->dest)->out;
        s.resize(s.size() - c->dest->free_in_buffer);
    };
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return {};
    }
    jpeg_create_compress(&info);
    info.dest = &sink.mgr;
    info.image_width = static_cast<JDIMENSION>(img.cols);
    info.image_height = static_cast<JDIMENSION>(img.rows);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kKeptQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(img.ptr<JSAMPLE>(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return out;
}

// The kept image: the page downscaled by a whole factor to about 100 dpi, so each kept pixel
// is the mean of a square of page pixels (the fast path of an area resize).
}  // namespace

std::string KeptJpeg(const cv::Mat& img, double pageWidth) {
    int factor = std::max(1, static_cast<int>(std::lround(img.cols / (100.0 / 72.0 * pageWidth))));
    if (factor == 1) return GreyJpeg(img);
    cv::Mat small;
    cv::resize(img, small, cv::Size(), 1.0 / factor, 1.0 / factor, cv::INTER_AREA);
    return GreyJpeg(small);
}

std::optional<std::string_view> TiffPage(std::string_view bytes, int page, std::string& storage,
                                         std::string* why) {
    bool damaged = false;
    auto dirs = IsTiff(bytes) ? TiffDirectories(bytes, &damaged) : std::vector<std::size_t>{};
    if (page < 0 || static_cast<std::size_t>(page) >= dirs.size()) {
        if (why)
            *why = fmt::format("the TIFF file is damaged: its page {} cannot be found", page + 1);
        return std::nullopt;
    }
    // The decoder reads the page the header names first. Every other offset in a TIFF counts
    // from the start of the file, so naming this page's directory there gives a file that
    // begins with this page, and its size is then checked as a first page's.
    storage.assign(bytes);
    auto at = static_cast<std::uint32_t>(dirs[static_cast<std::size_t>(page)]);
    for (int k = 0; k < 4; ++k) {
        int shift = TiffBytes(bytes).little ? 8 * k : 8 * (3 - k);
        storage[4 + static_cast<std::size_t>(k)] = static_cast<char>((at >> shift) & 0xFF);
    }
    return std::string_view(storage);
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
        auto one = TiffPage(bytes, page, paged, &why);
        if (!one) {
            out.reason = why;
            return out;
        }
        bytes = *one;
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

}  // namespace ardmark::scanserver
