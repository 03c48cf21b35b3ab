// Sheet definition files "Z<nnn>.sds" of the server's application directory: JSON naming the
// application, its out-record length, the fields of the record and, for sheets read from page
// images, the geometry of the printed sheet. One definition drives printing the sheet, making
// test sheets and reading them, so the three cannot drift apart. docs/zpx-conversation.md
// shows an example.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ardmark::scanserver {

// A run of record positions laid out on the sheet's grid. "down": each position is a grid
// column (starting at `column`), its bubbles go down from `row`, one per character; "across":
// each position is a grid row, its bubbles go right from `column` (answers to questions, with
// the question number printed before them). After `wrap` positions (0: never) the block goes
// on `wrapStep` grid units further right ("across") or down ("down"). `width` record characters
// per position: 1 for a column of characters, more for a bubble standing for a whole text.
// Rows, columns and steps are whole grid units: every bubble sits on the grid, where the image
// rows measure it.
struct SheetBlock {
    int positions = 1;
    double row = 0, column = 0;
    bool across = false;
    std::vector<std::string> characters;
    int width = 1;
    int wrap = 0;
    double wrapStep = 0;
    int firstNumber = 1;  // the number printed before the first "across" position
};

struct SheetField {
    std::string name;
    int start = 1;  // 1-based position in the out record
    int length = 1;
    std::string caption;             // printed above the field's bubbles; the name if empty
    std::vector<SheetBlock> blocks;  // empty for a definition without geometry
};

// The printed sheet, in points (1/72 inch) from the page's top left corner. The grid has
// `columns` bubble positions per row (44, as the image rows carry) and one timing mark per
// row in the column of timing marks down the left edge; a filled square in each corner finds
// the page.
struct SheetGeometry {
    double pageWidth = 612, pageHeight = 792;  // US Letter
    int rows = 0;
    int columns = 44;
    double left = 0, top = 0;  // centre of the bubble at grid row 0, column 0
    double columnPitch = 0, rowPitch = 0;
    double bubbleWidth = 0, bubbleHeight = 0;
    double timingX = 0;  // centre of the timing marks; each row's centre gives its y
    double timingWidth = 0, timingHeight = 0;
    double cornerSize = 0, cornerInset = 0;  // square corner marks, inset from the page edge
};

struct SheetDefinition {
    int application = 0;
    std::string title;
    int recordLength = 0;
    std::vector<SheetField> fields;
    std::optional<SheetGeometry> geometry;
};

// A point on the page, in points.
struct SheetPoint {
    double x = 0, y = 0;
};

// One bubble: where it is and the text it stands for.
struct SheetCell {
    int gridRow = 0, gridColumn = 0;
    SheetPoint centre;
    std::string text;
};

// The bubbles that decide `width` characters of the record from `offset` (0-based).
struct SheetGroup {
    int offset = 0;
    int width = 1;
    std::vector<SheetCell> cells;
};

// The groups of every field in record order, laid out by the geometry (empty without one).
std::vector<SheetGroup> SheetGroups(const SheetDefinition& def);
SheetPoint GridPoint(const SheetGeometry& g, double row, double column);
// Centres of the four corner marks: top left, top right, bottom left, bottom right.
std::vector<SheetPoint> CornerCentres(const SheetGeometry& g);

// The sheet's printed identity, so a page of another application is known for what it is: a
// row of small filled squares between the top corner marks, the first and last always printed,
// the ones between them the application number in binary (the highest bit first).
constexpr int kIdentitySlots = 16;
constexpr double kIdentitySide = 6;  // points
std::vector<SheetPoint> IdentityCentres(const SheetGeometry& g);
std::vector<bool> IdentityBits(int application);
// The application a row of identity squares stands for; nullopt without both end squares.
std::optional<int> IdentityApplication(const std::vector<bool>& bits);

// The file name of an application's definition: "Z" and the number in three digits.
std::string SheetDefinitionName(int application);
// Parses and checks a definition (fields inside the record, lengths positive; with geometry:
// each field's blocks fill it exactly, every bubble lies on the grid and no two share a
// place); nullopt with the reason in `error` otherwise.
std::optional<SheetDefinition> ParseSheetDefinition(const std::string& json, std::string* error);
std::optional<SheetDefinition> LoadSheetDefinition(const std::filesystem::path& file,
                                                   std::string* error);
std::string WriteSheetDefinition(const SheetDefinition& def);

// The definitions the installation ships: 101 (VOLRA), 500 (PLOV), 701 (the sample program).
std::vector<SheetDefinition> ShippedSheetDefinitions();
std::optional<SheetDefinition> ShippedSheetDefinition(int application);

}  // namespace ardmark::scanserver
