// The fixed records the link library and the scanning server exchange or share: the server's
// "config.zpx", the 50-byte configuration record handed to callers, the 800-byte set-up record,
// the 50-byte status record and the stacker names. Pure functions, no I/O except reading and
// writing "config.zpx".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ardmark::zpx {

inline constexpr std::size_t kConfigFileSize = 300;
inline constexpr std::size_t kConfigRecordSize = 50;
inline constexpr std::size_t kSetupRecordSize = 800;
inline constexpr std::size_t kStatusRecordSize = 50;
inline constexpr std::size_t kMaxOutRecord = 10000;
inline constexpr std::size_t kMaxPrintString = 100;
inline constexpr std::size_t kImageRowBytes = 48;

// What "config.zpx" says, its directories already resolved against the server directory.
struct ServerConfig {
    std::string dataDir;
    std::string appDir;
    std::string profileDir;
    std::string scannerCode;  // four digits
    std::uint8_t equipment = 0;
    std::string version;
    // The 50-byte configuration record (its last byte zero).
    std::array<char, kConfigRecordSize> record{};
};

// The scanner codes selected by bits 4-7 of the scanner-kind byte.
inline constexpr std::array<const char*, 8> kScannerCodes = {"0021", "0010", "0005", "0007",
                                                             "0002", "0003", "0004", "3000"};

// The first 300 bytes of "config.zpx" made into a configuration; nullopt when fewer bytes
// are given. `serverDir` stands in for the stored directories when the first one begins "0".
std::optional<ServerConfig> ParseConfigFile(std::string_view bytes,
                                            const std::filesystem::path& serverDir);
// Reads "config.zpx" of the server directory: 0, 101 (no memory) or 102 (missing or short).
int ReadConfigFile(const std::filesystem::path& serverDir, ServerConfig& out);

// The content of a "config.zpx" we write ourselves (the installation and the server's
// configuration window). Texts longer than their fields are cut.
struct ConfigFileContent {
    std::string dataDir;  // "0" uses the server directory's Data, Apps and Profiles
    std::string appDir;
    std::string profileDir;
    std::uint8_t scannerKind = 0x40;  // bits 4-7 pick the code ("0002" here); bit 7 gives "0000"
    std::uint8_t equipment = 0x07;    // both select stackers and the transport printer
    std::string version = "2.2.0 Ardmark zpx";
};
std::string BuildConfigFile(const ConfigFileContent& content);
std::optional<ConfigFileContent> ParseConfigFileContent(std::string_view bytes);

// The print option letters made into bits: S 1, B 2, R 4, D 8, O 16; N clears all bits set so
// far; anything else is ignored.
std::uint16_t PrintOptionBits(std::string_view options);

// Arguments of a set-up, as the caller gave them.
struct SetupArgs {
    std::string_view appNumber;
    std::string_view serialNumber;
    std::string_view batchNumber;
    std::string_view runNumber;
    std::string_view markThreshold;
    std::string_view discrimination;
    std::string_view printOptions;
    std::string_view printPosition;
    std::array<std::optional<std::string_view>, 3> profiles;  // nullopt: not passed at all
};

// The application number of a set-up: 1 to 32767 written in digits (blanks around allowed);
// nullopt otherwise.
std::optional<int> ParseAppNumber(std::string_view text);
// A profile name the record can carry and the server can only find in its profile directory:
// at most 12 characters, no directory part.
bool PlainProfileName(std::string_view name);
// The 800-byte set-up record (texts cut to their fields, the rest zero).
std::array<char, kSetupRecordSize> BuildSetupRecord(const SetupArgs& args, int appNumber,
                                                    bool scannerKind0002);

// Reading back what a set-up record holds (the server's side).
struct SetupFields {
    int appNumber = 0;
    std::string dataFile;
    std::array<std::string, 3> profiles;
    std::string serialNumber;
    std::string batchNumber;
    std::string runNumber;
    std::string markThreshold;
    std::string discrimination;
    std::uint16_t printOptions = 0;
    int printPosition = 0;
};
std::optional<SetupFields> ParseSetupRecord(std::string_view bytes);

// A 16-bit little-endian field of a record.
std::uint16_t GetU16(const char* record, std::size_t offset);
void PutU16(char* record, std::size_t offset, std::uint16_t value);

// The status record's fields.
namespace status {
inline constexpr std::size_t kEvent = 0;
inline constexpr std::size_t kDiagnosis = 2;
inline constexpr std::size_t kLength512 = 6;
inline constexpr std::size_t kLength8 = 10;
inline constexpr std::size_t kFrontRows = 22;
inline constexpr std::size_t kBackRows = 24;
inline constexpr std::size_t kStacker = 38;
inline constexpr std::size_t kEcho = 48;
inline constexpr std::uint16_t kSheetRead = 8;
inline constexpr std::uint16_t kSheetReadToo = 12;
inline constexpr std::uint16_t kDocument = 512;
}  // namespace status

// What a status record says about the sheet, as the scan calls read it.
struct SheetStatus {
    std::uint16_t event = 0;  // 12 already read as 8
    std::int16_t diagnosis = 0;
    std::size_t recordLength = 0;  // at offset 10 for a sheet, 6 for a document event
    std::size_t frontRows = 0;
    std::size_t backRows = 0;
    const char* stacker = "OUTSTACK";
};
SheetStatus ReadStatus(const char* record);
// How many bytes of the out record reach the caller: the server's length, cut to the caller's
// maximum and to the library's 10000-byte record, never negative.
std::size_t RecordBytesToCopy(std::size_t serverLength, std::int32_t maxRecord);

// Stacker names: reported from the status bits, and read from a caller's text.
const char* StackerName(std::uint16_t stackerBits);
std::uint16_t StackerValue(std::string_view name);

}  // namespace ardmark::zpx
