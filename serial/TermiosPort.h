// One serial device opened through termios, with its receive queue and the reader thread
// that fills it. The thread only moves bytes from the device into the queue and calls the
// owner's wake-up when the event character (the end-of-line character) arrives, when a line
// was lost to a full queue, and once when the device fails; everything else is done by the
// owner on its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "serial/ComPorts.h"

namespace ardmark::serial {

// The error bits GetCommStatus reports, with the values of the Windows comm errors.
inline constexpr std::uint32_t kReceiveOverflow = 0x0001;  // the receive queue was full
inline constexpr std::uint32_t kLineOverrun = 0x0002;      // a line longer than the buffer
inline constexpr std::uint32_t kSendQueueFull = 0x0100;    // a write could not go out
inline constexpr std::uint32_t kDeviceError = 0x0400;      // the device failed a read or write

class TermiosPort {
public:
    // The bytes that wake the owner: the event character always; the end-of-batch and error
    // characters when they arrive alone (as the first byte of an empty queue), since the
    // scanner sends them without a line end.
    struct WakeBytes {
        std::uint8_t eventChar = 13;
        std::uint8_t endOfBatch = 33;
        std::uint8_t error = 7;
    };

    TermiosPort() = default;
    ~TermiosPort();
    TermiosPort(const TermiosPort&) = delete;
    TermiosPort& operator=(const TermiosPort&) = delete;

    // Opens the device for reading and writing, exclusively (a second opening fails), raw,
    // with the settings; the receive queue holds at least `queueSize` bytes (64 KiB or more).
    // False, with why in `error` ("<device>: <reason>"), when any step fails; the device is then
    // closed again.
    bool Open(const std::filesystem::path& device, const PortSettings& settings,
              std::size_t queueSize, std::string* error);
    bool IsOpen() const { return m_fd >= 0; }

    // Why the reader wakes its owner.
    enum class Wake {
        Data,         // a wake-up byte arrived
        LineDropped,  // a line lost bytes to the full queue: the bytes of it that were queued are
                      // thrown away, and so is the rest through its end-of-line character
        Failed,       // the device hung up or failed; nothing more is read from it
    };

    // Starts the reader thread; `wake` is called on it once per wake-up byte, once per dropped
    // line, and once when the device fails.
    void StartReader(WakeBytes bytes, std::function<void(Wake)> wake);
    // Stops the reader (it never calls `wake` after this returns) and closes the device.
    // Waits at most `wait` for the thread to end; true when it did.
    bool Close(std::chrono::milliseconds wait);
    bool ReaderRunning() const;

    // Writes all bytes; false when they could not all go out (the error is recorded).
    bool Write(std::string_view bytes);
    // The next received byte, at once.
    std::optional<std::uint8_t> ReadByte();
    // The next received byte, waiting up to `within` for one to arrive.
    std::optional<std::uint8_t> ReadByte(std::chrono::milliseconds within);
    // Throws away everything received and not yet sent.
    void Purge();
    // The error bits gathered since the last call, cleared by it.
    std::uint32_t TakeErrors();
    void AddError(std::uint32_t bits);

    // How many data wake-ups the reader has made so far; WaitForWake waits until it exceeds
    // `seen` or `within` passes, and says which.
    std::uint64_t Wakes() const;
    bool WaitForWake(std::uint64_t seen, std::chrono::milliseconds within) const;

private:
    struct Shared;  // what the reader thread shares with the owner; it outlives a stuck thread
    int m_fd = -1;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace ardmark::serial
