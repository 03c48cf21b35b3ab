/*
 * Turns page files into sheets, one page for each call of PageImageSource::Next. When its queue is
 * empty, Next asks the derived source's Refill for more, and Refill passes files to Queue, which
 * splits a PDF into page images. Next then reads the front page and, after the last page of a
 * file, calls Taken so that the source can dispose of it. Since Refill runs only on an empty
 * queue, files handed over earlier have already been through Taken. The sources differ in where
 * files come from: a watched folder, a fixed list or a running scanner program.
 */
#include "scanserver/ImageSource.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

// Passed to posix_spawnp so that started programs inherit this process's environment.
extern char** environ;

namespace ardmark::scanserver {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char may hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool IsPdf(const fs::path& file) {
    return Lower(file.extension().string()) == ".pdf";
}

// Starts a program with its standard error going to `errFile`; -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& errFile) {
    // These pointers refer to the strings in `args`, so `args` must stay unchanged until the spawn
    // returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    // The program is looked up on PATH and gets its arguments without a shell, so blanks or quotes
    // in file names need no escaping.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::string LastLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

// The size is checked before the buffer is allocated, so an oversized file costs no memory. `why`
// is set only on failure. An empty file gives empty bytes, and one that shrinks before the read
// counts as unreadable.
std::optional<std::string> ReadBytes(const fs::path& file, std::size_t limit, std::string& why) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (ec) {
        why = "cannot read " + file.string();
        return std::nullopt;
    }
    if (size > limit) {
        why = file.filename().string() + ": the image file is too large";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes(size, '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
        why = "cannot read " + file.string();
        return std::nullopt;
    }
    return bytes;
}

// A name in `dir` for `file` that no file has yet.
fs::path FreeName(const fs::path& dir, const fs::path& file) {
    // If "scan.png" is taken, "scan-1.png" is tried, then "scan-2.png", and so on.
    fs::path target = dir / file.filename();
    std::error_code ec;
    for (int n = 1; fs::exists(target, ec); ++n)
        target = dir / fmt::format("{}-{}{}", file.stem().string(), n, file.extension().string());
    return target;
}

}  // namespace

bool IsPageFile(const fs::path& file) {
    static const char* const kKinds[] = {".png", ".tif", ".tiff", ".jpg", ".jpeg",
                                         ".pnm", ".pgm", ".pbm",  ".ppm", ".pdf"};
    std::string ext = Lower(file.extension().string());
    return std::any_of(std::begin(kKinds), std::end(kKinds),
                       [&](const char* k) { return ext == k; });
}

DeckSheet SheetFromReading(SheetReading r) {
    DeckSheet s;
    s.event = 8;
    s.diagnosis = r.pageFound ? 1 : 0;
    s.stacker = r.Stacker();
    s.record = std::move(r.record);
    s.front = std::move(r.front);
    s.keptImage = std::move(r.keptPng);
    return s;
}

PageImageSource::PageImageSource(std::shared_ptr<const SheetReader> reader, int dpi,
                                 fs::path workDir)
    : m_reader(std::move(reader)), m_dpi(dpi), m_workDir(std::move(workDir)) {}

// A PDF is converted before this returns, so the caller waits for pdftoppm. A PDF of three pages
// becomes three entries with the same origin, and only the third is marked as its last.
void PageImageSource::Queue(const fs::path& file) {
    if (!IsPdf(file)) {
        m_pages.push_back({file, file, true});
        return;
    }
    // Each page of a PDF as an image at the scanner's resolution.
    std::error_code ec;
    fs::create_directories(m_workDir, ec);
    std::string prefix = fmt::format("pdf{}", ++m_pdfCount);
    fs::path err = m_workDir / (prefix + ".err");
    pid_t pid = Spawn({"pdftoppm", "-r", std::to_string(m_dpi), "-gray", "-png", file.string(),
                       (m_workDir / prefix).string()},
                      err);
    int status = 0;
    // The pid is tested first because waitpid with -1 waits for any child and could collect the
    // exit of another program, such as a running scan.
    bool ok =
        pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::vector<fs::path> pages;
    // The hyphen keeps the pages of "pdf1" apart from those of "pdf10" and from the error file
    // "pdf1.err".
    for (const auto& e : fs::directory_iterator(m_workDir, ec))
        if (e.path().filename().string().starts_with(prefix + "-")) pages.push_back(e.path());
    // Directory order is arbitrary. Sorting by name gives page order because pdftoppm pads its
    // page numbers to equal width.
    std::sort(pages.begin(), pages.end());
    fs::remove(err, ec);
    if (!ok || pages.empty()) {
        // Read as a page that is not an image, so it is reported and moved like one.
        m_pages.push_back({file, file, true});
        return;
    }
    for (std::size_t i = 0; i < pages.size(); ++i)
        m_pages.push_back({pages[i], file, i + 1 == pages.size()});
}

std::variant<std::monostate, DeckSheet, DeckFailure> PageImageSource::Next() {
    if (m_pages.empty()) {
        if (auto failure = Refill()) return *failure;
        if (m_pages.empty()) return std::monostate{};
    }
    // Copied, not referenced, because pop_front destroys the entry.
    Page page = m_pages.front();
    m_pages.pop_front();
    std::string why;
    SheetReading reading;
    if (auto bytes = ReadBytes(page.file, m_reader->Limits().maxFileBytes, why)) {
        reading = m_reader->ReadFile(*bytes, true);
    } else {
        // An unreadable file still yields a sheet, with a record of spaces in the defined length,
        // so the caller gets one sheet for each queued page.
        reading.record.assign(static_cast<std::size_t>(m_reader->Definition().recordLength), ' ');
        reading.reason = why;
    }
    // The message names the origin, so a page of a PDF is reported under the PDF's name and not
    // that of its temporary image.
    m_lastReason =
        reading.pageFound ? std::string() : page.origin.filename().string() + ": " + reading.reason;
    std::error_code ec;
    if (page.file != page.origin) fs::remove(page.file, ec);
    // A PDF stays where it is until its last page has been read; its page images are deleted one
    // by one before that.
    if (page.lastOfOrigin) Taken(page.origin);
    return SheetFromReading(std::move(reading));
}

// The base class is initialised before the members, so `folder` is still intact when the work
// directory is derived from it. That directory lies inside the hot folder, where Refill skips it
// because it is not a regular file.
HotFolderSource::HotFolderSource(fs::path folder, fs::path done,
                                 std::shared_ptr<const SheetReader> reader, int dpi,
                                 std::chrono::milliseconds settle)
    : PageImageSource(std::move(reader), dpi, folder / ".work"),
      m_folder(std::move(folder)),
      m_done(std::move(done)),
      m_settle(settle) {}

std::optional<DeckFailure> HotFolderSource::Refill() {
    std::error_code ec;
    if (!fs::is_directory(m_folder, ec))
        return DeckFailure{"The hot folder " + m_folder.string() + " is missing."};
    auto now = fs::file_time_type::clock::now();
    std::vector<fs::path> ready;
    for (const auto& e : fs::directory_iterator(m_folder, ec)) {
        if (!e.is_regular_file(ec) || !IsPageFile(e.path())) continue;
        auto written = e.last_write_time(ec);
        // With a settle time of 2000 ms, a file written 500 ms ago is left for a later call. One
        // dated in the future waits until the clock has passed it by that time.
        if (ec || now - written < m_settle) continue;  // still being written
        ready.push_back(e.path());
    }
    // Files that are ready together are read in path order, not in order of arrival.
    std::sort(ready.begin(), ready.end());
    for (const auto& f : ready)
        Queue(f);
    return std::nullopt;
}

void HotFolderSource::Taken(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(m_done, ec);
    // A rename would replace an existing file of the same name, hence the free name.
    fs::rename(file, FreeName(m_done, file), ec);
    if (ec) {
        // A file that cannot be moved would be read again: take it out of the folder's sight.
        fs::remove(file, ec);
    }
}

FileListSource::FileListSource(std::vector<fs::path> files,
                               std::shared_ptr<const SheetReader> reader, int dpi, fs::path workDir)
    : PageImageSource(std::move(reader), dpi, std::move(workDir)), m_files(std::move(files)) {}

std::optional<DeckFailure> FileListSource::Refill() {
    // The list is queued only once; after its last page, Next keeps reporting that nothing is
    // waiting.
    if (m_queued) return std::nullopt;
    m_queued = true;
    for (const auto& f : m_files)
        Queue(f);
    return std::nullopt;
}

ScanimageSource::ScanimageSource(std::string program, std::string device,
                                 std::shared_ptr<const SheetReader> reader, int dpi,
                                 fs::path workDir)
    : PageImageSource(std::move(reader), dpi, std::move(workDir)),
      m_program(std::move(program)),
      m_device(std::move(device)) {}

ScanimageSource::~ScanimageSource() {
    // The test matters because kill with -1 would signal every process it may reach. The wait then
    // collects the child, so no zombie is left.
    if (m_child > 0) {
        ::kill(m_child, SIGTERM);
        int status = 0;
        waitpid(m_child, &status, 0);
    }
}

// Called repeatedly and does not wait for the scanner: each call checks whether the run has ended,
// queues finished pages, and starts a new run if none is active.
std::optional<DeckFailure> ScanimageSource::Refill() {
    std::error_code ec;
    // Has to give the same names as the --batch pattern below: page 3 of run 2 is "run2-0003.pnm".
    auto pageFile = [&](int n) { return WorkDir() / fmt::format("run{}-{:04d}.pnm", m_run, n); };
    fs::path err = WorkDir() / "scanimage.err";
    bool ended = false;
    if (m_child > 0) {
        int status = 0;
        pid_t r = waitpid(m_child, &status, WNOHANG);
        if (r == m_child) {
            m_child = -1;
            ended = true;
            std::string said = LastLine(err);
            // An empty feeder is a normal end of a batch even when the program exits with an error
            // status, so its last message decides.
            bool emptyFeeder = said.find("out of documents") != std::string::npos ||
                               said.find("no more") != std::string::npos;
            if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !emptyFeeder) {
                m_nextStart = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                // Pages already written are still read; the failure comes after them.
                if (!fs::exists(pageFile(m_nextPage), ec))
                    return DeckFailure{"The scanner failed: " +
                                       (said.empty() ? std::string("scanimage ended") : said)};
            }
        }
    }
    // Pages that are whole: the next one has begun, or the run is over.
    while (fs::exists(pageFile(m_nextPage), ec) &&
           (m_child < 0 || fs::exists(pageFile(m_nextPage + 1), ec))) {
        // While the program runs, page 3 is queued only once page 4 exists, as page 3 may still be
        // being written. After the run ends, the final page no longer needs a successor.
        Queue(pageFile(m_nextPage));
        ++m_nextPage;
    }
    // The call that sees a run end does not start another, so that run's last pages are handed out
    // first.
    if (m_child < 0 && !ended && std::chrono::steady_clock::now() >= m_nextStart) {
        fs::create_directories(WorkDir(), ec);
        // The new number gives this run its own file names, so pages of an earlier run cannot be
        // taken for its own.
        ++m_run;
        m_nextPage = 1;
        std::vector<std::string> args = {
            m_program,
            "--batch=" + (WorkDir() / fmt::format("run{}-%04d.pnm", m_run)).string(),
            "--format=pnm",
            "--mode",
            "Gray",
            "--resolution",
            std::to_string(Dpi())};
        if (!m_device.empty()) args.insert(args.begin() + 1, "--device-name=" + m_device);
        m_child = Spawn(args, err);
        if (m_child < 0) return DeckFailure{"The scanner program " + m_program + " cannot start."};
        // Counted from the start of the run, this keeps a program that ends at once on an empty
        // feeder from being restarted at every call.
        m_nextStart = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    }
    return std::nullopt;
}

void ScanimageSource::Taken(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

}  // namespace ardmark::scanserver
