// Sheets from page images: a hot folder that a sheet-fed scanner writes into (each file taken
// moves to the done folder, so nothing is read twice or lost), a list of files, or a SANE
// scanner through "scanimage --batch". PNG, TIFF, JPEG and PNM files are read as they are,
// every page of a multi-page TIFF in order; a PDF's pages are drawn one by one as grey images
// at the configured resolution as they come to be read. Pages are decoded and read on every
// core, a few pages ahead, and handed out in page order. Only regular files are pages: a link,
// a device or a pipe is refused with its name in the log (a file list may name links: its
// user points at them).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <istream>
#include <string>

#include "scanserver/Deck.h"
#include "scanserver/SheetReader.h"

namespace ardmark::scanserver {

// A file the image sources take as pages: PNG, TIFF, JPEG, PNM and PDF, by extension in any
// letter case.
bool IsPageFile(const std::filesystem::path& file);

// What scanimage said on standard error as it ended: its own last words ("scanimage:
// sane_start: Document feeder jammed"; not its closing "Batch terminated", nor the words it
// closes with after a failure), and whether the run ended because no page was left: the feeder
// out of documents, or a device that serves one page a run (the pnm file reader) at the end of
// its file.
struct ScanimageEnd {
    std::string words;
    bool feederEmpty = false;
};
ScanimageEnd ScanimageSaid(std::istream& in);

// The sheet the conversation hands out for one reading: event 8, diagnosis 1 when the page
// and its timing marks were found and 0 otherwise, the stacker, the record and the front rows.
DeckSheet SheetFromReading(SheetReading reading);

// Pages waiting to be read, and reading them: `readers` threads (every core when 0) decode
// and read the pages, at most two pages a thread ahead of the one handed out, so memory stays
// within that many pages' limits.
class PageImageSource : public SheetSource {
public:
    PageImageSource(std::shared_ptr<const SheetReader> reader, int dpi,
                    std::filesystem::path workDir, int readers = 0);
    ~PageImageSource() override;
    PageImageSource(const PageImageSource&) = delete;
    PageImageSource& operator=(const PageImageSource&) = delete;
    std::variant<std::monostate, DeckSheet, DeckFailure> Next() final;
    // The reading of the next pages (a new set-up: its sheet, threshold and discrimination).
    void SetReader(std::shared_ptr<const SheetReader> reader) { m_reader = std::move(reader); }
    // What was wrong with the last page not read, for the log.
    const std::string& LastReason() const { return m_lastReason; }

protected:
    // Adds pages to the queue (Queue); a failure stops scanning.
    virtual std::optional<DeckFailure> Refill() = 0;
    // A page read (or found unreadable): the source may move it away.
    virtual void Taken(const std::filesystem::path& /*file*/) {}
    // Whether a page file may be a link to the file read.
    virtual bool FollowsLinks() const { return false; }
    void Queue(const std::filesystem::path& file);
    // A file that is no page (a link, a device, a pipe): logged once while it keeps its name.
    void Refuse(const std::filesystem::path& file, const std::string& what);
    // Forgets the refused files whose names `present` no longer holds.
    void ForgetRefused(const std::set<std::string>& present);
    const std::filesystem::path& WorkDir() const { return m_workDir; }
    int Dpi() const { return m_dpi; }

private:
    struct PdfFile;
    struct Page {
        std::filesystem::path file;    // the image file read
        std::filesystem::path origin;  // the file taken (a PDF for its pages)
        bool lastOfOrigin = true;
        int frame = 0, frames = 1;  // the page of a multi-page file, and how many it has
        std::shared_ptr<const std::string> bytes;  // the multi-page file's bytes, once read
        std::shared_ptr<PdfFile> pdf;              // the PDF a page is drawn from
        std::string refusal;                       // why a PDF (or page) is not even drawn
    };
    // A page being read, or read, by a reader thread.
    struct Job {
        Page page;
        std::shared_ptr<const SheetReader> reader;
        std::string why;  // the page could not be read at all
        SheetReading reading;
        bool done = false;
    };
    // Opens and reads the next waiting page into a job (its further pages come next).
    std::shared_ptr<Job> Prepare();
    void Read(Job& job) const;
    void Work();
    std::shared_ptr<const SheetReader> m_reader;
    int m_dpi;
    std::filesystem::path m_workDir;
    std::deque<Page> m_pages;  // waiting to be read
    std::string m_lastReason;
    std::set<std::string> m_refused;
    // The reader threads and the jobs, in page order.
    std::deque<std::shared_ptr<Job>> m_jobs;  // handed to the readers, not yet out
    std::deque<std::shared_ptr<Job>> m_todo;  // not yet taken by a reader
    std::size_t m_ahead = 2;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_finished;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// A folder that a scanner writes page files into. A regular file is taken once it has not
// changed for `settle`; taken files move to `done` (a name already there gets a number added),
// copied, synced and only then removed when the done folder is on another file system. A file
// that cannot be moved stays where it is, logged, and is not read again while it stays
// unchanged.
class HotFolderSource final : public PageImageSource {
public:
    HotFolderSource(std::filesystem::path folder, std::filesystem::path done,
                    std::shared_ptr<const SheetReader> reader, int dpi,
                    std::chrono::milliseconds settle = std::chrono::milliseconds(500));

private:
    // Which file a name was when it was kept: a file written anew under it is read.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified = 0;  // nanoseconds
        bool operator==(const Identity&) const = default;
    };
    std::optional<DeckFailure> Refill() override;
    void Taken(const std::filesystem::path& file) override;
    bool MoveToDone(const std::filesystem::path& file, std::string* why);
    std::filesystem::path m_folder, m_done;
    std::chrono::milliseconds m_settle;
    std::map<std::string, Identity> m_kept;  // taken but not moved
};

// The files of a list, in its order, once each.
class FileListSource final : public PageImageSource {
public:
    FileListSource(std::vector<std::filesystem::path> files,
                   std::shared_ptr<const SheetReader> reader, int dpi,
                   std::filesystem::path workDir, int readers = 0);

private:
    std::optional<DeckFailure> Refill() override;
    bool FollowsLinks() const override { return true; }
    std::vector<std::filesystem::path> m_files;
    bool m_queued = false;
};

// How the server drives a SANE scanner (the [Source] settings of zpx.ini).
struct ScanimageSettings {
    std::string program = "scanimage";
    std::string device;  // empty: the first scanner SANE finds
    // The mode and the source to scan with; empty: the device's grey mode and its feeder.
    std::string mode, source;
    std::vector<std::string> options;  // further device options, given after the server's
    // After the feeder ran empty, scan again a little later (the operator loads the next
    // stack); otherwise that was the last page.
    bool nextStack = true;
    // How long the device may take to list its options.
    std::chrono::milliseconds listingLimit = std::chrono::seconds(30);
};

// A SANE scanner. The device's options ("scanimage -A") are read first, within a time limit,
// to choose its grey mode, its feeder and a resolution it has; then "scanimage --batch"
// writes pages into the work folder, and a page is taken when the next one has begun or the
// run ended. When the feeder is empty the run ends; a device that serves one page a run (the
// pnm file reader) ends it the same way. A run that fails (the scanner gone, a jam) stops
// scanning with scanimage's own words.
class ScanimageSource final : public PageImageSource {
public:
    ScanimageSource(ScanimageSettings settings, std::shared_ptr<const SheetReader> reader, int dpi,
                    std::filesystem::path workDir);
    ~ScanimageSource() override;
    ScanimageSource(const ScanimageSource&) = delete;
    ScanimageSource& operator=(const ScanimageSource&) = delete;
    // Pages are on their way unless the feeder ran empty and no next stack is awaited.
    bool Coming() const override { return !m_finished; }

private:
    std::optional<DeckFailure> Refill() override;
    void Taken(const std::filesystem::path& file) override;
    // Reads the device's options and chooses the scan's arguments from them.
    std::optional<DeckFailure> ReadOptions();
    ScanimageSettings m_settings;
    std::vector<std::string> m_arguments;  // chosen from the device's options
    bool m_chosen = false;
    pid_t m_listing = -1;
    std::chrono::steady_clock::time_point m_listingEnds{};
    pid_t m_child = -1;
    // When the running scanimage said its batch was over, if it did: one that says so and
    // does not end (seen with a device whose reader died) is stopped a little later.
    std::optional<std::chrono::steady_clock::time_point> m_batchOverAt;
    std::chrono::steady_clock::time_point m_nextEndingLook{};
    int m_run = 0;
    int m_nextPage = 1;
    bool m_finished = false;
    std::optional<DeckFailure> m_failed;  // told once the run's pages are read
    std::chrono::steady_clock::time_point m_nextStart{};
};

}  // namespace ardmark::scanserver
