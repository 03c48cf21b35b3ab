// The library's exported functions: C names and argument lists, each a thin call into Link.

#include <optional>
#include <string_view>

#include "zpxlnk32/Link.h"
#include "zpxlnk32/forms/DiagnoseWindow.h"
#include "zpxlnk32/zpxlnk32.h"

using namespace ardmark::zpx;

namespace {

// A null pointer becomes an empty view, since building a string_view from null is undefined. Load
// reads an empty directory as the current one.
std::string_view Text(const char* s) {
    return s ? std::string_view(s) : std::string_view();
}

// Unlike Text, this keeps a null argument distinct from an empty string.
std::optional<std::string_view> Optional(const char* s) {
    if (!s) return std::nullopt;
    return std::string_view(s);
}

}  // namespace

extern "C" {

// The hooks come first because Load already uses them for the busy cursor and for its message
// before returning 201.
int32_t LoadZPX(const char* serverDir, char* configRecord) {
    EnsureDefaultHooks();
    return Load(Text(serverDir), configRecord);
}

// Each non-null buffer must hold 256 bytes; longer paths are cut and terminated. Returns 102 until
// a load has succeeded.
int32_t GetZPX_Paths(char* appDir, char* profileDir, char* dataDir) {
    return GetPaths(appDir, profileDir, dataDir);
}

int32_t SetAppWindowHandle(int32_t windowHandle) {
    // The cast keeps the bit pattern, so -1 travels as 0xFFFFFFFF.
    return SetAppWindow(static_cast<std::uint32_t>(windowHandle));
}

int32_t SetUpZPX(const char* appNumber, const char* serialNumber, const char* batchNumber,
                 const char* runNumber, const char* markThreshold, const char* discrimination,
                 const char* printOptions, const char* printPosition, const char* profile1,
                 const char* profile2, const char* profile3) {
    EnsureDefaultHooks();
    // The fields only view the caller's strings, which is enough because SetUp finishes with them
    // before it returns.
    SetupArgs a;
    a.appNumber = Text(appNumber);
    a.serialNumber = Text(serialNumber);
    a.batchNumber = Text(batchNumber);
    a.runNumber = Text(runNumber);
    a.markThreshold = Text(markThreshold);
    a.discrimination = Text(discrimination);
    a.printOptions = Text(printOptions);
    a.printPosition = Text(printPosition);
    // Order matters: SetUp returns 303 plus the index, so a bad profile2 gives 304.
    a.profiles = {Optional(profile1), Optional(profile2), Optional(profile3)};
    return SetUp(a);
}

int32_t ScanImageZPX(const char* command, char* record, char* frontImage, int32_t* frontRows,
                     char* backImage, int32_t* backRows, char* printString, char* stacker) {
    EnsureDefaultHooks();
    return ScanImage(Text(command),
                     {record, frontImage, frontRows, backImage, backRows, printString, stacker});
}

// Except for "DONE", the maximum stays in force for later scans until the next load, and
// recordLength gets the length the server reported, not the bytes copied.
int32_t SafeScanImageZPX(const char* command, int32_t maxRecordLength, int32_t* recordLength,
                         char* record, char* frontImage, int32_t* frontRows, char* backImage,
                         int32_t* backRows, char* printString, char* stacker) {
    EnsureDefaultHooks();
    return SafeScanImage(
        Text(command), maxRecordLength, recordLength,
        {record, frontImage, frontRows, backImage, backRows, printString, stacker});
}

int32_t ScanZPX(const char* command, char* record, char* printString, char* stacker) {
    // Null image buffers make ScanImage skip the image requests, so no rows are transferred.
    return ScanImageZPX(command, record, nullptr, nullptr, nullptr, nullptr, printString, stacker);
}

int32_t SafeScanZPX(const char* command, int32_t maxRecordLength, int32_t* recordLength,
                    char* record, char* printString, char* stacker) {
    return SafeScanImageZPX(command, maxRecordLength, recordLength, record, nullptr, nullptr,
                            nullptr, nullptr, printString, stacker);
}

int32_t ConfigZPX(void) {
    EnsureDefaultHooks();
    return Config();
}

int32_t CloseZPX(void) {
    // A result of 0 can also mean that a server in its error state was told to close, with the
    // conversation left connected.
    return Close();
}

int32_t DiagnoseZPX(void* instance, int32_t display) {
    (void)instance;  // windows need no instance handle here
    EnsureDefaultHooks();
    return Diagnose(display != 0);
}

int32_t StopWaitZPX(void) {
    // Meant for a handler running inside the wait for a sheet; that scan call then returns 3.
    StopWait();
    return 0;
}

int32_t EndReasonZPX(void) {
    // Gives 2 while the server is not known to be gone, 0 when its source ran out, 1 when it was
    // lost.
    return EndReason();
}

}  // extern "C"
