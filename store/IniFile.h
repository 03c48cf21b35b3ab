#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/IniKey.h"

namespace ardmark::store {

// A settings file in the form the Windows profile functions read and write: "[Section]"
// headers and "Key=Value" lines, shared with the system's other programs.
//
// - Section and key names match without regard to letter case, and keys may hold blanks.
//   Names and values are trimmed of surrounding blanks on read; values are otherwise literal
//   bytes (no escapes, backslashes and quotes kept, no transcoding).
// - Lines starting with ";" are comments. Lines before the first section, lines without "="
//   and lines such as "[Broken" are kept but never read. When a section name occurs twice, the
//   first occurrence is the section; when a key occurs twice in it, the first one is read and
//   written.
// - Writes change the copy in memory only; Save() (or UpdateFile()) writes the file. Everything
//   a write does not touch is saved byte for byte: comments, unknown lines, order, the letter
//   case of names and each line's own line ending. New lines use the file's line ending (that of
//   its first line), CR LF for a new file, as the other programs expect.
// - Reads never throw: a missing or unreadable file reads as empty, a missing section or key
//   gives the caller's default. Writes throw StoreError for names and values that would not
//   read back (a line break, "=" in a key, "]" in a section name, ...); Save throws StoreError
//   when the file cannot be written.
// - The file is read once, when opened (or on Reload()); Save() replaces the file whole, so
//   open, change and save promptly when other programs may write the same file.
// Not thread-safe.
class IniFile {
public:
    // No file: empty, and Save() throws. Useful with FromText.
    IniFile() = default;
    // Opens path; when no file has exactly that name, a file of the same name in other letter
    // case in the same directory is used. When none exists the file reads as empty and Save()
    // creates it with the name as given.
    explicit IniFile(std::filesystem::path path);
    // Contents given as bytes, with no file behind them.
    static IniFile FromText(std::string_view text);

    // The file used (after the letter-case lookup); empty for FromText.
    const std::filesystem::path& Path() const { return m_path; }

    // The program's directory, which "{AppDir}" in the key table's defaults stands for.
    // Unless set, it is the directory holding this file. Always ends with "/" when not empty.
    void SetAppDir(std::string appDir);
    std::string AppDir() const;

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // A value that is not a whole number (see ParseIniInteger) reads as the default.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    // Read as an integer: non-zero is true, 0 false, anything else the default.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // A new key goes after the last key (or other non-blank, non-comment line) of its section,
    // so the section's trailing blank lines and comments stay below it; a new section goes at
    // the end of the file after a blank line.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);  // "1" or "0"

    // The same for a key of the table, with its default (AppDir expanded). An Integer or Logical
    // read of a key whose default is not a number defaults to 0 / false.
    std::string ReadString(const IniKey& key) const;
    int ReadInteger(const IniKey& key) const;
    bool ReadBool(const IniKey& key) const;
    void WriteString(const IniKey& key, std::string_view value);
    void WriteInteger(const IniKey& key, int value);
    void WriteBool(const IniKey& key, bool value);

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Section names in file order, each once.
    std::vector<std::string> ReadSections() const;
    // Key names of the section in file order, each once, spelt as in the file.
    std::vector<std::string> ReadSection(std::string_view section) const;
    // Key names and their (trimmed) values; for a repeated key the first value.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(
        std::string_view section) const;

    // Removes every section of that name with all its lines.
    void EraseSection(std::string_view section);
    // Removes every line of that key in the section.
    void DeleteKey(std::string_view section, std::string_view key);

    // True when writes changed the contents since the file was read or saved.
    bool IsModified() const { return m_modified; }
    // Writes the contents to the file: a temporary file in the same directory, renamed over
    // the file (which keeps its permissions). Creates the file when missing.
    void Save();
    // Save() when modified.
    void UpdateFile();
    // Reads the file again, dropping unsaved writes.
    void Reload();

    // The bytes Save() writes; for an unchanged file exactly the bytes read.
    std::string ToText() const;

private:
    enum class LineKind { Blank, Comment, Section, Key, Other };
    struct Line {
        std::string text;         // without its line ending
        std::string_view ending;  // "\r\n", "\n" or "" (last line without one)
        LineKind kind = LineKind::Other;
        std::string name;            // Section and Key: trimmed name
        std::size_t valueStart = 0;  // Key: just past the "="
    };
    struct Range {
        std::size_t begin;  // the header line
        std::size_t end;    // the next header, or the line count
    };

    void Load(std::string_view text);
    static void Classify(Line& line);
    static std::string_view ValueOf(const Line& line);
    std::optional<Range> FindSection(std::string_view section) const;
    std::optional<std::size_t> FindKey(Range range, std::string_view key) const;
    void InsertLine(std::size_t at, std::string text);

    std::filesystem::path m_path;
    std::string m_appDir;
    std::vector<Line> m_lines;
    std::string_view m_newline = "\r\n";
    bool m_modified = false;
};

// A whole number as the INI readers take it: surrounding blanks ignored, an optional sign,
// decimal digits or "0x" and hex digits, within int's range. Anything else gives nullopt.
std::optional<int> ParseIniInteger(std::string_view text);

// One-shot helpers in the manner of the Windows profile functions: read the file, or read it,
// write one value and save it at once.
std::string ReadIniString(const std::filesystem::path& path, std::string_view section,
                          std::string_view key, std::string_view defaultValue);
void WriteIniString(const std::filesystem::path& path, std::string_view section,
                    std::string_view key, std::string_view value);

}  // namespace ardmark::store
