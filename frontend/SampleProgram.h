// The link library's sample program (sheetdemo): its settings file, loading, the scanning
// loop over ScanZPX and the statistics of the sheets' result texts.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "frontend/ScannerLink.h"

namespace ardmark::frontend {

inline constexpr const char* kSampleSettingsFile = "csample.ini";

struct SampleSettings {
    bool ok = false;
    std::string serverDir;  // the second line, characters 10 to 39, trimmed
};
SampleSettings ReadSampleSettings(const std::filesystem::path& file);

// The categories of a sheet's result text (record positions 41-60, right-trimmed).
enum class SheetCategory { AllRight, HalfRight, QuarterRight, AllWrong, Other };
inline constexpr std::size_t kCategories = 5;
SheetCategory CategoryOf(const std::string& record);

class SheetStatistics {
public:
    void Add(SheetCategory category);
    void Reset() { *this = SheetStatistics(); }
    int Sheets() const { return m_sheets; }
    int Count(SheetCategory c) const { return m_counts[static_cast<std::size_t>(c)]; }
    // Whole percent, the fraction dropped.
    int Percent(SheetCategory c) const;

private:
    int m_sheets = 0;
    std::array<int, kCategories> m_counts{};
};

// The sample program's load: 0 and 202 count as loaded; a failure is shown and the link
// closed.
bool SampleLoad(ScannerLink& link, FrontEndMessages& messages, const std::string& serverDir,
                std::string& configuration);

// The options of frmScan made into a set-up: application "701", the print options from the
// boxes ("N" when none is checked). Returns the refusal message, or empty.
struct SampleOptions {
    std::string serialNumber = "000001";
    std::string batchNumber = "001";
    std::string runNumber = "1";
    std::string markThreshold = "Normal";
    std::string discrimination = "Medium";
    bool printSerial = true, printBatch = false, printRun = false, printDate = false;
    std::string printPosition = "1";
};
std::string CheckSampleOptions(const SampleOptions& options);
ScanSetUp SampleSetUp(const SampleOptions& options);

// The scanning loop of the sample program.
struct SampleLoopHooks {
    std::function<bool()> stopRequested;
    std::function<void()> processEvents;
    std::function<void(const ScanReply& sheet)> sheetRead;  // result 0 or 1
    std::function<void()> menusBack;                        // after 401
};
enum class SampleLoopEnd { Finished, RequestFailed, InvalidPoint };
SampleLoopEnd RunSampleLoop(ScannerLink& link, FrontEndMessages& messages,
                            const SampleLoopHooks& hooks);

}  // namespace ardmark::frontend
