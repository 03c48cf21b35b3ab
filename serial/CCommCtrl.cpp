/*
 * Runs a scanner's serial line for a host. Opening fixes the framing bytes and starts a reader
 * whose wake-ups come to the owner's thread as posted Qt events. event() passes a data post to
 * HandleDataArrived, unless SendCommand has already handled one in its place, and the first byte
 * read decides between a signal, a line stored in Input and the next line of a file download. A
 * download has no waiting loop: it sends one line per acknowledgement. One timer serves both the
 * host's time-out and the download, so each start replaces the last.
 */
#include "serial/CCommCtrl.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <new>

#include "serial/ComPorts.h"

namespace ardmark::serial {

namespace {

class QtTimeoutTimer final : public TimeoutTimer {
public:
    QtTimeoutTimer() {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_elapsed) m_elapsed();
        });
    }
    void Start(std::chrono::milliseconds interval, std::function<void()> elapsed) override {
        m_elapsed = std::move(elapsed);
        m_timer.start(interval);
    }
    void Stop() override { m_timer.stop(); }

private:
    QTimer m_timer;
    std::function<void()> m_elapsed;
};

// One handler for all components; as a local static it is built at first use.
std::function<void()>& AboutBoxHandler() {
    static std::function<void()> handler;
    return handler;
}

constexpr std::size_t kLongestFileLine = 1140;
constexpr std::uint32_t kOutOfMemory = 0x800a0007;

}  // namespace

CCommCtrl::CCommCtrl(QObject* parent, std::unique_ptr<TimeoutTimer> timer, ControlTimes times)
    : QObject(parent),
      m_timer(timer ? std::move(timer) : std::make_unique<QtTimeoutTimer>()),
      m_times(times) {}

CCommCtrl::~CCommCtrl() {
    // Must run while the members still live: the reader's callback holds `this`, and closing ends
    // its posts.
    ClosePort();
}

void CCommCtrl::SetAboutBoxHandler(std::function<void()> show) {
    AboutBoxHandler() = std::move(show);
}

std::string CCommCtrl::Device() const {
    return ComPortDevice(m_comPort, DefaultSettingsFile()).string();
}

void CCommCtrl::SetOpen(bool open) {
    // The host's run mode: without an application no event loop would deliver the reader's
    // posts, so the port stays as it is.
    if (!QCoreApplication::instance()) return;
    if (open && !m_port.IsOpen())
        OpenPort();
    else if (!open)
        ClosePort();
}

void CCommCtrl::OpenPort() {
    // The properties are shorts but the line carries bytes, so 269 becomes 13. With this copy,
    // sending, line reading and the reader thread agree on the bytes until the port is closed.
    m_framing = {static_cast<std::uint8_t>(m_eofChar), static_cast<std::uint8_t>(m_eobChar),
                 static_cast<std::uint8_t>(m_errChar), static_cast<std::uint8_t>(m_leadinChar)};
    m_lookAhead = -1;
    m_statusPending = false;
    m_openError.clear();
    const std::string device = Device();
    auto settings = ParseProtocol(m_protocol);
    std::string error;
    if (!settings) {
        error = device + ": \"" + m_protocol + "\" is not a port setting";
    } else if (m_bufferSize < 1) {
        error = device + ": the buffer size must be at least 1";
    } else if (m_port.Open(device, *settings, static_cast<std::size_t>(m_bufferSize), &error)) {
        // The callback runs on the reader thread with the port's lock held, so it only posts. A
        // port method that takes the lock would block on it here.
        m_port.StartReader(
            {m_framing.eof, m_framing.eob, m_framing.err}, [this](TermiosPort::Wake why) {
                int type = why == TermiosPort::Wake::Data          ? kDataArrivedMessage
                           : why == TermiosPort::Wake::LineDropped ? kLineDroppedMessage
                                                                   : kPortFailedMessage;
                QCoreApplication::postEvent(this, new QEvent(QEvent::Type(type)));
            });
        // StartReader returns nothing, so a failed start shows only through this test.
        if (m_port.ReaderRunning()) return;
        error = device + ": the reader could not be started";
        m_port.Close(m_times.closeWait);
    }
    m_openError = error;
    m_lastError = kPortClosed;
}

void CCommCtrl::ClosePort() {
    m_timer->Stop();
    if (m_download.active) {
        m_download.file.close();
        m_download.active = false;
        m_download.remaining.clear();
    }
    // Close comes before the removal: after it the reader posts nothing more, so no old wake-up
    // can reach the next opening. The skip count is reset with the posts it stood for.
    if (m_port.IsOpen()) m_port.Close(m_times.closeWait);
    for (int type : {kDataArrivedMessage, kLineDroppedMessage, kPortFailedMessage})
        QCoreApplication::removePostedEvents(this, type);
    m_skipPosts = 0;
    m_lookAhead = -1;
    m_statusPending = false;
}

bool CCommCtrl::SendLine(const std::string& text) {
    if (!m_port.Write(text)) return false;
    return m_port.Write(std::string(1, static_cast<char>(m_framing.eof)));
}

std::uint32_t CCommCtrl::GetCommStatus() {
    if (!m_port.IsOpen()) return kPortClosed;
    // Reading clears both sources, so an error is reported once.
    return m_port.TakeErrors() | std::exchange(m_lastError, 0u);
}

bool CCommCtrl::SendASCII(short code) {
    if (!m_port.IsOpen()) return false;
    // Only the low byte goes out: 321 is sent as 65.
    return m_port.Write(std::string(1, static_cast<char>(code & 0xFF)));
}

void CCommCtrl::Flush() {
    m_input.clear();
    if (!m_port.IsOpen()) return;
    m_port.Purge();
    m_port.TakeErrors();
    m_lastError = 0;
    m_lookAhead = -1;
}

void CCommCtrl::SendQSTS() {
    if (!m_port.IsOpen()) return;
    m_statusPending = true;
    if (m_port.Write(std::string(1, static_cast<char>(m_framing.leadin)))) SendLine("QSTS");
}

bool CCommCtrl::SendCommand(const std::string& command) {
    if (!m_port.IsOpen()) return false;
    // Taken before the first write, so an answer that arrives before the wait begins still counts:
    // with 7 seen, a count of 8 ends the wait at once.
    const std::uint64_t seen = m_port.Wakes();
    if (command.empty() || static_cast<std::uint8_t>(command[0]) != m_framing.leadin) {
        if (!m_port.Write(std::string(1, static_cast<char>(m_framing.leadin)))) return false;
    }
    if (!SendLine(command)) return false;
    // Blocks the owner's thread; the reader thread raises the count, so no event loop is needed
    // meanwhile.
    if (!m_port.WaitForWake(seen, m_times.commandWait)) return false;
    // A command sent from inside an event leaves the data to the event loop: handling it here
    // would nest one handler in the other for every sheet of a batch.
    if (m_handling > 0) return true;
    // The post that woke us is handled now, so the one in the queue is skipped.
    ++m_skipPosts;
    ++m_handling;
    try {
        HandleDataArrived();
    } catch (...) {
        // Without this, later commands would keep leaving their data to the event loop. The error
        // goes on to the caller.
        --m_handling;
        throw;
    }
    --m_handling;
    return true;
}

void CCommCtrl::SetTimeout(short seconds) {
    // With the default times, 90 becomes 60 and -5 becomes 0.
    auto s = std::chrono::seconds(std::clamp<int>(seconds, 0, m_times.longestTimeout.count()));
    StartTimer(s);
}

void CCommCtrl::StartTimer(std::chrono::milliseconds interval) {
    m_timer->Start(interval, [this] { OnTimerElapsed(); });
}

void CCommCtrl::OnTimerElapsed() {
    m_timer->Stop();
    // `active` is tested after the signal, so a slot that closes the port ends the download
    // without an Upload(0).
    Q_EMIT Timeout();
    if (m_download.active) FailDownload();
}

void CCommCtrl::AboutBox() {
    if (AboutBoxHandler()) AboutBoxHandler()();
}

bool CCommCtrl::event(QEvent* e) {
    const int type = e->type();
    if (type == kLineDroppedMessage || type == kPortFailedMessage) {
        // Handled as data is: a command the host sends from the event leaves its answer to the
        // event loop.
        ++m_handling;
        try {
            if (type == kLineDroppedMessage)
                Q_EMIT LineDropped();
            else
                Q_EMIT PortFailed();
        } catch (...) {
            --m_handling;
            throw;
        }
        --m_handling;
        return true;
    }
    if (type != kDataArrivedMessage) return QObject::event(e);
    if (m_skipPosts > 0) {
        --m_skipPosts;
        return true;
    }
    ++m_handling;
    try {
        HandleDataArrived();
    } catch (const ControlError& error) {
        // Above this is only the event loop, so the error is logged and the post counts as
        // handled.
        qWarning("SHEETLNK: %s", error.what());
    }
    --m_handling;
    return true;
}

void CCommCtrl::HandleDataArrived() {
    m_timer->Stop();
    if (!m_port.IsOpen()) return;
    auto byte = m_port.ReadByte();
    if (!byte) return;
    if (*byte == m_framing.eob) {
        // Purged before the signal, so that a command sent by a slot, and its answer, are not
        // thrown away.
        m_port.Purge();
        Q_EMIT EndOfBatch();
        return;
    }
    if (*byte == m_framing.err) {
        m_port.Purge();
        if (m_download.active)
            FailDownload();
        else
            Q_EMIT ScanError();
        return;
    }
    if (*byte == m_framing.eof) {
        // In a download, a line end as the first byte acknowledges the line sent. Otherwise it is
        // skipped: with CR, A, CR queued and 13 as the end byte, the first post reads the line "A"
        // and the second finds nothing.
        if (m_download.active) {
            SendNextDownloadLine();
            return;
        }
        byte = m_port.ReadByte();
        if (!byte) return;
    }
    m_lookAhead = *byte;
    m_input = ReadLine();
    if (m_statusPending) {
        // Cleared before the signal, so a slot can ask for the status again and keep its request.
        m_statusPending = false;
        Q_EMIT QSTSReady();
    } else {
        Q_EMIT DataReady();
    }
}

std::string CCommCtrl::ReadLine() {
    const auto size = static_cast<std::size_t>(std::max<short>(m_bufferSize, 1));
    std::string line;
    try {
        line.reserve(size + 1);
    } catch (const std::bad_alloc&) {
        throw ControlError(kOutOfMemory, "Out of memory");
    }
    auto next = [this]() -> std::optional<std::uint8_t> {
        if (m_lookAhead >= 0) return static_cast<std::uint8_t>(std::exchange(m_lookAhead, -1));
        return m_port.ReadByte(m_times.lineGap);
    };
    while (line.size() < size) {
        auto b = next();
        // Silence ends a line too: what has come so far is returned.
        if (!b || *b == m_framing.eof) return line;
        line += static_cast<char>(*b);
    }
    // The buffer is full. Unless its line end follows, the rest of this line is thrown away
    // through its end, so the next line is read from its start, and the cut is recorded.
    auto b = next();
    if (!b || *b == m_framing.eof) return line;
    while ((b = next()) && *b != m_framing.eof) {
    }
    m_port.AddError(kLineOverrun);
    return line;
}

void CCommCtrl::UploadFile(const std::string& files) {
    if (!m_port.IsOpen() || m_download.active) return;
    std::vector<std::string> tokens;
    std::string token;
    for (char c : files) {
        if (c == ' ') {
            if (!token.empty()) tokens.push_back(std::exchange(token, {}));
        } else {
            token += c;
        }
    }
    if (!token.empty()) tokens.push_back(token);
    // Without this empty name, a blank argument would leave an empty list, which counts as
    // success.
    if (tokens.empty()) tokens.emplace_back();
    m_download.remaining.clear();
    // A single name is used as it stands. With more, the first is the directory: "/forms a b"
    // gives "/forms/a" and "/forms/b".
    if (tokens.size() == 1) {
        m_download.remaining.push_back(tokens[0]);
    } else {
        std::string dir = tokens[0];
        if (dir.back() != '/') dir += '/';
        for (std::size_t i = 1; i < tokens.size(); ++i)
            m_download.remaining.push_back(dir + tokens[i]);
    }
    StartNextFile();
}

void CCommCtrl::StartNextFile() {
    if (m_download.remaining.empty()) {
        EndDownload(1);
        return;
    }
    std::string name = m_download.remaining.front();
    m_download.remaining.erase(m_download.remaining.begin());
    m_download.file.close();
    m_download.file.clear();
    m_download.file.open(name, std::ios::in | std::ios::binary);
    if (!m_download.file.is_open()) {
        // Lets the host read from Input which file could not be opened when Upload(0) arrives.
        m_input = name;
        FailDownload();
        return;
    }
    m_download.active = true;
    SendNextDownloadLine();
}

void CCommCtrl::SendNextDownloadLine() {
    std::string line;
    // Passes over lines that do not begin with the lead-in byte, sends the first that does and
    // returns. The open stream keeps the place until the acknowledgement calls this again.
    while (std::getline(m_download.file, line)) {
        // getline removes only the LF; the CR left by a CR LF file would go out before the end
        // byte.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kLongestFileLine) line.resize(kLongestFileLine);
        if (line.empty() || static_cast<std::uint8_t>(line[0]) != m_framing.leadin) continue;
        if (!SendLine(line)) {
            FailDownload();
            return;
        }
        StartTimer(m_times.downloadLineTimeout);
        return;
    }
    m_download.file.close();
    StartNextFile();
}

void CCommCtrl::FailDownload() {
    // The files still waiting are dropped too, so one failure ends the whole batch.
    m_download.remaining.clear();
    EndDownload(0);
}

void CCommCtrl::EndDownload(short status) {
    m_download.file.close();
    // Cleared before the signal, so a slot can start another UploadFile from inside it.
    m_download.active = false;
    Q_EMIT Upload(status);
}

QVariant CCommCtrl::Dispatch(DispatchId id, const QVariantList& args) {
    // One argument sets a property, which is then read back, so Open returns false after a failed
    // opening. Any other count only reads.
    const bool set = args.size() == 1;
    auto shortArg = [&] { return static_cast<short>(args.value(0).toInt()); };
    switch (id) {
        case DispatchId::ComPort:
            if (set) SetComPort(shortArg());
            return ComPort();
        case DispatchId::Protocol:
            if (set) SetProtocolText(args[0].toString());
            return ProtocolText();
        case DispatchId::BufferSize:
            if (set) SetBufferSize(shortArg());
            return BufferSize();
        case DispatchId::EofChar:
            if (set) SetEofChar(shortArg());
            return EofChar();
        case DispatchId::EobChar:
            if (set) SetEobChar(shortArg());
            return EobChar();
        case DispatchId::ErrChar:
            if (set) SetErrChar(shortArg());
            return ErrChar();
        case DispatchId::LeadinChar:
            if (set) SetLeadinChar(shortArg());
            return LeadinChar();
        case DispatchId::Open:
            if (set) SetOpen(args[0].toBool());
            return Open();
        case DispatchId::Input:
            return InputText();
        case DispatchId::GetCommStatus:
            return static_cast<qint64>(GetCommStatus());
        case DispatchId::SendASCII:
            return SendASCII(shortArg());
        case DispatchId::Flush:
            Flush();
            return {};
        case DispatchId::SendQSTS:
            SendQSTS();
            return {};
        case DispatchId::UploadFile:
            UploadFile(args.value(0).toString().toStdString());
            return {};
        case DispatchId::SetTimeout:
            SetTimeout(shortArg());
            return {};
        case DispatchId::SendCommand:
            return SendCommand(args.value(0).toString().toStdString());
        case DispatchId::AboutBox:
            AboutBox();
            return {};
    }
    return {};
}

}  // namespace ardmark::serial
