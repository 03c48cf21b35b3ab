#include "zpxlnk32/Link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "zpxlnk32/Channel.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace ardmark::zpx {

namespace {

constexpr int kSyncTimeoutMs = 60000;

// The one conversation of the process.
struct State {
    bool loaded = false;
    fs::path serverDir;
    ServerConfig config;
    bool scannerKind0002 = false;
    Fd socket;
    FrameReader reader;
    bool serverGone = false;
    // The server said the run is over because its source has no sheet left; its going away
    // right after is the end of a batch, not a lost server.
    bool endedBySource = false;
    // StopWait was called: the wait for the next sheet ends.
    bool stopWait = false;
    QEventLoop* adviseLoop = nullptr;
    // The latest advise data. ScanImage also writes the stacker choice into it and sends the whole
    // record back with CONT.
    std::array<char, kStatusRecordSize> status{};
    bool adviseArrived = false;
    bool transactionComplete = false;
    bool transactionOk = false;
    // Id of the latest asynchronous transaction; a Data answer must carry it to end the wait.
    std::uint32_t keptXid = 0;
    std::uint32_t nextXid = 0;
    // Zero means that no synchronous answer is awaited, which is why NextXid never hands out zero.
    std::uint32_t syncXid = 0;
    bool syncDone = false;
    bool syncOk = false;
    std::array<char, kMaxOutRecord> outRecord{};
    std::vector<char> frontImage;
    std::vector<char> backImage;
    std::array<char, kMaxPrintString> printString{};
    std::int32_t maxRecord = static_cast<std::int32_t>(kMaxOutRecord);
    // The length given in the sheet's status, which can be larger than the number of bytes copied
    // to the caller.
    std::int32_t lastRecordLength = 0;
    std::array<char, kSetupRecordSize> setup{};
};

State& S() {
    static State s;
    return s;
}

LinkHooks& MutableHooks() {
    static LinkHooks hooks;
    return hooks;
}

// The conversation is over: from now on every wait ends and every transaction fails.
void MarkGone() {
    State& s = S();
    s.socket.Reset();
    s.reader = FrameReader();
    s.serverGone = true;
    // Raised although no data came, so that waits for advise data end. Code after such a wait has
    // to test serverGone before it reads the status.
    s.adviseArrived = true;
}

const char* ItemLabel(std::string_view item) {
    if (item == "OR") return "OUT_RECORD";
    if (item == "PS") return "PS";
    if (item == "FI") return "FRONT PAGE";
    if (item == "BI") return "BACKPAGE";
    return "";
}

std::size_t Rows(std::size_t offset) {
    return GetU16(S().status.data(), offset);
}

// What the server sent, handled as it arrives.
void Dispatch(const Frame& f) {
    State& s = S();
    switch (f.kind) {
        case FrameKind::Advise:
            if (f.item == "END") {
                s.endedBySource = true;
            } else if (f.item == "SHEET" || f.item == "DIAGNOSE") {
                std::copy_n(f.data.begin(), std::min(f.data.size(), kStatusRecordSize),
                            s.status.begin());
                s.adviseArrived = true;
            }
            return;
        case FrameKind::Ack:
        case FrameKind::Data:
            break;
        default:
            // A server never sends client frames; one that does is out of step.
            MarkGone();
            return;
    }
    if (s.syncXid != 0 && f.xid == s.syncXid) {
        s.syncDone = true;
        s.syncOk = !f.Failed();
        return;
    }
    if (f.kind == FrameKind::Ack) {
        s.transactionComplete = true;
        s.transactionOk = !f.Failed();
        return;
    }
    if (f.item == "OR") {
        s.outRecord.fill('\0');
        std::copy_n(f.data.begin(), std::min(f.data.size(), kMaxOutRecord), s.outRecord.begin());
    } else if (f.item == "PS") {
        s.printString.fill('\0');
        std::copy_n(f.data.begin(), std::min(f.data.size(), kMaxPrintString),
                    s.printString.begin());
    } else if (f.item == "FI" || f.item == "BI") {
        std::size_t bytes =
            Rows(f.item == "FI" ? status::kFrontRows : status::kBackRows) * kImageRowBytes;
        auto& image = f.item == "FI" ? s.frontImage : s.backImage;
        image.assign(bytes, '\0');
        std::copy_n(f.data.begin(), std::min(bytes, f.data.size()), image.begin());
    }
    if (f.xid == s.keptXid) {
        s.transactionComplete = true;
        s.transactionOk = !f.Failed();
    } else if (Hooks().message) {
        Hooks().message("XID MISMATCH", ItemLabel(f.item));
    }
}

// Reads what the socket holds and hands every whole frame on.
void OnReadable() {
    State& s = S();
    if (!s.socket) return;
    bool open = ReadAvailable(s.socket.Get(), s.reader);
    // Dispatch can call MarkGone, which closes the socket and replaces the reader, so the socket
    // is tested again before each frame.
    while (s.socket) {
        auto f = s.reader.Next();
        if (!f) break;
        Dispatch(*f);
    }
    // The end of the stream is acted on only after the whole frames already read were dispatched;
    // a last answer sent just before closing still counts.
    if (s.socket && (!open || s.reader.Broken())) MarkGone();
}

bool OnQtThread() {
    QCoreApplication* app = QCoreApplication::instance();
    // Only the application's own thread uses the Qt loop; other threads, and programs without Qt,
    // fall back to poll.
    return app && QThread::currentThread() == app->thread();
}

// Runs the caller's event loop (or, without a Qt application, a poll loop) until `done`. With
// `endsOnQuit` an application quitting ends the wait as well; a `stoppable` wait (the one for
// the next sheet) also ends when the caller's handlers call StopWait.
template <typename Done>
void Pump(Done done, bool endsOnQuit, bool stoppable = false) {
    State& s = S();
    while (!done() && s.socket && !(stoppable && s.stopWait)) {
        if (OnQtThread()) {
            QEventLoop loop;
            QEventLoop* outer = s.adviseLoop;
            if (stoppable) s.adviseLoop = &loop;
            QSocketNotifier notifier(s.socket.Get(), QSocketNotifier::Read);
            QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
                OnReadable();
                if (done() || !s.socket) {
                    notifier.setEnabled(false);
                    loop.quit();
                }
            });
            loop.exec();
            if (stoppable) s.adviseLoop = outer;
            if (endsOnQuit && !done() && s.socket) return;
        } else {
            pollfd p{s.socket.Get(), POLLIN, 0};
            int rc = ::poll(&p, 1, -1);
            if (rc < 0 && errno != EINTR) {
                MarkGone();
                return;
            }
            if (rc > 0) OnReadable();
        }
    }
}

std::uint32_t NextXid() {
    State& s = S();
    // After 0xFFFFFFFF the counter wraps to 0 and is stepped on to 1.
    if (++s.nextXid == 0) ++s.nextXid;
    return s.nextXid;
}

bool Send(const Frame& f) {
    State& s = S();
    if (!s.socket) return false;
    if (!WriteAll(s.socket.Get(), EncodeFrame(f))) {
        MarkGone();
        return false;
    }
    return true;
}

// A transaction the server must answer within 60 s; the caller's events wait meanwhile.
bool SyncTransaction(FrameKind kind, std::string item, std::string data) {
    State& s = S();
    Frame f{kind, 0, NextXid(), std::move(item), std::move(data)};
    s.syncXid = f.xid;
    s.syncDone = false;
    if (!Send(f)) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSyncTimeoutMs);
    while (!s.syncDone && s.socket) {
        // Worked out anew on each turn, so unrelated frames or signals do not stretch the limit:
        // an advise after 20 s leaves 40 s for the answer.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{s.socket.Get(), POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc > 0) OnReadable();
        if (rc < 0 && errno != EINTR) break;
    }
    s.syncXid = 0;
    // MarkGone leaves syncDone alone, so an answer that arrives together with the closing of the
    // socket still succeeds. Close depends on this for Disconnect. AsyncTransaction differs: it
    // fails once the server is gone.
    return s.syncDone && s.syncOk;
}

// A transaction whose answer is awaited with the caller's event loop running, no time-out.
// A server that goes away ends the wait too: its answer would never come.
bool AsyncTransaction(FrameKind kind, std::string item, std::string data) {
    State& s = S();
    Frame f{kind, 0, NextXid(), std::move(item), std::move(data)};
    s.keptXid = f.xid;
    s.transactionComplete = false;
    s.transactionOk = false;
    if (!Send(f)) return false;
    // Quitting the application ends this wait, and the transaction then counts as failed because
    // transactionComplete is still false.
    Pump([&] { return s.transactionComplete || s.serverGone; }, true);
    bool ok = s.transactionComplete && s.transactionOk;
    s.transactionComplete = false;
    return ok && !s.serverGone;
}

bool Execute(std::string data) {
    return AsyncTransaction(FrameKind::Execute, {}, std::move(data));
}

void CopyText(char* dest, const std::string& text, std::size_t size) {
    if (!dest) return;
    // Needs a size of at least 1. One byte is kept for the terminator: size 9 allows 8 characters.
    std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

// Starts "<dir>/zpx --server --use-exe-dir" in the directory, detached from this process so it
// outlives it as the scanning server always did. False when it could not be started.
bool StartServer(const fs::path& dir) {
    // Both strings are built before the fork, because allocating memory is not allowed between
    // fork and exec here.
    std::string exe = (dir / "zpx").string();
    std::string cwd = dir.string();
    int pipeFds[2];
    // The pipe reports how the exec went. With O_CLOEXEC a successful execv closes the write end
    // and the parent reads end of file; a failed chdir or execv writes its errno instead.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        ::setsid();
        // The second fork lets the middle process exit at once and be reaped below, so the server
        // is no child of the caller and leaves it no zombie.
        pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        int err = 0;
        if (::chdir(cwd.c_str()) == 0) {
            // Named by its path, so "--use-exe-dir" finds this directory even through a link.
            char* arg0 = exe.data();
            char arg1[] = "--server";
            char arg2[] = "--use-exe-dir";
            char* argv[] = {arg0, arg1, arg2, nullptr};
            ::execv(exe.c_str(), argv);
        }
        err = errno;
        ssize_t ignored = ::write(writeEnd.Get(), &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    // The parent's own copy has to go before the read, or end of file would never come while the
    // server runs.
    writeEnd.Reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(readEnd.Get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    return n == 0;
}

// The server has become idle: its socket takes connections.
bool IdleWithin(const fs::path& dir, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ConnectTo(ConversationSocket(dir))) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

void SetLinkHooks(LinkHooks hooks) {
    MutableHooks() = std::move(hooks);
}

const LinkHooks& Hooks() {
    return MutableHooks();
}

BusyCursor::BusyCursor() {
    if (Hooks().setBusy) Hooks().setBusy(true);
}

BusyCursor::~BusyCursor() {
    if (Hooks().setBusy) Hooks().setBusy(false);
}

int Load(std::string_view serverDir, char* configRecord) {
    State& s = S();
    BusyCursor busy;
    std::error_code ec;
    fs::path dir = serverDir.empty() ? fs::current_path(ec) : fs::path(serverDir);
    s.serverDir = dir;
    ServerConfig config;
    if (int rc = ReadConfigFile(dir, config); rc != 0) return rc;
    s.config = config;
    s.scannerKind0002 = config.scannerCode == "0002";
    s.maxRecord = static_cast<std::int32_t>(kMaxOutRecord);
    if (configRecord) std::memcpy(configRecord, config.record.data(), kConfigRecordSize);
    if (std::string why; !SocketDir(dir, &why)) {
        // The result alone ("cannot initialize") would not say what the operator can mend.
        if (Hooks().message)
            Hooks().message("Scanning Server", why);
        else
            std::fprintf(stderr, "zpxlnk32: %s\n", why.c_str());
        return 201;
    }
    if (ServerRunning(dir)) return 202;
    s.loaded = false;
    if (!StartServer(dir)) return 203;
    std::this_thread::sleep_for(500ms);
    if (!IdleWithin(dir, 2000ms)) {
        std::this_thread::sleep_for(1500ms);
        if (!IdleWithin(dir, 8000ms)) return 203;
        std::this_thread::sleep_for(250ms);
    }
    Fd fd = ConnectTo(ConversationSocket(dir));
    if (!fd) return 204;
    SetNonBlocking(fd.Get());
    s.socket = std::move(fd);
    s.reader = FrameReader();
    s.serverGone = false;
    s.endedBySource = false;
    s.stopWait = false;
    s.adviseArrived = false;
    s.status.fill('\0');
    s.loaded = true;
    return 0;
}

int GetPaths(char* appDir, char* profileDir, char* dataDir) {
    State& s = S();
    if (!s.loaded) return 102;
    constexpr std::size_t kPathSize = 256;
    CopyText(appDir, s.config.appDir, kPathSize);
    CopyText(profileDir, s.config.profileDir, kPathSize);
    CopyText(dataDir, s.config.dataDir, kPathSize);
    return 0;
}

// Checks everything locally before the server hears of it: 302 means a bad application number or a
// missing definition file, 303 to 305 a bad profile in slot 1 to 3, and 301 a poke that the server
// refused or did not answer.
int SetUp(const SetupArgs& args) {
    State& s = S();
    if (!s.loaded) return 102;
    BusyCursor busy;
    s.setup.fill('\0');
    auto app = ParseAppNumber(args.appNumber);
    if (!app) return 302;
    // Adds a slash only where it is lacking: with application 7, "/data" and "/data/" both lead to
    // "/data/Z007.sds".
    std::string sep = !s.config.appDir.empty() && s.config.appDir.back() == '/' ? "" : "/";
    char name[32];
    std::snprintf(name, sizeof name, "Z%03d.sds", *app);
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(s.config.appDir + sep + name), ec)) return 302;
    std::string psep = !s.config.profileDir.empty() && s.config.profileDir.back() == '/' ? "" : "/";
    for (int i = 0; i < 3; ++i) {
        const auto& p = args.profiles[static_cast<std::size_t>(i)];
        if (!p || p->empty()) continue;
        // The name is checked before it is joined to the profile directory.
        if (!PlainProfileName(*p) ||
            !fs::is_regular_file(fs::path(s.config.profileDir + psep + std::string(*p)), ec))
            return 303 + i;
    }
    s.setup = BuildSetupRecord(args, *app, s.scannerKind0002);
    if (!SyncTransaction(FrameKind::Poke, "SHEET", std::string(s.setup.data(), s.setup.size())))
        return 301;
    return 0;
}

int ScanImage(std::string_view command, const ScanBuffers& b) {
    State& s = S();
    if (command == "START") {
        s.adviseArrived = false;
        s.stopWait = false;
        if (!SyncTransaction(FrameKind::AdviseStart, "SHEET", {})) return 401;
    } else if (command == "CONTINUE") {
        // What already arrived is handled first, as queued messages would be: a server that
        // has gone since the last sheet is noticed here and nothing is sent to it.
        if (s.socket) {
            pollfd p{s.socket.Get(), POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) OnReadable();
        }
        if (s.serverGone) return 102;
        s.adviseArrived = false;
        std::uint16_t event = GetU16(s.status.data(), status::kEvent);
        if (event == status::kSheetRead || event == status::kSheetReadToo) {
            if (b.printString) {
                std::size_t n = strnlen(b.printString, kMaxPrintString - 1);
                if (!AsyncTransaction(FrameKind::Poke, "PS", std::string(b.printString, n) + '\0'))
                    return 401;
            }
            if (b.stacker) PutU16(s.status.data(), status::kStacker, StackerValue(b.stacker));
            std::string cont("CONT\0", 5);
            cont.append(s.status.data(), kStatusRecordSize);
            if (!Execute(std::move(cont))) return 401;
        } else if (!Execute(std::string("CONT\0\0", 6))) {
            return 401;
        }
    } else if (command == "DONE") {
        return Execute(std::string("DONE\0", 5)) ? 0 : 401;
    } else {
        return 402;
    }

    Pump([&] { return s.adviseArrived; }, false, true);
    if (s.serverGone) return 102;
    if (!s.adviseArrived && s.stopWait) {
        // The caller stopped the run: the next sheet is not awaited. The server still writes
        // a sheet it was reading into its data file.
        s.stopWait = false;
        return 3;
    }
    SheetStatus sheet = ReadStatus(s.status.data());
    if (sheet.event != status::kSheetRead && sheet.event != status::kDocument) return 401;

    if (b.stacker) CopyText(b.stacker, sheet.stacker, 9);
    if (b.record) {
        if (!Request("OR")) return 401;
        // Never more than the buffer holds, whatever maximum the caller named.
        std::size_t n = RecordBytesToCopy(sheet.recordLength, s.maxRecord);
        std::memcpy(b.record, s.outRecord.data(), n);
        b.record[n] = '\0';
        s.lastRecordLength = static_cast<std::int32_t>(sheet.recordLength);
    }
    if (sheet.event == status::kDocument) return 2;

    auto image = [&](const char* item, std::size_t offset, char* dest, std::int32_t* count) {
        if (!dest) return true;
        if (!Request(item)) return false;
        std::size_t rows = std::min<std::size_t>(Rows(offset), kMaxImageRows);
        const auto& src = std::string_view(item) == "FI" ? s.frontImage : s.backImage;
        std::size_t bytes = std::min(rows * kImageRowBytes, src.size());
        std::copy_n(src.begin(), bytes, dest);  // an empty image copies nothing
        std::memset(dest + bytes, 0, rows * kImageRowBytes - bytes);
        if (count) *count = static_cast<std::int32_t>(rows);
        return true;
    };
    if (!image("FI", status::kFrontRows, b.frontImage, b.frontRows)) return 401;
    if (!image("BI", status::kBackRows, b.backImage, b.backRows)) return 401;
    if (b.printString) {
        if (!Request("PS")) return 401;
        std::size_t n = strnlen(s.printString.data(), kMaxPrintString - 1);
        std::memcpy(b.printString, s.printString.data(), n);
        b.printString[n] = '\0';
    }
    return 1;
}

int SafeScanImage(std::string_view command, std::int32_t maxLength, std::int32_t* recordLength,
                  const ScanBuffers& buffers) {
    State& s = S();
    bool done = command == "DONE";
    // DONE brings no record, so it changes neither the stored maximum nor the caller's length.
    if (!done) s.maxRecord = maxLength;
    int rc = ScanImage(command, buffers);
    // The stored length changes only when a record is read, so after a failed call this is the
    // length of an earlier one; look at the result first.
    if (!done && recordLength) *recordLength = s.lastRecordLength;
    return rc;
}

void StopWait() {
    State& s = S();
    s.stopWait = true;
    if (s.adviseLoop) s.adviseLoop->quit();
}

int EndReason() {
    State& s = S();
    if (!s.serverGone) return 2;
    return s.endedBySource ? 0 : 1;
}

int Config() {
    State& s = S();
    if (!Execute(std::string("CFIG\0\0", 6))) return 501;
    ServerConfig config;
    // Read again after the server has answered, so that paths and scanner kind follow what the
    // command changed. If reading fails, the old configuration stays in use.
    if (int rc = ReadConfigFile(s.serverDir, config); rc != 0) return rc;
    s.config = config;
    s.scannerKind0002 = config.scannerCode == "0002";
    return 0;
}

int Close() {
    State& s = S();
    s.loaded = false;
    // A server showing "Scanner Error" is told to close it; the conversation stays.
    auto errorSocket = [&]() -> Fd {
        if (!s.serverDir.empty()) return ConnectTo(ErrorSocket(s.serverDir));
        // Without a directory any of this user's servers in that state is meant, as a
        // window of that title would have been found wherever it was.
        auto dir = SharedSocketDir();
        if (!dir) return {};
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(*dir, ec)) {
            std::string name = e.path().filename().string();
            if (name.starts_with("zpx-") && name.ends_with(".err"))
                if (Fd fd = ConnectTo(e.path())) return fd;
        }
        return {};
    }();
    if (errorSocket) {
        std::string id(4, '\0');
        std::uint32_t command = 1217;
        std::memcpy(id.data(), &command, 4);
        WriteAll(errorSocket.Get(), EncodeFrame({FrameKind::Command, 0, 1, {}, id}));
        return 0;
    }
    if (!s.socket) return 601;
    // The server answers the disconnect, then closes its end once its files are flushed and
    // its lock is released, so a new load right after finds the directory free.
    bool ok = SyncTransaction(FrameKind::Disconnect, {}, {});
    if (ok) {
        auto until = std::chrono::steady_clock::now() + 5s;
        while (s.socket && std::chrono::steady_clock::now() < until) {
            pollfd p{s.socket.Get(), POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) OnReadable();
        }
    }
    s.socket.Reset();
    s.reader = FrameReader();
    return ok ? 0 : 601;
}

int SetAppWindow(std::uint32_t handle) {
    State& s = S();
    if (!s.loaded) return 102;
    double version = 0;
    // Only three characters are compared, so "2.10" is read as 2.1 and gives 103, while "2.25" is
    // read as 2.2 and passes.
    std::string_view v = std::string_view(s.config.version).substr(0, 3);
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), version);
    if (ec != std::errc() || version < 2.2 - 1e-9) return 103;
    (void)end;
    std::string data(4, '\0');
    std::memcpy(data.data(), &handle, 4);
    return AsyncTransaction(FrameKind::Poke, "HWND", std::move(data)) ? 0 : 801;
}

bool Loaded() {
    return S().loaded;
}
bool ServerGone() {
    return S().serverGone;
}
void ClearServerGone() {
    // Resets only the flag; the socket stays closed, so transactions keep failing until a new
    // Load.
    S().serverGone = false;
}
bool StartAdvise(const char* item) {
    // Call ClearAdviseArrived before this, not after, since the first advise can arrive during the
    // wait for the answer.
    return SyncTransaction(FrameKind::AdviseStart, item, {});
}
void WaitForAdvise() {
    // Also returns when the server goes, so test ServerGone before using StatusRecord.
    Pump([] { return S().adviseArrived; }, false);
}
void ClearAdviseArrived() {
    S().adviseArrived = false;
}
bool Request(const char* item) {
    return AsyncTransaction(FrameKind::Request, item, {});
}
const std::array<char, kStatusRecordSize>& StatusRecord() {
    // A reference to the live record: frames handled during a later wait can change it, so copy
    // what must last.
    return S().status;
}
const std::vector<char>& FrontImage() {
    return S().frontImage;
}
const std::vector<char>& BackImage() {
    return S().backImage;
}

}  // namespace ardmark::zpx
