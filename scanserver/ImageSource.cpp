#include "scanserver/ImageSource.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <opencv2/core/utility.hpp>

#include "scanserver/PdfPages.h"
#include "scanserver/SaneOptions.h"
#include "zpxlnk32/Channel.h"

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

void Log(const std::string& text) {
    std::fprintf(stderr, "zpx: %s\n", text.c_str());
}

// Starts a program with its standard error going to `errFile` (its input from `input` and its
// output to `outFile` when given); -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& errFile, int input = -1,
            const fs::path& outFile = {}) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
    if (outFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

ScanimageEnd ScanimageSaid(std::istream& in) {
    ScanimageEnd said;
    std::string last;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        last = line;
        // What went wrong, not the words scanimage closes with after it: "trying to stop
        // scanner" comes after a failed read when the run is cut short, and "received signal
        // 13" when it went on writing a page nobody reads any more.
        if (line.starts_with("scanimage: ") &&
            line.find("trying to stop scanner") == std::string::npos &&
            line.find("received signal") == std::string::npos)
            said.words = line;
        bool started = line.find("sane_start: ") != std::string::npos;
        if (line.find("out of documents") != std::string::npos ||
            line.find("no more") != std::string::npos ||
            (started && line.find("End of file reached") != std::string::npos))
            said.feederEmpty = true;
    }
    if (said.words.empty()) said.words = last;
    return said;
}

namespace {

ScanimageEnd ScanimageSaidInFile(const fs::path& file) {
    std::ifstream in(file);
    return ScanimageSaid(in);
}

constexpr auto kClosingLimit = std::chrono::seconds(5);

bool ScanimageBatchOver(const fs::path& file) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Batch terminated")) return true;
    return false;
}

// A page file opened for reading, checked on the open descriptor, so the file checked is the
// file read: a regular file, reached through a link only when `followLinks`. Otherwise no
// descriptor, why, and `refused` when the file is there but is no regular file.
zpx::Fd OpenPage(const fs::path& file, bool followLinks, std::string& why, bool& refused) {
    refused = false;
    // A device is not even opened (opening a tape rewinds it); what the open then finds is
    // checked again below.
    struct stat st {};
    int looked = followLinks ? ::stat(file.c_str(), &st) : ::lstat(file.c_str(), &st);
    if (looked == 0 && !S_ISREG(st.st_mode)) {
        refused = true;
        why = S_ISLNK(st.st_mode) ? "a link" : "not a regular file";
        return {};
    }
    // Not blocking: a pipe put there in the meantime must not hang the server.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    zpx::Fd fd(::open(file.c_str(), flags));
    if (!fd) {
        refused = errno == ELOOP && !followLinks;
        why = refused ? "a link" : "cannot read " + file.string();
        return {};
    }
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        refused = true;
        why = "not a regular file";
        return {};
    }
    return fd;
}

std::optional<std::string> ReadPage(int fd, const fs::path& file, std::size_t limit,
                                    std::string& why) {
    std::string bytes;
    std::vector<char> buf(std::size_t{1} << 16);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "cannot read " + file.string();
            return std::nullopt;
        }
        if (n == 0) return bytes;
        bytes.append(buf.data(), static_cast<std::size_t>(n));
        if (bytes.size() > limit) {
            why = file.filename().string() + ": the image file is too large";
            return std::nullopt;
        }
    }
}

// Whether all of `bytes` went to `fd`.
bool WriteAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies the open file `in` to a new file `target` (never over one: EEXIST), synced with its
// directory before it counts as there; 0, or the error, after which no part of it is left.
int CopyDurably(int in, const struct stat& st, const fs::path& target) {
    zpx::Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0666));
    if (!out) return errno;
    int error = 0;
    std::vector<char> buf(std::size_t{1} << 16);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        if (!WriteAll(out.Get(), buf.data(), static_cast<std::size_t>(n))) {
            error = errno != 0 ? errno : EIO;
            break;
        }
    }
    if (error == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.Get(), times);  // the scan's time kept; not worth failing the copy for
        if (::fsync(out.Get()) != 0) error = errno;
    }
    if (::close(out.Release()) != 0 && error == 0) error = errno;
    if (error == 0) {
        zpx::Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir || ::fsync(dir.Get()) != 0) error = errno != 0 ? errno : EIO;
    }
    if (error != 0) ::unlink(target.c_str());
    return error;
}

// When a file was last written, in nanoseconds.
std::int64_t Modified(const struct stat& st) {
    return std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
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
    s.keptImage = std::move(r.keptJpeg);
    s.marks = std::move(r.marks);
    // Why the page was not read as a sheet at all, or a mark on it too faint to be sure of
    // (two marks are told by the record's "*").
    if (!r.pageFound || r.registration > SheetReading::kMaxRegistration ||
        r.reason.starts_with(kFaintReason))
        s.reason = std::move(r.reason);
    return s;
}

// The PDF a batch's pages are drawn from: opened and checked once, read by each drawing
// through its own open of the descriptor.
struct PageImageSource::PdfFile {
    zpx::Fd fd;
};

namespace {

// What drawing a PDF page may take: its pixels twice over (the drawing and the image written)
// beside the program itself, and half a minute.
ChildLimits DrawingLimits(const ImageLimits& limits) {
    ChildLimits c;
    auto pixels = static_cast<std::size_t>(limits.maxPixels);
    c.memoryBytes = (std::size_t{512} << 20) + 2 * pixels;
    c.time = std::chrono::seconds(30);
    c.outputBytes = pixels + 1024;
    return c;
}

}  // namespace

PageImageSource::PageImageSource(std::shared_ptr<const SheetReader> reader, int dpi,
                                 fs::path workDir, int readers)
    : m_reader(std::move(reader)), m_dpi(dpi), m_workDir(std::move(workDir)) {
    if (readers <= 0) readers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Each page is read on one thread: the image library's own threads would only wait and
    // spin beside the readers.
    cv::setNumThreads(1);
    m_ahead = 2 * static_cast<std::size_t>(readers);
    m_threads.reserve(static_cast<std::size_t>(readers));
    for (int i = 0; i < readers; ++i)
        m_threads.emplace_back([this] { Work(); });
}

PageImageSource::~PageImageSource() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads)
        t.join();
}

void PageImageSource::Work() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || !m_todo.empty(); });
            if (m_stop) return;
            job = std::move(m_todo.front());
            m_todo.pop_front();
        }
        Read(*job);
        {
            std::lock_guard lock(m_mutex);
            job->done = true;
        }
        m_finished.notify_all();
    }
}

// On a reader thread: only the job and what never changes are touched.
void PageImageSource::Read(Job& job) const {
    const Page& page = job.page;
    if (!job.why.empty()) return;
    if (page.pdf) {
        std::string why = page.refusal;
        std::optional<std::string> pgm;
        if (why.empty())
            pgm = RenderPdfPage(page.pdf->fd.Get(), page.frame + 1, m_dpi,
                                DrawingLimits(job.reader->Limits()), &why);
        if (pgm)
            job.reading = job.reader->ReadFile(*pgm, true);
        else
            job.why = why;
        return;
    }
    job.reading = job.reader->ReadFile(*page.bytes, true, page.frame);
}

void PageImageSource::Queue(const fs::path& file) {
    if (!IsPdf(file)) {
        m_pages.push_back({file, file, true, 0, 1, nullptr, nullptr, {}});
        return;
    }
    // A PDF's pages are drawn one by one as they come to be read; only their sizes are asked
    // for now, so a page too large is refused before it is drawn. The drawing reads the file
    // opened and checked here.
    std::string why;
    bool refused = false;
    zpx::Fd fd = OpenPage(file, FollowsLinks(), why, refused);
    if (refused) {
        Refuse(file, why);
        return;
    }
    std::optional<std::vector<PdfPageBox>> boxes;
    if (fd) boxes = PdfPageBoxes(fd.Get(), DrawingLimits(m_reader->Limits()), &why);
    if (!boxes) {
        // A page that cannot be read, reported with why and moved like one.
        m_pages.push_back({file, file, true, 0, 1, nullptr, nullptr,
                           why.empty() ? "the PDF file is damaged" : why});
        return;
    }
    auto pdf = std::make_shared<PdfFile>();
    pdf->fd = std::move(fd);
    const ImageLimits& limits = m_reader->Limits();
    int frames = static_cast<int>(boxes->size());
    for (int k = 0; k < frames; ++k) {
        const PdfPageBox& box = (*boxes)[static_cast<std::size_t>(k)];
        Page page{file, file, k + 1 == frames, k, frames, nullptr, pdf, {}};
        long long w = PdfPixels(box.width, m_dpi), h = PdfPixels(box.height, m_dpi);
        if (w < 1 || h < 1)
            page.refusal = "the PDF page has no pixels";
        else if (w > limits.maxSide || h > limits.maxSide || w * h > limits.maxPixels)
            page.refusal = "the image is too large";
        m_pages.push_back(std::move(page));
    }
}

void PageImageSource::Refuse(const fs::path& file, const std::string& what) {
    std::string name = file.filename().string();
    if (m_refused.insert(name).second)
        Log(fmt::format("{} is {}, not a page: it is neither read nor moved", name, what));
}

void PageImageSource::ForgetRefused(const std::set<std::string>& present) {
    std::erase_if(m_refused, [&](const std::string& name) { return !present.contains(name); });
}

std::shared_ptr<PageImageSource::Job> PageImageSource::Prepare() {
    auto job = std::make_shared<Job>();
    job->reader = m_reader;
    job->page = std::move(m_pages.front());
    m_pages.pop_front();
    Page& page = job->page;
    if (page.pdf || page.bytes) return job;
    if (!page.refusal.empty()) {
        job->why = page.refusal;
        return job;
    }
    std::string why;
    bool refused = false;
    zpx::Fd fd = OpenPage(page.file, FollowsLinks(), why, refused);
    if (refused) {
        Refuse(page.origin, why);
        return nullptr;
    }
    std::optional<std::string> bytes;
    if (fd) bytes = ReadPage(fd.Get(), page.file, m_reader->Limits().maxFileBytes, why);
    if (!bytes) {
        job->why = why;
        return job;
    }
    page.bytes = std::make_shared<const std::string>(std::move(*bytes));
    // The further pages of a multi-page TIFF come next, from the bytes read.
    page.frames = ImagePageCount(*page.bytes);
    for (int k = page.frames - 1; k >= 1; --k)
        m_pages.push_front({page.file,
                            page.origin,
                            page.lastOfOrigin && k == page.frames - 1,
                            k,
                            page.frames,
                            page.bytes,
                            nullptr,
                            {}});
    if (page.frames > 1) page.lastOfOrigin = false;
    return job;
}

std::variant<std::monostate, DeckSheet, DeckFailure> PageImageSource::Next() {
    for (;;) {
        // A folder is looked at again only when every page taken from it is out.
        if (m_pages.empty() && m_jobs.empty()) {
            if (auto failure = Refill()) return *failure;
            if (m_pages.empty()) return std::monostate{};
        }
        while (m_jobs.size() < m_ahead && !m_pages.empty()) {
            auto job = Prepare();
            if (!job) continue;
            m_jobs.push_back(job);
            std::lock_guard lock(m_mutex);
            if (job->why.empty())
                m_todo.push_back(std::move(job));
            else
                job->done = true;
            m_wake.notify_one();
        }
        if (m_jobs.empty()) continue;
        std::shared_ptr<Job> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        {
            std::unique_lock lock(m_mutex);
            m_finished.wait(lock, [&] { return job->done; });
        }
        // Read ahead under an earlier set-up: read again by the one in force.
        if (job->reader != m_reader && job->why.empty()) {
            job->reader = m_reader;
            Read(*job);
        }
        const Page& page = job->page;
        SheetReading reading = std::move(job->reading);
        if (!job->why.empty()) {
            reading = SheetReading{};
            reading.record.assign(static_cast<std::size_t>(m_reader->Definition().recordLength),
                                  ' ');
            reading.reason = job->why;
        }
        std::string name = page.origin.filename().string();
        if (page.frames > 1) name += fmt::format(", page {} of {}", page.frame + 1, page.frames);
        m_lastReason = reading.pageFound ? std::string() : name + ": " + reading.reason;
        if (page.lastOfOrigin) Taken(page.origin);
        return SheetFromReading(std::move(reading));
    }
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
    auto now = std::chrono::system_clock::now();
    std::vector<fs::path> ready;
    std::set<std::string> present;
    for (const auto& e : fs::directory_iterator(m_folder, ec)) {
        const fs::path& file = e.path();
        if (!IsPageFile(file)) continue;
        std::string name = file.filename().string();
        present.insert(name);
        // Not following a link: what it points at is none of the folder's business.
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            Refuse(file, S_ISLNK(st.st_mode) ? "a link" : "not a regular file");
            continue;
        }
        Identity id{st.st_dev, st.st_ino, st.st_size, Modified(st)};
        if (auto kept = m_kept.find(name); kept != m_kept.end()) {
            if (kept->second == id) continue;  // the same file, still not movable
            m_kept.erase(kept);
        }
        auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(id.modified)));
        if (now - written < m_settle) continue;  // still being written
        ready.push_back(file);
    }
    // A name gone from the folder is forgotten: a new file of that name is a new page.
    ForgetRefused(present);
    std::erase_if(m_kept, [&](const auto& kept) { return !present.contains(kept.first); });
    std::sort(ready.begin(), ready.end());
    for (const auto& f : ready)
        Queue(f);
    return std::nullopt;
}

// Renames the file into the done folder, never over a file there; across file systems it is
// copied and synced first, and the original removed only then.
bool HotFolderSource::MoveToDone(const fs::path& file, std::string* why) {
    std::error_code ec;
    fs::create_directories(m_done, ec);
    if (ec) {
        *why = fmt::format("the done folder {} cannot be made: {}", m_done.string(), ec.message());
        return false;
    }
    std::string stem = file.stem().string(), ext = file.extension().string();
    auto target = [&](int n) {
        return n == 0 ? m_done / file.filename() : m_done / fmt::format("{}-{}{}", stem, n, ext);
    };
    auto failed = [&](const fs::path& to, int error) {
        *why = fmt::format("it cannot be moved to {}: {}", to.string(), std::strerror(error));
        return false;
    };
    constexpr int kNames = 10000;
    int n = 0;
    for (; n < kNames; ++n) {
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target(n).c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST) continue;
        if (errno == EINVAL) {
            // A file system without the no-replace rename: a plain one to a name not taken.
            if (fs::exists(target(n), ec)) continue;
            if (::rename(file.c_str(), target(n).c_str()) == 0) return true;
        }
        if (errno != EXDEV) return failed(target(n), errno);
        break;
    }
    if (n == kNames) return failed(m_done, EEXIST);
    // Another file system.
    std::string refusal;
    bool refused = false;
    zpx::Fd in = OpenPage(file, false, refusal, refused);
    struct stat st {};
    if (!in || ::fstat(in.Get(), &st) != 0) {
        *why = "it cannot be read again to be copied to " + m_done.string();
        return false;
    }
    for (; n < kNames; ++n) {
        if (::lseek(in.Get(), 0, SEEK_SET) != 0) return failed(target(n), errno);
        int error = CopyDurably(in.Get(), st, target(n));
        if (error == EEXIST) continue;
        if (error != 0) return failed(target(n), error);
        if (::unlink(file.c_str()) != 0) {
            *why = fmt::format("it was copied to {} but cannot be removed: {}", target(n).string(),
                               std::strerror(errno));
            return false;
        }
        return true;
    }
    return failed(m_done, EEXIST);
}

void HotFolderSource::Taken(const fs::path& file) {
    std::string why;
    if (MoveToDone(file, &why)) return;
    // Kept where it is: not read again while it stays the same file, never removed.
    Log(fmt::format("{} stays in the hot folder: {}", file.filename().string(), why));
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0)
        m_kept[file.filename().string()] = {st.st_dev, st.st_ino, st.st_size, Modified(st)};
}

FileListSource::FileListSource(std::vector<fs::path> files,
                               std::shared_ptr<const SheetReader> reader, int dpi, fs::path workDir,
                               int readers)
    : PageImageSource(std::move(reader), dpi, std::move(workDir), readers),
      m_files(std::move(files)) {}

std::optional<DeckFailure> FileListSource::Refill() {
    // The list is queued only once; after its last page, Next keeps reporting that nothing is
    // waiting.
    if (m_queued) return std::nullopt;
    m_queued = true;
    for (const auto& f : m_files)
        Queue(f);
    return std::nullopt;
}

ScanimageSource::ScanimageSource(ScanimageSettings settings,
                                 std::shared_ptr<const SheetReader> reader, int dpi,
                                 fs::path workDir)
    : PageImageSource(std::move(reader), dpi, std::move(workDir)),
      m_settings(std::move(settings)) {}

ScanimageSource::~ScanimageSource() {
    for (pid_t child : {m_listing, m_child}) {
        if (child <= 0) continue;
        ::kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
    }
}

std::optional<DeckFailure> ScanimageSource::ReadOptions() {
    std::error_code ec;
    fs::path listing = WorkDir() / "options.txt", err = WorkDir() / "scanimage.err";
    auto now = std::chrono::steady_clock::now();
    if (m_listing < 0) {
        if (now < m_nextStart) return std::nullopt;
        fs::create_directories(WorkDir(), ec);
        std::vector<std::string> args = {m_settings.program, "-A"};
        if (!m_settings.device.empty()) args.push_back("--device-name=" + m_settings.device);
        m_listing = Spawn(args, err, -1, listing);
        if (m_listing < 0)
            return DeckFailure{"The scanner program " + m_settings.program + " cannot start."};
        m_listingEnds = now + m_settings.listingLimit;
        return std::nullopt;
    }
    int status = 0;
    pid_t r = waitpid(m_listing, &status, WNOHANG);
    if (r == 0 && now < m_listingEnds) return std::nullopt;
    if (r == 0) {
        // A device that hangs while it is asked: scanning stops rather than waits forever.
        ::kill(m_listing, SIGKILL);
        waitpid(m_listing, &status, 0);
    }
    m_listing = -1;
    m_nextStart = now + std::chrono::seconds(2);
    if (r == 0)
        return DeckFailure{fmt::format("The scanner did not list its options within {} seconds.",
                                       m_settings.listingLimit.count() / 1000.0)};
    if (r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string said = ScanimageSaidInFile(err).words;
        return DeckFailure{"The scanner failed: " +
                           (said.empty() ? std::string("scanimage ended") : said)};
    }
    std::ifstream in(listing);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ScanArguments chosen =
        ChooseScanArguments(ParseSaneOptions(text), m_settings.mode, m_settings.source, Dpi());
    if (!chosen.error.empty())
        return DeckFailure{"The scanner cannot scan as set: " + chosen.error};
    Log(fmt::format("scanner {}: {}",
                    m_settings.device.empty() ? std::string("(SANE's first)") : m_settings.device,
                    chosen.note));
    m_arguments = std::move(chosen.args);
    m_chosen = true;
    m_nextStart = now;
    return std::nullopt;
}

std::optional<DeckFailure> ScanimageSource::Refill() {
    if (m_failed) {
        auto failure = std::move(m_failed);
        m_failed.reset();
        return failure;
    }
    if (m_finished) return std::nullopt;
    if (!m_chosen) {
        if (auto failure = ReadOptions()) return failure;
        if (!m_chosen) return std::nullopt;
    }
    std::error_code ec;
    auto pageFile = [&](int n) { return WorkDir() / fmt::format("run{}-{:04d}.pnm", m_run, n); };
    // scanimage writes each page under a name of its own until it is whole.
    auto partFile = [&](int n) { return fs::path(pageFile(n).string() + ".part"); };
    fs::path err = WorkDir() / "scanimage.err";
    bool ended = false;
    if (m_child > 0) {
        int status = 0;
        pid_t r = waitpid(m_child, &status, WNOHANG);
        if (r == 0) {
            // "Batch terminated" is scanimage's last line; one that has said it and still runs
            // after a few seconds is stuck in its closing, and is ended so scanning goes on.
            const auto now = std::chrono::steady_clock::now();
            // Its words are looked at once a second, not at every poll.
            if (!m_batchOverAt && now >= m_nextEndingLook) {
                m_nextEndingLook = now + std::chrono::seconds(1);
                if (ScanimageBatchOver(err)) m_batchOverAt = now;
            }
            if (m_batchOverAt && now - *m_batchOverAt > kClosingLimit) {
                ::kill(m_child, SIGKILL);
                r = waitpid(m_child, &status, 0);
            }
        }
        // A child that is not there any more (reaped elsewhere) has ended too; waiting for it
        // would wait for ever.
        if (r < 0 && errno == ECHILD) status = 0;
        if (r == m_child || (r < 0 && errno == ECHILD)) {
            m_child = -1;
            m_batchOverAt.reset();
            ended = true;
            ScanimageEnd said = ScanimageSaidInFile(err);
            if (said.feederEmpty) {
                if (!m_settings.nextStack) m_finished = true;
            } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                m_nextStart = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                // Pages already written are still read; the failure comes after them.
                m_failed =
                    DeckFailure{"The scanner failed: " +
                                (said.words.empty() ? std::string("scanimage ended") : said.words)};
            }
        }
    }
    // Pages that are whole: the next one has begun, or the run is over.
    int queued = 0;
    while (fs::exists(pageFile(m_nextPage), ec) &&
           (m_child < 0 || fs::exists(pageFile(m_nextPage + 1), ec) ||
            fs::exists(partFile(m_nextPage + 1), ec))) {
        Queue(pageFile(m_nextPage));
        ++m_nextPage;
        ++queued;
    }
    if (ended) fs::remove(partFile(m_nextPage), ec);  // a page the run did not finish
    if (m_failed && queued == 0) {
        auto failure = std::move(m_failed);
        m_failed.reset();
        return failure;
    }
    if (m_child < 0 && !ended && !m_finished && std::chrono::steady_clock::now() >= m_nextStart) {
        fs::create_directories(WorkDir(), ec);
        ++m_run;
        m_nextPage = 1;
        std::vector<std::string> args = {
            m_settings.program,
            "--batch=" + (WorkDir() / fmt::format("run{}-%04d.pnm", m_run)).string(),
            "--format=pnm"};
        if (!m_settings.device.empty())
            args.insert(args.begin() + 1, "--device-name=" + m_settings.device);
        args.insert(args.end(), m_arguments.begin(), m_arguments.end());
        args.insert(args.end(), m_settings.options.begin(), m_settings.options.end());
        m_child = Spawn(args, err);
        if (m_child < 0)
            return DeckFailure{"The scanner program " + m_settings.program + " cannot start."};
        m_nextStart = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    }
    return std::nullopt;
}

void ScanimageSource::Taken(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

}  // namespace ardmark::scanserver
