#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace ardmark::cli {

// The progress of a long command on standard error: on a terminal a bar redrawn in place,
// elsewhere (a log file, a pipe) a plain line at each tenth of the work, so logs stay short.
class ProgressBar {
public:
    // `terminal`: draw the bar; by default, when standard error is a terminal.
    ProgressBar(std::ostream& err, std::string what, bool terminal);
    ProgressBar(std::ostream& err, std::string what);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // `total` 0: not known, the count alone is shown (without a terminal, a line at each
    // 10,000 passed).
    void Update(std::int64_t done, std::int64_t total);
    // Ends the bar's line (also done when the object goes).
    void Finish();

private:
    std::ostream& m_err;
    std::string m_what;
    bool m_terminal;
    bool m_drawn = false;
    int m_lastTenth = -1;
    int m_lastThousandth = -1;
    std::int64_t m_lastDone = -1;
    std::int64_t m_lastBlock = -1;  // of 10,000, when the total is not known
};

// Ctrl-C during a long command. While an object lives, the first interrupt only sets a flag
// that the command looks at between two steps it can stop at (keeping or rolling back the
// work so far, as the command says); a second interrupt ends the program as usual.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    static bool Requested();
};

// Thrown by a command's progress callback when the user interrupted it: the operation below
// unwinds without writing its result, and the command reports the stop.
struct StoppedByUser {};

}  // namespace ardmark::cli
