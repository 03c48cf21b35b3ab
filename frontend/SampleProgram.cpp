/*
 * Takes a scanner demo from its settings to its statistics: it reads the server directory, loads
 * the link, turns checked options into a set-up and asks for sheets one at a time. RunSampleLoop
 * hands each accepted reply to a hook, whose record CategoryOf can sort for SheetStatistics to
 * count. A failed SampleLoad leaves the link closed, so the loop needs a successful one first.
 * SampleSetUp only builds the set-up; it does not send it.
 */
#include "frontend/SampleProgram.h"

#include <fstream>

namespace ardmark::frontend {

namespace {

std::string RightTrim(std::string s) {
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\r' || s.back() == '\n' || s.back() == '\0'))
        s.pop_back();
    return s;
}

std::string Trim(const std::string& s) {
    auto b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : RightTrim(s.substr(b));
}

}  // namespace

// The ok flag tells only that the file opened: with a missing or short second line serverDir stays
// empty and ok is still true.
SampleSettings ReadSampleSettings(const std::filesystem::path& file) {
    SampleSettings settings;
    std::ifstream in(file, std::ios::binary);
    if (!in) return settings;
    settings.ok = true;
    std::string line;
    for (int i = 0; i < 2 && std::getline(in, line); ++i) {
        // Binary mode can leave a CR at the end of the line, which Trim removes along with the
        // padding. The size test keeps substr from starting past the end, which would throw.
        if (i == 1 && line.size() > 9) settings.serverDir = Trim(line.substr(9, 30));
    }
    return settings;
}

// A record of 40 characters or fewer gives empty text and so Other. The match is exact, so lower
// case also ends in Other.
SheetCategory CategoryOf(const std::string& record) {
    std::string text = record.size() > 40 ? RightTrim(record.substr(40, 20)) : std::string();
    if (text == "ALL RIGHT") return SheetCategory::AllRight;
    if (text == "HALF RIGHT") return SheetCategory::HalfRight;
    if (text == "QUARTER RIGHT") return SheetCategory::QuarterRight;
    if (text == "ALL WRONG") return SheetCategory::AllWrong;
    return SheetCategory::Other;
}

void SheetStatistics::Add(SheetCategory category) {
    ++m_counts[static_cast<std::size_t>(category)];
    ++m_sheets;
}

// Multiplying before dividing keeps the share from vanishing in integer arithmetic: 2 of 3 sheets
// give 200 / 3 = 66. Three categories with one sheet each show 33 and add up to 99, not 100.
int SheetStatistics::Percent(SheetCategory c) const {
    return m_sheets == 0 ? 0 : Count(c) * 100 / m_sheets;
}

bool SampleLoad(ScannerLink& link, FrontEndMessages& messages, const std::string& serverDir,
                std::string& configuration) {
    int rc = link.Load(serverDir, configuration);
    if (rc == 0 || rc == 202) return true;
    if (rc != 202) {
        std::string text;
        switch (rc) {
            case 101:
                text = "insufficient memory to load engine";
                break;
            case 102:
                text = "unable to locate Quorex";
                break;
            case 201:
                text = "unable to initialize DDE connection";
                break;
            case 203:
                text = "unable to start Quorex";
                break;
            case 204:
                text = "unable to connect to Quorex engine via DDE";
                break;
            default:
                // A code the library does not list: still a failure the operator should see.
                text = "Error Code = " + std::to_string(rc);
                break;
        }
        messages.Show({}, BoxKind::Error, text, {Button::OK});
    }
    link.Close();
    return false;
}

std::string CheckSampleOptions(const SampleOptions& options) {
    if (options.batchNumber.size() > 3) return "Batch Number must not be more than 3 numbers";
    if (options.serialNumber.size() > 6) return "serial number must not be more than 6 numbers";
    return {};
}

ScanSetUp SampleSetUp(const SampleOptions& options) {
    ScanSetUp s;
    s.appNumber = "701";
    s.serialNumber = options.serialNumber;
    s.batchNumber = options.batchNumber;
    s.runNumber = options.runNumber;
    s.markThreshold = options.markThreshold;
    s.discrimination = options.discrimination;
    // ScanSetUp starts printOptions at "N"; without clearing it, serial and date would give "NSD"
    // instead of "SD".
    s.printOptions.clear();
    if (options.printSerial) s.printOptions += 'S';
    if (options.printBatch) s.printOptions += 'B';
    if (options.printRun) s.printOptions += 'R';
    if (options.printDate) s.printOptions += 'D';
    if (s.printOptions.empty()) s.printOptions = "N";
    s.printPosition = options.printPosition;
    return s;
}

// The stop hook is asked again after the loop, so it has to keep answering true until this
// returns; if it fell back to false, "DONE" would not be sent.
SampleLoopEnd RunSampleLoop(ScannerLink& link, FrontEndMessages& messages,
                            const SampleLoopHooks& hooks) {
    auto stop = [&] { return hooks.stopRequested && hooks.stopRequested(); };
    ScanReply reply;
    int rc = link.Scan("START", reply);
    for (;;) {
        if (rc == 102 || stop()) break;
        // A stop raised by these events is seen on the next pass, after the current result has
        // been handled.
        if (hooks.processEvents) hooks.processEvents();
        if (rc == 401) {
            messages.Show({}, BoxKind::Error, "Error Requesting a sheet from Quorex", {Button::OK});
            if (hooks.menusBack) hooks.menusBack();
            ScanReply none;
            link.Scan("DONE", none);
            link.Close();
            return SampleLoopEnd::RequestFailed;
        }
        if (rc == 402) {
            messages.Show({}, BoxKind::Error, "Error Invalid Point", {Button::OK});
            return SampleLoopEnd::InvalidPoint;
        }
        if (rc == 0 || rc == 1) {
            if (hooks.sheetRead) hooks.sheetRead(reply);
            rc = link.Scan("CONTINUE", reply);
        } else if (rc == 2) {
            rc = link.Scan("CONTINUE", reply);
        }
        // Any other result keeps waiting, with the window's events running, for a stop.
    }
    if (stop()) {
        // The sheet the server holds is let go before the run ends.
        if (rc == 0 || rc == 1) rc = link.Scan("CONTINUE", reply);
        ScanReply none;
        link.Scan("DONE", none);
    }
    return SampleLoopEnd::Finished;
}

}  // namespace ardmark::frontend
