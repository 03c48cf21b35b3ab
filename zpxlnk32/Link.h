// The link library's process-wide state and its operations, behind the C exports of
// zpxlnk32.h. One conversation per process, used from one thread; the waits run the caller's
// event loop, so the caller's handlers run inside these calls and must not call back in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zpxlnk32/Records.h"

namespace ardmark::zpx {

// What the library asks of the program around it: the wait cursor and message boxes. The
// shared library installs Qt versions when a Qt application exists; tests record them.
struct LinkHooks {
    std::function<void(bool busy)> setBusy;
    std::function<void(const std::string& title, const std::string& text)> message;
};
void SetLinkHooks(LinkHooks hooks);
const LinkHooks& Hooks();

// Holds the wait cursor for a scope.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The operations of the exports (results as the exports give them).
int Load(std::string_view serverDir, char* configRecord);
int GetPaths(char* appDir, char* profileDir, char* dataDir);
int SetUp(const SetupArgs& args);
struct ScanBuffers {
    char* record = nullptr;
    char* frontImage = nullptr;
    std::int32_t* frontRows = nullptr;
    char* backImage = nullptr;
    std::int32_t* backRows = nullptr;
    char* printString = nullptr;
    char* stacker = nullptr;
};
int ScanImage(std::string_view command, const ScanBuffers& buffers);
int SafeScanImage(std::string_view command, std::int32_t maxLength, std::int32_t* recordLength,
                  const ScanBuffers& buffers);
// Ends the wait of a scan call for its next sheet (from a handler that runs inside it).
void StopWait();
// ZPX_END_NO_SHEET_LEFT, ZPX_END_SERVER_LOST or ZPX_END_NOT_ENDED.
int EndReason();
int Config();
int Close();
int SetAppWindow(std::uint32_t handle);

// Pieces the diagnostic window uses.
bool Loaded();
bool ServerGone();
void ClearServerGone();
// Starts the advise loop on an item, waiting up to 60 s for the server's answer.
bool StartAdvise(const char* item);
// Runs the caller's event loop until advise data arrives (or the server goes).
void WaitForAdvise();
void ClearAdviseArrived();
// An asynchronous request ("OR", "FI", "BI", "PS") with its wait.
bool Request(const char* item);
const std::array<char, kStatusRecordSize>& StatusRecord();
const std::vector<char>& FrontImage();
const std::vector<char>& BackImage();

// Largest number of image rows copied to a caller's buffer.
inline constexpr int kMaxImageRows = 1000;

}  // namespace ardmark::zpx
