// What a SANE scanner offers, as "scanimage -A" lists it, and the arguments that make it scan
// grey pages from its document feeder. Devices differ: a document scanner names its feeder
// "ADF", "ADF Front" or "Automatic Document Feeder", its grey mode "Gray", "Grayscale" or
// "True Gray", and some devices (SANE's pnm file reader) have no mode or source at all, so
// an option is given only when the device has it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ardmark::scanserver {

struct SaneOption {
    std::vector<std::string> choices;  // the values of a list, without the unit; empty otherwise
    bool inactive = false;             // listed but not settable now
};
// The device's options by name without the dashes ("mode", "source", "resolution", "l").
using SaneOptions = std::map<std::string, SaneOption>;

SaneOptions ParseSaneOptions(std::string_view listing);

struct ScanArguments {
    std::vector<std::string> args;  // "--mode", "Gray", "--source", "ADF", "--resolution", "200"
    std::string error;              // why the device cannot scan as the settings ask
    std::string note;               // what was chosen, for the log
};

// The arguments for `offered`: the mode and source the settings name (matched without regard
// to letter case; a name the device lacks is an error), or when they name none, the device's
// grey mode and its one-sided feeder. A resolution the device does not list becomes the
// nearest it does.
ScanArguments ChooseScanArguments(const SaneOptions& offered, const std::string& mode,
                                  const std::string& source, int dpi);

// The words of the ScanOptions= setting: separated by blanks, a double-quoted part kept whole.
std::vector<std::string> SplitScanOptions(std::string_view text);

}  // namespace ardmark::scanserver
