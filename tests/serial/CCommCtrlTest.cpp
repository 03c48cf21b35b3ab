// SHEETLNK against the simulated scanner over a real pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "serial/ComPorts.h"
#include "tests/TestUtil.h"
#include "tests/serial/SerialFixture.h"

namespace ardmark::test {
namespace {

using namespace std::chrono_literals;
using serial::CCommCtrl;
using serial::DispatchId;

// Kept apart from the text that follows it. Written as one literal, "\x1bFORM" would take the F as
// a further digit of the hex escape, and FLD, EJCT and FEND would go wrong the same way.
const std::string kEsc = "\x1b";

class CCommCtrlTest : public SerialFixture {};

// For tests that put every byte on the line themselves with Send, so that what the control
// receives is exactly what the test wrote.
sim::SerialScannerOptions Silent() {
    sim::SerialScannerOptions o;
    o.silent = true;
    return o;
}

sim::SerialScannerOptions Unacknowledging() {
    sim::SerialScannerOptions o;
    o.acknowledge = false;
    return o;
}

// What the scanner sends, and the events that follow with the line read.
TEST_F(CCommCtrlTest, FramingOfWhatTheScannerSends) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> events;
    };
    // The control characters show up as events and not as text: "!" gives EndOfBatch, "\a" gives
    // ScanError, and a "\r" with nothing before it gives no event. The garbage case passes
    // explicit lengths: five bytes and the "\r" make 6, and "DataReady:" (10) with the five bytes
    // makes 15.
    const std::vector<Case> cases = {
        {"a line", "abc\r", {"DataReady:abc"}},
        {"a lone end of batch, no line end", "!", {"EndOfBatch"}},
        {"end of batch empties the queue", "!\rxyz\r", {"EndOfBatch"}},
        {"a lone error character", "\a", {"ScanError"}},
        {"silent in mid-line: the line ends after the gap", "\rab", {"DataReady:ab"}},
        {"garbage bytes are a line like any other",
         std::string("\x01\xff\x80zz\r", 6),
         {std::string("DataReady:\x01\xff\x80zz", 15)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartScanner(Silent());
        OpenControl();
        scanner->Send(c.bytes);
        // This returns at the first event. The Settle after it gives a surplus event time to
        // arrive, such as a DataReady for "xyz" in the end-of-batch case, and the exact comparison
        // would then catch it.
        EXPECT_TRUE(PumpUntil([&] { return !events.empty(); }));
        Settle();
        EXPECT_EQ(events, c.events);
        // Called by hand so that each case gets a new scanner and a new control, with nothing left
        // over from the case before. The framework's own call at the end then finds empty
        // pointers, which is harmless. TearDown leaves `events` alone, so it is cleared
        // separately.
        TearDown();
        events.clear();
    }
}

TEST_F(CCommCtrlTest, AStatusAnswerIsQSTSReadyNotDataReady) {
    StartScanner();
    OpenControl();
    // Unlike SendCommand, the answer is awaited here by running the event loop. The control
    // supplies both the lead-in and the closing "\r", as the received bytes show.
    control->SendQSTS();
    ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"QSTSReady:0"});
    EXPECT_EQ(scanner->Received(), kEsc + "QSTS\r");
}

TEST_F(CCommCtrlTest, SendCommandFramesOnceAndHandlesTheAnswerInsideTheCall) {
    StartScanner();
    OpenControl();
    // Without a lead-in one is put in front; with one none is added.
    EXPECT_FALSE(control->SendCommand("EJCT A"));  // the scanner answers nothing to it
    EXPECT_FALSE(control->SendCommand(kEsc + "EJCT C"));
    EXPECT_EQ(scanner->Received(), kEsc + "EJCT A\r" + kEsc + "EJCT C\r");
    EXPECT_TRUE(events.empty());

    // True means that an answer came. The test runs no event loop before checking `events`, so
    // DataReady must have fired before the call returned.
    EXPECT_TRUE(control->SendCommand("QREV"));
    EXPECT_EQ(events, std::vector<std::string>{"DataReady:SIMULATED SERIAL SCANNER 1.0"});
    // The post that woke the call was taken with it: nothing more comes.
    Settle();
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(CCommCtrlTest, ACommandSentFromAnEventLeavesTheAnswerToTheEventLoop) {
    StartScanner();
    OpenControl();
    int depth = 0, deepest = 0, lines = 0;
    // Counts how deeply DataReady handlers nest. The first answer is handled inside the outer
    // SendCommand (lines = 1), and the two commands sent from the handler get theirs from
    // PumpUntil (lines = 2, then 3). If a nested call handled its own answer, the handler would
    // re-enter itself and `deepest` would reach 3.
    QObject::connect(control.get(), &CCommCtrl::DataReady, [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        if (++lines < 3) {
            EXPECT_TRUE(control->SendCommand("QREV"));
        }
        --depth;
    });
    ASSERT_TRUE(control->SendCommand("QREV"));
    ASSERT_TRUE(PumpUntil([&] { return lines == 3; }));
    EXPECT_EQ(deepest, 1);
}

TEST_F(CCommCtrlTest, SetTimeoutRunsAtMostSixtySeconds) {
    StartScanner();
    OpenControl();
    // 90 is cut to 60 s, while 5 passes unchanged. The fake timer just records the intervals, so
    // no real time goes by until Fire is called, and Fire fails the test if the timer is not
    // running.
    control->SetTimeout(90);
    control->SetTimeout(5);
    EXPECT_EQ(timer->intervals, (std::vector<std::chrono::milliseconds>{60s, 5s}));
    timer->Fire();
    EXPECT_EQ(events, std::vector<std::string>{"Timeout"});
    // Data arriving stops the timer.
    control->SetTimeout(2);
    scanner->Send("x\r");
    ASSERT_TRUE(PumpUntil([&] { return events.size() == 2; }));
    EXPECT_FALSE(timer->running);
}

// Two download files that differ in form: a.800 has CRLF ends and a note, b.800 has bare LF ends
// and an empty line. Four commands must come out of them, each ended by a single "\r", with the
// note and the empty line left out.
class DownloadTest : public CCommCtrlTest {
protected:
    void SetUp() override {
        dir = tmp.path();
        Write(dir / "a.800",
              "; notes are skipped\r\n" + kEsc + "FORM A 10\r\n" + kEsc + "FLD 1 10 DIGIT\r\n");
        Write(dir / "b.800", kEsc + "MULT *\n\n" + kEsc + "FEND\n");
    }
    static void Write(const std::filesystem::path& p, const std::string& text) {
        WriteFile(p, text);
    }
    TempDir tmp;
    std::filesystem::path dir;
};

TEST_F(DownloadTest, ADirectoryAndTwoFilesGoInOrderThenUploadOne) {
    StartScanner();
    OpenControl();
    // The first word is the directory, and the names after it are looked up there. One Upload
    // event covers the whole list, not one for each file.
    control->UploadFile(dir.string() + " a.800 b.800");
    ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"Upload:1"});
    EXPECT_EQ(scanner->Commands(),
              (std::vector<std::string>{"FORM A 10", "FLD 1 10 DIGIT", "MULT *", "FEND"}));
    EXPECT_EQ(scanner->Received(), kEsc + "FORM A 10\r" + kEsc + "FLD 1 10 DIGIT\r" + kEsc +
                                       "MULT *\r" + kEsc + "FEND\r");
    // Each line was sent with the two-second time-out, which the acknowledgement stopped.
    EXPECT_EQ(timer->intervals, std::vector<std::chrono::milliseconds>(4, 2s));
    EXPECT_FALSE(timer->running);
    EXPECT_FALSE(control->DownloadActive());
}

TEST_F(DownloadTest, AnUnacknowledgedLineTimesOutThenUploadZero) {
    StartScanner(Unacknowledging());
    OpenControl();
    control->UploadFile((dir / "a.800").string());
    // The first line has gone out and is waiting for its acknowledgement. Settle gives a second
    // line the chance to go out wrongly; the single recorded interval shows that none did. Firing
    // the timer then ends the download, with Timeout reported before Upload.
    ASSERT_TRUE(PumpUntil([&] { return scanner->Commands().size() == 1; }));
    Settle();
    EXPECT_EQ(timer->intervals, std::vector<std::chrono::milliseconds>{2s});
    timer->Fire();
    EXPECT_EQ(events, (std::vector<std::string>{"Timeout", "Upload:0"}));
    EXPECT_FALSE(control->DownloadActive());
}

TEST_F(DownloadTest, ARefusedLineOrAMissingFileEndsWithUploadZero) {
    // The scanner accepts FORM and refuses BOGUS. The download stops there, so FEND must be absent
    // from the commands received.
    Write(dir / "bad.800", kEsc + "FORM B 5\r\n" + kEsc + "BOGUS\r\n" + kEsc + "FEND\r\n");
    StartScanner();
    OpenControl();
    control->UploadFile((dir / "bad.800").string());
    ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"Upload:0"});
    EXPECT_EQ(scanner->Commands(), (std::vector<std::string>{"FORM B 5", "BOGUS"}));

    events.clear();
    // Started on the same control, which shows that a failed download does not block the next one.
    // Input then holds the full path of the file that was not found, so a handler of Upload can
    // name it.
    control->UploadFile(dir.string() + " a.800 missing.800");
    ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"Upload:0"});
    EXPECT_EQ(control->Input(), (dir / "missing.800").string());
}

TEST_F(CCommCtrlTest, ALineLongerThanTheBufferIsCutAndTheNextLineStaysWhole) {
    StartScanner(Silent());
    // Built here and not through OpenControl because the buffer size has to be set before the port
    // opens. The fixture's `timer` stays null as a result, so this test must not use it.
    auto t = std::make_unique<FakeTimer>();
    control = std::make_unique<CCommCtrl>(nullptr, std::move(t));
    Record(*control);
    control->SetBufferSize(100);
    control->SetOpen(true);
    ASSERT_TRUE(control->Open());
    scanner->Send(std::string(150, 'x') + "\r");
    ASSERT_TRUE(PumpUntil([&] { return events.size() == 1; }));
    scanner->Send("next\r");
    ASSERT_TRUE(PumpUntil([&] { return events.size() == 2; }));
    // Of the 150 characters the first 100 are delivered and the other 50 are discarded up to the
    // line end, so they do not run into "next".
    EXPECT_EQ(events[0], "DataReady:" + std::string(100, 'x'));
    EXPECT_EQ(events[1], "DataReady:next");
    EXPECT_TRUE(control->GetCommStatus() & serial::kLineOverrun);
    EXPECT_FALSE(control->GetCommStatus() & serial::kLineOverrun) << "read once, then cleared";
}

// A line that does not fit the receive queue would lose its end with the rest and never end.
TEST_F(CCommCtrlTest, ALineLongerThanTheReceiveQueueIsDroppedWholeAndTheLinesAroundItStay) {
    StartScanner(Silent());
    OpenControl();
    // Differs from a line that is merely longer than the buffer: that one arrives cut short, this
    // one does not arrive at all. LineDropped stands in its place, between the lines before and
    // after it.
    scanner->Send("before\r" + std::string(100000, 'x') + "\rafter\r");
    ASSERT_TRUE(PumpUntil([&] { return events.size() >= 3; }));
    Settle();
    EXPECT_EQ(events,
              (std::vector<std::string>{"DataReady:before", "LineDropped", "DataReady:after"}));
    EXPECT_TRUE(control->GetCommStatus() & serial::kReceiveOverflow);
}

TEST_F(CCommCtrlTest, AScannerThatHangsUpIsReportedOnce) {
    sim::SerialScannerOptions o;
    o.trouble = sim::SerialTrouble::HangUp;
    StartScanner(o);
    OpenControl();
    EXPECT_FALSE(control->SendCommand("READ E"));
    ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
    Settle();
    EXPECT_EQ(events, std::vector<std::string>{"PortFailed"});
    // The status is read between the two sends, so that the check after the second one concerns
    // the failed write and not the hang-up itself.
    EXPECT_TRUE(control->GetCommStatus() & serial::kDeviceError);
    EXPECT_FALSE(control->SendCommand("QSTS"));
    EXPECT_TRUE(control->GetCommStatus() & serial::kDeviceError) << "the write failed too";
}

TEST_F(CCommCtrlTest, APortThatCannotBeOpenedStaysClosedWithStatus32768) {
    TempDir tmp;
    const auto& dir = tmp.path();
    std::ofstream(dir / "plain-file") << "x";
    StartScanner();
    struct Case {
        const char* name;
        std::string device;
        std::string protocol;
        std::string why;
    };
    // Each case fails at a different step: opening the path, finding a serial device behind it,
    // and applying the settings. The last uses the scanner's working device, so the parity "x" is
    // the sole cause.
    const std::vector<Case> cases = {
        {"no such device", (dir / "ttyNone").string(), "9600,n,8,2", "cannot open the device"},
        {"not a serial device", (dir / "plain-file").string(), "9600,n,8,2", "not a serial device"},
        {"settings the port does not take", scanner->DevicePath(), "9600,x,8,2",
         "is not a port setting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before SetOpen, which looks the device up. It uses port 3 because the fixture
        // holds port 1, and it is undone at the end of each pass.
        ComPortOverride com3(3, c.device);
        // Not passed to Record: the recording handlers read Input from the fixture's `control`,
        // which is null in this test.
        CCommCtrl ctrl;
        ctrl.SetComPort(3);
        ctrl.SetProtocol(c.protocol);
        ctrl.SetOpen(true);
        EXPECT_FALSE(ctrl.Open());
        EXPECT_EQ(ctrl.GetCommStatus(), serial::kPortClosed);
        EXPECT_NE(ctrl.OpenError().find(c.device), std::string::npos) << ctrl.OpenError();
        EXPECT_NE(ctrl.OpenError().find(c.why), std::string::npos) << ctrl.OpenError();
        EXPECT_FALSE(ctrl.SendCommand("READ E"));
        EXPECT_FALSE(ctrl.SendASCII(65));
    }
}

TEST_F(CCommCtrlTest, ThePortIsOpenedExclusively) {
    StartScanner();
    OpenControl();
    CCommCtrl second;
    // No port is chosen, so the default has to be the one `control` already holds; otherwise the
    // error would not say "in use".
    second.SetOpen(true);
    EXPECT_FALSE(second.Open());
    EXPECT_NE(second.OpenError().find("in use"), std::string::npos) << second.OpenError();
}

TEST_F(CCommCtrlTest, ClosingStopsTheReaderWhileTheScannerKeepsSending) {
    StartScanner(Silent());
    OpenControl();
    ASSERT_TRUE(control->ReaderRunning());
    std::atomic<bool> stop{false};
    // Until the join below, use EXPECT and not ASSERT. An ASSERT that fails returns from the test,
    // and destroying a std::thread that is still joinable ends the whole program.
    std::thread flood([&] {
        while (!stop)
            scanner->Send(std::string(64, 'g') + "\r");
    });
    Settle(100ms);
    control->SetOpen(false);
    EXPECT_FALSE(control->ReaderRunning());
    EXPECT_FALSE(control->Open());
    EXPECT_EQ(control->GetCommStatus(), serial::kPortClosed);
    const auto seen = events.size();
    Settle(200ms);
    EXPECT_EQ(events.size(), seen) << "no event after closing";
    // Set after the silence has been checked, so that data was still pouring in while the closed
    // control had to stay quiet.
    stop = true;
    flood.join();
    // And it opens again.
    control->SetOpen(true);
    EXPECT_TRUE(control->Open());
    EXPECT_TRUE(control->ReaderRunning());
}

TEST_F(CCommCtrlTest, FlushAndSendASCII) {
    StartScanner(Silent());
    OpenControl();
    // 0x141 & 0xFF is 0x41, the letter "A".
    EXPECT_TRUE(control->SendASCII(0x141));  // the low byte goes
    ASSERT_TRUE(PumpUntil([&] { return scanner->Received() == "A"; }));
    scanner->Send("abc\r");
    ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
    scanner->Send("partial");
    Settle(100ms);
    // Input is emptied along with the pending characters; it read "abc" when DataReady fired.
    control->Flush();
    EXPECT_EQ(control->Input(), "");
    scanner->Send("\rfresh\r");
    ASSERT_TRUE(PumpUntil([&] { return events.size() >= 2; }));
    Settle();
    EXPECT_EQ(events.back(), "DataReady:fresh");
}

TEST_F(CCommCtrlTest, AHostBindsByNumber) {
    StartScanner();
    CCommCtrl ctrl;
    EXPECT_EQ(ctrl.Dispatch(DispatchId::Protocol).toString(), QStringLiteral("9600,n,8,2"));
    EXPECT_EQ(ctrl.Dispatch(DispatchId::BufferSize).toInt(), 1536);
    // With an argument Dispatch sets a property, and without one it reads it, as Open shows in the
    // next lines. Arguments and results travel as variants, hence the conversions.
    ctrl.Dispatch(DispatchId::ComPort, {1});
    ctrl.Dispatch(DispatchId::Open, {true});
    EXPECT_TRUE(ctrl.Dispatch(DispatchId::Open).toBool());
    bool ready = false;
    QObject::connect(&ctrl, &CCommCtrl::DataReady, [&] { ready = true; });
    EXPECT_TRUE(ctrl.Dispatch(DispatchId::SendCommand, {QStringLiteral("QREV")}).toBool());
    EXPECT_TRUE(ready);
    EXPECT_EQ(ctrl.Dispatch(DispatchId::Input).toString(),
              QStringLiteral("SIMULATED SERIAL SCANNER 1.0"));
    EXPECT_EQ(ctrl.Dispatch(DispatchId::GetCommStatus).toLongLong(), 0);
    ctrl.Dispatch(DispatchId::Open, {false});
    EXPECT_EQ(ctrl.Dispatch(DispatchId::GetCommStatus).toLongLong(), 32768);
}

// A host binds by number: the numbers are the control's interface, not its own business.
TEST(CCommCtrlDispatch, NumbersFollowTheControlsOrder) {
    // An entry added to the enumeration must leave these values as they are. AboutBox lies outside
    // the run from 1 to 16.
    const std::pair<DispatchId, int> numbers[] = {
        {DispatchId::ComPort, 1},        {DispatchId::Protocol, 2},    {DispatchId::BufferSize, 3},
        {DispatchId::EofChar, 4},        {DispatchId::EobChar, 5},     {DispatchId::ErrChar, 6},
        {DispatchId::LeadinChar, 7},     {DispatchId::Open, 8},        {DispatchId::Input, 9},
        {DispatchId::GetCommStatus, 10}, {DispatchId::SendASCII, 11},  {DispatchId::Flush, 12},
        {DispatchId::SendQSTS, 13},      {DispatchId::UploadFile, 14}, {DispatchId::SetTimeout, 15},
        {DispatchId::SendCommand, 16},   {DispatchId::AboutBox, -552},
    };
    for (const auto& [id, number] : numbers)
        EXPECT_EQ(static_cast<int>(id), number);
}

TEST(ComPorts, DeviceOfAPort) {
    TempDir tmp;
    const auto& dir = tmp.path();
    const auto ini = dir / "ARDMARK.ini";
    std::ofstream(ini) << "[Serial Ports]\r\nCOM2=/dev/ttyUSB0\r\n";
    // The environment wins over the ini file, and the ini file over the default, which counts from
    // zero: port 1 is ttyS0. This line needs ARDMARK_COM1 to be unset. ComPortOverride removes its
    // variable when it ends and does not restore an earlier value.
    EXPECT_EQ(serial::ComPortDevice(1, ini), "/dev/ttyS0");
    EXPECT_EQ(serial::ComPortDevice(2, ini), "/dev/ttyUSB0");
    ComPortOverride env(2, "/dev/pts/9");
    EXPECT_EQ(serial::ComPortDevice(2, ini), "/dev/pts/9");
}

TEST(ComPorts, ProtocolText) {
    auto s = serial::ParseProtocol("9600,n,8,2");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->baud, 9600);
    EXPECT_EQ(s->parity, serial::Parity::None);
    EXPECT_EQ(s->dataBits, 8);
    EXPECT_EQ(s->stopBits, 2);
    // Spaces around a field and a capital letter are accepted.
    s = serial::ParseProtocol("19200, E ,7,1");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->parity, serial::Parity::Even);
    EXPECT_EQ(s->stopBits, 1);
    // Too few fields, a baud rate off by one, a digit as parity, data and stop bits out of range,
    // and a fifth field: each makes the whole text invalid, with no default filled in.
    for (const char* bad :
         {"", "9600,n,8", "9601,n,8,2", "9600,2,8,2", "9600,n,9,2", "9600,n,8,3", "9600,n,8,2,1"})
        EXPECT_FALSE(serial::ParseProtocol(bad)) << bad;
}

}  // namespace
}  // namespace ardmark::test
