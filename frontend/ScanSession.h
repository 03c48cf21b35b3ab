// One scanning run of the image front ends (sheetdesk6 and the older sheetdesk): loading the
// link library with the 202 rule, the scanning loop with its counts and stop request, the
// conversion of the server's data file, configure and diagnose.
#pragma once

#include <functional>
#include <string>

#include "frontend/FrontEnd.h"
#include "frontend/RecordConversion.h"
#include "frontend/ScannerLink.h"

namespace ardmark::frontend {

// The message for a failed load, by its result; empty for a code without one.
std::string LoadMessage(int code, const std::string& serverDir);

// What the windows hear from a session.
struct SessionHooks {
    // mnuScanStart, mnuScanStop, mnuConfigureScanner enabled.
    std::function<void(bool start, bool stop, bool configure)> menus;
    std::function<void(int sheets, int documents)> counts;
    // A load answered 202 with Cancel: every form goes (the marker "Unload").
    std::function<void()> unloadAll;
};

class ScanSession {
public:
    ScanSession(FrontEndBuild build, ScannerLink& link, FrontEndMessages& messages,
                FrontEndPlaces places, std::string appNumber);

    void SetHooks(SessionHooks hooks) { m_hooks = std::move(hooks); }
    void SetAppNumber(std::string appNumber) { m_appNumber = std::move(appNumber); }
    const std::string& AppNumber() const { return m_appNumber; }

    // Loads the link library; true when it is loaded (a 202 answered with Cancel counts).
    bool Load();

    enum class RunEnd {
        Finished,       // the server ended the run, no sheet being left: records converted
        Stopped,        // a stop request: "DONE" sent, records converted
        ServerLost,     // the server went away during the run: the sheets read converted
        SetUpFailed,    // nothing scanned
        RequestFailed,  // 401: "DONE" sent, the link closed, the sheets read converted
        InvalidPoint,   // 402: nothing converted
    };
    // Sets up (unless the load answered 202), scans until the server goes or a stop request
    // acts, then converts this run's sheets of the server's data file into the form's record
    // file. The data file is moved to "Data/Converted" first, so the next run converts only
    // its own sheets and this run's stay for a later look.
    RunEnd StartScanning();
    // "DONE" then CloseZPX; the older build closes without "DONE".
    void EndConversation();

    void Configure();
    void Diagnose(std::int32_t windowHandle);

    // Ends the wait of the scan call in progress; the run then ends with the sheets read.
    void RequestStop();
    bool StopRequested() const { return m_stop; }
    void ResetCounts();

    int Sheets() const { return m_sheets; }
    int Documents() const { return m_documents; }
    int LoadResult() const { return m_loadResult; }
    bool Loaded() const { return m_loaded; }
    const std::string& Configuration() const { return m_configuration; }
    const FrontEndPlaces& Places() const { return m_places; }
    // The last conversion (records appended, or why none were).
    const ConversionResult& LastConversion() const { return m_conversion; }
    // The server's data file of this application.
    std::filesystem::path DataFile() const;
    // Where the last run's data file was kept once converted (empty before a run).
    const std::filesystem::path& KeptDataFile() const { return m_keptData; }

private:
    void Menus(bool start, bool stop, bool configure);
    void ShowCounts();
    void Convert();
    void Done();
    void SetAsideEarlierSheets();

    FrontEndBuild m_build;
    ScannerLink& m_link;
    FrontEndMessages& m_messages;
    FrontEndPlaces m_places;
    std::string m_appNumber;
    SessionHooks m_hooks;

    std::string m_configuration;
    std::string m_appDir, m_profileDir, m_dataDir;
    int m_loadResult = 0;
    bool m_loaded = false;
    bool m_stop = false;
    int m_sheets = 0;
    int m_documents = 0;
    ScanReply m_reply;
    ConversionResult m_conversion;
    std::filesystem::path m_keptData;
};

}  // namespace ardmark::frontend
