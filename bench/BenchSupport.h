#pragma once

// What the benchmarks share: prompts that answer nothing, timing, plain SQLite for the
// figures ours are measured against, and the placement rules of
// the placement benchmark (4 sequences of 6 levels, 3 to 6 criteria each over test, score and
// question variables).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "model/Prompts.h"

namespace ardmark::bench {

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

// A benchmark whose every iteration is one round of ours beside the baseline: repeated
// A count the run may be given in the environment variable `name`: at least 1, `fallback`
// when the variable is not set.
inline int EnvCount(const char* name, int fallback) {
    const char* env = std::getenv(name);
    return env && *env ? std::max(1, std::atoi(env)) : fallback;
}

// ARDMARK_BENCH_RUNS times (3 unless set), reported as median, minimum and maximum.
inline benchmark::internal::Benchmark* InRounds(benchmark::internal::Benchmark* b) {
    const int runs = EnvCount("ARDMARK_BENCH_RUNS", 3);
    return b->Iterations(1)
        ->Repetitions(runs)
        ->ComputeStatistics(
            "min",
            [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics(
            "max",
            [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// Processor seconds (user and system) of this process so far: on a machine busy with other
// work, phases compare better by these than by the clock.
inline double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto secs = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

inline double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Plain SQLite with the settings the store uses, for the same work in the same run.
struct RawDb {
    sqlite3* db = nullptr;
    explicit RawDb(const std::filesystem::path& file) {
        sqlite3_open(file.c_str(), &db);
        Exec("PRAGMA page_size=8192; PRAGMA cache_size=-32768; PRAGMA temp_store=MEMORY;");
    }
    ~RawDb() { sqlite3_close(db); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    void Exec(const std::string& sql) const {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            fmt::print(stderr, "sqlite: {}\n", err);
            std::abort();
        }
    }
    sqlite3_stmt* Prepare(const std::string& sql) const {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) std::abort();
        return s;
    }
};

inline std::string PlacementRulesJson(std::mt19937& rng) {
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

}  // namespace ardmark::bench
