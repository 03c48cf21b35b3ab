/*
 * Prepares what CCommCtrl needs to open its port: a device path and checked line settings.
 * ComPortDevice takes the first source that gives a non-empty value and does not look whether the
 * device exists. ParseProtocol accepts a text whole or not at all, so a caller never gets
 * half-read settings.
 */
#include "serial/ComPorts.h"

#include <cstdlib>
#include <string>

#include "model/IniKeys.h"
#include "model/Paths.h"
#include "store/IniFile.h"
#include "store/TextHelpers.h"

namespace ardmark::serial {

namespace fs = std::filesystem;

fs::path ComPortDevice(int port, const fs::path& settingsFile) {
    const std::string key = "COM" + std::to_string(port);
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv(("ARDMARK_" + key).c_str()); env && *env) return env;
    if (!settingsFile.empty()) {
        store::IniFile ini(settingsFile);
        std::string device = ini.ReadString(store::inikeys::SerialPortsSection, key, "");
        if (!device.empty()) return device;
    }
    // COM ports count from 1 and these devices from 0, so port 3 is /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(port - 1);
}

fs::path DefaultSettingsFile() {
    return store::ResolveDataRoot(std::nullopt) / store::inikeys::ArdmarkIni;
}

namespace {

std::optional<int> WholeNumber(std::string_view text) {
    // Nine digits at most keep the value within an int, as 999999999 still fits. Signs and blanks
    // are turned down below.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::optional<PortSettings> ParseProtocol(std::string_view text) {
    std::string parts[4];
    int count = 0;
    std::string current;
    for (char c : text) {
        if (c == ',') {
            // A fourth comma is refused here, which also keeps the index within the four parts.
            // The last part has no comma after it and is stored after the loop.
            if (count == 3) return std::nullopt;
            parts[count++] = store::TrimSpaces(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (count != 3) return std::nullopt;
    parts[3] = store::TrimSpaces(current);

    PortSettings s;
    auto baud = WholeNumber(parts[0]);
    static constexpr int kSpeeds[] = {110,  150,  300,   600,   1200,  2400,
                                      4800, 9600, 19200, 38400, 57600, 115200};
    bool known = false;
    // A baud text that is no number matches no speed, so past the next check baud holds a value.
    for (int speed : kSpeeds)
        known = known || (baud && *baud == speed);
    if (!known) return std::nullopt;
    s.baud = *baud;

    // The length is checked first because an empty part has no letter to look at.
    if (parts[1].size() != 1) return std::nullopt;
    switch (parts[1][0]) {
        case 'n':
        case 'N':
            s.parity = Parity::None;
            break;
        case 'o':
        case 'O':
            s.parity = Parity::Odd;
            break;
        case 'e':
        case 'E':
            s.parity = Parity::Even;
            break;
        case 'm':
        case 'M':
            s.parity = Parity::Mark;
            break;
        case 's':
        case 'S':
            s.parity = Parity::Space;
            break;
        default:
            return std::nullopt;
    }
    auto bits = WholeNumber(parts[2]);
    if (!bits || *bits < 5 || *bits > 8) return std::nullopt;
    s.dataBits = *bits;
    // The text itself is compared, so "1.5" needs no fractions and "01" is refused.
    if (parts[3] == "1")
        s.stopBits = 1;
    else if (parts[3] == "2" || parts[3] == "1.5")
        s.stopBits = 2;
    else
        return std::nullopt;
    return s;
}

}  // namespace ardmark::serial
