// Sheet definition files "Z<nnn>.sds" of the server's application directory: JSON naming the
// application, its out-record length and the fields of the record (later also the geometry of
// the sheet). docs/zpx-conversation.md shows an example.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ardmark::scanserver {

struct SheetField {
    std::string name;
    int start = 1;  // 1-based position in the out record
    int length = 1;
};

struct SheetDefinition {
    int application = 0;
    std::string title;
    int recordLength = 0;
    std::vector<SheetField> fields;
};

// The file name of an application's definition: "Z" and the number in three digits.
std::string SheetDefinitionName(int application);
// Parses and checks a definition (fields inside the record, lengths positive); nullopt with
// the reason in `error` otherwise.
std::optional<SheetDefinition> ParseSheetDefinition(const std::string& json, std::string* error);
std::optional<SheetDefinition> LoadSheetDefinition(const std::filesystem::path& file,
                                                   std::string* error);
std::string WriteSheetDefinition(const SheetDefinition& def);

// The definitions the installation ships: 101 (VOLRA), 500 (PLOV), 701 (the sample program).
std::vector<SheetDefinition> ShippedSheetDefinitions();

}  // namespace ardmark::scanserver
