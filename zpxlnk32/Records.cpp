/*
 * Converts between the fixed-layout byte records of the scanner link and plain structs, with each
 * field at a hard-coded offset. Texts go through FieldText and PutText, 16-bit numbers through
 * GetU16 and PutU16, so a reader and its writer agree only while both use the same offset and
 * width. The parsers check the total size first and then read fields without further bounds
 * checks. No state is kept between calls, and the single file access, in ReadConfigFile, hands its
 * bytes to ParseConfigFile.
 */
#include "zpxlnk32/Records.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <new>

namespace ardmark::zpx {

namespace {

// A zero-terminated text inside a fixed field.
std::string FieldText(std::string_view bytes, std::size_t offset, std::size_t width) {
    // Callers check the record size first, because substr throws when the offset lies past the
    // end. A field without a zero byte is taken at its full width, since find then gives npos.
    std::string_view f = bytes.substr(offset, width);
    return std::string(f.substr(0, f.find('\0')));
}

// Writes a text into a field, cut so its zero byte still fits.
void PutText(char* record, std::size_t offset, std::size_t width, std::string_view text) {
    // The width must be at least 1, or the subtraction wraps round. A field of width 3 keeps "12"
    // of "123".
    std::size_t n = std::min(text.size(), width - 1);
    std::memcpy(record + offset, text.data(), n);
    record[offset + n] = '\0';
}

std::string Join(const std::filesystem::path& dir, const char* name) {
    std::string d = dir.string();
    // Emptiness is tested first because back() needs at least one character.
    if (d.empty() || d.back() != '/') d += '/';
    return d + name;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::uint16_t GetU16(const char* record, std::size_t offset) {
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the other
    // half. Bytes 2C 01 give 0x2C | 0x01 << 8 = 300. The caller guarantees that both bytes exist.
    auto lo = static_cast<unsigned char>(record[offset]);
    auto hi = static_cast<unsigned char>(record[offset + 1]);
    return static_cast<std::uint16_t>(lo | hi << 8);
}

void PutU16(char* record, std::size_t offset, std::uint16_t value) {
    record[offset] = static_cast<char>(value & 0xFF);
    record[offset + 1] = static_cast<char>(value >> 8);
}

std::optional<ServerConfig> ParseConfigFile(std::string_view bytes,
                                            const std::filesystem::path& serverDir) {
    if (bytes.size() < kConfigFileSize) return std::nullopt;
    // Longer input is accepted and its tail ignored, which also ends the version field at byte
    // 299.
    bytes = bytes.substr(0, kConfigFileSize);
    ServerConfig c;
    if (!bytes.empty() && bytes[0] == '0') {
        c.dataDir = Join(serverDir, "Data");
        c.appDir = Join(serverDir, "Apps");
        c.profileDir = Join(serverDir, "Profiles");
    } else {
        c.dataDir = FieldText(bytes, 0, 64);
        c.appDir = FieldText(bytes, 64, 64);
        c.profileDir = FieldText(bytes, 128, 64);
    }
    // Bit 7 overrides the table; otherwise bits 4-6 index its eight entries, so the mask keeps the
    // index in range. 0x40 gives index 4, "0002", and 0xC0 gives "0000".
    auto kind = static_cast<std::uint8_t>(bytes[204]);
    c.scannerCode = (kind & 0x80) ? "0000" : kScannerCodes[(kind >> 4) & 0x07];
    c.equipment = static_cast<std::uint8_t>(bytes[205]);
    c.version = FieldText(bytes, 264, kConfigFileSize - 264);

    // The record is 3 letters, 20 of version, 4 of scanner code, 5 equipment flags and one letter
    // R or T: 33 characters, then blanks up to 49 and a zero byte. Padding the version to exactly
    // 20 keeps the later columns in place. Equipment 0x07 yields "11100T", lowest bit first.
    std::string rec = "ZPX";
    std::string version = c.version.substr(0, 20);
    version.resize(20, ' ');
    rec += version;
    rec += c.scannerCode;
    for (int bit = 0; bit < 5; ++bit)
        rec += (c.equipment >> bit) & 1 ? '1' : '0';
    rec += (c.equipment & 0x20) ? 'R' : 'T';
    rec.resize(kConfigRecordSize - 1, ' ');
    std::memcpy(c.record.data(), rec.data(), rec.size());
    c.record[kConfigRecordSize - 1] = '\0';
    return c;
}

int ReadConfigFile(const std::filesystem::path& serverDir, ServerConfig& out) {
    try {
        std::ifstream in(serverDir / "config.zpx", std::ios::binary);
        if (!in) return 102;
        std::string bytes(kConfigFileSize, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Cutting the buffer to what was really read lets ParseConfigFile refuse a short file;
        // otherwise the zero filling would pass as content.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        auto parsed = ParseConfigFile(bytes, serverDir);
        if (!parsed) return 102;
        // Assigned only after a successful parse, so a result of 101 or 102 from the steps before
        // leaves the caller's configuration as it was.
        out = std::move(*parsed);
        return 0;
    } catch (const std::bad_alloc&) {
        return 101;
    }
}

std::string BuildConfigFile(const ConfigFileContent& content) {
    // Starting from zeros leaves the bytes between the fields, 192-203 and 206-263, defined as
    // zero.
    std::string bytes(kConfigFileSize, '\0');
    PutText(bytes.data(), 0, 64, content.dataDir);
    PutText(bytes.data(), 64, 64, content.appDir);
    PutText(bytes.data(), 128, 64, content.profileDir);
    bytes[204] = static_cast<char>(content.scannerKind);
    bytes[205] = static_cast<char>(content.equipment);
    PutText(bytes.data(), 264, kConfigFileSize - 264, content.version);
    return bytes;
}

// Gives the fields as stored, unlike ParseConfigFile: a data directory of "0" stays "0" and the
// scanner kind stays a byte, so the result can go back into BuildConfigFile.
std::optional<ConfigFileContent> ParseConfigFileContent(std::string_view bytes) {
    if (bytes.size() < kConfigFileSize) return std::nullopt;
    ConfigFileContent c;
    c.dataDir = FieldText(bytes, 0, 64);
    c.appDir = FieldText(bytes, 64, 64);
    c.profileDir = FieldText(bytes, 128, 64);
    c.scannerKind = static_cast<std::uint8_t>(bytes[204]);
    c.equipment = static_cast<std::uint8_t>(bytes[205]);
    c.version = FieldText(bytes, 264, kConfigFileSize - 264);
    return c;
}

// Letters are handled left to right, so the place of N matters: "SBND" goes 1, 3, 0, 8 and returns
// 8, while "SBDN" returns 0. Repeated letters change nothing, and lower case is ignored.
std::uint16_t PrintOptionBits(std::string_view options) {
    std::uint16_t bits = 0;
    for (char ch : options) {
        switch (ch) {
            case 'S':
                bits |= 1;
                break;
            case 'B':
                bits |= 2;
                break;
            case 'R':
                bits |= 4;
                break;
            case 'D':
                bits |= 8;
                break;
            case 'O':
                bits |= 16;
                break;
            case 'N':
                bits = 0;
                break;
            default:
                break;
        }
    }
    return bits;
}

std::optional<int> ParseAppNumber(std::string_view text) {
    text = Trim(text);
    // Eight characters plus ".dat" make 12, which just fits the 13-byte data file field of the
    // set-up record with its zero byte.
    if (text.empty() || text.size() > 8) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the parse to end at the last character rejects text such as "12a", which
    // from_chars alone would accept as 12.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (text.front() == '-' || text.front() == '+' || value <= 0 || value > 32767)
        return std::nullopt;
    return value;
}

// Twelve characters plus the zero byte fill the 13-byte profile field, so an accepted name is not
// cut by BuildSetupRecord.
bool PlainProfileName(std::string_view name) {
    return !name.empty() && name.size() <= 12 && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name != "." && name != "..";
}

std::array<char, kSetupRecordSize> BuildSetupRecord(const SetupArgs& a, int appNumber,
                                                    bool scannerKind0002) {
    std::array<char, kSetupRecordSize> r{};
    char* p = r.data();
    PutU16(p, 0, static_cast<std::uint16_t>(appNumber));
    // The file name uses the text as typed, not the parsed number: " 007 " gives number 7 but
    // "007.dat".
    PutText(p, 2, 13, std::string(Trim(a.appNumber)) + ".dat");
    // The three fields start at 15, 28 and 41. A profile that was not passed leaves the same empty
    // text as one passed empty.
    for (std::size_t i = 0; i < 3; ++i)
        PutText(p, 15 + 13 * i, 13, a.profiles[i].value_or(""));
    PutText(p, 186, 7, a.serialNumber);
    PutText(p, 193, 16, a.batchNumber);
    PutText(p, 209, 2, a.runNumber);
    PutText(p, 211, 2, "/");
    PutText(p, 213, 3, a.markThreshold);
    PutText(p, 216, 3, a.discrimination);
    PutU16(p, 219, PrintOptionBits(a.printOptions));
    int position = 0;
    std::string_view pos = Trim(a.printPosition);
    // Position stays 0 when the text is empty or has no leading number; "12x" gives 12, because
    // the end of the parse is not checked.
    std::from_chars(pos.data(), pos.data() + pos.size(), position);
    PutU16(p, 221, static_cast<std::uint16_t>(position));
    PutU16(p, 223, 1);
    PutU16(p, 225, 7);
    PutU16(p, 227, 0);
    p[344] = 1;
    p[345] = 1;
    p[346] = scannerKind0002 ? 1 : 0;
    // Depends on whether the first profile was passed at all, not on its text, so an empty first
    // profile still selects 524.
    PutU16(p, 348, a.profiles[0] ? 524 : 520);
    return r;
}

std::optional<SetupFields> ParseSetupRecord(std::string_view bytes) {
    // The size must match exactly here, whereas the configuration parsers accept longer input.
    if (bytes.size() != kSetupRecordSize) return std::nullopt;
    const char* p = bytes.data();
    SetupFields s;
    s.appNumber = GetU16(p, 0);
    s.dataFile = FieldText(bytes, 2, 13);
    for (std::size_t i = 0; i < 3; ++i)
        s.profiles[i] = FieldText(bytes, 15 + 13 * i, 13);
    s.serialNumber = FieldText(bytes, 186, 7);
    s.batchNumber = FieldText(bytes, 193, 16);
    s.runNumber = FieldText(bytes, 209, 2);
    s.markThreshold = FieldText(bytes, 213, 3);
    s.discrimination = FieldText(bytes, 216, 3);
    s.printOptions = GetU16(p, 219);
    s.printPosition = GetU16(p, 221);
    return s;
}

SheetStatus ReadStatus(const char* record) {
    SheetStatus s;
    s.event = GetU16(record, status::kEvent);
    // Folded before the length is chosen, so callers need to test a single sheet event. The
    // diagnosis is read as signed because FF FF has to come out as -1.
    if (s.event == status::kSheetReadToo) s.event = status::kSheetRead;
    s.diagnosis = static_cast<std::int16_t>(GetU16(record, status::kDiagnosis));
    s.recordLength =
        GetU16(record, s.event == status::kDocument ? status::kLength512 : status::kLength8);
    s.frontRows = GetU16(record, status::kFrontRows);
    s.backRows = GetU16(record, status::kBackRows);
    s.stacker = StackerName(GetU16(record, status::kStacker));
    return s;
}

std::size_t RecordBytesToCopy(std::size_t serverLength, std::int32_t maxRecord) {
    // The negative maximum is raised to 0 before the cast, which would otherwise turn it into a
    // huge size. A length of 12000 with maximum 20000 gives 10000; with maximum -5 it gives 0.
    return std::min(
        {serverLength, static_cast<std::size_t>(std::max(maxRecord, 0)), kMaxOutRecord});
}

// Bit 0 wins when both are set, so 3 gives "ALTSEL". The results are string literals that nobody
// has to free.
const char* StackerName(std::uint16_t bits) {
    if (bits & 1) return "ALTSEL";
    if (bits & 2) return "PRIMSEL";
    return "OUTSTACK";
}

// Compares leading characters only, so trailing blanks or extra text do no harm: "ALTSEL  " gives
// 1. Unknown, shorter or lower-case names fall back to 0, the same value as "OUTSTACK".
std::uint16_t StackerValue(std::string_view name) {
    if (name.substr(0, 7) == std::string_view("OUTSTACK").substr(0, 7)) return 0;
    if (name.substr(0, 6) == "ALTSEL") return 1;
    if (name.substr(0, 7) == "PRIMSEL") return 2;
    return 0;
}

}  // namespace ardmark::zpx
