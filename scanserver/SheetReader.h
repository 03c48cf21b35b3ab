// Mark reading from page images: finds the page by its corner marks, checks the timing mark of
// every row, corrects skew, shift and scale, measures each bubble's darkness as 0 to 15 and
// decides each field of the out record by the set-up's mark threshold and discrimination.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scanserver/SheetDefinition.h"

namespace ardmark::scanserver {

// How marks are decided. A bubble is marked when its darkness reaches `threshold`; when the
// second darkest bubble of a group is marked too and lies within `discrimination` of the
// darkest, the group is doubtful ("*"), otherwise the darkest one counts (a lighter second
// mark is taken for an erasure).
struct MarkRules {
    int threshold = 5;
    int discrimination = 3;
};
// From the set-up's texts; a text that is not a number from 1 to 15 (threshold) or 0 to 15
// (discrimination) keeps the default.
MarkRules MarkRulesFrom(const std::string& threshold, const std::string& discrimination);

// Limits checked on the file's header before any decoding, so a crafted file cannot make the
// decoder take all memory.
struct ImageLimits {
    std::size_t maxFileBytes = 64u << 20;
    int maxSide = 12000;
    long long maxPixels = 60'000'000;
};

// Width and height from a PNG, JPEG, TIFF or PNM header; nullopt and why for anything else, a
// damaged header or a size beyond the limits.
std::optional<std::pair<int, int>> PeekImageSize(std::string_view bytes, const ImageLimits& limits,
                                                 std::string* why);

// The pages of an image file: a TIFF's, 1 for any other.
int ImagePageCount(std::string_view bytes);

// How the reason of a sheet with a mark too faint to be sure of begins.
inline constexpr const char* kFaintReason = "marks too faint to be sure of";

struct SheetReading {
    bool pageFound = false;  // corner and timing marks found: the sheet was read
    bool turned = false;     // read after turning the page upside down
    bool doubtful = false;   // some field holds "*"
    std::string reason;      // why the sheet was not read, or why it goes to the alternate stacker
    std::string record;      // the out record, the definition's length
    std::vector<std::string> front;  // one 48-byte image row per timing mark, values 0-15
    // Registration: how far (in points) the centre of the worst placed single mark lies from
    // where the definition puts its bubble, and the record position (1-based) of that mark. A
    // sheet printed from another definition, or a definition edited after printing, shows here
    // long before marks are read wrong.
    double registration = 0;
    int registrationPosition = 0;
    // The kept image: the page downscaled to about 100 dpi, as JPEG bytes.
    std::string keptJpeg;
    // What the reader saw, to be drawn over the kept image: one entry per mark, "K,x,y,w,h"
    // with ";" between them, the box as shares of the kept image's width and height. K is C
    // for a counted mark, D for a doubtful (faint) one, X for one of two marks in a group, and
    // F outlines a field whose group was in doubt.
    std::string marks;
    // 1 (the alternate select stacker) for a sheet not read, with doubtful marks or with marks
    // off their bubbles, else 0.
    std::uint16_t Stacker() const {
        return pageFound && !doubtful && registration <= kMaxRegistration ? 0 : 1;
    }
    // Marks further than this (points) from their bubbles: the sheet does not match its
    // definition (another version printed, or printed scaled in one direction only).
    static constexpr double kMaxRegistration = 2.5;
};

class SheetReader {
public:
    SheetReader(SheetDefinition def, MarkRules rules, ImageLimits limits = {});
    ~SheetReader();
    SheetReader(const SheetReader&) = delete;
    SheetReader& operator=(const SheetReader&) = delete;

    // Reads a page from an image file's bytes (PNG, TIFF, JPEG, PNM); `page` counts the pages
    // of a multi-page TIFF from 0.
    SheetReading ReadFile(std::string_view bytes, bool keepImage = false, int page = 0) const;
    // Reads a page from 8-bit grey pixels, rows `stride` bytes apart.
    SheetReading ReadGrey(const std::uint8_t* pixels, int width, int height, std::size_t stride,
                          bool keepImage = false) const;

    const SheetDefinition& Definition() const { return m_def; }
    const ImageLimits& Limits() const { return m_limits; }

private:
    struct Impl;
    SheetDefinition m_def;
    MarkRules m_rules;
    ImageLimits m_limits;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ardmark::scanserver
