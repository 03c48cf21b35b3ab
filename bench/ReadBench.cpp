// Reading a scan file of 100,000 generated sheets into an empty period that has placement
// rules (those of the placement benchmark): sheets per second for the reading alone and with
// the placement evaluation, and the peak memory. Beside it, in the same run, plain SQLite
// inserts the student, assessment and score rows the reading wrote into tables of the same
// columns with plain indexes on the same keys, one transaction per table.
//
// The phases run one after the other, so a machine whose speed drifts moves the ratio: the
// whole round (a fresh period, the reading, plain SQLite) is repeated, three times unless
// ARDMARK_BENCH_RUNS says otherwise, and the median, minimum and maximum of every figure are
// reported.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "bench/BenchSupport.h"
#include "bench/ReadWork.h"
#include "model/DataModel.h"
#include "store/Table.h"

namespace fs = std::filesystem;
using namespace ardmark;
using store::Table;
using store::Value;

namespace {

using ardmark::bench::RawDb;
using ardmark::bench::Seconds;

// The rows a table holds, every field, in record order.
struct Rows {
    std::vector<store::FieldDef> fields;
    std::vector<std::vector<Value>> records;
};

Rows ReadRows(const fs::path& dir, const char* name) {
    Table t(dir, name);
    t.Open();
    Rows rows{t.Fields(), {}};
    for (t.First(); !t.Eof(); t.Next()) {
        std::vector<Value> r;
        r.reserve(rows.fields.size());
        for (const auto& f : rows.fields)
            r.push_back(t.Get(f.name));
        rows.records.push_back(std::move(r));
    }
    return rows;
}

// The fields a tag's key names, in order: "SSN;CODE;DATE" and "UPPER(LNAME+FNAME)" alike.
std::vector<std::string> KeyFields(const std::string& key,
                                   const std::vector<store::FieldDef>& fields) {
    std::vector<std::string> out;
    std::string word;
    auto flush = [&] {
        for (const auto& f : fields)
            if (store::NamesEqual(f.name, word)) out.push_back(f.name);
        word.clear();
    };
    for (char c : key + ";") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
            word += c;
        else
            flush();
    }
    return out;
}

// Creates the table with plain indexes on its tags' fields and inserts every row in one
// transaction; returns the seconds the inserts took.
double RawInsert(const RawDb& db, const store::model::TableDefinition& def, const Rows& rows) {
    std::string cols, params;
    for (const auto& f : rows.fields) {
        const char* type = f.type == store::FieldType::Numeric ||
                                   f.type == store::FieldType::Logical ||
                                   f.type == store::FieldType::Integer
                               ? "INTEGER"
                               : "TEXT";
        cols += fmt::format("{}{} {}", cols.empty() ? "" : ", ", f.name, type);
        params += params.empty() ? "?" : ",?";
    }
    std::string schema = fmt::format("CREATE TABLE {}({});", def.name, cols);
    int n = 0;
    for (const auto& tag : def.tags) {
        std::string keyCols;
        for (const auto& k : KeyFields(tag.key, rows.fields))
            keyCols += (keyCols.empty() ? "" : ", ") + k;
        schema += fmt::format("CREATE INDEX {}_{} ON {}({});", def.name, ++n, def.name, keyCols);
    }
    db.Exec(schema);

    auto t0 = std::chrono::steady_clock::now();
    db.Exec("BEGIN");
    sqlite3_stmt* ins = nullptr;
    std::string sql = fmt::format("INSERT INTO {} VALUES({})", def.name, params);
    if (sqlite3_prepare_v2(db.db, sql.c_str(), -1, &ins, nullptr) != SQLITE_OK) std::abort();
    for (const auto& r : rows.records) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            int p = static_cast<int>(i) + 1;
            const Value& v = r[i];
            if (auto* s = std::get_if<std::string>(&v))
                sqlite3_bind_text(ins, p, s->c_str(), static_cast<int>(s->size()), SQLITE_STATIC);
            else if (auto* x = std::get_if<std::int64_t>(&v))
                sqlite3_bind_int64(ins, p, *x);
            else if (auto* d = std::get_if<double>(&v))
                sqlite3_bind_double(ins, p, *d);
            else if (auto* b = std::get_if<bool>(&v))
                sqlite3_bind_int(ins, p, *b ? 1 : 0);
            else if (auto* date = std::get_if<store::Date>(&v))
                sqlite3_bind_text(ins, p, date->ToIso().c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(ins, p);
        }
        if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    db.Exec("COMMIT");
    return Seconds(t0);
}

using bench::Figures;

// One round: a fresh period, the reading with placements, plain SQLite inserting the rows.
Figures Round() {
    Figures out;
    bench::ReadFixture f;
    bench::ReadTimes read = bench::ReadWithPlacements(f);
    out["completed"] = read.completed ? 1 : 0;

    // The same rows, inserted by plain SQLite.
    const fs::path data = f.state.currentTPDataDir;
    std::int64_t rows = 0;
    double rawSeconds = 0;
    fs::path rawFile = f.root / "raw.db";
    {
        RawDb db(rawFile);
        using namespace store::model;
        for (const auto& [def, name] :
             {std::pair{&Students(), "StudTemp"}, std::pair{&Assessments(), "AsseTemp"},
              std::pair{&Scores(), "ScorTemp"}}) {
            Rows written = ReadRows(data, name);
            rows += static_cast<std::int64_t>(written.records.size());
            rawSeconds += RawInsert(db, *def, written);
        }
    }
    fs::remove(rawFile);

    const int sheets = bench::BenchSheets();
    out["sheets"] = read.lines;
    out["rows_written"] = static_cast<double>(rows);
    out["placements_written"] = read.placed;
    out["read_s"] = read.readSeconds;
    out["place_s"] = read.placeSeconds;
    out["sheets_per_s"] = sheets / read.readSeconds;
    out["sheets_per_s_with_placement"] = sheets / read.totalSeconds;
    out["sqlite_s"] = rawSeconds;
    out["sqlite_sheets_per_s"] = sheets / rawSeconds;
    out["ratio"] = rawSeconds / read.readSeconds;
    out["ratio_with_placement"] = rawSeconds / read.totalSeconds;
    out["peak_rss_mb"] = read.rssPeak;
    out["peak_rss_before_placement_mb"] = read.rssBeforePlacement;
    out["rss_before_read_mb"] = read.rssBefore;
    return out;
}

// Each round runs in a child process of its own, so that its peak memory is its own.
void BM_ReadScanFile(benchmark::State& state) {
    for (auto _ : state) {
        std::optional<Figures> figures = bench::InChild(Round);
        if (!figures || (*figures)["completed"] != 1) {
            state.SkipWithError("the reading did not complete");
            break;
        }
        figures->erase("completed");
        for (const auto& [n, v] : *figures)
            state.counters[n] = v;
    }
}

}  // namespace

BENCHMARK(BM_ReadScanFile)->Apply([](benchmark::internal::Benchmark* b) {
    ardmark::bench::InRounds(b);
});
BENCHMARK_MAIN();
