// The serial mark-reading scanner, simulated on the far end of a pseudo-terminal pair. The
// near end (its device path) is what a COM port is set to. It answers the commands the
// scanning program sends (each after the lead-in character, ended by the end-of-line
// character):
//   QSTS          a status line: "0" ready, "1" after a jam, "2 <n>" after definition line n
//                 was refused
//   SRST          reset: the status becomes "0"; no answer
//   FORM/MULT/FLD/FEND ...
//                 form definition lines: each acknowledged with the end-of-line character; an
//                 unknown command is refused with the error character
//   READ E, Read E, READ 10
//                 the next sheet of the deck file: its record and the end-of-line character;
//                 a JAM line sends the error character; an empty deck the end-of-batch
//                 character
//   EJCT A/C      no answer
//   QREV          a revision line
// The deck file is the scanning server's (scanserver/Deck.h); only RECORD and JAM lines
// matter here. It is read as it grows, so sheets can be added while the scanner waits.
// A day's trouble can stand in for one read's answer: the line hung up, a line far longer
// than any record, or a burst of line noise.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ardmark::sim {

// What the scanner does in place of answering a read, once.
enum class SerialTrouble {
    None,
    HangUp,    // closes its end of the line: the port reads a hang-up
    LongLine,  // sends troubleBytes of 'X' and the end-of-line character, then reads on
    Flood,     // sends troubleBytes of random bytes (the same ones every run), then reads on
    Waiting,   // the feeder is empty and nobody ends the batch: the read is never answered
};

struct SerialScannerOptions {
    std::filesystem::path deck;  // empty: no sheets (every read ends the batch)
    bool silent = false;         // answers nothing at all
    bool acknowledge = true;     // false: definition lines are taken but never acknowledged
    std::uint8_t eofChar = 13, eobChar = 33, errChar = 7, leadinChar = 27;
    SerialTrouble trouble = SerialTrouble::None;
    int troubleAfter = 0;               // the trouble comes at the read after this many sheets
    std::size_t troubleBytes = 100000;  // the long line's length or the flood's size
    std::string refusedStatus;          // the status after a refused line; empty: "2 <line>"
};

class SerialScanner {
public:
    explicit SerialScanner(SerialScannerOptions options);
    ~SerialScanner();
    SerialScanner(const SerialScanner&) = delete;
    SerialScanner& operator=(const SerialScanner&) = delete;

    // Opens the pseudo-terminal pair and starts answering. False, with why, when it fails.
    bool Start(std::string* error = nullptr);
    void Stop();
    // The device the port opens (/dev/pts/N).
    const std::string& DevicePath() const { return m_devicePath; }

    // Sends bytes as they are (garbage, a line cut short, a lone character).
    void Send(const std::string& bytes);
    void SetSilent(bool silent) { m_silent = silent; }
    // Every command line received, without the lead-in and end-of-line characters.
    std::vector<std::string> Commands() const;
    // Every byte received, as it came.
    std::string Received() const;
    int SheetsSent() const { return m_sheetsSent; }
    // Whether the trouble of the options has come.
    bool TroubleDone() const { return m_troubleDone; }

private:
    void Run();
    // False when the line is gone.
    bool Answer(const std::string& command);
    // Gives up on the rest when the near end takes nothing for `patienceMs`.
    void Write(const std::string& bytes, int patienceMs = 1000);
    // The trouble in place of a read's answer; false when the line is gone.
    bool Trouble();

    SerialScannerOptions m_options;
    std::atomic<int> m_master{-1};
    int m_slaveKeeper = -1;  // keeps the near end open, so the far end never reads a hang-up
    int m_stopPipe[2] = {-1, -1};
    std::string m_devicePath;
    std::thread m_thread;
    std::atomic<bool> m_silent{false};
    std::atomic<int> m_sheetsSent{0};
    std::atomic<bool> m_troubleDone{false};

    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::string m_received;
    std::string m_status = "0";
    int m_definitionLines = 0;
    struct DeckState;
    std::unique_ptr<DeckState> m_deck;
};

}  // namespace ardmark::sim
