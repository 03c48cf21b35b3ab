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
};
// The named conditions: clean, pencil, skew, blur, noise, jpeg, bw, mixed.
const std::vector<ImageCondition>& ImageConditions();
const ImageCondition* FindImageCondition(const std::string& name);

struct ImageSheet {
    std::string truth;  // the record a correct reading gives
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
};
// Writes 0001.png, 0002.png, ... and truth.asc (one record per image, CR LF) into `dir`;
// false with the reason.
bool WriteImageCorpus(const ImageCorpusOptions& options, const std::filesystem::path& dir,
                      std::string* error);

}  // namespace ardmark::sim
