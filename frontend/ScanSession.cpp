/*
 * Takes a scanning run from loading the server, through a link, to the converted record file, and
 * keeps one run's sheets apart from the next one's. StartScanning relies on an earlier Load: it
 * reads that call's result code and skips the set-up when the code was 202. Its loop keeps asking
 * for sheets until the server ends, a stop is requested or an error comes back. Convert then works
 * from the data file in the server's directory, not from the replies, which here only steer the
 * loop and the counts. Configure and Diagnose stand apart from a run, and each does its own Load
 * first.
 */
#include "frontend/ScanSession.h"

#include <chrono>
#include <fstream>
#include <optional>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace ardmark::frontend {

namespace {

// Passed with START and CONTINUE, while DONE passes 0. The longest nominal record, 432 characters
// for "414", stays well below it.
constexpr int kMaxRecord = 900;

// An empty result switches off both the setting aside of earlier sheets and the conversion, so the
// data file of such an application stays where the server put it.
std::optional<SheetForm> FormOf(const std::string& appNumber) {
    if (appNumber == "101") return SheetForm::Volra;
    if (appNumber == "500") return SheetForm::Plov;
    if (appNumber == "414") return SheetForm::Raw414;
    return std::nullopt;  // "142", "144", "214": nothing reads their records
}

// Sheets in a data file: one line each.
std::size_t Lines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::size_t n = 0;
    // The file is opened in binary, so a blank line ended by CR LF arrives as a lone "\r" and must
    // be left out of the count as well.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line != "\r") ++n;
    return n;
}

// A new name in "Data/Converted" for a data file: "<app>-<date-time>[-n]<suffix>.dat".
std::filesystem::path KeptName(const std::filesystem::path& dataFile, const std::string& suffix) {
    namespace fs = std::filesystem;
    fs::path dir = dataFile.parent_path() / "Converted";
    std::error_code ec;
    fs::create_directories(dir, ec);
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string stem = fmt::format("{}-{:%Y%m%d-%H%M%S}{}", dataFile.stem().string(), now, suffix);
    fs::path name = dir / (stem + ".dat");
    // The time in the name has whole seconds only, so two files kept within one second would
    // collide. The second gets "-2", the third "-3". This matters because a rename may replace an
    // existing file.
    for (int n = 2; fs::exists(name, ec); ++n)
        name = dir / fmt::format("{}-{}.dat", stem, n);
    return name;
}

// Moves a data file with the files the server keeps beside it (why sheets went aside, their
// marks), so none of them stays to be taken for the next run's. False when the data file
// itself could not be moved.
bool MoveWithCompanions(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    // The data file goes first: if it cannot be moved, its companions stay beside it and the set
    // is not split. A companion that fails to move does not change the result.
    std::filesystem::rename(from, to, ec);
    if (ec) return false;
    for (const char* companion : {".why", ".marks"}) {
        // The companions take the new stem too: "101.why" moved along with "101-x.dat" becomes
        // "101-x.why", which is the name Convert later derives from the kept file.
        auto source = std::filesystem::path(from).replace_extension(companion);
        if (std::filesystem::exists(source, ec))
            std::filesystem::rename(source, std::filesystem::path(to).replace_extension(companion),
                                    ec);
    }
    return true;
}

}  // namespace

// Load asks for the 202 text only when a second attempt also meets a running server, because the
// first 202 gets its own OK/Cancel box.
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

// The flag is set before the wait is ended, so the scanning loop already finds it when SafeScan
// returns.
void ScanSession::RequestStop() {
    m_stop = true;
    m_link.StopWait();
}

void ScanSession::ResetCounts() {
    m_sheets = 0;
    m_documents = 0;
    ShowCounts();
}

// The reply and the result are both dropped, so callers go on to close the link whether or not the
// server answered.
void ScanSession::Done() {
    ScanReply none;
    m_link.SafeScan("DONE", 0, none);
}

// The older build closes without sending DONE here. Load, Diagnose and StartScanning call Done
// directly, whatever the build.
void ScanSession::EndConversation() {
    if (m_build != FrontEndBuild::OlderImage) Done();
    m_link.Close();
}

bool ScanSession::Load() {
    const std::string serverDir = m_places.serverDir.string();
    m_loaded = false;
    bool askedAbout202 = false;
    // Runs twice at most. OK on the first 202 tries again; a second 202 falls through to the error
    // box and returns false.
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
            // Cancel still counts as loaded, and m_loadResult stays 202, which StartScanning later
            // tests.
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
    // Missing paths are reported but do not undo the load: the result is still true.
    if (m_link.GetPaths(m_appDir, m_profileDir, m_dataDir) == 102)
        m_messages.Show({}, BoxKind::Error, "ZPX is not loaded", {Button::OK});
    return true;
}

// Sheets left in the data file by a run that was never converted (the front end was killed)
// are not this run's: they are kept aside, and the operator is told where.
void ScanSession::SetAsideEarlierSheets() {
    if (!FormOf(m_appNumber)) return;  // nothing converts that data file
    std::error_code ec;
    if (!std::filesystem::is_regular_file(DataFile(), ec) ||
        std::filesystem::file_size(DataFile(), ec) == 0)
        return;
    // Counted before the move, since afterwards DataFile() no longer names these sheets.
    std::size_t sheets = Lines(DataFile());
    std::filesystem::path kept = KeptName(DataFile(), "-not-converted");
    if (!MoveWithCompanions(DataFile(), kept)) return;
    m_messages.Show({}, BoxKind::Warning,
                    fmt::format("The scanner's data file held {} sheet(s) of an earlier run that "
                                "were never converted.  They are kept in {} and are not part of "
                                "this run.",
                                sheets, kept.string()),
                    {Button::OK});
}

ScanSession::RunEnd ScanSession::StartScanning() {
    // Emptied first, so a run whose file is not moved does not show the path kept by the run
    // before.
    m_keptData.clear();
    // A server left running (202) may hold the file open already: it stays where it is.
    if (m_build != FrontEndBuild::OlderImage && m_loadResult != 202) SetAsideEarlierSheets();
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
    // Each pass handles the reply in hand and fetches the next. With counts at zero, the replies
    // 0, 2, 0, 102 give two sheets and two documents in either build.
    while (rc != 102 && !m_stop) {
        if (rc == 0 || rc == 1) {
            rc = m_link.SafeScan("CONTINUE", kMaxRecord, m_reply);
            ++m_sheets;
            // The older build has counted its first document at START; the others count it with
            // the first sheet. The test needs m_sheets to begin at zero, which ResetCounts does
            // and this method does not.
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
            // A jam loses no sheet read before it.
            m_stop = false;
            Convert();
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
    // Copied because m_stop is cleared below, before the conversion, while the return value still
    // depends on it.
    const bool stopped = m_stop;
    // A 102 also ends an ordinary run; only the link's end reason 1 tells a lost server from a
    // finished one. The sheets already read are converted in both cases.
    const bool lost = !stopped && rc == 102 && m_link.EndReason() == 1;
    if (stopped) Done();
    m_stop = false;
    Menus(true, false, true);
    Convert();
    if (lost) {
        m_messages.Show("Scanner Error", BoxKind::Error,
                        fmt::format("The scanning server ended during the run.  The {} sheet(s) "
                                    "read before it ended were kept; the sheets after them were "
                                    "not read.  Scan them again.",
                                    m_sheets),
                        {Button::OK});
        return RunEnd::ServerLost;
    }
    return stopped ? RunEnd::Stopped : RunEnd::Finished;
}

std::filesystem::path ScanSession::DataFile() const {
    return m_places.serverDir / "Data" / (m_appNumber + ".dat");
}

// Leaves its outcome in m_conversion. An application without a known form counts as converted,
// with nothing written.
void ScanSession::Convert() {
    m_conversion = {};
    auto form = FormOf(m_appNumber);
    if (!form) {
        m_conversion.ok = true;
        return;
    }
    Build build = m_build == FrontEndBuild::OlderImage ? Build::OlderImage : Build::Image;
    auto outputs =
        DefaultOutputs(build, *form, m_places.currentDir, m_places.driveRoot, m_places.frontEndDir);
    // The run's sheets move out of the server's way before they are converted: a failure
    // after this leaves them kept, never read twice.
    std::filesystem::path input = DataFile();
    std::error_code ec;
    if (m_build != FrontEndBuild::OlderImage && std::filesystem::is_regular_file(input, ec)) {
        std::filesystem::path kept = KeptName(input, "");
        // If the move fails, input still names the server's own file, which is converted in place,
        // and m_keptData stays empty.
        if (MoveWithCompanions(input, kept)) input = m_keptData = kept;
    }
    // Built after the move because the batch name and both companion paths come from input. The
    // images are not moved, so their directory still comes from DataFile().
    if (build == Build::Image && *form == SheetForm::Volra)
        outputs.held = HeldSheets{m_places.currentDir / kHeldFile,
                                  input.string(),
                                  DataFile().parent_path() / "Images",
                                  m_appNumber,
                                  std::filesystem::path(input).replace_extension(".why"),
                                  std::filesystem::path(input).replace_extension(".marks")};
    m_conversion = ConvertFile(input, build, *form, outputs);
    if (!m_conversion.ok) m_messages.Show({}, BoxKind::Error, m_conversion.error, {Button::OK});
}

void ScanSession::Configure() {
    if (!Load()) return;
    if (m_link.Config() != 0)
        m_messages.Show({}, BoxKind::Error, "error calling quorex configuration dialog",
                        {Button::OK});
    EndConversation();
}

void ScanSession::Diagnose(std::int32_t windowHandle) {
    if (!Load()) return;
    int rc = m_link.SetAppWindow(windowHandle);
    if (rc == 102) m_messages.Show({}, BoxKind::Error, "ZPX is not loaded", {Button::OK});
    if (rc == 103)
        m_messages.Show({}, BoxKind::Error,
                        "SetAppWindowHandle is not supported in this version of ZPX", {Button::OK});
    // Codes other than 102 and 103 end the diagnosis here without a message.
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
    // Here 2 is the success code, unlike the 0 of the calls before it.
    if (rc != 2) {
        m_messages.Show({}, BoxKind::Error,
                        "Error calling DiagnoseZPX. Error = " + std::to_string(rc), {Button::OK});
        // The library closes its connection itself only after a diagnosis.
        m_link.Close();
    }
}

}  // namespace ardmark::frontend
