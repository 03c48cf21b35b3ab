// The sheet review on a period with 10,000 open sheets (ARDMARK_BENCH_SHEETS to change it): the
// time from creating the window to its first paint, beside plain SQLite reading the same rows
// and one kept image decoded in the same run; and a move to the next sheet until its image has
// painted, beside decoding and scaling that image alone.

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/PaintWatch.h"
#include "intake/Review.h"
#include "intake/forms/ReviewForm.h"
#include "model/DatabaseBuild.h"
#include "store/Table.h"
#include "tests/FixedClock.h"

namespace {

namespace fs = std::filesystem;
using namespace ardmark;
using bench::QuietPrompts;
using bench::Seconds;
using bench::WaitForPaint;

int Sheets() {
    return bench::EnvCount("ARDMARK_BENCH_SHEETS", 10000);
}

// A period whose review holds the open sheets, each with a kept image of a sheet's size.
struct Period {
    fs::path root, image;
    ProgramState state;
    int sheets = Sheets();

    Period() {
        root = fs::temp_directory_path() / fmt::format("ardmark-bench-review-{}", getpid());
        fs::remove_all(root);
        state = ProgramState::ForRoot(root);
        state.SelectPeriod(5, "Bench");
        QuietPrompts prompts;
        FixedClock clock(store::Date(2026, 1, 10));
        store::BuildContext ctx{root, {}, prompts, clock, nullptr, nullptr};
        store::BuildTPDataTables(ctx, state.currentTPDataDir, false);
        fs::path images = root / "Scans" / "batch" / "zpx" / "Data" / "Images";
        fs::create_directories(images);
        // A page of about 100 dpi with some texture, as kept images are.
        QImage page(888, 1150, QImage::Format_Grayscale8);
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                page.setPixel(x, y, qRgb(235 + (x * 7 + y * 3) % 20, 0, 0));
        image = images / "101-1.jpg";
        page.save(QString::fromStdString(image.string()), "JPEG", 85);
        std::string record(148, ' ');
        record.replace(0, 6, "WILSON");
        record.replace(23, 9, "12?456789");
        std::ofstream held(root / "held.txt", std::ios::binary);
        for (int i = 0; i < sheets; ++i)
            held << "batch\t" << i + 1 << '\t' << image.string() << "\ttwo marks in the SSN\t"
                 << record << "\tX,0.6,0.2,0.02,0.015;X,0.6,0.25,0.02,0.015\r\n";
        held.close();
        intake::TakeHeldSheets(state, root / "held.txt", 0, "09/15/20261ABCD", prompts);
    }
    ~Period() { fs::remove_all(root); }
};

Period& ThePeriod() {
    static Period p;
    return p;
}

void BM_ReviewOpensOnItsSheets(benchmark::State& st) {
    Period& p = ThePeriod();
    QuietPrompts prompts;
    FixedClock clock(store::Date(2026, 1, 10));
    double ours = 0, raw = 0, next = 0, nextRaw = 0;
    std::size_t listed = 0;
    for (auto _ : st) {
        auto start = std::chrono::steady_clock::now();
        {
            forms::TReviewForm w(p.state, prompts, clock, {},
                                 intake::KeptScanDirs(p.root, p.root / "fe"), "BENCH");
            w.show();
            WaitForPaint(&w);
            ours = Seconds(start);
            listed = w.OpenCount();
            // The next sheet until its image has painted.
            auto moved = std::chrono::steady_clock::now();
            w.Next();
            WaitForPaint(w.ImageLabel());
            next = Seconds(moved);
        }
        // Plain SQLite reading the same rows, and the image decoded and scaled.
        start = std::chrono::steady_clock::now();
        {
            bench::RawDb db(p.state.currentTPDataDir / "REVIEW.adt");
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db.db, "SELECT * FROM data ORDER BY rowid", -1, &s, nullptr);
            int rows = 0;
            while (sqlite3_step(s) == SQLITE_ROW)
                ++rows;
            sqlite3_finalize(s);
            benchmark::DoNotOptimize(rows);
        }
        auto decode = [&] {
            QImage img(QString::fromStdString(p.image.string()));
            benchmark::DoNotOptimize(img.scaledToWidth(600, Qt::SmoothTransformation));
        };
        decode();
        raw = Seconds(start);
        auto alone = std::chrono::steady_clock::now();
        decode();
        nextRaw = Seconds(alone);
    }
    st.counters["sheets"] = p.sheets;
    st.counters["listed"] = static_cast<double>(listed);
    st.counters["open_s"] = ours;
    st.counters["raw_s"] = raw;
    st.counters["open_ratio"] = raw > 0 ? ours / raw : 0;
    st.counters["next_ms"] = next * 1000;
    st.counters["next_raw_ms"] = nextRaw * 1000;
}
BENCHMARK(BM_ReviewOpensOnItsSheets)->Apply([](auto* b) { bench::InRounds(b); });

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
