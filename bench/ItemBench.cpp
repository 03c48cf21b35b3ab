// The item analysis of 100,000 sheets of one form among others (ARDMARK_BENCH_SHEETS to change it)
// beside plain SQLite reading the same rows' responses in the same run, in rounds.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "bench/BenchSupport.h"
#include "intake/ItemAnalysis.h"
#include "model/DatabaseBuild.h"
#include "model/ProgramState.h"
#include "store/Table.h"
#include "tests/FixedClock.h"

namespace {

namespace fs = std::filesystem;
using namespace ardmark;
using bench::QuietPrompts;
using bench::RawDb;
using bench::Seconds;

int Sheets() {
    return bench::EnvCount("ARDMARK_BENCH_SHEETS", 100000);
}

// Builds the tables the benchmark reads in a temporary directory and removes that directory again
// when destroyed. The sheet count is a member initializer, so it is set before the constructor
// body loops over it.
struct Period {
    fs::path root;
    ProgramState state;
    int sheets = Sheets();
    Period() {
        // The process id keeps two runs at the same time apart; clearing the directory first drops
        // what an earlier process with the same id may have left.
        root = fs::temp_directory_path() / fmt::format("ardmark-bench-items-{}", getpid());
        fs::remove_all(root);
        state = ProgramState::ForRoot(root);
        state.SelectPeriod(7, "Bench");
        QuietPrompts prompts;
        FixedClock clock(store::Date(2026, 9, 1));
        store::BuildContext ctx{root, {}, prompts, clock, nullptr, nullptr};
        store::BuildTPDataTables(ctx, state.currentTPDataDir, false);
        const std::string key = intake::CachedForm(1)->key;
        // A fixed seed, so repeated runs of one build measure the same sheets.
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> unit(0, 1);
        store::Table asse(state.currentTPDataDir, "AsseMast");
        RawDb db(asse.FilePath());
        // One transaction around all the inserts; without it SQLite would commit row by row, and
        // the filling would take far longer.
        db.Exec("BEGIN");
        sqlite3_stmt* st =
            db.Prepare("INSERT INTO data (SSN, CODE, GRPNUMBER, RESPONSES) VALUES (?, ?, ?, ?)");
        // A quarter as many sheets again of another form, which the analysis passes over.
        for (int i = 0; i < sheets + sheets / 4; ++i) {
            // One ability per sheet, used for all its items, so a strong sheet tends to be right
            // throughout.
            double ability = unit(rng);
            std::string r(key.size(), ' ');
            for (std::size_t j = 0; j < key.size(); ++j) {
                double u = unit(rng);
                // The bounds are cumulative: 4% blank, 1% '?', the rest answered. An ability of
                // 0.6 gives the key's letter in 0.95 x 0.6 = 57% of items; the other 38% draw from
                // A to D and may still hit the key.
                r[j] = u < 0.04              ? ' '
                       : u < 0.05            ? '?'
                       : unit(rng) < ability ? key[j]
                                             : static_cast<char>('A' + static_cast<int>(rng() % 4));
            }
            // Distinct for each row: i = 12345 gives 000-01-2345.
            std::string ssn =
                fmt::format("{:03}-{:02}-{:04}", i / 1000000, (i / 10000) % 100, i % 10000);
            // The string ends with this turn of the loop, so SQLite takes its own copy; the
            // literals below outlive the statement and need none.
            sqlite3_bind_text(st, 1, ssn.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, i >= sheets ? "L02" : "L01", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 3, "DEMO", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 4, r.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        db.Exec("COMMIT");
    }
    ~Period() { fs::remove_all(root); }
};

// Filled on the first call and kept until the program exits, so rounds share the same rows.
const Period& Setup() {
    static const Period period;
    return period;
}

// The same rows' responses read with plain SQLite, every byte touched.
double RawRead(const Period& p, std::int64_t& rows) {
    // Started before the file is opened, so opening and preparing count as part of the SQLite
    // time.
    auto start = std::chrono::steady_clock::now();
    RawDb db(p.state.currentTPDataDir / "AsseMast.adt");
    sqlite3_stmt* st = db.Prepare("SELECT RESPONSES FROM data WHERE CODE = 'L01'");
    std::int64_t sum = 0;
    rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(st, 0);
        for (int i = 0, n = sqlite3_column_bytes(st, 0); i < n; ++i)
            sum += text[i];
        ++rows;
    }
    sqlite3_finalize(st);
    // Keeps the sum in use; otherwise the compiler could drop the loop over the bytes.
    benchmark::DoNotOptimize(sum);
    return Seconds(start);
}

void BM_ItemAnalysis(benchmark::State& state) {
    const Period& p = Setup();
    const auto* form = intake::CachedForm(1);
    for (auto _ : state) {
        QuietPrompts prompts;
        auto start = std::chrono::steady_clock::now();
        auto a = intake::AnalyzeItems(p.state.currentTPDataDir, *form, {}, prompts);
        double ours = Seconds(start);
        std::int64_t rows = 0;
        double raw = RawRead(p, rows);
        // The times compare only if both sides read the same sheets: with 100,000 of them, both
        // counts must be 100,000, without the 25,000 of the other form.
        if (!a || a->n != rows || rows != p.sheets)
            state.SkipWithError("the analysis did not read every sheet of the form");
        state.counters["sheets"] = static_cast<double>(rows);
        state.counters["ours_s"] = ours;
        state.counters["sqlite_s"] = raw;
        // A ratio of times: 0.3 s against 0.1 s gives 3, so lower is better for the analysis.
        state.counters["ratio"] = ours / raw;
    }
}

}  // namespace

BENCHMARK(BM_ItemAnalysis)->Apply([](benchmark::internal::Benchmark* b) { bench::InRounds(b); });
BENCHMARK_MAIN();
