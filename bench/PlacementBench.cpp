// Recalculating the placements of a period: 4 sequences of 6 levels with 3 to 6 criteria each
// over test, score and question variables, 100,000 students with one or two assessments and
// two scores. The fast evaluation beside the step-by-step one (on a sample) in the same run.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "bench/BenchSupport.h"
#include "model/DatabaseBuild.h"
#include "model/Paths.h"
#include "periods/TestingPeriods.h"
#include "placement/Catalogue.h"
#include "placement/Evaluate.h"
#include "placement/Rules.h"
#include "placement/RulesFile.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/FixedClock.h"

namespace fs = std::filesystem;
using namespace ardmark;
using store::Table;

namespace {

// ARDMARK_BENCH_STUDENTS makes a smaller run for profiling.
const int kStudents = [] {
    const char* env = std::getenv("ARDMARK_BENCH_STUDENTS");
    return env ? std::atoi(env) : 100000;
}();

struct Fixture {
    fs::path root;
    fs::path data, setup;
    bench::QuietPrompts prompts;
    FixedClock clock{store::Date(2026, 12, 15)};

    Fixture() {
        root = fs::temp_directory_path() / fmt::format("ardmark-bench-placement-{}", getpid());
        fs::remove_all(root);
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{root, {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        periods::AddPeriod(ctx, {5, "Bench", "01/01/2026", "12/31/2026", ""});
        data = store::PeriodDataDir(root, 5);
        setup = store::PeriodSetupDir(root, 5);
        std::mt19937 rng(7);
        auto catalogue = placement::LoadCatalogue(root, prompts, 5);
        auto rules = placement::ParseRulesJson(bench::PlacementRulesJson(rng), *catalogue);
        placement::WriteRules(setup, rules, prompts);
        placement::RebuildCriterionTable(setup, prompts);
        Table s(data, "StudMast"), a(data, "AsseMast"), sc(data, "ScorMast");
        for (Table* t : {&s, &a, &sc}) {
            t->SetExclusive(true);
            t->Open();
            t->BeginTransaction();
        }
        for (int i = 0; i < kStudents; ++i) {
            std::string ssn =
                fmt::format("{:03}-{:02}-{:04}", i / 1000000 + 100, (i / 10000) % 100, i % 10000);
            s.Append();
            s.SetString("SSN", ssn);
            s.SetString("SEX", std::to_string(1 + rng() % 2));
            s.SetString("LANGGROUP", fmt::format("{:02}", rng() % 60));
            s.Post();
            for (int k = 0, n = 1 + static_cast<int>(rng() % 2); k < n; ++k) {
                a.Append();
                a.SetString("SSN", ssn);
                a.SetString("CODE", k == 0 ? "L01" : "L02");
                a.SetString("DATE", "03/01/2026");
                a.SetInteger("CORRECT", static_cast<int>(rng() % 76));
                a.SetInteger("ATTEMPT", static_cast<int>(rng() % 76));
                a.SetInteger("ACCURACY", static_cast<int>(rng() % 101));
                a.Post();
            }
            for (const char* code : {"S01", "S02"}) {
                sc.Append();
                sc.SetString("SSN", ssn);
                sc.SetString("CODE", code);
                sc.SetString("DATE", "03/01/2026");
                sc.SetInteger("SCORE", static_cast<int>(rng() % 60));
                sc.Post();
            }
        }
        for (Table* t : {&s, &a, &sc})
            t->Commit();
    }
    ~Fixture() { fs::remove_all(root); }
};

void BM_Recalculate(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        int evaluated = 0;
        auto t0 = std::chrono::steady_clock::now();
        bool ok = placement::Recalculate(f.data, f.setup, true, true, f.prompts,
                                         [&](int n) { evaluated = n; });
        double fastSeconds = bench::Seconds(t0);
        if (!ok) state.SkipWithError("recalculation failed");
        std::int64_t written = 0;
        {
            Table p(f.data, "PlacMast");
            p.Open();
            written = p.RecordCount();
        }
        // The step-by-step evaluation on a sample of the same students.
        std::vector<std::string> ssns;
        std::vector<store::Date> dates;
        {
            Table a(f.data, "AsseMast");
            a.Open();
            for (a.First(); !a.Eof() && ssns.size() < 300; a.Next()) {
                ssns.push_back(a.AsString("SSN"));
                dates.push_back(a.AsDate("DATE"));
            }
        }
        if (std::getenv("ARDMARK_BENCH_FAST_ONLY")) ssns.resize(1), dates.resize(1);
        placement::EvaluationOptions o{f.data, f.setup, true, false, true, {}};
        t0 = std::chrono::steady_clock::now();
        placement::EvaluatePlacementsLiteral(ssns, dates, o, f.prompts);
        double literalRate = static_cast<double>(ssns.size()) / bench::Seconds(t0);
        double fastRate = evaluated / fastSeconds;
        state.counters["evaluations"] = evaluated;
        state.counters["students_per_s"] = kStudents / fastSeconds;
        state.counters["evaluations_per_s"] = fastRate;
        state.counters["literal_per_s"] = literalRate;
        state.counters["ratio"] = fastRate / literalRate;
        state.counters["placements_written"] = static_cast<double>(written);
    }
}

}  // namespace

BENCHMARK(BM_Recalculate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
