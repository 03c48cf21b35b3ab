#pragma once

// The table store's side of the store benchmarks (store_bench on SQLite files, pg_store_bench
// on a PostgreSQL server): the assessment records they append, the assessment table with its
// six tags, and our appends, key searches on SSNCODE and walk on a tag.

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/DataModel.h"
#include "store/Table.h"

namespace ardmark::bench {

// 200,000 unless ARDMARK_BENCH_RECORDS says otherwise.
inline int StoreRecords() {
    static const int n = [] {
        const char* env = std::getenv("ARDMARK_BENCH_RECORDS");
        return env ? std::max(1, std::atoi(env)) : 200000;
    }();
    return n;
}

struct AssessmentRow {
    std::string ssn, code, date;
    int correct;
};

// The fixed values every appended record carries beside its own.
inline constexpr const char* kGroup = "0042";
inline constexpr const char* kResponses = "ABCDABCDABCDABCDABCDABCDABCDABCDABCDABCDABCD";
inline constexpr int kAttempt = 60;
inline constexpr int kTp = 7;

inline const std::vector<AssessmentRow>& AssessmentRows() {
    static const std::vector<AssessmentRow> rows = [] {
        std::mt19937 rng(42);
        std::vector<AssessmentRow> v;
        v.reserve(static_cast<size_t>(StoreRecords()));
        const char* codes[] = {"L01", "L02", "L03", "L04", "S01", "S02", "S03", "S04"};
        for (int i = 0; i < StoreRecords(); ++i) {
            int s = static_cast<int>(rng() % 900000000) + 100000000;
            std::string digits = std::to_string(s);
            v.push_back(
                {digits.substr(0, 3) + "-" + digits.substr(3, 2) + "-" + digits.substr(5),
                 codes[i % 8],
                 fmt::format("{:04}-{:02}-{:02}", 2000 + static_cast<int>(rng() % 20),
                             1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28)),
                 static_cast<int>(rng() % 100)});
        }
        return v;
    }();
    return rows;
}

// The order of the key searches: every record once, spread over the table.
inline std::vector<size_t> SearchOrder() {
    std::vector<size_t> order(AssessmentRows().size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = (i * 7919) % order.size();
    return order;
}

inline std::filesystem::path BenchDir(const char* name) {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / fmt::format("ardmark-bench-{}-{}", name, getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// The assessment table, made anew in `dir` with its tags, open exclusively.
inline std::unique_ptr<store::Table> StoreTable(const std::filesystem::path& dir) {
    const auto& def = store::model::Assessments();
    store::Table::Create(dir, def.name, def.Fields());
    auto t = std::make_unique<store::Table>(dir, def.name);
    t->SetExclusive(true);
    t->Open();
    for (const auto& tag : def.tags)
        t->CreateTag(tag);
    return t;
}

// Every record appended in one transaction, as the reading appends.
inline void StoreAppend(store::Table& t) {
    t.BeginTransaction();
    for (const auto& r : AssessmentRows()) {
        t.Append();
        t.SetString("SSN", r.ssn);
        t.SetString("GRPNUMBER", kGroup);
        t.SetString("CODE", r.code);
        t.SetString("DATE", r.date);
        t.SetInteger("CORRECT", r.correct);
        t.SetInteger("ATTEMPT", kAttempt);
        t.SetString("RESPONSES", kResponses);
        t.SetBoolean("IDENTIFY", true);
        t.SetInteger("TP", kTp);
        t.Post();
    }
    t.Commit();
}

// Exact searches on SSNCODE in `order`; the number found (each reads a field of the record).
inline long StoreSearch(store::Table& t, const std::vector<size_t>& order) {
    t.SetActiveTag("SSNCODE");
    long found = 0;
    for (size_t i : order) {
        const auto& r = AssessmentRows()[i];
        if (t.FindKey({r.ssn, r.code, store::Date::Parse(r.date)}))
            found += t.AsInteger("CORRECT") >= 0;
    }
    return found;
}

// A walk of the whole table on SSNCODE; the number of records read.
inline long StoreWalk(store::Table& t) {
    t.SetActiveTag("SSNCODE");
    long rows = 0;
    for (t.First(); !t.Eof(); t.Next())
        rows += t.AsInteger("CORRECT") >= 0;
    return rows;
}

}  // namespace ardmark::bench
