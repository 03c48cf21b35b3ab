// Filled answer sheets as a scanner delivers them, with the true record of each: the sheet is
// painted from its definition, marked in pencil from the generated scan records (with light
// stray marks, erased marks that leave residue and doubled marks), then turned into a scan:
// skew, shift, scale, blur, noise, JPEG compression, 150/200/300 dpi, grey or black and white.
// Needs a QGuiApplication (the sheet's lettering).
#pragma once

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scanserver/SheetDefinition.h"

namespace ardmark::sim {

// What a scan suffers. "mixed" takes each trouble with some chance per sheet.
struct ImageCondition {
    std::string name;
    double skewDegrees = 0;  // at most, either way
    double shiftPoints = 0;  // at most, each way
    double scaleSpread = 0;  // 0.03: 97 to 103 %
    double blurSigma = 0;    // pixels at 200 dpi, at most
    double noise = 0;        // grey levels, standard deviation
    int jpegQuality = 0;     // 0: no JPEG step
    bool blackWhite = false;
    bool lightPencil = false;  // pencil from mid to light grey
    double strayRate = 0;      // per sheet, light marks outside bubbles' meaning
    double erasedRate = 0;     // per sheet, erased marks with residue
    bool mixed = false;
    // Harder pages, each on its own condition (not in "mixed"):
    int otherApplication = 0;   // the page is this application's sheet, filled in
    double unevenLight = 0;     // light falls off to (1 - this) of full across the page
    double creaseShadow = 0;    // a fold's shadow across the page darkens it by up to this share
    bool faintMarks = false;    // marks darkening their bubble by 12-27 %, and ticks for marks
    bool cornerStreak = false;  // a dust streak down the glass through the corner marks
    double perspective = 0;     // a phone's slant: the corners moved by up to this share
};
// The named conditions: clean, pencil, skew, blur, noise, jpeg, bw, mixed (the daily ones),
// and other (sheet 500 for 101, else 101), uneven, crease, faint, streak, perspective.
const std::vector<ImageCondition>& ImageConditions();
const ImageCondition* FindImageCondition(const std::string& name);

struct ImageSheet {
    std::string truth;    // the record a correct reading gives
    int application = 0;  // the sheet the page shows: another one than the maker's is refused
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // 8-bit grey, rows `width` bytes apart
};

class SheetImageMaker {
public:
    SheetImageMaker(scanserver::SheetDefinition def, int dpi, ImageCondition condition,
                    std::uint64_t seed);
    ~SheetImageMaker();
    // Sheet `index` (0-based) of the seed: the same index always gives the same sheet.
    ImageSheet Make(int index);
    // A sheet marked exactly as `record` says ("*": the first two bubbles of the group), dark
    // pencil, without any trouble: for checking geometry.
    ImageSheet MakeExact(const std::string& record);
    // Marks are made on this page from now on (a printed sheet scanned or rendered, at the
    // maker's resolution) instead of the sheet painted from the definition.
    void SetBlankPage(const QImage& page);
    static std::string Png(const ImageSheet& sheet, int compression = 1);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

struct ImageCorpusOptions {
    int application = 101;
    int count = 10;
    std::uint64_t seed = 1;
    int dpi = 200;
    std::string condition = "mixed";
    // A printed sheet as scanned or rendered at `dpi` (a PNG); marks are made on it in place of
    // the sheet painted from the definition. Empty: the painted sheet.
    std::filesystem::path blankPage;
    // A file of records (one a line): one sheet each, marked exactly as the record says ("*":
    // two marks in the group), in place of `count` generated ones.
    std::filesystem::path records;
};
// Writes 0001.png, 0002.png, ... and truth.asc (one record per image, CR LF) into `dir`;
// false with the reason.
bool WriteImageCorpus(const ImageCorpusOptions& options, const std::filesystem::path& dir,
                      std::string* error);

}  // namespace ardmark::sim
