// Which device a COM port number names, and the port's settings text ("9600,n,8,2") taken
// apart for termios.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ardmark::serial {

// The device of COM port `port`: $ARDMARK_COM<n> when set (for tests and for trying a port
// without changing the settings), else the key "COM<n>" of the section "Serial Ports" in
// `settingsFile` (ARDMARK.ini), else /dev/ttyS<n-1>. A value is a full device path
// (/dev/ttyUSB0, /dev/pts/3). An empty `settingsFile` reads no settings.
std::filesystem::path ComPortDevice(int port, const std::filesystem::path& settingsFile);

// ARDMARK.ini in the data root ($ARDMARK_ROOT, else ~/.local/share/ardmark).
std::filesystem::path DefaultSettingsFile();

enum class Parity { None, Odd, Even, Mark, Space };

struct PortSettings {
    int baud = 9600;
    Parity parity = Parity::None;
    int dataBits = 8;
    int stopBits = 2;  // 1 or 2 (1.5 is taken as 2, as the ports do with 5-bit words only)
};

// Reads a settings text of baud rate, parity letter (n, o, e, m, s, either case), data bits
// (5 to 8) and stop bits (1, 1.5 or 2), separated by commas; blanks around the parts are
// allowed. nullopt when it is not one, or the baud rate is not a speed the port knows.
std::optional<PortSettings> ParseProtocol(std::string_view text);

}  // namespace ardmark::serial
