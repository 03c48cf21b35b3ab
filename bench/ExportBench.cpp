// An export of a large period on the "Selectio&n" behaviour (every student, the first
// assessment, a score looked up by student, code and date), beside plain SQLite reading the
// same rows with the same look-ups in the same run. Six fields: SSN, last name, birth date,
// test date, scaled score and score 1. ARDMARK_EXPORT_BENCH_STUDENTS sets the number of
// students (100000), each with one assessment and two scores.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "bench/BenchSupport.h"
#include "model/DataModel.h"
#include "reports/Export.h"
#include "store/Table.h"
#include "tests/FixedClock.h"

namespace fs = std::filesystem;
using namespace ardmark;
using namespace ardmark::store;

namespace {

using ardmark::bench::QuietPrompts;
using ardmark::bench::RawDb;
using ardmark::bench::Seconds;

// At least 1, so the rates and their ratio are never worked out for an empty period.
int Students() {
    return ardmark::bench::EnvCount("ARDMARK_EXPORT_BENCH_STUDENTS", 100000);
}

// The last group grows by 1000 for every 90,000 students: i = 0 gives 100-00-0001 and i = 90,000
// gives 100-00-1001. It keeps its four digits up to 900,000 students.
std::string Ssn(int i) {
    return fmt::format("{:03}-{:02}-{:04}", 100 + i % 900, i / 900 % 100, i / 90000 * 1000 + 1);
}

// One table to fill. In the insert text ?1 is the SSN, ?2 the student's number and ?3 the number
// of the record within that student, from 0 to perStudent - 1.
struct Fill {
    const model::TableDefinition* def;
    const char* insert;  // column list and values of one record of student ?1
    int perStudent;
};

// Values follow from the student's number, with no random source. Student 41 is born on 1961-06-14
// (1960 + 1, 1 + 5, 1 + 13); the day stops at 28, so it exists in every month. Assessments and
// scores share one date, which the look-up of a score by date depends on, and ?3 turns the two
// scores into S01 and S02.
const Fill kFills[] = {
    {&model::Students(),
     "(SSN, LNAME, FNAME, BIRTHDATE, TP) VALUES(?1, 'NAME' || ?2, 'ANN', "
     "printf('%04d-%02d-%02d', 1960 + ?2 % 40, 1 + ?2 % 12, 1 + ?2 % 28), 7)",
     1},
    {&model::Assessments(),
     "(SSN, GRPNUMBER, CODE, DATE, CORRECT, ATTEMPT, TRANSF_SCR, TP) VALUES(?1, 'ABCD', 'L01', "
     "'2025-09-15', ?2 % 60, 60, 80 + ?2 % 20, 7)",
     1},
    {&model::Scores(),
     "(SSN, GRPNUMBER, CODE, DATE, SCORE, TP) VALUES(?1, 'ABCD', 'S0' || (?3 + 1), "
     "'2025-09-15', ?2 % 900, 7)",
     2},
};

// The tables and their tags are made through the store, so the export finds its usual layout, but
// the rows go in through plain SQLite for speed. The SSN list is then read back through the store.
struct Period {
    fs::path root;
    ProgramState state;
    std::vector<std::string> ssns;  // the student list, in SSN order
    Period() {
        root = fs::temp_directory_path() / fmt::format("ardmark-bench-export-{}", getpid());
        fs::remove_all(root);
        state = ProgramState::ForRoot(root);
        state.SelectPeriod(7, "Bench");
        fs::create_directories(state.dataDir);
        fs::create_directories(state.currentTPDataDir);
        const int n = Students();
        for (const auto& f : kFills) {
            const std::string& name = f.def->masterName;
            Table::Create(state.currentTPDataDir, name, f.def->Fields());
            Table t(state.currentTPDataDir, name);
            t.Open();
            // Tags are created while the table is still empty, and the inserts below go into a
            // table that already has them.
            for (const auto& tag : f.def->TagsOf(name))
                t.CreateTag(tag);
            // The store lets go of the file before a second connection opens it for writing.
            t.Close();
            RawDb db(t.FilePath());
            // One transaction for each table; without it SQLite would commit every insert by
            // itself.
            db.Exec("BEGIN");
            sqlite3_stmt* st = db.Prepare(std::string("INSERT INTO data") + f.insert);
            for (int i = 0; i < n; ++i) {
                std::string ssn = Ssn(i);
                for (int k = 0; k < f.perStudent; ++k) {
                    sqlite3_bind_text(st, 1, ssn.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int(st, 2, i);
                    // Only the insert for scores has a ?3; for the other two tables this call has
                    // no effect.
                    sqlite3_bind_int(st, 3, k);
                    sqlite3_step(st);
                    // A statement must be reset before it can be bound and run again.
                    sqlite3_reset(st);
                }
            }
            // Finalized before db is closed at the end of this pass of the loop.
            sqlite3_finalize(st);
            db.Exec("COMMIT");
        }
        Table students(state.currentTPDataDir, "StudMast");
        students.Open();
        // The tag sets the order of the walk, which differs from the order of insertion:
        // 100-01-0001, the student with i = 900, comes before 101-00-0001, the one with i = 1.
        students.SetActiveTag("SSN");
        for (students.First(); !students.Eof(); students.Next())
            ssns.push_back(students.AsString("SSN"));
    }
    ~Period() { fs::remove_all(root); }
};

const Period& Setup() {
    // Filled once, on the first call, and kept for any repetition of the benchmark; the directory
    // goes when the program ends.
    static const Period period;
    return period;
}

// The same rows through plain SQLite: the student by SSN, the first assessment by date, the
// score of code S01 on that date.
double RawRead(const Period& p, std::int64_t& rows) {
    // The time includes opening, attaching and preparing, as the export's time includes its own
    // start. No file is written here, so this is the cost of reading alone.
    auto start = std::chrono::steady_clock::now();
    const fs::path& dir = p.state.currentTPDataDir;
    RawDb db(dir / "StudMast.adt");
    db.Exec(fmt::format("ATTACH DATABASE '{}' AS a; ATTACH DATABASE '{}' AS s",
                        (dir / "AsseMast.adt").string(), (dir / "ScorMast.adt").string()));
    // The key expressions of the tables' own indexes (SSN, SSNDATE, SSNCODE), so that every
    // look-up is an index search as ours are.
    const std::string ssnKey = "rtrim(coalesce(SSN,''))";
    sqlite3_stmt* student =
        db.Prepare("SELECT SSN, LNAME, BIRTHDATE FROM main.data WHERE " + ssnKey + " = ?");
    // The earliest assessment is the first in date order, so one row is enough.
    sqlite3_stmt* assessment = db.Prepare("SELECT DATE, TRANSF_SCR FROM a.data WHERE " + ssnKey +
                                          " = ? ORDER BY coalesce(DATE,'') LIMIT 1");
    sqlite3_stmt* score = db.Prepare("SELECT SCORE FROM s.data WHERE " + ssnKey +
                                     " = ? AND rtrim(coalesce(CODE,'')) = 'S01' AND "
                                     "coalesce(DATE,'') = ?");
    // Adding up the lengths and numbers makes the loop fetch each selected value it compares by,
    // and DoNotOptimize below keeps the sum alive.
    std::int64_t checksum = 0;
    for (const auto& ssn : p.ssns) {
        // SQLITE_STATIC avoids a copy: the string belongs to p.ssns, which does not change during
        // the read.
        sqlite3_bind_text(student, 1, ssn.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(student) == SQLITE_ROW) {
            checksum += sqlite3_column_bytes(student, 1) + sqlite3_column_bytes(student, 2);
            // Counts only students that were found and adds to the caller's value, which therefore
            // has to start at zero.
            ++rows;
        }
        sqlite3_reset(student);
        sqlite3_bind_text(assessment, 1, ssn.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(assessment) == SQLITE_ROW) {
            // Copied because the column's memory belongs to the statement. This relies on the fill
            // giving every assessment a date, as a NULL column would yield a null pointer.
            std::string date(reinterpret_cast<const char*>(sqlite3_column_text(assessment, 0)));
            checksum += sqlite3_column_int(assessment, 1);
            sqlite3_bind_text(score, 1, ssn.c_str(), -1, SQLITE_STATIC);
            // SQLite takes its own copy here, since date goes out of scope while the binding
            // remains on the statement.
            sqlite3_bind_text(score, 2, date.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(score) == SQLITE_ROW) checksum += sqlite3_column_int(score, 0);
            sqlite3_reset(score);
        }
        sqlite3_reset(assessment);
    }
    // All three must be finalized before db is destroyed, or the connection would not close.
    sqlite3_finalize(student);
    sqlite3_finalize(assessment);
    sqlite3_finalize(score);
    benchmark::DoNotOptimize(checksum);
    return Seconds(start);
}

void BM_ExportSelection(benchmark::State& state) {
    const Period& p = Setup();
    for (auto _ : state) {
        reports::ExportParams params;
        params.state = p.state;
        params.source = reports::ExportSource::Master;
        params.page = reports::ExportPage::Selection;
        // The widths 9, 31, 8, 8, 3 and 4 add up to the 63 characters that the size check below
        // expects; a change of fields has to change that check too.
        params.definitions = {"SSN,C,9,0",  "LNAME,C,31,0",     "BIRTHDATE,D,8,0",
                              "DATE,D,8,0", "TRANSF_SCR,N,3,0", "S01,N,4,0"};
        // The list is copied before the timer starts, so the copy is not charged to the export.
        params.ssns = p.ssns;
        // Inside the period's directory, so it is removed together with the tables.
        params.output = p.root / "Export.txt";
        params.format = reports::FileFormat::Fixed;
        QuietPrompts prompts;
        FixedClock clock(Date(2026, 3, 20));
        auto start = std::chrono::steady_clock::now();
        reports::ExportResult r = reports::RunExport(params, prompts, clock);
        double ours = Seconds(start);
        std::int64_t rawRows = 0;
        double raw = RawRead(p, rawRows);
        // Export, baseline and file size must all agree with this number: 100,000 students make
        // 100,000 * 65 + 1 = 6,500,001 bytes.
        const auto n = static_cast<std::int64_t>(p.ssns.size());
        // 63 characters and CR LF a line, and the closing byte.
        if (!r.fileWritten || r.records != n || rawRows != n ||
            fs::file_size(params.output) != static_cast<std::uintmax_t>(n * 65 + 1))
            state.SkipWithError("the export did not write every student");
        // These are rates, so a higher ratio is better: 2 s for the export against 1 s for SQLite
        // gives 50,000 against 100,000 students a second and a ratio of 0.5.
        double oursRate = static_cast<double>(n) / ours;
        double rawRate = static_cast<double>(n) / raw;
        state.counters["students"] = static_cast<double>(n);
        state.counters["ours_per_s"] = oursRate;
        state.counters["sqlite_per_s"] = rawRate;
        state.counters["ratio"] = oursRate / rawRate;
    }
}

}  // namespace

// The time the library reports covers the whole loop body, the plain SQLite read included; the
// export's own speed is in the counters.
BENCHMARK(BM_ExportSelection)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
