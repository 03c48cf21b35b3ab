/*
 * Serves one caller's conversation over a local socket, feeding it sheets from a deck, image files
 * or a scanner. Run is a single-threaded poll loop: Serve cuts incoming bytes into frames, Handle
 * acts on them, and FeedSheet then delivers at most one sheet per round. A caller pokes a set-up,
 * starts an advise, receives a status record, requests the sheet's data and sends CONT for the
 * next one. m_wantSheet carries that demand from Handle to FeedSheet. A failed source or data file
 * leads to the error state, and the ways out of the loop pass through Shutdown.
 */
#include "scanserver/Server.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "scanserver/SaneOptions.h"
namespace fs = std::filesystem;
using ardmark::zpx::Frame;
using ardmark::zpx::FrameKind;

namespace ardmark::scanserver {

namespace {

// The status event of a scanner that failed; the link library reports any event other than
// 8, 12 and 512 as an error.
constexpr std::uint16_t kScannerErrorEvent = 16;
// Honoured on the error socket only, as the four-byte payload of a Command frame, and only while
// the error state lasts.
constexpr std::uint32_t kCloseErrorCommand = 1217;

void Log(const std::string& text) {
    std::fprintf(stderr, "zpx: %s\n", text.c_str());
}

std::string UntilZero(const std::string& s) {
    return s.substr(0, s.find('\0'));
}

// More than four characters are required, so ".dat" alone fails. "a.dat" passes; "../a.dat" fails
// on its slash.
bool PlainDataFileName(const std::string& name) {
    return name.size() > 4 && name.ends_with(".dat") && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.front() != '.';
}

}  // namespace

// Append mode keeps the records already in the file when a later set-up names it again. After a
// failed open there is no file, and Append returns false.
bool DataFile::Open(const fs::path& path, std::string* error) {
    m_file.reset(std::fopen(path.c_str(), "ab"));
    if (!m_file && error) *error = fmt::format("cannot open the data file {}", path.string());
    return m_file != nullptr;
}

// Flushed for each record, so that a write error shows up here, before the caller is told of the
// sheet.
bool DataFile::Append(const std::string& line) {
    if (!m_file) return false;
    return std::fwrite(line.data(), 1, line.size(), m_file.get()) == line.size() &&
           std::fflush(m_file.get()) == 0;
}

void DataFile::Close() {
    m_file.reset();
}

// Always 40 characters: six digits of sequence, twelve of local date and time, one for the stacker
// and 21 of printed text. Sheet 7 on 5 March 2024 at 14:09:30 with stacker bit 1 set begins
// "0000072403051409301". When both stacker bits are set, 1 wins over 2, and sequence 1000000 wraps
// to 000000. KeepImage relies on the first 18 characters.
std::string DataPrefix(unsigned sequence, std::chrono::system_clock::time_point when,
                       std::uint16_t stacker, const std::string& printed) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::string p = fmt::format("{:06d}{:02d}{:02d}{:02d}{:02d}{:02d}{:02d}{}", sequence % 1000000,
                                tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                tm.tm_sec, stacker & 1 ? 1 : (stacker & 2 ? 2 : 0));
    // Cut or padded with blanks to 21, so the sheet's record starts at the same column whatever
    // was printed.
    std::string print = printed.substr(0, 21);
    print.resize(21, ' ');
    return p + print;
}

Server::Server(fs::path serverDir, ServerUi& ui) : m_dir(std::move(serverDir)), m_ui(ui) {}

bool Server::Start(std::string* error) {
    // The lock comes first: without it neither the configuration is read nor the conversation
    // socket opened.
    m_lock = zpx::TakeServerLock(m_dir, error);
    if (!m_lock) return false;
    if (zpx::ReadConfigFile(m_dir, m_config) != 0) {
        if (error)
            *error = fmt::format("config.zpx is missing or shorter than 300 bytes in {}",
                                 m_dir.string());
        return false;
    }
    m_settings = ReadServerSettings(m_dir);
    m_listen = zpx::ListenOn(zpx::ConversationSocket(m_dir), error);
    if (!m_listen) return false;
    m_running = true;
    m_startedAt = std::chrono::steady_clock::now();
    return true;
}

void Server::Run() {
    while (m_running) {
        // The conversation is served first, so another connection's traffic cannot hold it up.
        std::stable_partition(m_connections.begin(), m_connections.end(),
                              [&](const auto& c) { return c.get() == m_owner; });
        // Slot 0 is the conversation socket, slot 1 the error socket and slot i + 2 connection i.
        // poll ignores a negative descriptor, so slot 1 keeps its place while no error socket is
        // open.
        std::vector<pollfd> fds;
        fds.push_back({m_listen.Get(), POLLIN, 0});
        fds.push_back({m_errorListen ? m_errorListen.Get() : -1, POLLIN, 0});
        for (auto& c : m_connections)
            fds.push_back({c->fd.Get(), POLLIN, 0});
        // While a sheet is wanted or a window is open the loop turns every 20 ms, to ask the
        // source again and keep the window alive. Otherwise it sleeps until a socket stirs.
        int timeout = (m_wantSheet && !m_error) || m_ui.Windowed() ? 20 : -1;
        // Without an owner the wait is also bounded by the time left for a caller to come: with
        // 5000 ms left, an otherwise endless wait becomes 5000 ms and one of 20 ms stays 20.
        if (!m_owner && !m_error) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                m_startedAt + m_noCallerLimit - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                Log("no caller came: the server ends");
                Shutdown();
                break;
            }
            timeout = timeout < 0 ? static_cast<int>(left.count())
                                  : std::min(timeout, static_cast<int>(left.count()));
        }
        int rc = ::poll(fds.data(), fds.size(), timeout);
        // An interrupted poll is no failure; the round goes on to the clean-up and the feed.
        if (rc < 0 && errno != EINTR) {
            Log(fmt::format("poll failed: {}", std::strerror(errno)));
            Shutdown();
            break;
        }
        if (rc > 0) {
            // Connections are accepted after this loop, so the ones walked here are exactly those
            // that have a slot in `fds`.
            std::size_t existing = m_connections.size();
            for (std::size_t i = 0; i < existing && m_running; ++i)
                if (fds[i + 2].revents && m_connections[i]->fd) Serve(*m_connections[i]);
            if (m_running && fds[0].revents) Accept(m_listen.Get(), false);
            if (m_running && m_errorListen && fds[1].revents) Accept(m_errorListen.Get(), true);
        }
        // Closed connections are removed here and not where they are closed, because the serving
        // loop still uses their indexes and references. The raw pointers to them are cleared in
        // the same pass, or they would dangle.
        std::erase_if(m_connections, [&](const auto& c) {
            if (c->fd) return false;
            if (m_adviseTo == c.get()) m_adviseTo = nullptr;
            if (m_owner == c.get()) m_owner = nullptr;
            return true;
        });
        if (m_running) FeedSheet();
        if (m_running) m_ui.ProcessEvents();
    }
}

// Takes waiting connections until accept4 yields none. The listening socket must therefore be
// non-blocking, or the last call would stall the whole server.
void Server::Accept(int listenFd, bool errorSide) {
    for (;;) {
        zpx::Fd fd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) return;
        if (!zpx::PeerIsSameUser(fd.Get())) {
            Log("refused a connection from another user");
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = std::move(fd);
        c->errorSide = errorSide;
        m_connections.push_back(std::move(c));
    }
}

void Server::Serve(Connection& c) {
    // Another connection is read a little at a time: its first frame closes it anyway.
    constexpr std::size_t kOtherReadLimit = 65536;
    bool open = &c == m_owner || !m_owner
                    ? zpx::ReadAvailable(c.fd.Get(), c.reader)
                    : zpx::ReadAvailable(c.fd.Get(), c.reader, kOtherReadLimit);
    // Frames that arrived before the peer closed are still handled; `open` is looked at
    // afterwards. Handling a frame may close this connection or stop the server, so both are
    // tested on each turn.
    while (m_running && c.fd) {
        auto f = c.reader.Next();
        if (!f) break;
        Handle(c, *f);
    }
    if (!m_running || !c.fd) return;
    if (c.reader.Broken()) {
        Log("the caller sent a malformed frame (" + c.reader.Error() + "); conversation ended");
        open = false;
    }
    if (!open) {
        bool owner = &c == m_owner;
        c.fd.Reset();
        // The caller went away without ending the conversation: nobody is left to serve.
        if (owner) Shutdown();
    }
}

// The caller's `xid` goes back with the answer so that it can match the two. A failed write closes
// the connection, and Run drops it later in the round.
void Server::Reply(Connection& c, FrameKind kind, std::uint32_t xid, bool ok, std::string item,
                   std::string data) {
    Frame f{kind, static_cast<std::uint8_t>(ok ? 0 : zpx::kFrameFailed), xid, std::move(item),
            std::move(data)};
    if (!zpx::WriteAll(c.fd.Get(), zpx::EncodeFrame(f))) c.fd.Reset();
}

void Server::Handle(Connection& c, const Frame& f) {
    // An error connection never becomes the owner, and its frames get no reply.
    if (c.errorSide) {
        std::uint32_t command = 0;
        if (f.kind == FrameKind::Command && f.data.size() == 4)
            std::memcpy(&command, f.data.data(), 4);
        if (command == kCloseErrorCommand && m_error) {
            Log("the \"Scanner Error\" state was closed");
            m_ui.HideScannerError();
            Shutdown();
        }
        return;
    }
    // Ownership goes to the first connection that sends a complete frame, not the first to
    // connect; a silent one does not block a real caller.
    if (m_owner && &c != m_owner) {
        Log("a second conversation was refused while one is served");
        c.fd.Reset();
        return;
    }
    m_owner = &c;
    switch (f.kind) {
        case FrameKind::Poke: {
            bool ok = true;
            if (f.item == "SHEET") {
                std::string why;
                ok = TakeSetup(f.data, &why);
                if (!ok) Log("set-up refused: " + why);
            } else if (f.item == "PS") {
                // Cut to leave room for the closing NUL. The text appears in the print string only
                // when the set-up has print option 16.
                m_operatorText = UntilZero(f.data).substr(0, zpx::kMaxPrintString - 1);
            } else if (f.item != "HWND" || f.data.size() != 4) {
                // A four-byte HWND is acknowledged but not kept; other items, or an HWND of
                // another size, are answered as failed.
                ok = false;
            }
            Reply(c, FrameKind::Ack, f.xid, ok);
            return;
        }
        case FrameKind::Request: {
            std::string data;
            // Requests read the last sheet without using it up, so they may be repeated. They fail
            // from a set-up until its first sheet is read.
            bool ok = m_sheet.has_value();
            if (ok && f.item == "OR") {
                data = m_sheet->record;
            } else if (ok && (f.item == "FI" || f.item == "BI")) {
                // The rows are joined with nothing between them; their number is in the status
                // record sent with the advise.
                for (const auto& row : f.item == "FI" ? m_sheet->front : m_sheet->back)
                    data += row;
            } else if (ok && f.item == "PS") {
                data = m_printed + '\0';
            } else {
                ok = false;
            }
            Reply(c, FrameKind::Data, f.xid, ok, f.item, std::move(data));
            return;
        }
        case FrameKind::Execute:
            Execute(c, f);
            return;
        case FrameKind::AdviseStart: {
            // An advise needs an accepted set-up, since FeedSheet uses the source that the set-up
            // made.
            bool ok = (f.item == "SHEET" || f.item == "DIAGNOSE") && m_setup.has_value();
            Reply(c, FrameKind::Ack, f.xid, ok);
            if (ok) {
                m_adviseItem = f.item;
                m_adviseTo = &c;
                m_wantSheet = true;
            }
            return;
        }
        case FrameKind::Disconnect:
            // Acknowledged first, because Shutdown closes the connection.
            Reply(c, FrameKind::Ack, f.xid, true);
            Shutdown();
            return;
        default:
            Log("the caller sent a frame only a server sends; conversation ended");
            c.fd.Reset();
            Shutdown();
            return;
    }
}

void Server::Execute(Connection& c, const Frame& f) {
    std::string_view word = std::string_view(f.data).substr(0, 4);
    bool ok = true;
    if (word == "CONT") {
        // The status record follows the four-letter word and one separator, hence offset 5. A CONT
        // without it still asks for the next sheet.
        if (f.data.size() >= 5 + zpx::kStatusRecordSize && m_sheet) {
            const char* st = f.data.data() + 5;
            // The echo holds the low 16 bits only: sheet 65537 comes back as 1. A mismatch is
            // logged and does not stop the feed.
            std::uint16_t echo = zpx::GetU16(st, zpx::status::kEcho);
            if (echo != (m_sequence & 0xFFFF))
                Log(fmt::format("CONT names sheet {}, the last sheet read is {}", echo,
                                m_sequence));
            // The caller's choice of stacker is only logged; the record in the data file already
            // carries the sheet's own.
            std::uint16_t stacker = zpx::GetU16(st, zpx::status::kStacker);
            if (stacker != m_sheet->stacker)
                Log(fmt::format("sheet {} goes to {}", m_sequence, zpx::StackerName(stacker)));
        }
        // After DONE the advise item is empty, so CONT fails until a new advise is started.
        m_wantSheet = !m_adviseItem.empty();
        ok = m_wantSheet;
    } else if (word == "DONE") {
        m_wantSheet = false;
        m_adviseItem.clear();
    } else if (word == "CFIG") {
        // The window did its work; a configuration file gone meanwhile is the caller's to
        // find when it reads it again, while the server keeps the one it had.
        m_ui.Configure(m_dir);
        if (zpx::ReadConfigFile(m_dir, m_config) != 0)
            Log("config.zpx is missing or short after the configuration; the old one stays");
        m_settings = ReadServerSettings(m_dir);
    } else {
        ok = false;
    }
    Reply(c, FrameKind::Ack, f.xid, ok);
}

// Nothing of the set-up in force changes until the checks up to the data file have passed.
// MakeSource comes last because it builds from m_setup and m_definition, so when it fails the new
// set-up is already stored.
bool Server::TakeSetup(const std::string& bytes, std::string* why) {
    auto setup = zpx::ParseSetupRecord(bytes);
    if (!setup) {
        *why = fmt::format("the set-up record has {} bytes, not 800", bytes.size());
        return false;
    }
    if (setup->appNumber <= 0 || setup->appNumber > 32767) {
        *why = fmt::format("application number {} is not above 0", setup->appNumber);
        return false;
    }
    // The file name comes from the caller: only a plain name inside the data directory.
    if (!PlainDataFileName(setup->dataFile)) {
        *why = "the data file name " + setup->dataFile + " is not a plain .dat name";
        return false;
    }
    auto def =
        LoadSheetDefinition(fs::path(m_config.appDir) / SheetDefinitionName(setup->appNumber), why);
    if (!def) return false;
    for (const auto& profile : setup->profiles) {
        // An empty profile slot is allowed. A filled one must be a plain name before it is joined
        // to the profile directory.
        if (profile.empty()) continue;
        std::error_code ec;
        if (!zpx::PlainProfileName(profile) ||
            !fs::is_regular_file(fs::path(m_config.profileDir) / profile, ec)) {
            *why = "profile " + profile + " is missing";
            return false;
        }
    }
    std::error_code ec;
    fs::create_directories(m_config.dataDir, ec);
    if (!m_data.Open(fs::path(m_config.dataDir) / setup->dataFile, why)) return false;
    m_setup = std::move(setup);
    m_definition = std::move(def);
    // Numbering starts again at 1 with each set-up, and the old sheet is dropped so that no
    // request can return it under the new one.
    m_sequence = 0;
    m_sheet.reset();
    return MakeSource(why);
}

// The deck file keeps its place over set-ups; image sources keep theirs (the hot folder's done
// files, a list's position) and read by the latest set-up's sheet and marks.
bool Server::MakeSource(std::string* why) {
    if (m_settings.source == SheetSourceKind::Deck) {
        if (!m_source) m_source = std::make_unique<DeckFile>(m_settings.deck);
        return true;
    }
    if (!m_definition->geometry) {
        *why = fmt::format("{} has no page geometry, so its sheets cannot be read from images",
                           SheetDefinitionName(m_setup->appNumber));
        return false;
    }
    auto reader = std::make_shared<const SheetReader>(
        *m_definition, MarkRulesFrom(m_setup->markThreshold, m_setup->discrimination));
    // The existing source keeps its position and gets only a new reader, built from the new
    // definition and mark rules.
    if (m_imageSource) {
        m_imageSource->SetReader(std::move(reader));
        return true;
    }
    const ServerSettings& s = m_settings;
    fs::path work = fs::path(m_config.dataDir) / ".work";
    std::unique_ptr<PageImageSource> source;
    switch (s.source) {
        case SheetSourceKind::HotFolder: {
            std::error_code ec;
            fs::create_directories(s.hotFolder, ec);
            source = std::make_unique<HotFolderSource>(s.hotFolder, s.doneFolder, std::move(reader),
                                                       s.resolution);
            break;
        }
        case SheetSourceKind::FileList: {
            std::ifstream in(s.fileList, std::ios::binary);
            if (!in) {
                *why = "cannot read the file list " + s.fileList.string();
                return false;
            }
            std::string list{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // A list holding a NUL byte ends each name with one (as "find -print0" writes), so a
            // name may hold any other byte, a line feed too; without one, a name a line.
            bool nul = list.find('\0') != std::string::npos;
            std::vector<fs::path> files;
            std::istringstream names(list);
            for (std::string name; std::getline(names, name, nul ? '\0' : '\n');) {
                if (!nul && !name.empty() && name.back() == '\r') name.pop_back();
                if (name.empty()) continue;
                fs::path f = name;
                // A relative name counts from the list's own directory, not the server's: "x.tif"
                // in /a/b/list.txt is /a/b/x.tif.
                files.push_back(f.is_relative() ? s.fileList.parent_path() / f : f);
            }
            source = std::make_unique<FileListSource>(std::move(files), std::move(reader),
                                                      s.resolution, work);
            break;
        }
        default: {
            ScanimageSettings scanner;
            scanner.program = s.scanimage;
            scanner.device = s.scanner;
            scanner.mode = s.scanMode;
            scanner.source = s.scanSource;
            scanner.options = SplitScanOptions(s.scanOptions);
            // A headless batch ends with the feeder's last sheet.
            scanner.nextStack = !s.endWhenEmpty;
            source = std::make_unique<ScanimageSource>(std::move(scanner), std::move(reader),
                                                       s.resolution, work);
            break;
        }
    }
    // Taken before the move, which leaves `source` null. The pointer owns nothing and is valid
    // only while m_source holds the same object.
    m_imageSource = source.get();
    m_source = std::move(source);
    return true;
}

// The page as read, downscaled, beside its record: "Images/<app>-<sequence and time of the
// record's prefix>.jpg" in the data directory.
void Server::KeepImage(const std::string& prefix) {
    if (!m_sheet || m_sheet->keptImage.empty() || !m_setup) return;
    fs::path dir = fs::path(m_config.dataDir) / "Images";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // 18 characters are the prefix's sequence and time: application 12 gives
    // "12-000007240305140930.jpg".
    fs::path file = dir / fmt::format("{}-{}.jpg", m_setup->appNumber, prefix.substr(0, 18));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(m_sheet->keptImage.data(), static_cast<std::streamsize>(m_sheet->keptImage.size()));
    if (!out) Log("cannot keep the sheet's image in " + file.string());
    // The image is released once written, and a second call for the same sheet returns at the top.
    m_sheet->keptImage.clear();
}

// "<sheet number> <text>" in the file named as the data file with `extension`.
void Server::AppendBesideData(const char* extension, const std::string& text) {
    // The extension is replaced, not added: "batch.dat" leads to "batch.marks" and "batch.why".
    fs::path file = fs::path(m_config.dataDir) / m_setup->dataFile;
    file.replace_extension(extension);
    std::ofstream(file, std::ios::binary | std::ios::app)
        << fmt::format("{:06d} {}\r\n", m_sequence % 1000000, text);
}

// Joins the parts chosen by the option bits, in the order of the bits, with a blank between them.
// No bit set gives an empty string.
std::string Server::PrintString(unsigned sequence) const {
    if (!m_setup) return {};
    std::uint16_t bits = m_setup->printOptions;
    std::vector<std::string> parts;
    if (bits & 1) {
        long serial = 0;
        const std::string& text = m_setup->serialNumber;
        // The serial number counts up from the set-up's value at its width: "0100" on sheet 3 is
        // 100 + 3 - 1, printed "0102". Text that does not start with a number counts from 0, and a
        // number that outgrows the width is printed in full.
        std::from_chars(text.data(), text.data() + text.size(), serial);
        parts.push_back(
            fmt::format("{:0{}d}", serial + sequence - 1, std::max<std::size_t>(text.size(), 1)));
    }
    if (bits & 2) parts.push_back(m_setup->batchNumber);
    if (bits & 4) parts.push_back(m_setup->runNumber);
    if (bits & 8) {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        parts.push_back(
            fmt::format("{:02d}/{:02d}/{:02d}", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100));
    }
    if (bits & 16) parts.push_back(m_operatorText);
    std::string s;
    for (const auto& p : parts)
        s += (s.empty() ? "" : " ") + p;
    // One character short of the limit, as a PS request adds a NUL.
    return s.substr(0, zpx::kMaxPrintString - 1);
}

void Server::FeedSheet() {
    if (!m_wantSheet || !m_adviseTo || !m_adviseTo->fd) return;
    std::array<char, zpx::kStatusRecordSize> st{};
    // In the error state the source is not asked again; the caller gets a record with just the
    // error event and a diagnosis of 0xFFFF.
    if (m_error) {
        zpx::PutU16(st.data(), zpx::status::kEvent, kScannerErrorEvent);
        zpx::PutU16(st.data(), zpx::status::kDiagnosis, 0xFFFF);
    } else {
        auto next = m_source->Next();
        // m_wantSheet stays set here, so Run comes back after its short wait and asks the source
        // once more.
        if (std::holds_alternative<std::monostate>(next)) {
            // Hopper empty: wait for more, or end the batch when told to.
            if (m_settings.endWhenEmpty && !m_source->Coming()) {
                Log("no sheet left: the batch ends");
                // Said before the conversation closes, so the caller can tell the end of the
                // batch from a server that died.
                Frame end{FrameKind::Advise, 0, 0, "END", {}};
                zpx::WriteAll(m_adviseTo->fd.Get(), zpx::EncodeFrame(end));
                Shutdown();
            }
            return;
        }
        // EnterScannerError calls back into FeedSheet and sends the status itself, so this call
        // must end without sending another.
        if (auto* failure = std::get_if<DeckFailure>(&next)) {
            EnterScannerError(failure->message);
            return;
        }
        m_sheet = std::move(std::get<DeckSheet>(next));
        ++m_sequence;
        if (m_imageSource && m_sheet->diagnosis == 0)
            Log(fmt::format("sheet {} not read: {}", m_sequence, m_imageSource->LastReason()));
        m_printed = PrintString(m_sequence);
        // Under a DIAGNOSE advise the sheet is read and reported, but nothing is written to the
        // data directory.
        if (m_adviseItem == "SHEET") {
            std::string line = DataPrefix(m_sequence, std::chrono::system_clock::now(),
                                          m_sheet->stacker, m_printed);
            // Called while `line` is still the bare prefix, from which the image takes its name.
            KeepImage(line);
            line += m_sheet->record;
            line += "\r\n";
            // Written before the advise goes out, so a sheet the caller hears of is already in the
            // data file.
            if (!m_data.Append(line)) {
                EnterScannerError("The data file cannot be written.");
                return;
            }
            // Beside the data file, the marks as read, so a sheet under review can be drawn
            // again with them, and why a sheet went to the alternate stacker, for the list of
            // sheets not read cleanly.
            if (!m_sheet->marks.empty()) AppendBesideData(".marks", m_sheet->marks);
            if ((m_sheet->stacker & 1) && !m_sheet->reason.empty())
                AppendBesideData(".why", m_sheet->reason);
        }
        auto length = static_cast<std::uint16_t>(m_sheet->record.size());
        zpx::PutU16(st.data(), zpx::status::kEvent, m_sheet->event);
        zpx::PutU16(st.data(), zpx::status::kDiagnosis,
                    static_cast<std::uint16_t>(m_sheet->diagnosis));
        zpx::PutU16(st.data(), zpx::status::kLength512, length);
        zpx::PutU16(st.data(), zpx::status::kLength8, length);
        zpx::PutU16(st.data(), zpx::status::kFrontRows,
                    static_cast<std::uint16_t>(m_sheet->front.size()));
        zpx::PutU16(st.data(), zpx::status::kBackRows,
                    static_cast<std::uint16_t>(m_sheet->back.size()));
        zpx::PutU16(st.data(), zpx::status::kStacker, m_sheet->stacker);
        zpx::PutU16(st.data(), zpx::status::kEcho, static_cast<std::uint16_t>(m_sequence & 0xFFFF));
    }
    // One sheet per demand: the next is not fetched until CONT or a new advise sets this again.
    m_wantSheet = false;
    Frame f{FrameKind::Advise, 0, 0, m_adviseItem, std::string(st.data(), st.size())};
    if (!zpx::WriteAll(m_adviseTo->fd.Get(), zpx::EncodeFrame(f))) m_adviseTo->fd.Reset();
}

void Server::EnterScannerError(const std::string& message) {
    // Set before anything else, so the FeedSheet call at the end takes the error branch and cannot
    // come back here.
    m_error = message;
    Log("Scanner Error: " + message);
    std::string why;
    m_errorListen = zpx::ListenOn(zpx::ErrorSocket(m_dir), &why);
    if (!m_errorListen) Log(why);
    // The window can end the server too, which matters when the error socket could not be opened.
    m_ui.ShowScannerError(message, [this] { Shutdown(); });
    FeedSheet();  // the waiting caller learns of it
}

void Server::Shutdown() {
    // Shutdown may be reached more than once, for instance from the window and from a closing
    // caller; later calls do nothing.
    if (!m_running) return;
    m_running = false;
    m_data.Close();
    std::error_code ec;
    // The socket files go before the lock is released. The other way round, a new server could
    // take the lock and have its fresh socket deleted.
    fs::remove(zpx::ConversationSocket(m_dir), ec);
    if (m_errorListen) fs::remove(zpx::ErrorSocket(m_dir), ec);
    m_listen.Reset();
    m_errorListen.Reset();
    m_lock.Reset();
    // Only the descriptors are closed. Serve or Handle may still be working on one of these
    // objects further up the stack, so the objects themselves stay.
    for (auto& c : m_connections)
        c->fd.Reset();
}

}  // namespace ardmark::scanserver
