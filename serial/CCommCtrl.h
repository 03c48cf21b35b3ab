// SHEETLNK: the serial communication component ("OPTIGRAF.CCommCtrl.1"). It owns one COM
// port, sends the scanner's commands framed with the lead-in character and the end-of-line
// character, turns what the scanner sends back into lines and events, and downloads form
// definition files line by line with acknowledgement.
//
// Its face is a QObject: the properties, the methods, and the six events as signals, with two
// more for a line lost to a full queue and a line that hung up; they fire on the thread that
// owns the component (the reader thread only posts its wake-ups to it). A host may also bind by
// number through Dispatch().
#pragma once

#include <QObject>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/TermiosPort.h"

namespace ardmark::serial {

inline constexpr const char* kProgId = "OPTIGRAF.CCommCtrl.1";

// The dispatch numbers a host binds by.
enum class DispatchId : int {
    ComPort = 1,
    Protocol = 2,
    BufferSize = 3,
    EofChar = 4,
    EobChar = 5,
    ErrChar = 6,
    LeadinChar = 7,
    Open = 8,
    Input = 9,
    GetCommStatus = 10,
    SendASCII = 11,
    Flush = 12,
    SendQSTS = 13,
    UploadFile = 14,
    SetTimeout = 15,
    SendCommand = 16,
    AboutBox = -552,
};

// The events, numbered in their order.
enum class EventId : int { DataReady = 1, EndOfBatch, Upload, Timeout, QSTSReady, ScanError };

// GetCommStatus while the port is closed, and the error recorded by a failed opening.
inline constexpr std::uint32_t kPortClosed = 32768;
// The data-arrived message the reader posts (as a Qt event of this type), and the two it posts
// when a line was dropped and when the device failed.
inline constexpr int kDataArrivedMessage = 1124;
inline constexpr int kLineDroppedMessage = 1125;
inline constexpr int kPortFailedMessage = 1126;

// The component's times, in one place so they are stated once.
struct ControlTimes {
    std::chrono::milliseconds lineGap{200};       // a line ends after this long without a byte
    std::chrono::milliseconds commandWait{600};   // SendCommand waits this long for data
    std::chrono::milliseconds closeWait{1000};    // closing waits this long for the reader
    std::chrono::seconds downloadLineTimeout{2};  // each download line must be acknowledged
    std::chrono::seconds longestTimeout{60};      // SetTimeout never runs longer
};

// The component's single time-out timer. The default runs a QTimer on the owner's thread;
// tests give one they fire themselves, so the time-outs are checked without waiting for them.
class TimeoutTimer {
public:
    virtual ~TimeoutTimer() = default;
    // (Re)starts the timer; `elapsed` is called once when it runs out, unless stopped.
    virtual void Start(std::chrono::milliseconds interval, std::function<void()> elapsed) = 0;
    virtual void Stop() = 0;
};

// A line buffer that cannot be had ("Out of memory", control error 0x800a0007).
class ControlError : public std::runtime_error {
public:
    ControlError(std::uint32_t code, const std::string& what)
        : std::runtime_error(what), m_code(code) {}
    std::uint32_t Code() const { return m_code; }

private:
    std::uint32_t m_code;
};

class CCommCtrl : public QObject {
    Q_OBJECT
    Q_PROPERTY(short ComPort READ ComPort WRITE SetComPort)
    Q_PROPERTY(QString Protocol READ ProtocolText WRITE SetProtocolText)
    Q_PROPERTY(short BufferSize READ BufferSize WRITE SetBufferSize)
    Q_PROPERTY(short EofChar READ EofChar WRITE SetEofChar)
    Q_PROPERTY(short EobChar READ EobChar WRITE SetEobChar)
    Q_PROPERTY(short ErrChar READ ErrChar WRITE SetErrChar)
    Q_PROPERTY(short LeadinChar READ LeadinChar WRITE SetLeadinChar)
    Q_PROPERTY(bool Open READ Open WRITE SetOpen)
    Q_PROPERTY(QString Input READ InputText)

public:
    explicit CCommCtrl(QObject* parent = nullptr, std::unique_ptr<TimeoutTimer> timer = nullptr,
                       ControlTimes times = {});
    ~CCommCtrl() override;

    // Properties. Changes of all but Open take effect at the next opening.
    short ComPort() const { return m_comPort; }
    void SetComPort(short port) { m_comPort = port; }
    const std::string& Protocol() const { return m_protocol; }
    void SetProtocol(std::string protocol) { m_protocol = std::move(protocol); }
    short BufferSize() const { return m_bufferSize; }
    void SetBufferSize(short size) { m_bufferSize = size; }
    short EofChar() const { return m_eofChar; }
    void SetEofChar(short c) { m_eofChar = c; }
    short EobChar() const { return m_eobChar; }
    void SetEobChar(short c) { m_eobChar = c; }
    short ErrChar() const { return m_errChar; }
    void SetErrChar(short c) { m_errChar = c; }
    short LeadinChar() const { return m_leadinChar; }
    void SetLeadinChar(short c) { m_leadinChar = c; }
    // True opens the port (when it is not open yet), false closes it. Opening needs a Qt
    // application, whose event loop delivers the reader's posts; without one nothing changes.
    bool Open() const { return m_port.IsOpen(); }
    void SetOpen(bool open);
    const std::string& Input() const { return m_input; }

    QString ProtocolText() const { return QString::fromStdString(m_protocol); }
    void SetProtocolText(const QString& p) { m_protocol = p.toStdString(); }
    QString InputText() const { return QString::fromLatin1(m_input); }

    // Methods.
    std::uint32_t GetCommStatus();
    bool SendASCII(short code);
    void Flush();
    void SendQSTS();
    void UploadFile(const std::string& files);
    void SetTimeout(short seconds);
    bool SendCommand(const std::string& command);
    void AboutBox();

    // By number: a property read (no arguments) or set (one), or a method call.
    QVariant Dispatch(DispatchId id, const QVariantList& args = {});

    // Why the last opening failed: the device and the reason.
    const std::string& OpenError() const { return m_openError; }
    // The device the port number names now.
    std::string Device() const;
    bool ReaderRunning() const { return m_port.ReaderRunning(); }
    bool DownloadActive() const { return m_download.active; }
    const ControlTimes& Times() const { return m_times; }

    // The about box lives with the windows; the shared library installs it.
    static void SetAboutBoxHandler(std::function<void()> show);

Q_SIGNALS:
    void DataReady();
    void EndOfBatch();
    void Upload(short& status);
    void Timeout();
    void QSTSReady();
    void ScanError();
    // Beyond the six: a received line lost bytes to the full receive queue and was thrown
    // away whole (GetCommStatus reports kReceiveOverflow); the port's device hung up or failed,
    // and nothing more will arrive (kDeviceError).
    void LineDropped();
    void PortFailed();

protected:
    bool event(QEvent* e) override;

private:
    struct Framing {
        std::uint8_t eof = 13, eob = 33, err = 7, leadin = 27;
    };
    struct Download {
        bool active = false;
        std::ifstream file;
        std::vector<std::string> remaining;
    };

    void OpenPort();
    void ClosePort();
    bool SendLine(const std::string& text);
    void HandleDataArrived();
    std::string ReadLine();
    void StartTimer(std::chrono::milliseconds interval);
    void OnTimerElapsed();
    void StartNextFile();
    void SendNextDownloadLine();
    void FailDownload();
    void EndDownload(short status);

    short m_comPort = 1;
    std::string m_protocol = "9600,n,8,2";
    short m_bufferSize = 1536;
    short m_eofChar = 13, m_eobChar = 33, m_errChar = 7, m_leadinChar = 27;
    std::string m_input;

    TermiosPort m_port;
    Framing m_framing;  // as taken at opening
    int m_lookAhead = -1;
    std::uint32_t m_lastError = 0;
    bool m_statusPending = false;
    std::string m_openError;
    int m_handling = 0;   // data-arrived handlings under way (a handler may send a command)
    int m_skipPosts = 0;  // posts already handled inside SendCommand

    std::unique_ptr<TimeoutTimer> m_timer;
    ControlTimes m_times;
    Download m_download;
};

}  // namespace ardmark::serial
