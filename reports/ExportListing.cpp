/*
 * Turns the chosen fields of a tree into a printable page that shows each field's size and its
 * type or columns. BuildStructureListing walks the choices once and makes plain text rows;
 * StructureReport lays those rows out and touches neither the tree nor the disk. PrintExportFormat
 * runs both and, between them, stores the same rows in a freshly created table. The report is made
 * from the rows in memory, not read back from that table.
 */
#include "reports/ExportListing.h"

#include <fmt/format.h>

#include <tuple>

#include "model/Helpers.h"
#include "store/Errors.h"
#include "store/FieldDef.h"
#include "store/Table.h"

namespace ardmark::reports {

namespace {

constexpr double kMargin = 0.75;
// Left edges of the three columns. The first two widths below are the distance to the next edge
// less a gap of 0.1, so Size gets 5.25 - 4.25 - 0.1 = 0.9.
constexpr double kFieldX = 1.0, kSizeX = 4.25, kTypeX = 5.25;

Span Cell(std::string text, double x, double width, bool bold = false) {
    return TextSpan(std::move(text), x, width, Align::Left, bold);
}

const char* TypeName(store::FieldType type) {
    switch (type) {
        case store::FieldType::Numeric:
            return "Numerical";
        case store::FieldType::Character:
            return "Character";
        case store::FieldType::Date:
            return "Date";
        default:
            return "";
    }
}

}  // namespace

StructureListing BuildStructureListing(const FieldTree& tree, FileFormat format) {
    StructureListing listing;
    // The next free column, counted from 1. Fixed lengths 11 and 7 give "1-11" and "12-18",
    // leaving 19 here and a record size of 18; the delimited branch adds the same lengths, so its
    // size agrees.
    int position = 1;
    for (std::size_t i : tree.Chosen()) {
        const FieldItem& item = tree.Items()[i];
        std::vector<store::FieldDef> defs;
        try {
            defs = store::ParseFieldDefs(item.definition);
        } catch (const store::StoreError& e) {
            throw FieldTreeError(e.what());
        }
        // An item must stand for exactly one field: front() needs at least one, and a second would
        // be dropped without notice.
        if (defs.size() != 1)
            throw FieldTreeError(fmt::format("\"{}\" is not one field", item.definition));
        const store::FieldDef& f = defs.front();
        StructureRow row{item.caption, std::to_string(f.length), {}};
        if (format == FileFormat::Delimited) {
            row.type = TypeName(f.type);
            position += f.length;
        } else {
            int end = position + f.length - 1;
            row.type = fmt::format("{}-{}", position, end);
            position = end + 1;
        }
        listing.rows.push_back(std::move(row));
    }
    // With no field chosen, position is still 1 and the size is 0.
    listing.recordSize = position - 1;
    return listing;
}

ReportContent StructureReport(const StructureListing& listing, ExportMode mode, FileFormat format,
                              const std::string& fileName, const std::string& date) {
    ReportContent report;
    report.title = mode == ExportMode::Export ? "Export File Structure" : "Import File Structure";
    report.date = date;
    report.page.fontFamily = "Arial";
    report.page.fontSize = 10;
    report.page.margins = {kMargin, 0.5, kMargin, 0.5};
    const double right = kLetterShortSide - kMargin;

    Span title = Cell(report.title, kMargin, right - kMargin, true);
    title.align = Align::Center;
    title.fontSize = 14;
    report.header.lines.push_back(Line{{title}, {}});
    report.header.lines.emplace_back();
    const char* typeText = format == FileFormat::Delimited ? "Delimited" : "Fixed";
    for (std::string text :
         {std::string("File Type: ") + typeText,
          "Record Size: " + std::to_string(listing.recordSize), "File Name: " + fileName})
        report.header.lines.push_back(Line{{Cell(std::move(text), kFieldX, right - kFieldX)}, {}});
    report.header.lines.emplace_back();
    Line heads;
    // The braced list needs one element type, so all three are tuples of const char*, double and
    // double; a std::string in one of them would not compile.
    for (auto [text, x, width] :
         {std::tuple{"Field", kFieldX, kSizeX - kFieldX - 0.1},
          std::tuple{"Size", kSizeX, kTypeX - kSizeX - 0.1},
          std::tuple{format == FileFormat::Delimited ? "Data Type" : "Location", kTypeX,
                     right - kTypeX}}) {
        Span s = Cell(text, x, width, true);
        s.underline = true;
        heads.spans.push_back(s);
    }
    report.header.lines.push_back(heads);

    // The braces go out as literal text; the date itself travels in report.date.
    Span printed = Cell("{date}", kMargin, 3);
    Span page = Cell("Page {page} of {pages}", kMargin, right - kMargin);
    page.align = Align::Right;
    report.footer.lines.push_back(Line{{printed, page}, {}});

    auto& section = report.AddSection();
    for (const auto& row : listing.rows) {
        Span size = Cell(row.size, kSizeX, kTypeX - kSizeX - 0.1);
        section.AddLine({Cell(row.field, kFieldX, kSizeX - kFieldX - 0.1), size,
                         Cell(row.type, kTypeX, right - kTypeX)});
    }
    return report;
}

ReportContent PrintExportFormat(const std::filesystem::path& setupDir, const FieldTree& tree,
                                ExportMode mode, FileFormat format, const std::string& fileName,
                                const Clock& clock, Prompts& prompts) {
    // Built before the table is touched, so a bad definition throws while the old TEMP is still in
    // place.
    StructureListing listing = BuildStructureListing(tree, format);
    store::Table::Create(setupDir, kListingTable, kListingTableFields);
    store::Table temp(setupDir, kListingTable);
    store::OpenOrGiveUp(temp, prompts);
    temp.BeginTransaction();
    for (const auto& row : listing.rows) {
        temp.Append();
        temp.SetString("Field", row.field);
        temp.SetString("Size", row.size);
        temp.SetString("Type", row.type);
        temp.Post();
    }
    temp.Commit();
    return StructureReport(listing, mode, format, fileName, clock.Today().ToText());
}

}  // namespace ardmark::reports
