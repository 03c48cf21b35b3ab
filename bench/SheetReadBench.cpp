// Mark reading from page images. Speed: sheets per second on one core for 200 dpi grey PNG
// pages, from the file's bytes through the record line written to a data file and the kept
// downscaled image written beside it, beside the raw limit in the same run: decoding the same
// PNG files alone. Accuracy: generated sheets of each condition read against their truth
// (ARDMARK_BENCH_SHEETS per condition, 250 unless given: 2,000 over the eight conditions), as
// counters: share of sheets read exactly, share of doubled marks reported as "*", and single
// marks read as blank (must stay 0).

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <opencv2/imgcodecs.hpp>

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scanserver/ImageSource.h"
#include "scanserver/Server.h"
#include "scanserver/SheetReader.h"
#include "sim/SheetImages.h"

namespace {

using namespace ardmark;

const int kAccuracySheets = [] {
    const char* env = std::getenv("ARDMARK_BENCH_SHEETS");
    return env ? std::atoi(env) : 250;
}();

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

void BM_ReadSheetToRecord(benchmark::State& state) {
    const auto& sheets = SpeedSheets();
    scanserver::SheetReader reader(Volra(), scanserver::MarkRules{});
    std::FILE* data = std::tmpfile();
    std::FILE* kept = std::tmpfile();
    std::size_t i = 0;
    for (auto _ : state) {
        auto sheet =
            scanserver::SheetFromReading(reader.ReadFile(sheets[i++ % sheets.size()], true));
        std::fwrite(sheet.keptImage.data(), 1, sheet.keptImage.size(), kept);
        std::string line =
            scanserver::DataPrefix(static_cast<unsigned>(i), std::chrono::system_clock::now(),
                                   sheet.stacker, "") +
            sheet.record + "\r\n";
        std::fwrite(line.data(), 1, line.size(), data);
        std::fflush(data);
    }
    std::fclose(data);
    std::fclose(kept);
    state.counters["sheets_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadSheetToRecord)->Unit(benchmark::kMillisecond)->MinTime(3);

// The raw limit: decoding the same PNG files and nothing else.
void BM_RawPngDecode(benchmark::State& state) {
    const auto& sheets = SpeedSheets();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& png = sheets[i++ % sheets.size()];
        cv::Mat raw(1, static_cast<int>(png.size()), CV_8U, const_cast<char*>(png.data()));
        benchmark::DoNotOptimize(cv::imdecode(raw, cv::IMREAD_GRAYSCALE));
    }
    state.counters["sheets_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawPngDecode)->Unit(benchmark::kMillisecond)->MinTime(3);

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
    const int total = [] {
        const char* env = std::getenv("ARDMARK_BENCH_HOT_SHEETS");
        return env ? std::atoi(env) : 10000;
    }();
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
