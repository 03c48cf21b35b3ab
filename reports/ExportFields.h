#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/Prompts.h"

// The fields an export or upload file can carry, the user's choice of them (kept in a choice
// file of the set-up directory) and the settings of both modes in ARDMARK.ini.
namespace ardmark::reports {

// The letter window writes export files in one mode and upload files (the ones an
// institution loads into its student system) in the other; they differ in their default
// file, INI section, choice file and a few captions.
enum class ExportMode { Export, Upload };
enum class FileFormat { Delimited, Fixed };

// "Export" or "Upload": the first word of the completion message and the INI section.
const char* ModeWord(ExportMode mode);
// "EXPORT.TVW" or "UPLOAD.TVW".
const char* ChoiceFileName(ExportMode mode);

// One item of the tree of available fields: a group or a field with its definition
// ("NAME,TYPE,LENGTH,DECIMALS").
struct FieldItem {
    std::string caption;
    std::string definition;
    bool group = false;
    // 0: not chosen; else the item's place in the ordered choice (1 is first).
    int chosen = 0;

    friend bool operator==(const FieldItem&, const FieldItem&) = default;
};

// A field tree that cannot be used: a damaged or foreign choice file, a bad definition.
class FieldTreeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The tree of groups and fields in display order: every group item is followed by its
// fields. Only field items can be chosen.
class FieldTree {
public:
    // The program's own tree with "Social Security Number" and "Last Name" chosen.
    static FieldTree BuiltIn();
    // A tree of these items; throws FieldTreeError when a field's definition is not one
    // field a dBase table can hold, a field name repeats, a group is chosen, a field comes
    // before any group or there is no field. The choice keeps the order of `chosen`.
    static FieldTree FromItems(std::vector<FieldItem> items);

    const std::vector<FieldItem>& Items() const { return m_items; }
    // The indexes of the chosen fields in choice order.
    std::vector<std::size_t> Chosen() const;
    int ChosenCount() const;
    std::vector<std::string> ChosenDefinitions() const;
    std::vector<std::string> ChosenCaptions() const;

    // Adds a field at the end of the choice; false for a group item or a field already chosen.
    bool Choose(std::size_t index);
    // Takes a field out of the choice, closing the gap.
    void Unchoose(std::size_t index);
    void ClearChoice();
    // Renumbers the choice to follow the tree's order.
    void ChoiceInTreeOrder();
    // Makes the choice exactly the fields with these captions, in this order. Captions match
    // without regard to case and surrounding blanks ("AQ1" finds "AQ1 "). Throws
    // FieldTreeError naming a caption that is no field of the tree or is given twice.
    void ChooseByCaptions(const std::vector<std::string>& captions);

    friend bool operator==(const FieldTree&, const FieldTree&) = default;

private:
    void Renumber();
    std::vector<FieldItem> m_items;
};

// The choice file, a text file of our own (no other program reads it):
//
//   ARDMARK FIELD CHOICE 1
//   G<TAB>0<TAB>Student Identification<TAB>
//   F<TAB>1<TAB>Social Security Number<TAB>SSN,C,9,0
//   F<TAB>0<TAB>Last Name<TAB>LNAME,C,31,0
//   ...
//
// The header line, then one line per item in tree order: "G" for a group or "F" for a field,
// its place in the choice (0 when not chosen; groups are never chosen), its caption and its
// definition, separated by tabs. Captions keep their blanks ("AQ1 "). Lines end with LF
// (CR LF is read as well). The numbers record the order the fields were chosen in; a choice
// read back lists its fields in tree order, as the window shows them.
std::string FormatChoiceFile(const FieldTree& tree);
// Throws FieldTreeError naming the line for a file that is not a choice file or is damaged.
FieldTree ParseChoiceFile(std::string_view text);

// The choice file of the mode in the set-up directory, found without regard to case.
std::optional<std::filesystem::path> FindChoiceFile(const std::filesystem::path& setupDir,
                                                    ExportMode mode);
// The saved choice, or nullopt when there is no choice file. A file that cannot be read or is
// not a valid choice file is refused with a message naming it, and the built-in tree is used.
std::optional<FieldTree> LoadChoiceFile(const std::filesystem::path& setupDir, ExportMode mode,
                                        Prompts& prompts);
// The saved choice, else the built-in tree.
FieldTree LoadFieldChoice(const std::filesystem::path& setupDir, ExportMode mode, Prompts& prompts);
// Writes the choice file (replacing it as a whole); throws store::StoreError when it cannot.
void SaveChoiceFile(const std::filesystem::path& setupDir, ExportMode mode, const FieldTree& tree);

// The mode's keys of ARDMARK.ini in the data root.
struct ExportSettings {
    std::string filename;  // default: the data root's EXPORT/Export.txt or UPLOAD/Upload.txt
    FileFormat format = FileFormat::Delimited;  // FileType 1; any other value is fixed
};
ExportSettings ReadExportSettings(const std::filesystem::path& appDir, ExportMode mode);
// Writes Filename at once (the window's "Save As").
void WriteExportFilename(const std::filesystem::path& appDir, ExportMode mode,
                         const std::string& filename);
// Writes Filename (unless empty) and FileType (1 delimited, 2 fixed), as the window does when
// it closes.
void WriteExportSettings(const std::filesystem::path& appDir, ExportMode mode,
                         const ExportSettings& settings);

// Which part of a student's records a field of the export table takes its value from.
enum class FieldGroup { Student, Address, Assessment, Score, Other };
// By the field's name (any letter case).
FieldGroup ClassifyField(std::string_view name);

}  // namespace ardmark::reports
