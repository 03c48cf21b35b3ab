// The scanning server "zpx": one server per directory (its lock), the conversation with the
// link library on the directory's socket, the set-up, sheets from the deck file, the data file
// "<app>.dat", and the "Scanner Error" state.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scanserver/Deck.h"
#include "scanserver/ImageSource.h"
#include "scanserver/ServerDir.h"
#include "scanserver/SheetDefinition.h"
#include "zpxlnk32/Channel.h"
#include "zpxlnk32/Records.h"

namespace ardmark::scanserver {

// What the server shows, when it shows anything: its windows or, headless, nothing.
class ServerUi {
public:
    virtual ~ServerUi() = default;
    // Lets the windows run; called between waits.
    virtual void ProcessEvents() {}
    // The configuration window (CFIG); returns when it is closed.
    virtual void Configure(const std::filesystem::path& /*serverDir*/) {}
    // The "Scanner Error" window with the reason; `closed` runs when the operator closes it.
    // The window keeps `closed`, so it is taken by value.
    // NOLINTBEGIN(performance-unnecessary-value-param)
    virtual void ShowScannerError(const std::string& /*message*/,
                                  std::function<void()> /*closed*/) {}
    // NOLINTEND(performance-unnecessary-value-param)
    virtual void HideScannerError() {}
    virtual bool Windowed() const { return false; }
};

// An appended data file, flushed line by line so no read sheet is lost if the server dies.
class DataFile {
public:
    bool Open(const std::filesystem::path& path, std::string* error);
    bool Append(const std::string& line);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> m_file;
};

// The 40 characters before each record in the data file: sheet number (6), time as
// YYMMDDHHMMSS (12), stacker digit (0 out stack, 1 alternate, 2 primary select), and the print
// string printed on the sheet, cut or padded to 21.
std::string DataPrefix(unsigned sequence, std::chrono::system_clock::time_point when,
                       std::uint16_t stacker, const std::string& printed);

class Server {
public:
    Server(std::filesystem::path serverDir, ServerUi& ui);
    // A server that ends without the conversation's end removes its sockets all the same.
    ~Server() { Shutdown(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // A server that no caller speaks to within this time after its start ends by itself (the
    // program that started it is gone).
    void SetNoCallerLimit(std::chrono::milliseconds limit) { m_noCallerLimit = limit; }
    // Takes the directory's lock, reads "config.zpx" and listens; false with the reason.
    bool Start(std::string* error);
    // Serves until the conversation ends or the "Scanner Error" state is closed.
    void Run();
    bool InError() const { return m_error.has_value(); }

private:
    struct Connection {
        zpx::Fd fd;
        zpx::FrameReader reader;
        bool errorSide = false;  // came in on the "Scanner Error" socket
    };

    void Accept(int listenFd, bool errorSocket);
    void Serve(Connection& c);
    void Handle(Connection& c, const zpx::Frame& f);
    void Reply(Connection& c, zpx::FrameKind kind, std::uint32_t xid, bool ok,
               std::string item = {}, std::string data = {});
    bool TakeSetup(const std::string& bytes, std::string* why);
    void Execute(Connection& c, const zpx::Frame& f);
    void FeedSheet();
    void EnterScannerError(const std::string& message);
    void Shutdown();
    std::string PrintString(unsigned sequence) const;
    bool MakeSource(std::string* why);
    void KeepImage(const std::string& prefix);
    void AppendBesideData(const char* extension, const std::string& text);

    std::filesystem::path m_dir;
    ServerUi& m_ui;
    ServerSettings m_settings;
    zpx::ServerConfig m_config;
    zpx::Fd m_lock;
    zpx::Fd m_listen;
    zpx::Fd m_errorListen;
    std::vector<std::unique_ptr<Connection>> m_connections;
    // The conversation being served: the first connection that spoke. Its going away ends the
    // server; another connection that speaks meanwhile is closed, so it can neither end nor
    // stall the batch.
    Connection* m_owner = nullptr;
    bool m_running = false;
    std::chrono::steady_clock::time_point m_startedAt;
    std::chrono::milliseconds m_noCallerLimit{15000};

    std::optional<zpx::SetupFields> m_setup;
    std::optional<SheetDefinition> m_definition;
    std::unique_ptr<SheetSource> m_source;
    PageImageSource* m_imageSource = nullptr;  // m_source when it reads page images
    DataFile m_data;
    std::string m_adviseItem;          // "SHEET" or "DIAGNOSE" while a sheet is wanted
    Connection* m_adviseTo = nullptr;  // the conversation the advise goes to
    bool m_wantSheet = false;
    unsigned m_sequence = 0;
    std::optional<DeckSheet> m_sheet;  // the last sheet read
    std::string m_printed;             // what was printed on it
    std::string m_operatorText;        // the caller's print string (option "O")
    std::optional<std::string> m_error;
};

}  // namespace ardmark::scanserver
