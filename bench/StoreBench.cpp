// The table store against plain SQLite on the assessment table (its fields and six tags):
// appends in one transaction, exact key searches on SSNCODE, and a walk on a tag. Each
// benchmark runs both sides in the same run and reports records per second and the ratio.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "bench/BenchSupport.h"
#include "bench/StoreWork.h"
#include "model/DataModel.h"
#include "store/Table.h"

namespace fs = std::filesystem;
using namespace ardmark::store;

namespace {

using namespace ardmark::bench;

// Runs each workload once through plain SQLite and once through the store, timing both with the
// same clock and passing the two rates to Report. The raw side is a table made by RawSchema and
// filled by RawAppend; the store side comes from StoreTable and StoreAppend. BM_Append times the
// filling itself, while the search and the walk fill both sides before their loops and then
// compare the two results, so that a rate for work not done shows up as an error. RawSchema takes
// its columns from the assessment definition, so SELECT * returns them in that order.
std::string RawSchema() {
    std::string cols;
    for (const auto& f : model::Assessments().Fields()) {
        const char* type =
            f.type == FieldType::Numeric || f.type == FieldType::Logical ? "INTEGER" : "TEXT";
        cols += (cols.empty() ? "" : ", ") + f.name + " " + type;
    }
    return "CREATE TABLE t(" + cols +
           ");"
           "CREATE INDEX i1 ON t(SSN, CODE, DATE); CREATE INDEX i2 ON t(SSN);"
           "CREATE INDEX i3 ON t(DATE); CREATE INDEX i4 ON t(CODE);"
           "CREATE INDEX i5 ON t(GRPNUMBER); CREATE INDEX i6 ON t(SSN, DATE);";
}

// Preparing the statement and the final commit fall within the time BM_Append measures. Columns
// that the insert doesn't name stay null.
void RawAppend(const RawDb& db) {
    db.Exec("BEGIN");
    sqlite3_stmt* ins = db.Prepare(
        "INSERT INTO t(SSN, GRPNUMBER, CODE, DATE, CORRECT, ATTEMPT, RESPONSES, IDENTIFY, TP) "
        "VALUES(?,?,?,?,?,?,?,?,?)");
    for (const auto& r : AssessmentRows()) {
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so each row's
        // strings must stay unchanged until its step has run.
        sqlite3_bind_text(ins, 1, r.ssn.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 2, kGroup, -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 3, r.code.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 4, r.date.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(ins, 5, r.correct);
        sqlite3_bind_int(ins, 6, kAttempt);
        sqlite3_bind_text(ins, 7, kResponses, -1, SQLITE_STATIC);
        sqlite3_bind_int(ins, 8, 1);
        sqlite3_bind_int(ins, 9, kTp);
        sqlite3_step(ins);
        // A statement has to be reset before its parameters can be bound again for the next row.
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    db.Exec("COMMIT");
}

// Both arguments are rates, so a ratio above 1 means the store did more records per second:
// 300,000 against 200,000 gives 1.5.
void Report(benchmark::State& state, double ours, double raw) {
    state.counters["ours_per_s"] = ours;
    state.counters["sqlite_per_s"] = raw;
    state.counters["ratio"] = ours / raw;
}

// Each side creates its table before its clock starts, so only the appends are compared. The inner
// blocks close the raw database before the store begins and the store's table before the directory
// is removed.
void BM_Append(benchmark::State& state) {
    for (auto _ : state) {
        fs::path dir = BenchDir("append");
        double raw, ours;
        {
            RawDb db(dir / "raw.db");
            db.Exec(RawSchema());
            auto t0 = std::chrono::steady_clock::now();
            RawAppend(db);
            raw = StoreRecords() / Seconds(t0);
        }
        {
            auto t = StoreTable(dir);
            auto t0 = std::chrono::steady_clock::now();
            StoreAppend(*t);
            ours = StoreRecords() / Seconds(t0);
        }
        Report(state, ours, raw);
        fs::remove_all(dir);
    }
}

void BM_KeySearch(benchmark::State& state) {
    fs::path dir = BenchDir("search");
    RawDb db(dir / "raw.db");
    db.Exec(RawSchema());
    RawAppend(db);
    auto t = StoreTable(dir);
    StoreAppend(*t);
    // Both sides look up the same rows in the same order, so neither gains from a kinder access
    // pattern.
    const std::vector<size_t> order = SearchOrder();
    for (auto _ : state) {
        sqlite3_stmt* q =
            db.Prepare("SELECT * FROM t WHERE SSN = ? AND CODE = ? AND DATE = ? LIMIT 1");
        long found = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (size_t i : order) {
            const auto& r = AssessmentRows()[i];
            sqlite3_bind_text(q, 1, r.ssn.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(q, 2, r.code.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(q, 3, r.date.c_str(), -1, SQLITE_STATIC);
            // Reading a column makes the search fetch a value from the row found, and the count
            // rises only if that value isn't negative.
            if (sqlite3_step(q) == SQLITE_ROW) found += sqlite3_column_int(q, 4) >= 0;
            sqlite3_reset(q);
        }
        double raw = static_cast<double>(order.size()) / Seconds(t0);
        sqlite3_finalize(q);
        t0 = std::chrono::steady_clock::now();
        long foundOurs = StoreSearch(*t, order);
        double ours = static_cast<double>(order.size()) / Seconds(t0);
        // Every key searched for was inserted, so each side must find exactly as many records as
        // there are searches. Equal but incomplete counts fail as well.
        if (found != foundOurs || found != static_cast<long>(order.size()))
            state.SkipWithError("searches disagree");
        Report(state, ours, raw);
    }
    // Releases the table before the directory that holds its files is deleted.
    t.reset();
    fs::remove_all(dir);
}

// The raw query sorts by the columns of index i1, so SQLite can follow that index instead of
// sorting the rows. Its first step comes after the clock starts, so any work done before the first
// row is counted.
void BM_WalkOnTag(benchmark::State& state) {
    fs::path dir = BenchDir("walk");
    RawDb db(dir / "raw.db");
    db.Exec(RawSchema());
    RawAppend(db);
    auto t = StoreTable(dir);
    StoreAppend(*t);
    for (auto _ : state) {
        sqlite3_stmt* q = db.Prepare("SELECT * FROM t ORDER BY SSN, CODE, DATE");
        long rows = 0, sum = 0;
        int cols = sqlite3_column_count(q);
        auto t0 = std::chrono::steady_clock::now();
        while (sqlite3_step(q) == SQLITE_ROW) {
            // Read every column, as a cursor does.
            for (int c = 0; c < cols; ++c) {
                // Text adds its length and other values their integer value, with null adding 0.
                // The sum gives the column reads a result that is used, and a total of 0 is
                // reported as an error below.
                if (sqlite3_column_type(q, c) == SQLITE_TEXT)
                    sum += sqlite3_column_bytes(q, c);
                else
                    sum += sqlite3_column_int(q, c);
            }
            ++rows;
        }
        double raw = static_cast<double>(rows) / Seconds(t0);
        sqlite3_finalize(q);
        t0 = std::chrono::steady_clock::now();
        long ourRows = StoreWalk(*t);
        double ours = static_cast<double>(ourRows) / Seconds(t0);
        if (rows != ourRows || sum == 0) state.SkipWithError("walks disagree");
        Report(state, ours, raw);
    }
    t.reset();
    fs::remove_all(dir);
}

}  // namespace

// One iteration is enough because each body runs a fixed workload and times both sides itself. The
// library's own time also covers the set-up done inside the loop, so the counters are the figures
// to compare.
BENCHMARK(BM_Append)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeySearch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkOnTag)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
