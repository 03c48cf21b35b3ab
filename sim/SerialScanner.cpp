/*
 * Plays the far end of a pseudo-terminal: one thread gathers the bytes the port writes, cuts them
 * into command lines and answers them through the same descriptor. Start opens the descriptors and
 * launches the thread; Stop wakes it through a pipe, joins it and only then closes them. Run hands
 * finished lines to Answer, which replies with Write or, for one chosen read, passes control to
 * Trouble. Received bytes, commands, status and the definition count are shared with callers under
 * one mutex.
 */
#include "sim/SerialScanner.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include "scanserver/Deck.h"
#include "sim/Rng.h"

namespace ardmark::sim {

struct SerialScanner::DeckState {
    explicit DeckState(const std::filesystem::path& path) : file(path) {}
    scanserver::DeckFile file;
};

// The silent flag is copied from the options into an atomic, so it can be switched while the
// thread runs. Without a deck path m_deck stays null, and Answer then ends the batch at a read.
SerialScanner::SerialScanner(SerialScannerOptions options)
    : m_options(std::move(options)), m_silent(m_options.silent) {
    if (!m_options.deck.empty()) m_deck = std::make_unique<DeckState>(m_options.deck);
}

// A std::thread destroyed while still joinable ends the program, so it is joined here at the
// latest.
SerialScanner::~SerialScanner() {
    Stop();
}

bool SerialScanner::Start(std::string* error) {
    // errno is read before Stop, whose close calls could change it; Stop then releases whatever
    // was opened so far.
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        Stop();
        return false;
    };
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) return fail("posix_openpt");
    // Writes never block for good: nobody may be reading the near end.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) return fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0) return fail("ptsname");
    m_devicePath = name;
    m_slaveKeeper = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slaveKeeper < 0) return fail("open the near end");
    // With its usual settings the terminal layer would echo the scanner's bytes back as if they
    // were commands and turn a carriage return, the default end-of-line character, into a newline.
    termios t{};
    if (tcgetattr(m_slaveKeeper, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(m_slaveKeeper, TCSANOW, &t);
    }
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0) return fail("pipe");
    m_thread = std::thread([this] { Run(); });
    return true;
}

// The thread must be gone before the descriptors close, or it could poll a number already reused.
// They become -1 once closed, so a second call, such as the destructor's, finds nothing to do.
void SerialScanner::Stop() {
    if (m_thread.joinable()) {
        char c = 1;
        (void)!::write(m_stopPipe[1], &c, 1);
        m_thread.join();
    }
    for (int* fd : {&m_stopPipe[0], &m_stopPipe[1], &m_slaveKeeper}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (int fd = m_master.exchange(-1); fd >= 0) ::close(fd);
}

void SerialScanner::Send(const std::string& bytes) {
    Write(bytes);
}

// write may take only part of the bytes, so the loop goes on from `sent`. The patience starts anew
// at each wait: a slow reader that keeps making room still gets everything.
void SerialScanner::Write(const std::string& bytes, int patienceMs) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::write(m_master, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The near end's queue is full: wait a while for room, then drop the rest.
            pollfd p{m_master, POLLOUT, 0};
            if (::poll(&p, 1, patienceMs) > 0) continue;
            return;
        }
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

std::vector<std::string> SerialScanner::Commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

std::string SerialScanner::Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

void SerialScanner::Run() {
    std::string line;
    for (;;) {
        pollfd fds[2] = {{m_stopPipe[0], POLLIN, 0}, {m_master, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        // The short wait watches the stop pipe alone, because a standing hang-up on the other
        // descriptor would end it at once.
        if (!(fds[1].revents & POLLIN)) {
            // No near end open just now: wait a moment rather than spin.
            ::poll(fds, 1, 20);
            continue;
        }
        char chunk[512];
        ssize_t got = ::read(m_master, chunk, sizeof chunk);
        if (got <= 0) continue;
        {
            std::lock_guard lock(m_mutex);
            m_received.append(chunk, static_cast<std::size_t>(got));
        }
        // `line` outlives the chunk: a command split over two reads is joined, and one chunk may
        // hold several commands.
        for (ssize_t i = 0; i < got; ++i) {
            auto b = static_cast<std::uint8_t>(chunk[i]);
            if (b == m_options.leadinChar && line.empty()) continue;
            if (b != m_options.eofChar) {
                line += static_cast<char>(b);
                continue;
            }
            // A lead-in in the middle (a command sent with its own lead-in) starts afresh.
            if (auto at = line.rfind(static_cast<char>(m_options.leadinChar));
                at != std::string::npos)
                line.erase(0, at + 1);
            {
                // Recorded before the answer, and also when silent, so a caller that has seen the
                // reply finds the command in Commands.
                std::lock_guard lock(m_mutex);
                m_commands.push_back(line);
            }
            if (!m_silent && !Answer(line)) return;
            line.clear();
        }
    }
}

namespace {
// The port reads the trouble's many bytes as they come, but a busy machine can keep it from
// reading for a while: the stand-in waits that long before it gives up on the rest.
constexpr int kTroublePatienceMs = 10000;
}  // namespace

// The flag is set first, so the next read is answered normally. The deck is not touched here, so
// the trouble costs no sheet.
bool SerialScanner::Trouble() {
    m_troubleDone = true;
    switch (m_options.trouble) {
        case SerialTrouble::None:
        case SerialTrouble::Waiting:
            break;
        // exchange leaves -1 behind, so Stop does not close the descriptor again; the false makes
        // Run end the thread.
        case SerialTrouble::HangUp:
            // With the far end closed the port reads a hang-up, as when the cable is pulled.
            if (int fd = m_master.exchange(-1); fd >= 0) ::close(fd);
            return false;
        case SerialTrouble::LongLine:
            Write(std::string(m_options.troubleBytes, 'X') + static_cast<char>(m_options.eofChar),
                  kTroublePatienceMs);
            break;
        case SerialTrouble::Flood: {
            Rng rng(33);
            std::string noise(m_options.troubleBytes, '\0');
            for (char& c : noise)
                c = static_cast<char>(rng.Below(256));
            Write(noise, kTroublePatienceMs);
            break;
        }
    }
    return true;
}

// Replies are written after the lock is released, because Write may wait for the reader and would
// hold up Commands and Received meanwhile.
bool SerialScanner::Answer(const std::string& command) {
    const std::string eol(1, static_cast<char>(m_options.eofChar));
    std::string word = command.substr(0, command.find(' '));
    if (word == "QSTS") {
        std::string status;
        {
            std::lock_guard lock(m_mutex);
            status = m_status;
        }
        Write(status + eol);
    } else if (word == "SRST") {
        std::lock_guard lock(m_mutex);
        m_status = "0";
        m_definitionLines = 0;
    } else if (word == "FORM" || word == "MULT" || word == "FLD" || word == "FEND") {
        {
            std::lock_guard lock(m_mutex);
            ++m_definitionLines;
        }
        if (m_options.acknowledge) Write(eol);
    } else if (word == "READ" || word == "Read") {
        // With troubleAfter 2, reads go unanswered once two sheets are sent, and stay so because
        // m_sheetsSent no longer moves.
        if (m_options.trouble == SerialTrouble::Waiting && m_sheetsSent == m_options.troubleAfter)
            return true;
        if (m_options.trouble != SerialTrouble::None && !m_troubleDone &&
            m_sheetsSent == m_options.troubleAfter)
            return Trouble();
        if (!m_deck) {
            Write(std::string(1, static_cast<char>(m_options.eobChar)));
            return true;
        }
        auto next = m_deck->file.Next();
        if (auto* sheet = std::get_if<scanserver::DeckSheet>(&next)) {
            ++m_sheetsSent;
            Write(sheet->record + eol);
        } else if (std::holds_alternative<scanserver::DeckFailure>(next)) {
            {
                std::lock_guard lock(m_mutex);
                m_status = "1";
            }
            Write(std::string(1, static_cast<char>(m_options.errChar)));
        } else {
            Write(std::string(1, static_cast<char>(m_options.eobChar)));
        }
    } else if (word == "EJCT") {
        std::lock_guard lock(m_mutex);
        // An eject clears only a jam; a refusal's status outlasts it.
        if (m_status == "1") m_status = "0";
    } else if (word == "QREV") {
        Write("SIMULATED SERIAL SCANNER 1.0" + eol);
    } else {
        // A command the scanner does not know; inside a form definition it names the line.
        {
            std::lock_guard lock(m_mutex);
            m_status = m_options.refusedStatus.empty()
                           ? "2 " + std::to_string(m_definitionLines + 1)
                           : m_options.refusedStatus;
        }
        Write(std::string(1, static_cast<char>(m_options.errChar)));
    }
    return true;
}

}  // namespace ardmark::sim
