/*
 * Shows the progress of long commands and turns Ctrl-C into a flag they can poll. Update decides
 * whether a count is worth printing by comparing it with the last step shown, and Finish closes a
 * drawn line. The watch swaps the SIGINT handler for its lifetime and shares one process-wide
 * counter with it.
 */
#include "main/commands/Progress.h"

#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

namespace ardmark::cli {

ProgressBar::ProgressBar(std::ostream& err, std::string what, bool terminal)
    : m_err(err), m_what(std::move(what)), m_terminal(terminal) {}

// The terminal test looks at the process's standard error descriptor, whatever stream is passed as
// err.
ProgressBar::ProgressBar(std::ostream& err, std::string what)
    : ProgressBar(err, std::move(what), ::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
    Finish();
}

void ProgressBar::Update(std::int64_t done, std::int64_t total) {
    if (done == m_lastDone) return;
    m_lastDone = done;
    if (m_terminal) {
        constexpr int kWidth = 30;
        // Redrawn at each thousandth, so a fast count does not flood a slow terminal.
        if (total > 0 && done < total) {
            // 1234 of 5000 gives 246, and the bar is redrawn only when that number changes. A
            // finished count skips this test, so the full bar is always drawn.
            int thousandth = static_cast<int>(done * 1000 / total);
            if (thousandth == m_lastThousandth) return;
            m_lastThousandth = thousandth;
        }
        if (total > 0) {
            // 1234 of 5000 fills 7 of the 30 places. The cap keeps the padding's length from going
            // negative when done passes total.
            auto filled = static_cast<int>(std::min<std::int64_t>(kWidth, done * kWidth / total));
            m_err << fmt::format("\r{} [{}{}] {} of {}", m_what, std::string(filled, '#'),
                                 std::string(kWidth - filled, ' '), done, total);
        } else {
            m_err << fmt::format("\r{}: {}", m_what, done);
        }
        m_err.flush();
        m_drawn = true;
        return;
    }
    if (total <= 0) {
        // Unknown total: a line at each 10,000 passed; a shorter run's count is for its result
        // line to tell, once.
        if (done / 10000 == m_lastBlock) return;
        m_lastBlock = done / 10000;
        // Block 0 is noted but not printed: the first line comes once the count reaches 10,000.
        if (m_lastBlock == 0) return;
        m_err << m_what << ": " << done << '\n';
        return;
    }
    int tenth = static_cast<int>(std::min<std::int64_t>(10, done * 10 / total));
    if (tenth == m_lastTenth) return;
    m_lastTenth = tenth;
    m_err << fmt::format("{}: {} of {}\n", m_what, done, total);
}

void ProgressBar::Finish() {
    // Set only by terminal drawing, and cleared below, so the destructor adds no second line end
    // after an explicit call.
    if (!m_drawn) return;
    m_err << '\n';
    m_err.flush();
    m_drawn = false;
}

namespace {

// A type that a signal handler may write while the main program reads it.
volatile std::sig_atomic_t g_interrupts = 0;
// One slot for the earlier handler, so two watches must not be alive at once.
struct sigaction g_previous {};

extern "C" void OnInterrupt(int) {
    g_interrupts = g_interrupts + 1;
    // SIGINT is blocked while its handler runs, so the raised one takes effect on return and ends
    // the process without running destructors.
    if (g_interrupts >= 2) {
        ::signal(SIGINT, SIG_DFL);
        ::raise(SIGINT);
    }
}

}  // namespace

InterruptWatch::InterruptWatch() {
    // An interrupt counted under an earlier watch must not stop this command.
    g_interrupts = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &g_previous);
}

InterruptWatch::~InterruptWatch() {
    ::sigaction(SIGINT, &g_previous, nullptr);
}

bool InterruptWatch::Requested() {
    return g_interrupts > 0;
}

}  // namespace ardmark::cli
