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

#include "periods/TestingPeriods.h"
#include "placement/Catalogue.h"
#include "placement/Evaluate.h"
#include "placement/Rules.h"
#include "placement/RulesFile.h"
#include "store/DatabaseBuild.h"
#include "store/IniFile.h"
#include "store/Paths.h"
#include "store/Table.h"

namespace fs = std::filesystem;
using namespace ardmark;
using store::Table;

namespace {

class QuietPrompts final : public Prompts {
public:
    Button Show(BoxKind, const std::string&, const std::vector<Button>& b) override {
        return b.empty() ? Button::OK : b.front();
    }
    std::optional<std::string> Input(const std::string&, const std::string&,
                                     const std::string&) override {
        return std::nullopt;
    }
    void SetBusy(bool) override {}
    void ProcessEvents() override {}
    void Pause(std::chrono::milliseconds) override {}
    void RequestTerminate() override {}
    bool TerminateRequested() const override { return false; }
};

// ARDMARK_BENCH_STUDENTS makes a smaller run for profiling.
const int kStudents = [] {
    const char* env = std::getenv("ARDMARK_BENCH_STUDENTS");
    return env ? std::atoi(env) : 100000;
}();

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string RulesJson(std::mt19937& rng) {
    const std::vector<std::string> numeric = {
        "Correct on VOLRA-1 (L01)", "Attempted on VOLRA-1 (L01)", "Accuracy on VOLRA-1 (L01)",
        "Correct on VOLRA-2 (L02)", "Value of Scr 1 (S01)",       "Value of Scr 2 (S02)"};
    nlohmann::json doc;
    doc["sequences"] = nlohmann::json::array();
    for (const char* subject : {"English", "Math", "Reading", "Language"}) {
        nlohmann::json seq{{"subject", subject}, {"sequence", "A"}, {"name", subject}};
        seq["levels"] = nlohmann::json::array();
        for (int lv = 1; lv <= 6; ++lv) {
            nlohmann::json level{{"level", fmt::format("0{}", lv)}};
            level["criteria"] = nlohmann::json::array();
            int n = 3 + static_cast<int>(rng() % 4);
            for (int k = 0; k < n; ++k) {
                nlohmann::json c;
                int kind = static_cast<int>(rng() % 5);
                if (kind == 0)
                    c = {{"variable", "Q6: Sex"},
                         {"relation", "="},
                         {"response1", rng() % 2 ? "1: Male" : "2: Female"}};
                else if (kind == 1)
                    c = {{"variable", "Q4: Language group"},
                         {"relation", "between"},
                         {"value1", "10"},
                         {"value2", "40"}};
                else
                    c = {{"variable", numeric[rng() % numeric.size()]},
                         {"relation", ">="},
                         {"value1", std::to_string(lv * 8 + static_cast<int>(rng() % 10))}};
                c["connect"] = k + 1 == n ? "END" : (rng() % 3 ? "AND" : "OR");
                level["criteria"].push_back(c);
            }
            seq["levels"].push_back(level);
        }
        doc["sequences"].push_back(seq);
    }
    return doc.dump();
}

struct Fixture {
    fs::path root;
    fs::path data, setup;
    QuietPrompts prompts;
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
        auto rules = placement::ParseRulesJson(RulesJson(rng), *catalogue);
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
        double fastSeconds = Seconds(t0);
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
        double literalRate = static_cast<double>(ssns.size()) / Seconds(t0);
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
