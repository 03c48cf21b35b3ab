// "scan": a batch of sheets from page images or a deck file through the scanning server, without
// windows: the server reads the sheets, its records are converted as the front end converts
// them, the batch values are added, and the reading scores and places them.
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <ostream>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "frontend/RecordConversion.h"
#include "intake/ReadScan.h"
#include "intake/Review.h"
#include "intake/ScanBatch.h"
#include "main/CliPrompts.h"
#include "main/commands/CommandGroup.h"
#include "main/commands/Common.h"
#include "main/commands/IntakeCommands.h"
#include "main/commands/Progress.h"
#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "model/Installation.h"
#include "scanserver/ImageSource.h"
#include "scanserver/ServerDir.h"
#include "scanserver/SheetDefinition.h"
#include "store/Files.h"
#include "store/IniFile.h"
#include "zpxlnk32/Link.h"
#include "zpxlnk32/zpxlnk32.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

namespace {

// The parsed options of one scan. Either images or deck is filled, and a non-empty images decides
// for page images. Without inst, the installation's own code is used.
struct ScanOptions {
    int period = 0;
    std::string date;
    int form = 0;
    std::optional<std::string> inst;
    fs::path images, deck;
    bool progress = false;
};

// The page images of a directory in name order: its regular files. A link (or a device, a
// pipe) is named and left out, so the batch goes on with the pages that are the directory's own.
std::vector<fs::path> PageFiles(const fs::path& dir, std::ostream& err) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (!scanserver::IsPageFile(e.path())) continue;
        std::error_code ec2;
        auto st = e.symlink_status(ec2);
        if (ec2) continue;
        if (fs::is_regular_file(st)) {
            files.push_back(fs::absolute(e.path()));
        } else if (!fs::is_directory(st)) {
            err << "ardmark: " << e.path().string() << " is "
                << (fs::is_symlink(st) ? "a link" : "not a regular file")
                << "; it is not scanned\n";
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A scanning server directory of its own for this batch, kept under "Scans" in the data root
// with the sheets' data file and images, so a later dispute can look at them. The sheet
// definitions are the installation's when it has its own.
std::optional<fs::path> BatchServerDirectory(const fs::path& root,
                                             const store::Installation& install, bool images,
                                             std::ostream& err) {
    auto now = std::chrono::system_clock::now();
    fs::path base = root / "Scans" /
                    fmt::format("{:%Y%m%d-%H%M%S}-{}",
                                std::chrono::floor<std::chrono::seconds>(now), ::getpid());
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) {
        err << "ardmark: cannot create " << base.string() << ": " << ec.message() << '\n';
        return std::nullopt;
    }
    fs::path server = store::ScanServerProgram(install);
    if (server.empty()) {
        err << "ardmark: the scanning server program \"zpx\" was not found\n";
        return std::nullopt;
    }
    auto laid = scanserver::LayOutServerDirectory(base, server);
    if (!laid.ok) {
        err << "ardmark: " << laid.error << '\n';
        return std::nullopt;
    }
    // A definition without page geometry serves deck files only.
    fs::path ownApps = store::FrontEndDirectory(root, install) / "zpx" / "Apps";
    for (const auto& e : fs::directory_iterator(ownApps, ec)) {
        if (e.path().extension() != ".sds") continue;
        std::string why;
        auto def = scanserver::LoadSheetDefinition(e.path(), &why);
        if (def && (def->geometry || !images))
            fs::copy_file(e.path(), laid.serverDir / "Apps" / e.path().filename(),
                          fs::copy_options::overwrite_existing, ec);
    }
    return laid.serverDir;
}

// How the run through the server went.
struct ServerRun {
    int sheets = 0;
    // The server went away before its source was empty (it died or was killed): the sheets
    // read are kept, the rest were not read.
    bool lost = false;
};

// Runs the batch through the server: the sheets read, or nullopt when the run failed before
// any sheet (the reason was written).
std::optional<ServerRun> ScanThroughServer(const fs::path& serverDir, int expected, bool progress,
                                           std::ostream& err) {
    std::array<char, ZPX_CONFIG_RECORD_SIZE + 1> config{};
    int rc = zpx::Load(serverDir.string(), config.data());
    if (rc != 0) {
        err << fmt::format("ardmark: the scanning server could not be started (code {})\n", rc);
        zpx::Close();
        return std::nullopt;
    }
    zpx::SetupArgs setup{"101", "000001", "001", "1", "N", "M", "N", "1", {"", "", ""}};
    rc = zpx::SetUp(setup);
    if (rc != 0) {
        err << fmt::format("ardmark: Error Attempting to send Parameters to Quorex. Error = {}\n",
                           rc);
        zpx::Close();
        return std::nullopt;
    }
    std::vector<char> record(ZPX_MAX_RECORD + 1);
    std::array<char, ZPX_PRINT_STRING_SIZE> print{};
    std::array<char, ZPX_STACKER_SIZE> stacker{};
    std::int32_t length = 0;
    zpx::ScanBuffers buffers{record.data(), nullptr,      nullptr,       nullptr,
                             nullptr,       print.data(), stacker.data()};
    int sheets = 0;
    bool failed = false, lost = false;
    // On a terminal the bar shows anyway; --progress asks for it elsewhere too.
    ProgressBar bar = progress ? ProgressBar(err, "Scanning", true) : ProgressBar(err, "Scanning");
    rc = zpx::SafeScanImage("START", 900, &length, buffers);
    // The server ends the conversation when no sheet is left (102).
    while (rc != 102) {
        if (rc == 0 || rc == 1) {
            ++sheets;
            bar.Update(sheets, expected);
        } else if (rc != 2) {
            err << fmt::format("\nardmark: scanning stopped: the server answered {}\n", rc);
            failed = true;
            zpx::SafeScanImage("DONE", 0, &length, buffers);
            break;
        }
        rc = zpx::SafeScanImage("CONTINUE", 900, &length, buffers);
    }
    if (rc == 102 && zpx::EndReason() != ZPX_END_NO_SHEET_LEFT) lost = true;
    bar.Finish();
    zpx::Close();
    if (failed && sheets == 0) return std::nullopt;
    return ServerRun{sheets, lost || failed};
}

int RunScan(const fs::path& root, const ScanOptions& o, std::ostream& out, std::ostream& err) {
    auto opened = PeriodState(root, o.period, err);
    if (!opened) return 1;
    ProgramState& state = *opened;
    // The command line works at full access: the institution is the one given, else the
    // installation's own.
    state.accessLevel = 100;
    state.institutionCode = store::IniFile(root / store::inikeys::ArdmarkIni)
                                .ReadString(store::inikeys::InstitutionCode);
    CliPrompts prompts(err);
    intake::ScanBatchEntry entry{o.date, o.form, o.inst.value_or(state.institutionCode)};
    std::string message;
    try {
        message = intake::CheckScanBatch(state, entry, prompts);
    } catch (const store::GaveUpOpening&) {
        return 1;
    }
    if (!message.empty()) {
        err << "ardmark: " << message << '\n';
        return 2;
    }
    // One batch at a time on the root, held until this one has been read: another run's
    // records never join this one's scan file.
    std::string holder;
    auto lock = intake::ScanLock::Take(root, &holder);
    if (!lock) {
        err << "ardmark: another scanning batch is being scanned or read on this data root ("
            << (holder.empty() ? std::string("another program") : holder)
            << "); no sheet was taken\n";
        return 1;
    }
    // Records of another batch would take this batch's values.
    if (intake::FindScanFile(root)) {
        err << "ardmark: ARDMARK.ASC holds scanned sheets not read yet; read them first "
               "(ardmark read)\n";
        return 1;
    }

    scanserver::ServerSettings settings = scanserver::HeadlessDeckSettings();
    settings.endWhenEmpty = true;
    int expected = 0;
    std::vector<fs::path> pages;
    if (!o.images.empty()) {
        pages = PageFiles(o.images, err);
        if (pages.empty()) {
            err << "ardmark: no page images (PNG, TIFF, JPEG, PNM, PDF) in " << o.images.string()
                << '\n';
            return 1;
        }
        bool pdf = std::any_of(pages.begin(), pages.end(),
                               [](const fs::path& p) { return p.extension() == ".pdf"; });
        expected = pdf ? 0 : static_cast<int>(pages.size());
        settings.source = scanserver::SheetSourceKind::FileList;
    } else {
        std::error_code ec;
        if (!fs::is_regular_file(o.deck, ec)) {
            err << "ardmark: the deck file " << o.deck.string() << " does not exist\n";
            return 1;
        }
        settings.deck = fs::absolute(o.deck);
    }

    auto install = store::ReadInstallation(root).value_or(store::Installation{});
    auto serverDir = BatchServerDirectory(root, install, !pages.empty(), err);
    if (!serverDir) return 1;
    if (!pages.empty()) {
        // Each name ended by a NUL byte: no file name can hold one, so none can break the list.
        settings.fileList = *serverDir / "pages.lst";
        std::string list;
        for (const auto& p : pages) {
            list += p.string();
            list += '\0';
        }
        store::WriteFileAtomic(settings.fileList, list);
    }
    scanserver::WriteServerSettings(*serverDir, settings);
    zpx::SetLinkHooks({nullptr, [&err](const std::string& title, const std::string& text) {
                           err << "ardmark: " << title << ": " << text << '\n';
                       }});
    auto run = ScanThroughServer(*serverDir, expected, o.progress, err);
    if (!run) return 1;
    const int sheets = run->sheets;

    const std::uintmax_t heldFrom = intake::HeldFileEnd(root);
    frontend::ConversionOutputs outputs{root / "ardmark.asc", std::nullopt, std::nullopt};
    outputs.held =
        frontend::HeldSheets{root / frontend::kHeldFile,      serverDir->parent_path().string(),
                             *serverDir / "Data" / "Images",  "101",
                             *serverDir / "Data" / "101.why", *serverDir / "Data" / "101.marks"};
    auto converted = frontend::ConvertFile(*serverDir / "Data" / "101.dat", frontend::Build::Image,
                                           frontend::SheetForm::Volra, outputs);
    if (!converted.ok) {
        err << "ardmark: " << converted.error << '\n';
        return 1;
    }
    out << fmt::format("Sheets scanned: {}\n", sheets);
    // Sheets the reader was unsure of stay out of the temporary tables, each named with its
    // image and why.
    if (!converted.held.empty())
        out << fmt::format(
            "Sheets held out, not read cleanly: {} (they wait for review: ardmark review list "
            "--period {})\n{}",
            converted.held.size(), o.period, frontend::HeldList(converted.held));
    out << "Sheets and their images are kept in " << serverDir->parent_path().string() << '\n';
    std::optional<std::size_t> records;
    try {
        records = intake::CloseScannedBatch(state, heldFrom, prompts);
    } catch (const store::GaveUpOpening&) {
        return 1;
    } catch (const std::exception& e) {
        err << "ardmark: " << e.what() << '\n';
        return 1;
    }
    // The sheets read before a server was lost are this batch's and are read; the batch still
    // fails, saying where the rest begins.
    auto lostMessage = [&] {
        std::string where;
        if (expected > 0 && sheets < expected && static_cast<std::size_t>(sheets) < pages.size())
            where = fmt::format("; the pages from {} on were not read",
                                pages[static_cast<std::size_t>(sheets)].filename().string());
        err << fmt::format(
            "ardmark: the scanning server ended before the batch was over: {} sheet(s) were "
            "read{}.  Scan the rest again.\n",
            sheets, where);
    };
    if (!records) {
        out << "No sheet was read.\n";
        if (run->lost) {
            lostMessage();
            return 1;
        }
        return 0;
    }
    ReadCommandOptions read;
    read.period = o.period;
    read.date = state.scanTestDate;
    read.form = state.scanFormNumber;
    read.inst = state.institutionCode;
    int rc = RunRead(root, read, out, err);
    if (run->lost) {
        lostMessage();
        return rc == 0 ? 1 : rc;
    }
    return rc;
}

class ScanCommands final : public CommandGroup {
public:
    explicit ScanCommands(CLI::App& app) {
        m_scan = app.add_subcommand(
            "scan", "Scan a batch of sheets from page images or a deck file, then read it");
        m_scan->add_option("--period", m_options.period, "Testing period")->required();
        m_scan->add_option("--date", m_options.date, "Batch test date MM/DD/YYYY")->required();
        m_scan->add_option("--form", m_options.form, "Batch form 1 to 4")
            ->required()
            ->check(CLI::Range(1, 4));
        m_scan->add_option("--inst", m_inst,
                           "Institution code (default: ARDMARK.ini [Institution] Code)");
        auto* images = m_scan->add_option("--images", m_options.images,
                                          "A directory of page images (read in name order)");
        auto* deck = m_scan->add_option("--deck", m_options.deck, "A deck file of sheets");
        images->excludes(deck);
        m_scan->add_flag("--progress", m_options.progress, "Show a progress bar");
    }

    std::optional<int> RunIfChosen(const fs::path& root, std::ostream& out,
                                   std::ostream& err) override {
        if (!*m_scan) return std::nullopt;
        if (m_options.images.empty() && m_options.deck.empty()) {
            err << "ardmark: scan needs --images DIR or --deck FILE\n";
            return 2;
        }
        // An empty --inst is treated as if it were left out, so RunScan falls back on the
        // installation's code.
        if (!m_inst.empty()) m_options.inst = m_inst;
        return RunScan(root, m_options, out, err);
    }

private:
    CLI::App* m_scan;
    ScanOptions m_options;
    std::string m_inst;
};

}  // namespace

// The object must be kept until the command has run, since the parser writes into it and
// RunIfChosen reads from it.
std::unique_ptr<CommandGroup> AddScanCommands(CLI::App& app) {
    return std::make_unique<ScanCommands>(app);
}

}  // namespace ardmark::cli
