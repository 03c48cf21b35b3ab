/*
 * Drives the scanner link through one operator action at a time: load, scan, configure or
 * diagnose. Load keeps its result in m_loadResult, which StartScanning reads to decide whether a
 * set-up goes out; the scan loop then lets each result code choose the next request, and Convert
 * turns the server's data file into record files once the loop ends. Configure and Diagnose do
 * their own loading, while StartScanning relies on an earlier Load. A stop is a flag that handlers
 * can set while a scan call is waiting; the loop reads it between calls.
 */
#include "frontend/ScanSession.h"

#include <optional>

namespace ardmark::frontend {

namespace {

constexpr int kMaxRecord = 900;

// An application with no form is not an error: Convert then reports success with zero records and
// writes no file.
std::optional<SheetForm> FormOf(const std::string& appNumber) {
    if (appNumber == "101") return SheetForm::Volra;
    if (appNumber == "500") return SheetForm::Plov;
    if (appNumber == "414") return SheetForm::Raw414;
    return std::nullopt;  // "142", "144", "214": nothing reads their records
}

}  // namespace

std::string LoadMessage(int code, const std::string& serverDir) {
    switch (code) {
        case 101:
            return "insufficient memory to load engine";
        case 102:
            return "Unable to locate Quorex gstrConfig.zpx file in directory " + serverDir +
                   ". Did you specify the correct gstrZPXPath to ZPX?";
        case 201:
            return "unable to initialize DDE connection";
        case 202:
            return "ZPX is already loaded";
        case 203:
            return "unable to start Quorex";
        case 204:
            return "unable to connect to Quorex engine via DDE";
        default:
            return "";
    }
}

// The link and the message boxes are kept by reference, so both must outlive the session.
ScanSession::ScanSession(FrontEndBuild build, ScannerLink& link, FrontEndMessages& messages,
                         FrontEndPlaces places, std::string appNumber)
    : m_build(build),
      m_link(link),
      m_messages(messages),
      m_places(std::move(places)),
      m_appNumber(std::move(appNumber)) {}

void ScanSession::Menus(bool start, bool stop, bool configure) {
    if (m_hooks.menus) m_hooks.menus(start, stop, configure);
}

void ScanSession::ShowCounts() {
    if (m_hooks.counts) m_hooks.counts(m_sheets, m_documents);
}

void ScanSession::ResetCounts() {
    m_sheets = 0;
    m_documents = 0;
    ShowCounts();
}

// The reply goes to a throwaway object so that m_reply keeps the answer of the last scan call.
void ScanSession::Done() {
    ScanReply none;
    m_link.SafeScan("DONE", 0, none);
}

// This build test covers only the normal end: Load, StartScanning and Diagnose call Done directly,
// whatever the build.
void ScanSession::EndConversation() {
    if (m_build != FrontEndBuild::OlderImage) Done();
    m_link.Close();
}

// Tries at most twice. The first 202 closes the connection and asks; after OK the load is
// repeated, and a second 202 is shown as an ordinary failure. Without the askedAbout202 flag, a
// server that stays up would bring the question back each time.
bool ScanSession::Load() {
    const std::string serverDir = m_places.serverDir.string();
    m_loaded = false;
    bool askedAbout202 = false;
    for (;;) {
        m_loadResult = m_link.Load(serverDir, m_configuration);
        if (m_loadResult == 0) break;
        if (m_loadResult == 202 && !askedAbout202) {
            askedAbout202 = true;
            // Another run left a server up: close that conversation and ask.
            Done();
            m_link.Close();
            Button b = m_messages.Show("ZPX Loaded", BoxKind::Warning, "Error Code = 202",
                                       {Button::OK, Button::Cancel});
            if (b == Button::OK) continue;
            if (m_hooks.unloadAll) m_hooks.unloadAll();
            m_loaded = true;
            return true;
        }
        m_messages.Show({}, BoxKind::Error, LoadMessage(m_loadResult, serverDir), {Button::OK});
        Done();
        m_link.Close();
        return false;
    }
    m_loaded = true;
    if (m_link.GetPaths(m_appDir, m_profileDir, m_dataDir) == 102)
        m_messages.Show({}, BoxKind::Error, "ZPX is not loaded", {Button::OK});
    return true;
}

// The counters are not cleared here, so they carry on from an earlier run unless ResetCounts is
// called in between.
ScanSession::RunEnd ScanSession::StartScanning() {
    if (m_loadResult != 202) {
        ScanSetUp setUp;
        setUp.appNumber = m_appNumber;
        if (int rc = m_link.SetUp(setUp); rc != 0) {
            m_messages.Show(
                {}, BoxKind::Error,
                "Error Attempting to send Parameters to Quorex. Error = " + std::to_string(rc),
                {Button::OK});
            Menus(true, false, true);
            return RunEnd::SetUpFailed;
        }
    }
    Menus(false, true, false);
    const bool older = m_build == FrontEndBuild::OlderImage;
    int rc = m_link.SafeScan("START", kMaxRecord, m_reply);
    if (older) ++m_documents;
    // With the image build and cleared counters, results 0, 0, 2, 0, 102 give three sheets and two
    // documents: the first sheet opens document one and the 2 opens another. The older build has
    // already counted document one at "START".
    while (rc != 102 && !m_stop) {
        if (rc == 0 || rc == 1) {
            rc = m_link.SafeScan("CONTINUE", kMaxRecord, m_reply);
            ++m_sheets;
            if (!older && m_sheets == 1) ++m_documents;
        } else if (rc == 2) {
            ++m_documents;
            rc = m_link.SafeScan("CONTINUE", kMaxRecord, m_reply);
        } else if (rc == 401) {
            m_messages.Show({}, BoxKind::Error, "Error Requesting a sheet from Quorex",
                            {Button::OK});
            Menus(true, false, true);
            Done();
            m_link.Close();
            return RunEnd::RequestFailed;
        } else if (rc == 402) {
            m_messages.Show({}, BoxKind::Error, older ? "Error Invalid Point" : "Error Inid Point",
                            {Button::OK});
            return RunEnd::InvalidPoint;
        } else {
            // A result the library does not give: the run ends here instead of asking again
            // for ever.
            break;
        }
        ShowCounts();
    }
    // The flag is copied before it is cleared: the copy picks the return value, and the clearing
    // keeps the next run from ending right after its "START".
    const bool stopped = m_stop;
    if (stopped) Done();
    m_stop = false;
    Menus(true, false, true);
    Convert();
    return stopped ? RunEnd::Stopped : RunEnd::Finished;
}

std::filesystem::path ScanSession::DataFile() const {
    return m_places.serverDir / "Data" / (m_appNumber + ".dat");
}

void ScanSession::Convert() {
    // Starts from an empty result so that LastConversion shows nothing of an earlier run.
    m_conversion = {};
    auto form = FormOf(m_appNumber);
    if (!form) {
        m_conversion.ok = true;
        return;
    }
    Build build = m_build == FrontEndBuild::OlderImage ? Build::OlderImage : Build::Image;
    auto outputs =
        DefaultOutputs(build, *form, m_places.currentDir, m_places.driveRoot, m_places.frontEndDir);
    m_conversion = ConvertFile(DataFile(), build, *form, outputs);
    if (!m_conversion.ok) m_messages.Show({}, BoxKind::Error, m_conversion.error, {Button::OK});
}

void ScanSession::Configure() {
    if (!Load()) return;
    if (m_link.Config() != 0)
        m_messages.Show({}, BoxKind::Error, "error calling quorex configuration dialog",
                        {Button::OK});
    // Also reached when the dialog call failed, so the connection Load opened is given up either
    // way.
    EndConversation();
}

void ScanSession::Diagnose(std::int32_t windowHandle) {
    if (!Load()) return;
    int rc = m_link.SetAppWindow(windowHandle);
    if (rc == 102) m_messages.Show({}, BoxKind::Error, "ZPX is not loaded", {Button::OK});
    if (rc == 103)
        m_messages.Show({}, BoxKind::Error,
                        "SetAppWindowHandle is not supported in this version of ZPX", {Button::OK});
    if (rc != 0) {
        Done();
        m_link.Close();
        return;
    }
    ScanSetUp setUp;
    setUp.appNumber = m_appNumber;
    setUp.printOptions = "SD";
    rc = m_link.SetUp(setUp);
    if (rc == 301)
        m_messages.Show({}, BoxKind::Error,
                        "Error Attempting to send Parameters to Quorex. Error = 301", {Button::OK});
    if (rc == 302)
        m_messages.Show({}, BoxKind::Error, "App " + m_appNumber + ".sds is missing", {Button::OK});
    if (rc != 0) {
        m_link.Close();
        return;
    }
    rc = m_link.Diagnose(-1);
    // Here 2 is the success value, so even 0 is shown as an error and closes the link.
    if (rc != 2) {
        m_messages.Show({}, BoxKind::Error,
                        "Error calling DiagnoseZPX. Error = " + std::to_string(rc), {Button::OK});
        // The library closes its connection itself only after a diagnosis.
        m_link.Close();
    }
}

}  // namespace ardmark::frontend
