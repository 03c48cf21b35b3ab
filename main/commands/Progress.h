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

    // `total` 0: not known, the count alone is shown.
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
};

}  // namespace ardmark::cli
