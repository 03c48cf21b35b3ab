// The seams of the image front ends: the link library's calls as an interface (the programs
// pass the real library, tests a scripted one), and message boxes with a title.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/Prompts.h"

namespace ardmark::frontend {

// The set-up a front end sends before scanning or diagnosing.
struct ScanSetUp {
    std::string appNumber;
    std::string serialNumber = "000001";
    std::string batchNumber = "001";
    std::string runNumber = "1";
    std::string markThreshold = "N";
    std::string discrimination = "M";
    std::string printOptions = "N";  // "SD" for diagnosis
    std::string printPosition = "1";
};

// What comes back from one scan call.
struct ScanReply {
    std::string record;
    std::string printText;
    std::string stacker;
};

// The link library's calls (results as the library gives them). The scan calls run the
// caller's event loop while they wait, so window handlers run inside them.
class ScannerLink {
public:
    virtual ~ScannerLink() = default;
    // `configuration` receives the 50-character configuration record.
    virtual int Load(const std::string& serverDir, std::string& configuration) = 0;
    virtual int GetPaths(std::string& appDir, std::string& profileDir, std::string& dataDir) = 0;
    virtual int SetUp(const ScanSetUp& setUp) = 0;
    // SafeScanZPX: `maxLength` 900 for "START" and "CONTINUE", 0 for "DONE".
    virtual int SafeScan(const std::string& command, int maxLength, ScanReply& reply) = 0;
    // ScanZPX (the sample program).
    virtual int Scan(const std::string& command, ScanReply& reply) = 0;
    virtual int Config() = 0;
    virtual int Close() = 0;
    virtual int SetAppWindow(std::int32_t handle) = 0;
    virtual int Diagnose(int display) = 0;
    // StopWaitZPX: from a handler running inside a scan call, ends its wait for the next
    // sheet (the call then answers 3).
    virtual void StopWait() = 0;
    // EndReasonZPX, after a scan call answered 102: 0 the server ended the run itself when
    // no sheet was left, 1 it went away without ending the run.
    virtual int EndReason() = 0;
};

// A message box with its title; an empty title is the program's own.
class FrontEndMessages {
public:
    virtual ~FrontEndMessages() = default;
    virtual Button Show(const std::string& title, BoxKind kind, const std::string& text,
                        const std::vector<Button>& buttons) = 0;
    void Message(const std::string& text, const std::string& title = {}) {
        Show(title, BoxKind::Plain, text, {Button::OK});
    }
};

}  // namespace ardmark::frontend
