// Letters for 2,000 students to one PDF (ARDMARK_BENCH_LETTERS to change the count; 100000 for
// the memory figure), written as the program writes them: each student's results read by key,
// the letter built, laid out, drawn and freed before the next. Beside it, in the same round,
// the baseline reads and builds the same letters and draws their text straight onto a
// QPdfWriter (each line's spans where they stand, each rich block as wrapped plain text, one
// page per letter): what drawing the text costs without our page layout. Rounds alternate the
// two (ARDMARK_BENCH_RUNS, 3); pages per second of each, their ratio, and the peak memory
// after the first run of ours.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <sys/resource.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <variant>

#include "bench/BenchSupport.h"
#include "model/DatabaseBuild.h"
#include "reports/Letters.h"
#include "reports/render/ReportRenderer.h"
#include "store/Table.h"
#include "tests/FixedClock.h"

namespace fs = std::filesystem;
using namespace ardmark;

namespace {

// Read during start-up, before main runs, so the variable has to be in the environment when the
// program is launched.
const int kStudents = ardmark::bench::EnvCount("ARDMARK_BENCH_LETTERS", 2000);

// The data both writers read: a program directory built from nothing, with one testing period
// filled for kStudents students. It also holds the prompts and the fixed clock, so both sides date
// their letters the same day.
struct Fixture {
    fs::path root = fs::temp_directory_path() / fmt::format("ardmark-bench-letters-{}", getpid());
    bench::QuietPrompts prompts;
    FixedClock clock{store::Date(2026, 12, 15)};
    ProgramState state;

    double rssBefore = 0;  // peak memory once the tables are filled

    Fixture() {
        fs::remove_all(root);
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{root, {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        state = ProgramState::ForRoot(root);
        state.SelectPeriod(998, "Research");
        store::Table levels(state.currentTPSetupDir, "PlacLevl");
        levels.Open();
        // The same two codes are given to each student below, so the placements in the letters
        // have a level with a subject and a message. The first character picks the subject: EA03
        // is writing, RA02 reading.
        for (const char* code : {"EA03", "RA02"}) {
            levels.Append();
            levels.SetString("CODE", code);
            levels.SetString("SUBJECTNA", code[0] == 'E' ? "ESL WRITING" : "ESL READING");
            levels.SetString("PLACEMSG", fmt::format("Enroll in the course of level {}.", code));
            levels.Post();
        }
        store::Table s(state.currentTPDataDir, "StudMast"), a(state.currentTPDataDir, "AsseMast"),
            sc(state.currentTPDataDir, "ScorMast"), p(state.currentTPDataDir, "PlacMast");
        // The four tables are filled side by side, each in one transaction that stays open over
        // the whole loop and is committed after it.
        for (auto* t : {&s, &a, &sc, &p}) {
            t->Open();
            t->BeginTransaction();
        }
        for (int i = 0; i < kStudents; ++i) {
            // The first and last groups alone make the number distinct; the middle one repeats two
            // digits of the last. i = 12345 gives 101-23-2345.
            std::string ssn =
                fmt::format("{:03}-{:02}-{:04}", 100 + i / 10000, i / 100 % 100, i % 10000);
            s.Append();
            s.SetString("SSN", ssn);
            // Padded to five digits, so up to 100,000 students sort by last name in the order they
            // were added.
            s.SetString("LNAME", fmt::format("LAST{:05}", i));
            s.SetString("FNAME", "FIRST");
            // The remainder runs from 0 to 27, so the day stays between 1 and 28.
            s.SetDate("BIRTHDATE", store::Date(1990, 1, 1 + static_cast<unsigned>(i % 28)));
            s.Post();
            a.Append();
            a.SetString("SSN", ssn);
            a.SetString("CODE", "L01");
            a.SetDate("DATE", store::Date(2026, 9, 1));
            a.SetInteger("CORRECT", i % 70);
            a.SetBoolean("IDENTIFY", true);
            a.Post();
            sc.Append();
            sc.SetString("SSN", ssn);
            sc.SetString("CODE", "S01");
            sc.SetDate("DATE", store::Date(2026, 9, 1));
            sc.SetInteger("SCORE", i % 9);
            sc.SetBoolean("IDENTIFY", true);
            sc.Post();
            for (const char* code : {"EA03", "RA02"}) {
                p.Append();
                p.SetString("SSN", ssn);
                p.SetString("CODE", code);
                p.SetBoolean("P_STATUS", true);
                p.SetBoolean("DUPLICATE", true);
                p.Post();
            }
        }
        for (auto* t : {&s, &a, &sc, &p})
            t->Commit();
        // Taken after the commits and before any letter is written, as the base against which the
        // later peak is read.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        rssBefore = static_cast<double>(usage.ru_maxrss) / 1024.0;
    }
    ~Fixture() { fs::remove_all(root); }
};

// Built on the first call and removed at exit; the rounds share it, as filling the tables again
// for each would take long.
Fixture& TheFixture() {
    static Fixture f;
    return f;
}

// Linux gives ru_maxrss in kilobytes, hence the division. It is a high-water mark that never
// falls, so a reading also covers whatever ran earlier in the process.
double PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Ours: the letters streamed one section at a time, as `ardmark letters` writes them.
std::size_t OursToPdf(Fixture& f, const fs::path& pdf) {
    // Opening the tables, reading the settings and listing the students are repeated in the
    // baseline, so both times include them.
    reports::LetterTables tables(f.state, reports::DataSource::Master, f.prompts);
    tables.Open();
    reports::LetterSettings settings;
    reports::ReadLetterSettings(f.state, f.prompts, settings);
    auto students = tables.Students(reports::StudentOrder::LastName);
    // The run points to the tables and settings above, which must outlive it; here all three last
    // until the export returns.
    reports::LetterRun run{&tables, &settings, true, false, f.clock.Today(), {}};
    std::size_t next = 0;
    // The export pulls its sections through the callback, which builds one letter per call and
    // returns false once the students are used up. With no students the first call already returns
    // false. The result is what the caller counts as pages.
    return reports::ExportPdfStream(
        reports::LetterFrame(run),
        [&](reports::Section& section) {
            if (next == students.size()) return false;
            section = reports::BuildLetterSection(tables.Results(students[next++]), run);
            return true;
        },
        QString::fromStdString(pdf.string()));
}

// The baseline: the same letters' text drawn with QPdfWriter directly, one page per letter.
std::size_t PlainToPdf(Fixture& f, const fs::path& pdf) {
    reports::LetterTables tables(f.state, reports::DataSource::Master, f.prompts);
    tables.Open();
    reports::LetterSettings settings;
    reports::ReadLetterSettings(f.state, f.prompts, settings);
    auto students = tables.Students(reports::StudentOrder::LastName);
    reports::LetterRun run{&tables, &settings, true, false, f.clock.Today(), {}};
    QPdfWriter writer(QString::fromStdString(pdf.string()));
    writer.setPageSize(QPageSize(QPageSize::Letter));
    // Set before the painter starts on the writer. Positions below are inches times this figure:
    // 1.5 inches becomes 450.
    writer.setResolution(300);
    // Declared after the writer, so it is destroyed first and finishes the PDF as the function
    // returns, within the caller's timing.
    QPainter painter(&writer);
    QFont font(QStringLiteral("Courier New"), 11);
    painter.setFont(font);
    const double dpi = writer.resolution();
    // Measured for the writer rather than the screen, so the height is in the same units as y.
    const int lineHeight = QFontMetrics(font, &writer).height();
    const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    std::size_t pages = 0;
    for (const auto& student : students) {
        reports::Section section = reports::BuildLetterSection(tables.Results(student), run);
        // A new writer already stands on its first page, so the first letter asks for none. The
        // count goes up either way and ends as the number of letters.
        if (pages++) writer.newPage();
        int y = static_cast<int>(dpi);
        for (const auto& item : section.body) {
            if (const auto* line = std::get_if<reports::Line>(&item)) {
                // The spans of a line share one y, which moves down once after them; a line
                // without spans still takes its height.
                for (const auto& span : line->spans)
                    painter.drawText(static_cast<int>(span.x * dpi), y,
                                     QString::fromStdString(span.text));
                y += lineHeight;
            } else if (const auto* block = std::get_if<reports::RichBlock>(&item)) {
                QString text = QString::fromStdString(block->html).remove(tags);
                // A block's x is moved one inch to the right, a span's is not. With x = 0 the box
                // starts at 300 and is 1950 wide and 2700 high.
                QRect box(static_cast<int>((block->x + 1) * dpi), y, static_cast<int>(6.5 * dpi),
                          static_cast<int>(9 * dpi));
                QRect used;
                // Reports the space the wrapped text took, so the next item follows directly below
                // it instead of below the whole nine-inch box.
                painter.drawText(box, Qt::TextWordWrap, text, &used);
                y += used.height();
            }
        }
    }
    return pages;
}

void BM_LettersToPdf(benchmark::State& st) {
    auto& f = TheFixture();
    // Static, because the library may call this function several times. The peak is recorded after
    // the first run of ours, before the baseline has run and could raise it.
    static bool first = true;
    const fs::path ours = f.root / "letters.pdf", plain = f.root / "plain.pdf";
    for (auto _ : st) {
        auto start = std::chrono::steady_clock::now();
        double cpu = bench::CpuSeconds();
        std::size_t oursPages = OursToPdf(f, ours);
        double oursSecs = bench::Seconds(start), oursCpu = bench::CpuSeconds() - cpu;
        if (first) {
            st.counters["peak_rss_mb_after_ours"] = PeakRssMb();
            first = false;
        }
        start = std::chrono::steady_clock::now();
        cpu = bench::CpuSeconds();
        std::size_t plainPages = PlainToPdf(f, plain);
        double plainSecs = bench::Seconds(start), plainCpu = bench::CpuSeconds() - cpu;
        // Outside both timed spans, so deleting costs neither side anything and the next round
        // writes new files.
        fs::remove(ours);
        fs::remove(plain);
        st.counters["letters"] = kStudents;
        st.counters["pages"] = static_cast<double>(oursPages);
        st.counters["pages_per_s"] = static_cast<double>(oursPages) / oursSecs;
        st.counters["plain_pages_per_s"] = static_cast<double>(plainPages) / plainSecs;
        // A ratio of speeds, so higher is better for ours: 2,000 pages in 4 s against 2,000 in 2 s
        // gives 500 / 1000 = 0.5. Counting pages rather than letters allows for a letter of ours
        // that runs to a second page.
        st.counters["ratio"] = (static_cast<double>(oursPages) / oursSecs) /
                               (static_cast<double>(plainPages) / plainSecs);
        st.counters["rss_before_mb"] = f.rssBefore;
        // Processor time: the fairer ratio on a machine busy with other work.
        st.counters["cpu_ratio"] = (static_cast<double>(oursPages) / oursCpu) /
                                   (static_cast<double>(plainPages) / plainCpu);
    }
}
BENCHMARK(BM_LettersToPdf)->Apply([](benchmark::internal::Benchmark* b) { bench::InRounds(b); });

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform plugin when constructed;
    // offscreen lets it run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt needs this object for fonts and text drawing, so it is made before the benchmarks run and
    // outlives them.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
