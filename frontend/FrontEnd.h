// What the scanning front ends share before any sheet is read: the command line's words and
// the mode they choose, where the front end finds the scanning server and the drive root, the
// end-of-scan marker, and running the serial scanning program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ardmark::frontend {

// The three builds of the front end.
enum class FrontEndBuild {
    Image,       // sheetdesk6: the link library, the marker written
    OlderImage,  // sheetdesk: the link library, older; no marker ever
    Serial,      // sheetdesk6s: runs the serial scanning program and waits for it
};

// The command line cut at blanks, upper-cased and trimmed; empty words are dropped.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
// The program's arguments joined with blanks, as one command line.
std::string JoinArguments(int argc, char** argv);

enum class FrontEndMode { None, Form, Batch };
struct ModeChoice {
    FrontEndMode mode = FrontEndMode::None;
    // "101" for VOLRA, "500" for PLOV, empty for another word; in batch mode it comes from the
    // control files afterwards.
    std::string appNumber;
    // "Scan VOLRA Forms" / "Scan PLOV Forms"; empty leaves the window's caption as it is.
    std::string caption;
    std::string firstWord;
};
// Only the first word decides.
ModeChoice DecideMode(const std::vector<std::string>& words);

inline constexpr const char* kNoParameterMessage = "No parameter defining which form is needed.";

// Where a front end finds things. The main program starts it with the data root as current
// directory; when that holds the installation settings, the server directory is the
// installation's front-end directory + "/zpx" and its "Drive Root" stands for the root of the
// current drive. Otherwise the server directory is beside the front-end program.
struct FrontEndPlaces {
    std::filesystem::path currentDir;   // "ardmark.asc", "EndScan.dat", the serial data files
    std::filesystem::path serverDir;    // "\sheetdesk\zpx" and "c:\sheetdesk\zpx"
    std::filesystem::path frontEndDir;  // "c:\sheetdesk\" of the older build
    std::filesystem::path driveRoot;    // "\plov.asc", "\tolk\..."
};
FrontEndPlaces FindPlaces(const std::filesystem::path& currentDir,
                          const std::filesystem::path& programDir);

// The batch-mode control files, in "tolk" under the drive root.
std::filesystem::path TolkFile(const FrontEndPlaces& places, const std::string& name);

// The end-of-scan marker: "EndScan.dat" in the current directory, rewritten each time with one
// line. False when it cannot be written.
inline constexpr const char* kMarkerFile = "EndScan.dat";
bool WriteMarker(const std::filesystem::path& currentDir, const std::string& text);

// The serial scanning program: beside the front end, else the build tree's ../serial/vaxread.
std::filesystem::path SerialProgram(const std::filesystem::path& programDir);

struct ProgramRun {
    bool started = false;
    int exitStatus = 0;
    std::string error;  // the system's text when it could not be started
};
// Passes a signal on to the program RunAndWait is waiting for, if any (the main program's
// Abort reaches the serial scanning program this way). Safe inside a signal handler.
void ForwardSignalToWaitedProgram(int signal);

// Runs `program` with `args` in `workDir` and waits until it ends (no time limit). It gets
// `environment` ("NAME=value" texts ended by a null pointer) when given, else this process's.
ProgramRun RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workDir, char** environment = nullptr);

}  // namespace ardmark::frontend
