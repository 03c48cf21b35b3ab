// The batch-mode control files of the other test program, in "tolk" under the drive root:
// "BATCHMEN.ASC" (the batches), "FLAGS.ASC" (the scanner flags) and "PAGEDEF.ASC" (each
// batch's page definition), read as comma-separated list input with quoted texts, and the rule
// that makes the application number from them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ardmark::frontend {

// One field of list input and the line it began on.
struct ListField {
    std::string text;
    int line = 0;
};
// Cuts list input into fields: commas and line ends separate them, a field in double quotes
// keeps its commas and blanks, blanks around an unquoted field go.
std::vector<ListField> ReadListFields(const std::string& text);

struct Batch {
    int number = 0;
    std::string entry;  // number, ". ", first text and second text run together
};
struct BatchList {
    bool ok = false;
    std::vector<Batch> batches;  // in file order
    int count = 0;               // the total read with the last record
    std::string error;
};
BatchList ReadBatches(const std::filesystem::path& file);

struct Flags {
    bool ok = false;
    std::string characters;  // 30 characters, blank-padded
    std::string error;
    // 1-based.
    char At(std::size_t position) const {
        return position >= 1 && position <= characters.size() ? characters[position - 1] : ' ';
    }
};
Flags ReadFlags(const std::filesystem::path& file);

struct PageDefinition {
    bool found = false;
    int secondNumber = 0;
    std::string kind;  // field 4
};
struct PageDefinitionRead {
    bool ok = false;
    PageDefinition definition;
    std::string error;
};
// Reads records until one names `batchNumber` or `batchCount` records were read.
PageDefinitionRead FindPageDefinition(const std::filesystem::path& file, int batchNumber,
                                      int batchCount);

// "144" (flag 16 is "2" and the batch's kind is "2" or "3" or its second number is above 2),
// "142" (flag 16 only), "414" (kind only), "214" (neither).
std::string ApplicationNumber(const Flags& flags, const PageDefinition& page);

// The batch number at the start of a list entry: one digit when a "." follows it, else two.
// 0 when the entry does not begin with a number.
int BatchNumberFromEntry(const std::string& entry);

}  // namespace ardmark::frontend
