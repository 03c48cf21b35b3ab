// Mark reading from page images. Speed: a batch of 200 dpi grey PNG page files read as the
// server reads them, from each file through the record line written to a data file and the
// kept downscaled image written beside it, with one reader thread and with two, beside the
// raw limit in the same run: decoding the same PNG files alone. Accuracy: generated sheets of each
// condition read against their truth (ARDMARK_BENCH_SHEETS per condition, 250 unless given: 2,000
// over the eight conditions), as counters: share of sheets read exactly, share of doubled marks
// reported as "*", and single marks read as blank (must stay 0).

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <opencv2/imgcodecs.hpp>

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "scanserver/ImageSource.h"
#include "scanserver/Server.h"
#include "scanserver/SheetReader.h"
#include "sim/SheetImages.h"

namespace {

using namespace ardmark;

const int kAccuracySheets = ardmark::bench::EnvCount("ARDMARK_BENCH_SHEETS", 250);

scanserver::SheetDefinition Volra() {
    return *scanserver::ShippedSheetDefinition(101);
}

// 20 sheets of the mixed condition at 200 dpi, as PNG files would hold them.
const std::vector<std::string>& SpeedSheets() {
    static const std::vector<std::string> sheets = [] {
        sim::SheetImageMaker maker(Volra(), 200, *sim::FindImageCondition("mixed"), 11);
        std::vector<std::string> out;
        out.reserve(20);
        for (int i = 0; i < 20; ++i)
            out.push_back(sim::SheetImageMaker::Png(maker.Make(i), 6));
        return out;
    }();
    return sheets;
}

// The speed of a batch, in rounds: the page files of ARDMARK_BENCH_SPEED_SHEETS sheets (100
// unless given; the 20 speed sheets over and over) decoded alone (the floor: sheets per
// processor second of the process), then read by a file list as the server reads them, with
// one reader thread and with two: each sheet from its file through its record line and its
// kept image written. Counters: both rates per processor second, their ratio (the floor's
// share of the reading's cost), what the reading adds to a decode, the sheets per second of
// the clock with one and with two readers and their ratio, and the machine's cores.
void BM_BatchBesideDecodeFloor(benchmark::State& state) {
    namespace fs = std::filesystem;
    const int total = ardmark::bench::EnvCount("ARDMARK_BENCH_SPEED_SHEETS", 100);
    fs::path root = fs::temp_directory_path() / fmt::format("ardmark-speed-{}", ::getpid());
    fs::create_directories(root);
    const auto& sheets = SpeedSheets();
    std::vector<fs::path> files;
    for (int k = 0; k < total; ++k) {
        files.push_back(root / fmt::format("{:06d}.png", k));
        std::ofstream(files.back(), std::ios::binary)
            << sheets[static_cast<std::size_t>(k) % sheets.size()];
    }
    auto reader = std::make_shared<const scanserver::SheetReader>(Volra(), scanserver::MarkRules{});
    struct Rate {
        double perCpuSecond, perSecond;
    };
    // The floor: each file read and decoded, nothing else.
    auto floor = [&] {
        double cpu = bench::CpuSeconds();
        auto start = std::chrono::steady_clock::now();
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::string png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            cv::Mat raw(1, static_cast<int>(png.size()), CV_8U, png.data());
            benchmark::DoNotOptimize(cv::imdecode(raw, cv::IMREAD_GRAYSCALE));
        }
        return Rate{total / (bench::CpuSeconds() - cpu), total / bench::Seconds(start)};
    };
    auto batch = [&](int readers) {
        std::FILE* data = std::tmpfile();
        std::FILE* kept = std::tmpfile();
        double cpu = bench::CpuSeconds();
        auto start = std::chrono::steady_clock::now();
        scanserver::FileListSource source(files, reader, 200, root / "work", readers);
        unsigned n = 0;
        for (;;) {
            auto next = source.Next();
            auto* sheet = std::get_if<scanserver::DeckSheet>(&next);
            if (!sheet) break;
            std::fwrite(sheet->keptImage.data(), 1, sheet->keptImage.size(), kept);
            std::string line =
                scanserver::DataPrefix(++n, std::chrono::system_clock::now(), sheet->stacker, "") +
                sheet->record + "\r\n";
            std::fwrite(line.data(), 1, line.size(), data);
            std::fflush(data);
        }
        Rate rate{n / (bench::CpuSeconds() - cpu), n / bench::Seconds(start)};
        std::fclose(data);
        std::fclose(kept);
        if (n != files.size()) state.SkipWithError("the batch did not read every sheet");
        return rate;
    };
    Rate decoded{}, one{}, two{};
    for (auto _ : state) {
        decoded = floor();
        one = batch(1);
        two = batch(2);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    state.counters["floor_per_cpu_s"] = decoded.perCpuSecond;
    state.counters["read_per_cpu_s"] = one.perCpuSecond;
    state.counters["of_floor"] = one.perCpuSecond / decoded.perCpuSecond;
    state.counters["reading_per_decode"] = decoded.perCpuSecond / one.perCpuSecond - 1;
    state.counters["one_reader_per_s"] = one.perSecond;
    state.counters["two_readers_per_s"] = two.perSecond;
    state.counters["two_readers_speedup"] = two.perSecond / one.perSecond;
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_BatchBesideDecodeFloor)->Apply([](benchmark::internal::Benchmark* b) {
    bench::InRounds(b);
});

long ResidentKb() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The hot folder over a long run (ARDMARK_BENCH_HOT_SHEETS sheets, 10,000 unless given): the
// same 20 page files put in again and again, each read, kept and moved to the done folder
// (emptied as it goes, as an office would archive it); resident memory after the first
// 1,000 sheets and at the end.
void BM_HotFolderMemory(benchmark::State& state) {
    const int total = ardmark::bench::EnvCount("ARDMARK_BENCH_HOT_SHEETS", 10000);
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / fmt::format("ardmark-hot-{}", ::getpid());
    fs::create_directories(root / "in");
    auto reader = std::make_shared<const scanserver::SheetReader>(Volra(), scanserver::MarkRules{});
    scanserver::HotFolderSource source(root / "in", root / "done", reader, 200,
                                       std::chrono::milliseconds(0));
    const auto& sheets = SpeedSheets();
    long afterFirst = 0;
    int read = 0;
    for (auto _ : state) {
        while (read < total) {
            for (std::size_t k = 0; k < sheets.size(); ++k) {
                std::ofstream out(
                    root / "in" / fmt::format("{:06d}.png", read + static_cast<int>(k)),
                    std::ios::binary);
                out << sheets[k];
            }
            for (;;) {
                auto next = source.Next();
                if (!std::holds_alternative<scanserver::DeckSheet>(next)) break;
                if (++read == 1000) afterFirst = ResidentKb();
            }
            std::error_code ec;
            fs::remove_all(root / "done", ec);
        }
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    state.counters["sheets"] = read;
    state.counters["rss_kb_after_1000"] = static_cast<double>(afterFirst);
    state.counters["rss_kb_at_end"] = static_cast<double>(ResidentKb());
}
BENCHMARK(BM_HotFolderMemory)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Accuracy(benchmark::State& state, const std::string& condition, int dpi) {
    auto def = Volra();
    auto groups = scanserver::SheetGroups(def);
    scanserver::SheetReader reader(def, scanserver::MarkRules{});
    double sheets = 0, exact = 0, doubled = 0, doubledFound = 0, singles = 0, singlesBlank = 0,
           notFound = 0;
    for (auto _ : state) {
        sim::SheetImageMaker maker(def, dpi, *sim::FindImageCondition(condition), 2026);
        for (int n = 0; n < kAccuracySheets; ++n) {
            sim::ImageSheet sheet = maker.Make(n);
            auto r = reader.ReadFile(sim::SheetImageMaker::Png(sheet, 1));
            ++sheets;
            notFound += r.pageFound ? 0 : 1;
            exact += r.record == sheet.truth ? 1 : 0;
            for (const auto& g : groups) {
                char t = sheet.truth[static_cast<std::size_t>(g.offset)];
                char got = r.record[static_cast<std::size_t>(g.offset)];
                if (t == '*') {
                    ++doubled;
                    doubledFound += got == '*' ? 1 : 0;
                } else if (t != ' ') {
                    ++singles;
                    singlesBlank += got == ' ' ? 1 : 0;
                }
            }
        }
    }
    state.counters["sheets"] = sheets;
    state.counters["exact_pct"] = 100 * exact / sheets;
    state.counters["doubled_found_pct"] = doubled > 0 ? 100 * doubledFound / doubled : 100;
    state.counters["doubled"] = doubled;
    state.counters["singles_read_blank"] = singlesBlank;
    state.counters["singles"] = singles;
    state.counters["not_found"] = notFound;
}

const bool kRegistered = [] {
    for (const char* c : {"clean", "pencil", "skew", "blur", "noise", "jpeg", "bw", "mixed"})
        benchmark::RegisterBenchmark((std::string("BM_Accuracy/") + c).c_str(), BM_Accuracy,
                                     std::string(c), 200)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    for (int dpi : {150, 300})
        benchmark::RegisterBenchmark(("BM_Accuracy/mixed_" + std::to_string(dpi) + "dpi").c_str(),
                                     BM_Accuracy, std::string("mixed"), dpi)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // the sheets' lettering
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
