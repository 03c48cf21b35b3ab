/*
 * Tests the INI file class and the table of known settings that goes with it. Editing tests load a
 * text, make a change and compare the whole result, so a lost comment, blank line, line ending or
 * spelling shows at once. Disk tests cover saving, reloading, letter case of file names,
 * permissions and symbolic links. The last group walks through AllIniKeys() and checks that every
 * default and every stored value can be read as the kind its key declares.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "model/IniKeys.h"
#include "store/Errors.h"
#include "store/FieldDef.h"
#include "store/IniFile.h"
#include "tests/TestUtil.h"

namespace fs = std::filesystem;
using ardmark::store::AllIniKeys;
using ardmark::store::ExpandDefault;
using ardmark::store::IniFile;
using ardmark::store::IniKey;
using ardmark::store::IniValueKind;
using ardmark::store::ParseIniInteger;
using ardmark::store::StoreError;
using ardmark::test::ReadFile;
using ardmark::test::TempDir;
using ardmark::test::WriteFile;
namespace inikeys = ardmark::store::inikeys;
using namespace std::string_literals;

namespace {

// Gives the sorted names of everything in the directory, since the iterator has no fixed order.
// Comparing the full list also shows that a save leaves no extra file behind.
std::vector<std::string> DirectoryNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// --- Reading and writing back ---------------------------------------------------------------

TEST(IniFile, UnchangedFileSavesByteForByte) {
    // The texts cover what a parser is tempted to tidy: mixed or lone line ends, broken headers,
    // lines without a name, a missing last line end and a very long line. The s suffix keeps the
    // text after a NUL, where a plain literal would stop.
    const std::string texts[] = {
        "; settings\r\npreamble\r\n\r\n[A]\r\nk = v \r\nno equals\r\n\r\n[B]\r\nx=1",
        "[A]\nk=v\n\n; trailing comment\n",
        "[A]\r\nmixed=1\nendings=2\r\n",
        "[A]\r\nnul=a\0b\r\n\0\r\n"s,
        "[A]\rlone=cr\r[B]\r",
        "[Broken\r\n=orphan\r\n[]\r\n]\r\n",
        "[A]\r\nlong=" + std::string(100000, 'x') + "\r\n",
        "",
        "\n\n\r\n",
    };
    for (const std::string& text : texts) {
        TempDir dir;
        WriteFile(dir / "x.ini", text);
        IniFile ini(dir / "x.ini");
        // Checked in memory first and through the file afterwards, so a failure tells whether
        // parsing or saving altered the text.
        EXPECT_EQ(ini.ToText(), text);
        EXPECT_FALSE(ini.IsModified());
        ini.Save();
        EXPECT_EQ(ReadFile(dir / "x.ini"), text);
    }
}

TEST(IniFile, EditKeepsEverythingElse) {
    TempDir dir;
    WriteFile(dir / "ARDMARK.ini",
              "; ARDMARK settings\r\n"
              "preamble line\r\n"
              "\r\n"
              "[Testing Periods]\r\n"
              "Current Number = 12\r\n"
              "; kept comment\r\n"
              "a line without equals\r\n"
              "Current Name=Fall\r\n"
              "\r\n"
              "; about the institution\r\n"
              "[INSTITUTION]\r\n"
              "code=42");
    IniFile ini(dir / "ARDMARK.ini");
    // Section and key are matched without regard to case. Only the value changes: the name keeps
    // the file's spelling, and the blanks around "=" stay, giving "Current Number = 13".
    ini.WriteString("testing periods", "CURRENT NUMBER", "13");
    // A new key goes after the last entry of its section, ahead of the blank line and of the
    // comment that introduces the next section.
    ini.WriteInteger("Testing Periods", "TP Total", 3);
    // The last line, "code=42", has no line end and must be given one before another line can
    // follow it. The trailing backslash of the value is plain text and does not join lines.
    ini.WriteString("Institution", "Name", "C:\\VOLRATMP\\");
    // A section not yet in the file is added at the end, with a blank line before it.
    ini.WriteString("Email", "Host", "mail.example.org");
    ini.Save();

    EXPECT_EQ(ReadFile(dir / "ARDMARK.ini"),
              "; ARDMARK settings\r\n"
              "preamble line\r\n"
              "\r\n"
              "[Testing Periods]\r\n"
              "Current Number = 13\r\n"
              "; kept comment\r\n"
              "a line without equals\r\n"
              "Current Name=Fall\r\n"
              "TP Total=3\r\n"
              "\r\n"
              "; about the institution\r\n"
              "[INSTITUTION]\r\n"
              "code=42\r\n"
              "Name=C:\\VOLRATMP\\\r\n"
              "\r\n"
              "[Email]\r\n"
              "Host=mail.example.org\r\n");
    IniFile reread(dir / "ARDMARK.ini");
    EXPECT_EQ(reread.ReadInteger("Testing Periods", "Current Number", 0), 13);
    EXPECT_EQ(reread.ReadString("Institution", "Name", ""), "C:\\VOLRATMP\\");
}

TEST(IniFile, WritePlacesLinesInTheFilesOwnStyle) {
    struct Case {
        std::string before, section, key, value, after;
    };
    // Each case gives the text before, one write, and the whole text after. A text with no line
    // end to copy gets CRLF. A blank line is put before a new section unless one is already there
    // or the text is empty.
    const Case cases[] = {
        // LF files get LF lines; a new key goes before the section's trailing blank lines.
        {"[A]\nx=1\n\n[B]\n", "A", "y", "2", "[A]\nx=1\ny=2\n\n[B]\n"},
        // A comment just above the next section stays with it.
        {"[A]\nx=1\n; about B\n[B]\n", "A", "y", "2", "[A]\nx=1\ny=2\n; about B\n[B]\n"},
        {"[A]\n[B]\n", "a", "y", "2", "[A]\ny=2\n[B]\n"},
        {"[A]\nx=1\n", "B", "y", "2", "[A]\nx=1\n\n[B]\ny=2\n"},
        {"[A]\nx=1\n\n", "B", "y", "2", "[A]\nx=1\n\n[B]\ny=2\n"},
        {"", "A", "y", "2", "[A]\r\ny=2\r\n"},
        {"; only", "A", "y", "2", "; only\r\n\r\n[A]\r\ny=2\r\n"},
        // Duplicates: the first key and the first section are the ones written.
        {"[A]\nk=1\nk=2\n", "A", "K", "3", "[A]\nk=3\nk=2\n"},
        {"[A]\nx=1\n[B]\n[a]\nk=1\n", "A", "k", "2", "[A]\nx=1\nk=2\n[B]\n[a]\nk=1\n"},
        // The name as spelt in the file and the blanks around "=" are kept.
        {"[A]\n  Display PLOV Options =  0 \n", "a", "display plov options", "1",
         "[A]\n  Display PLOV Options =  1\n"},
        {"[A]\nk = 5\n", "A", "k", "", "[A]\nk =\n"},
        {"[A]\nk=\"q\"\n", "A", "k", "\"q\" ", "[A]\nk=\"q\" \n"},
    };
    for (const Case& c : cases) {
        IniFile ini = IniFile::FromText(c.before);
        // Replacing a value also removes blanks that stood after the old one, so "=  0 " becomes
        // "=  1", and an empty value leaves "k =" with no blank at the end. Blanks that belong to
        // the new value are written as given.
        ini.WriteString(c.section, c.key, c.value);
        EXPECT_EQ(ini.ToText(), c.after) << c.before;
    }
}

TEST(IniFile, RewritingTheSameValueIsNoChange) {
    IniFile ini = IniFile::FromText("[A]\r\nk = 1\r\n");
    ini.WriteString("a", "K", "1");
    // True is written as 1, which the key already holds, so this is no change either. That matters
    // because UpdateFile writes only a modified copy.
    ini.WriteBool("A", "k", true);
    EXPECT_FALSE(ini.IsModified());
    ini.WriteInteger("A", "k", 2);
    EXPECT_TRUE(ini.IsModified());
}

TEST(IniFile, ReadsMatchNamesWithoutCaseAndKeepValuesLiteral) {
    // The header " [ Institution ] ignored" is valid: blanks around the name and text after the
    // bracket do not count. "[Broken" has no closing bracket, so it starts no section and Zip
    // still belongs to Institution.
    const IniFile ini = IniFile::FromText(
        "key before=any section\r\n"
        "[Paths]\r\n"
        "Station Path=C:\\VOLRATMP\\\r\n"
        "Quoted= \"a b\" \r\n"
        " [ Institution ] ignored\r\n"
        "  Current Number  =  12  \r\n"
        "Name=First\r\n"
        "NAME=Second\r\n"
        ";Commented=1\r\n"
        "no equals here\r\n"
        "=orphan value\r\n"
        "[Broken\r\n"
        "Zip=99999\r\n"
        "Nul=a\0b\r\n"
        "Url=http://x/?a=b\r\n"s);
    // Names given by the caller are trimmed as well. Of two equal keys the first counts, quotation
    // marks stay part of the value, and a line is split at its first "=", so Url keeps "?a=b".
    // Comment lines, lines without "=" and keys ahead of the first section cannot be read.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"paths", "STATION PATH", "C:\\VOLRATMP\\"},
        {"Paths", "Quoted", "\"a b\""},
        {"institution", "current number", "12"},
        {" Institution ", " Current Number ", "12"},
        {"Institution", "name", "First"},
        {"Institution", "Zip", "99999"},
        {"Institution", "Nul", "a\0b"s},
        {"Institution", "Url", "http://x/?a=b"},
        {"Institution", ";Commented", "<default>"},
        {"Institution", "no equals here", "<default>"},
        {"Institution", "", "<default>"},
        {"Institution", "Station Path", "<default>"},
        {"", "key before", "<default>"},
        {"Nope", "Name", "<default>"},
    };
    for (const auto& [section, key, expected] : cases)
        EXPECT_EQ(ini.ReadString(section, key, "<default>"), expected) << section << "|" << key;

    EXPECT_TRUE(ini.SectionExists("INSTITUTION"));
    EXPECT_FALSE(ini.SectionExists("Broken"));
    EXPECT_TRUE(ini.ValueExists("institution", "NUL"));
    EXPECT_FALSE(ini.ValueExists("Paths", "Name"));
}

TEST(IniFile, ReadIntegerAndBool) {
    // value in the file (nullptr: no key), ReadInteger with default 99, ReadBool with
    // default false, ReadBool with default true
    const std::tuple<const char*, int, bool, bool> cases[] = {
        {"42", 42, true, true},
        {"  42  ", 42, true, true},
        {"-7", -7, true, true},
        {"+7", 7, true, true},
        {"0", 0, false, false},
        {" 0 ", 0, false, false},
        {"1", 1, true, true},
        {"-1", -1, true, true},
        {"0x1F", 31, true, true},
        {"0X1f", 31, true, true},
        {"2147483647", 2147483647, true, true},
        {"-2147483648", -2147483647 - 1, true, true},
        {"2147483648", 99, false, true},
        {"99999999999999999999", 99, false, true},
        {"abc", 99, false, true},
        {"12abc", 99, false, true},
        {"1 2", 99, false, true},
        {"0x", 99, false, true},
        {"--1", 99, false, true},
        {"True", 99, false, true},
        {"", 99, false, true},
        {nullptr, 99, false, true},
    };
    for (const auto& [value, integer, boolFalse, boolTrue] : cases) {
        // For the null case the text is empty, so the section is missing as well as the key.
        const IniFile ini = IniFile::FromText(value ? fmt::format("[N]\r\nv={}\r\n", value) : "");
        const std::string what = value ? value : "(missing)";
        // Blanks around the number, a sign and hexadecimal are accepted: 0x1F is 16 + 15 = 31.
        // Text that is not wholly a number gives the default, and so does 2147483648, one more
        // than an int can hold, instead of wrapping round. The table writes the lowest int as
        // -2147483647 - 1 because 2147483648 is no int literal.
        EXPECT_EQ(ini.ReadInteger("N", "v", 99), integer) << what;
        // A logical value is read as an integer, and any number but 0 is true, -1 included.
        // Whatever is not a valid integer gives the default, even the word True, which is why each
        // value is read with both defaults.
        EXPECT_EQ(ini.ReadBool("N", "v", false), boolFalse) << what;
        EXPECT_EQ(ini.ReadBool("N", "v", true), boolTrue) << what;
    }
}

TEST(IniFile, WriteIntegerAndBoolText) {
    // An object without a path can be edited and turned into text; only saving it fails.
    IniFile ini;
    ini.WriteBool("N", "on", true);
    ini.WriteBool("N", "off", false);
    ini.WriteInteger("N", "neg", -5);
    EXPECT_EQ(ini.ToText(), "[N]\r\non=1\r\noff=0\r\nneg=-5\r\n");
}

TEST(IniFile, SectionListings) {
    const IniFile ini = IniFile::FromText(
        "[TOLK Codes]\r\nB=2\r\nA = 1\r\nb=3\r\njunk\r\n[Other]\r\nz=9\r\n[tolk codes]\r\nC=4\r\n");
    // Repeated sections and keys are listed once, in the spelling met first. The later [tolk
    // codes] adds nothing, so its C is absent, and "junk" is left out for want of an "=".
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"TOLK Codes", "Other"}));
    EXPECT_EQ(ini.ReadSection("tolk codes"), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(ini.ReadSectionValues("TOLK CODES"),
              (std::vector<std::pair<std::string, std::string>>{{"B", "2"}, {"A", "1"}}));
    EXPECT_TRUE(ini.ReadSection("Missing").empty());
}

TEST(IniFile, EraseSectionAndDeleteKey) {
    IniFile ini = IniFile::FromText(
        "; head\r\n[A]\r\nx=1\r\n\r\n[B]\r\nk=1\r\nK=2\r\nm=3\r\n\r\n[a]\r\ny=2\r\n[C]\r\nk=1\r\n");
    // Deleting what is not there must not mark the file as changed, or a later UpdateFile would
    // write it for nothing.
    ini.DeleteKey("Missing", "k");
    ini.DeleteKey("B", "nope");
    EXPECT_FALSE(ini.IsModified());

    // Both k and K go. Were just the first removed, the second would become readable and the key
    // would seem to come back with the value 2.
    ini.DeleteKey("b", "k");
    EXPECT_FALSE(ini.ValueExists("B", "k"));
    EXPECT_TRUE(ini.ValueExists("C", "k"));
    // All sections of that name are erased, [A] and [a] alike, each with its lines up to the next
    // header. The comment at the head of the file lies outside them and stays.
    ini.EraseSection("A");
    EXPECT_FALSE(ini.SectionExists("a"));
    EXPECT_EQ(ini.ToText(), "; head\r\n[B]\r\nm=3\r\n\r\n[C]\r\nk=1\r\n");
    EXPECT_TRUE(ini.IsModified());
}

TEST(IniFile, RejectsWritesThatWouldNotReadBack) {
    // Each of these would change the meaning of the line when read again. A "]" ends the header
    // early, a "=" moves the split between key and value, a leading ";" makes a comment and a
    // leading "[" a header, and a line break cuts the entry in two. Names must not be blank.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"", "k", "v"},     {"  ", "k", "v"},     {"A]", "k", "v"},   {"A\nB", "k", "v"},
        {"A", "", "v"},     {"A", "k=x", "v"},    {"A", ";k", "v"},   {"A", "[k", "v"},
        {"A", "k\rx", "v"}, {"A", "k", "line\n"}, {"A", "k", "a\rb"},
    };
    for (const auto& [section, key, value] : cases) {
        IniFile ini = IniFile::FromText("[A]\r\nk=old\r\n");
        EXPECT_THROW(ini.WriteString(section, key, value), StoreError) << section << "|" << key;
        // The checks come before any change, so a refused write leaves the text as it was.
        EXPECT_EQ(ini.ToText(), "[A]\r\nk=old\r\n");
    }
}

// --- The file on disk -----------------------------------------------------------------------

TEST(IniFile, MissingFileReadsDefaultsAndSaveCreatesIt) {
    TempDir dir;
    IniFile ini(dir / "New.ini");
    EXPECT_EQ(ini.ReadString("A", "k", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadInteger("A", "k", 5), 5);
    EXPECT_FALSE(ini.SectionExists("A"));
    // Opening and reading do not create the file; only a save does.
    EXPECT_FALSE(fs::exists(dir / "New.ini"));

    ini.WriteString("A", "k", "v");
    ini.UpdateFile();
    EXPECT_EQ(ReadFile(dir / "New.ini"), "[A]\r\nk=v\r\n");
    // The new file is alone in the directory, so nothing used during the save is left behind.
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"New.ini"});
    EXPECT_FALSE(ini.IsModified());
}

TEST(IniFile, UnreadablePathsReadAsEmpty) {
    TempDir dir;
    // A directory bearing the file's name cannot be read as a file. Reads then give their
    // defaults, as for a missing file, and the failure is reported at the save.
    fs::create_directory(dir / "adir.ini");
    IniFile onDirectory(dir / "adir.ini");
    EXPECT_EQ(onDirectory.ReadString("A", "k", "d"), "d");
    EXPECT_THROW(onDirectory.Save(), StoreError);

    IniFile inMissingDir(dir / "nodir" / "x.ini");
    EXPECT_EQ(inMissingDir.ReadBool("A", "k", true), true);
    inMissingDir.WriteString("A", "k", "v");
    // Saving does not make missing directories.
    EXPECT_THROW(inMissingDir.Save(), StoreError);

    IniFile noFile;
    EXPECT_THROW(noFile.Save(), StoreError);
}

TEST(IniFile, FindsTheFileInAnyLetterCase) {
    TempDir dir;
    WriteFile(dir / "ardmark.INI", "[Testing Periods]\r\nCurrent Name=Fall\r\n");
    IniFile ini(dir / "ARDMARK.ini");
    // The path takes on the name found on disk, so the later save goes to that file.
    EXPECT_EQ(ini.Path().filename(), "ardmark.INI");
    EXPECT_EQ(ini.ReadString(inikeys::CurrentName), "Fall");

    ini.WriteString(inikeys::CurrentName, "Spring");
    ini.Save();
    // Had the save used the name asked for, a second file would now lie beside the first on a file
    // system that tells letter case apart.
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"ardmark.INI"});
    EXPECT_EQ(ReadFile(dir / "ardmark.INI"), "[Testing Periods]\r\nCurrent Name=Spring\r\n");

    // The exact name wins over another spelling.
    WriteFile(dir / "ARDMARK.ini", "[Testing Periods]\r\nCurrent Name=Exact\r\n");
    EXPECT_EQ(IniFile(dir / "ARDMARK.ini").ReadString(inikeys::CurrentName), "Exact");
}

TEST(IniFile, SaveKeepsPermissionsAndSymbolicLinks) {
    TempDir dir;
    WriteFile(dir / "real.ini", "[A]\nk=1\n");
    fs::permissions(dir / "real.ini",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The target is relative to the directory of the link, so saving has to resolve it from there.
    fs::create_symlink("real.ini", dir / "link.ini");

    IniFile ini(dir / "link.ini");
    ini.WriteString("A", "k", "2");
    ini.Save();

    // Putting a new file in the place of the path would turn the link into a regular file and
    // leave real.ini with its old value.
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(ReadFile(dir / "real.ini"), "[A]\nk=2\n");
    // Group read is set on purpose, as a newly created file might not get the same permissions by
    // itself.
    EXPECT_EQ(fs::status(dir / "real.ini").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(DirectoryNames(dir.path()), (std::vector<std::string>{"link.ini", "real.ini"}));
}

TEST(IniFile, UpdateFileAndReload) {
    TempDir dir;
    WriteFile(dir / "x.ini", "[A]\r\nk=1\r\n");
    IniFile ini(dir / "x.ini");
    // Another program changes the file: an unmodified copy must not overwrite it.
    WriteFile(dir / "x.ini", "[A]\r\nk=other\r\n");
    ini.UpdateFile();
    EXPECT_EQ(ReadFile(dir / "x.ini"), "[A]\r\nk=other\r\n");

    ini.WriteString("A", "j", "2");
    // Reload gives up the unsaved j and takes k as the other program left it.
    ini.Reload();
    EXPECT_FALSE(ini.IsModified());
    EXPECT_EQ(ini.ReadString("A", "k", ""), "other");
    EXPECT_FALSE(ini.ValueExists("A", "j"));
}

TEST(IniFile, OneShotHelpers) {
    TempDir dir;
    WriteFile(dir / "TOLK_TA.INI", "; kept\r\n[General Options]\r\nUse NUVA Setup=0\r\n");
    // Opens, writes and saves in one call. The name differs in case from the file on disk, which
    // must still be found, and its comment kept.
    ardmark::store::WriteIniString(dir / "TOLK_TA.ini", "General Options", "Use NUVA Setup", "1");
    EXPECT_EQ(ReadFile(dir / "TOLK_TA.INI"), "; kept\r\n[General Options]\r\nUse NUVA Setup=1\r\n");
    EXPECT_EQ(
        ardmark::store::ReadIniString(dir / "tolk_ta.ini", "general options", "use nuva setup", ""),
        "1");
    EXPECT_EQ(ardmark::store::ReadIniString(dir / "none.ini", "A", "k", "d"), "d");
}

// --- The key table --------------------------------------------------------------------------

TEST(IniKeys, EveryDefaultReadsBackFromAnEmptyFile) {
    IniFile ini;
    // The directory is set by hand because this object has no file from whose place it could be
    // derived.
    ini.SetAppDir("/opt/ardmark/");
    for (const IniKey& key : AllIniKeys()) {
        SCOPED_TRACE(fmt::format("{} [{}] {}", key.file, key.section, key.key));
        const std::string def = key.defaultValue;
        switch (key.kind) {
            case IniValueKind::Text: {
                const std::string value = ini.ReadString(key);
                EXPECT_EQ(value, ExpandDefault(key, "/opt/ardmark/"));
                // A brace left in the value would mean a placeholder that was not expanded.
                EXPECT_EQ(value.find('{'), std::string::npos);
                if (def.find(inikeys::AppDirPlaceholder) != std::string::npos) {
                    EXPECT_TRUE(value.starts_with("/opt/ardmark/"));
                }
                break;
            }
            case IniValueKind::Integer:
                // Checked with an assertion because the next line dereferences the result, which
                // must not be done when the default is no number.
                ASSERT_TRUE(ParseIniInteger(def).has_value());
                EXPECT_EQ(ini.ReadInteger(key), *ParseIniInteger(def));
                break;
            case IniValueKind::Logical:
                // Only these two spellings are allowed in the table, which lets the expected value
                // be found by comparing with "1".
                ASSERT_TRUE(def == "0" || def == "1");
                EXPECT_EQ(ini.ReadBool(key), def == "1");
                break;
        }
    }
}

TEST(IniKeys, EveryKeyReadsTheFileValue) {
    IniFile ini;
    // Keys of different files go into one text here, so two with the same section and name share a
    // line. That does no harm, since all of them get the same value. The blanks around the 7 must
    // be gone on reading.
    for (const IniKey& key : AllIniKeys())
        ini.WriteString(key, " 7 ");
    // The text is parsed afresh, so the values have passed through the written form and are not
    // just read from memory.
    const IniFile reread = IniFile::FromText(ini.ToText());
    for (const IniKey& key : AllIniKeys()) {
        SCOPED_TRACE(fmt::format("{} [{}] {}", key.file, key.section, key.key));
        switch (key.kind) {
            case IniValueKind::Text:
                EXPECT_EQ(reread.ReadString(key), "7");
                break;
            case IniValueKind::Integer:
                EXPECT_EQ(reread.ReadInteger(key), 7);
                break;
            case IniValueKind::Logical:
                // 7 counts as true because any number other than 0 does.
                EXPECT_TRUE(reread.ReadBool(key));
                break;
        }
    }
}

TEST(IniKeys, TableIsConsistent) {
    const std::set<std::string> files = {inikeys::ArdmarkIni, inikeys::TolkTaIni,
                                         inikeys::TolkTpIni, inikeys::BackupIni};
    std::set<std::string> seen;
    for (const IniKey& key : AllIniKeys()) {
        EXPECT_TRUE(files.contains(key.file)) << key.file;
        // Put in capitals because names are matched without regard to case, so two entries
        // differing only in that would be one setting. The file is part of the identity.
        const std::string id =
            ardmark::store::ToUpper(fmt::format("{}|{}|{}", key.file, key.section, key.key));
        // The second member of the result is false if the same id was inserted before.
        EXPECT_TRUE(seen.insert(id).second) << "repeated: " << id;
    }
    // The same section and key in two files are two settings.
    EXPECT_TRUE(seen.contains("ARDMARK.INI|TESTING PERIODS|CURRENT NAME"));
    EXPECT_TRUE(seen.contains("TOLKTP.INI|TESTING PERIODS|CURRENT NAME"));
}

TEST(IniKeys, AppDirDefaults) {
    // The directory may be given with or without its final slash; one is added where missing, and
    // none is doubled.
    EXPECT_EQ(ExpandDefault(inikeys::StationPath, "/opt/ardmark"), "/opt/ardmark/VOLRATMP/");
    EXPECT_EQ(ExpandDefault(inikeys::TolkCptPath, "/opt/ardmark/"), "/opt/ardmark/");
    EXPECT_EQ(ExpandDefault(inikeys::DefaultName, "/opt/ardmark/"), "Ability to Benefit");

    // Unless told otherwise the program's directory is the one holding the file.
    TempDir dir;
    IniFile ini(dir / inikeys::ArdmarkIni);
    EXPECT_EQ(ini.AppDir(), dir.path().string() + "/");
    EXPECT_EQ(ini.ReadString(inikeys::UploadFilename), dir.path().string() + "/UPLOAD/Upload.txt");
    // A directory set by hand replaces the one derived from the file's location for later reads of
    // defaults.
    ini.SetAppDir("/srv/ardmark");
    EXPECT_EQ(ini.ReadString(inikeys::ExportFilename), "/srv/ardmark/EXPORT/Export.txt");
}

TEST(IniKeys, TextKeyReadAsInteger) {
    // With no file at all, the keys' defaults are converted to numbers.
    EXPECT_EQ(IniFile().ReadInteger(inikeys::CurrentNumber), 0);
    EXPECT_EQ(IniFile().ReadInteger(inikeys::EmailPort), 25);
    const IniFile ini = IniFile::FromText("[testing periods]\r\ncurrent number= 12\r\n");
    // The same stored value can be read as a number or as text; the blank after "=" appears in
    // neither.
    EXPECT_EQ(ini.ReadInteger(inikeys::CurrentNumber), 12);
    EXPECT_EQ(ini.ReadString(inikeys::CurrentNumber), "12");
}

TEST(IniKeys, BackupKey) {
    EXPECT_EQ(inikeys::BackupKey(0), "TP000");
    EXPECT_EQ(inikeys::BackupKey(7), "TP007");
    EXPECT_EQ(inikeys::BackupKey(123), "TP123");
    // Three digits is the least width, so a larger number is not cut, which would give it the key
    // of another period.
    EXPECT_EQ(inikeys::BackupKey(1000), "TP1000");
    EXPECT_THROW(inikeys::BackupKey(-1), StoreError);
}
