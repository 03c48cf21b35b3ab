// Recalculating the placements of a period: 4 sequences of 6 levels with 3 to 6 criteria each
// over test, score and question variables, 100,000 students with one or two assessments and
// two scores. Beside it in the same round, plain SQLite does the same evaluation as well as
// it can be written: the students' values pivoted into one table by GROUP BY (the highest
// value of each test column, the question answers), one parameterised INSERT ... SELECT per
// level with the level's condition as its WHERE clause, the highest level of each sequence
// by GROUP BY into a placement table with the same indexes. It must write as many placements
// as ours. Rounds alternate the two (ARDMARK_BENCH_RUNS, 3).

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
#include "model/Helpers.h"
#include "model/Paths.h"
#include "periods/TestingPeriods.h"
#include "placement/Catalogue.h"
#include "placement/Evaluate.h"
#include "placement/Rules.h"
#include "placement/RulesFile.h"
#include "store/FieldDef.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "tests/FixedClock.h"

namespace fs = std::filesystem;
using namespace ardmark;
using store::Table;

namespace {

// ARDMARK_BENCH_STUDENTS makes a smaller run for profiling.
const int kStudents = ardmark::bench::EnvCount("ARDMARK_BENCH_STUDENTS", 100000);

// The single instance is a static in BM_Recalculate, so this data is built once and every round
// works on the same files. The process id in the directory name keeps simultaneous runs apart.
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
        // The fixed seed makes each run use the same rules and students. One generator feeds first
        // the rules and then the student loop, so adding or moving a draw changes all the data
        // after it.
        std::mt19937 rng(7);
        auto catalogue = placement::LoadCatalogue(root, prompts, 5);
        auto rules = placement::ParseRulesJson(bench::PlacementRulesJson(rng), catalogue);
        placement::WriteRules(setup, rules, prompts);
        placement::RebuildCriterionTable(setup, prompts);
        Table s(data, "StudMast"), a(data, "AsseMast"), sc(data, "ScorMast");
        // Each table stays in one open transaction for the whole load; the commits after the
        // student loop end them.
        for (Table* t : {&s, &a, &sc}) {
            t->SetExclusive(true);
            t->Open();
            t->BeginTransaction();
        }
        for (int i = 0; i < kStudents; ++i) {
            // The counter is split into digit groups, so no two students share a number: i = 12345
            // gives 100-01-2345 and i = 1234567 gives 101-23-4567.
            std::string ssn =
                fmt::format("{:03}-{:02}-{:04}", i / 1000000 + 100, (i / 10000) % 100, i % 10000);
            s.Append();
            s.SetString("SSN", ssn);
            s.SetString("SEX", std::to_string(1 + rng() % 2));
            s.SetString("LANGGROUP", fmt::format("{:02}", rng() % 60));
            s.Post();
            // Every student has an L01 assessment and about half also have L02. Both carry the
            // same date, so SELECT DISTINCT SSN, DATE in PlainEvaluation yields one row per
            // student.
            for (int k = 0, n = 1 + static_cast<int>(rng() % 2); k < n; ++k) {
                a.Append();
                a.SetString("SSN", ssn);
                a.SetString("CODE", k == 0 ? "L01" : "L02");
                a.SetString("DATE", "03/01/2026");
                // CORRECT and ATTEMPT are drawn independently from 0 to 75. A drawn 0 matters: the
                // plain evaluation treats it as no value.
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
    // Runs at normal program exit, because the fixture is static. A std::abort in PlainEvaluation
    // bypasses it and leaves the directory behind.
    ~Fixture() { fs::remove_all(root); }
};

// The plain-SQLite evaluation; returns the placements written.
std::int64_t PlainEvaluation(Fixture& f) {
    // Reading the rules and the column list falls inside the time the caller measures for plain
    // SQLite.
    auto rules = placement::ReadRules(f.setup, f.prompts);
    std::vector<std::string> columns;
    {
        Table crit(f.setup, "PCRITTMP");
        crit.Open();
        for (const auto& field : crit.Fields())
            columns.push_back(store::ToUpper(field.name));
    }
    const fs::path file = f.root / "plain.db";
    // A file left here would still contain plac, and the CREATE TABLE below would fail.
    fs::remove(file);
    bench::RawDb db(file);
    // Each table file becomes a schema named after the table, which is why the queries below read
    // StudMast.data, AsseMast.data and ScorMast.data.
    for (const char* t : {"StudMast", "AsseMast", "ScorMast"})
        db.Exec(fmt::format("ATTACH DATABASE '{}' AS {}",
                            (f.data / (std::string(t) + ".adt")).string(), t));
    // The pivot: a question column is the student's answer, a test column the student's
    // highest value above 0 (none: NULL), as the evaluation fills its criterion row.
    std::string asse, scor, select;
    for (const auto& c : columns) {
        // The first letter decides the source: Q or A is a StudMast field, S a score code,
        // anything else a test column. Four question columns are stored under another field name,
        // so Q4 becomes s."LANGGROUP" AS "Q4".
        if (c[0] == 'Q' || c[0] == 'A') {
            std::string field = c == "Q4"   ? "LANGGROUP"
                                : c == "Q6" ? "SEX"
                                : c == "Q5" ? "ETHNICITY"
                                : c == "Q8" ? "LEVEL"
                                            : c;
            select += fmt::format(", s.\"{}\" AS \"{}\"", field, c);
        } else if (c[0] == 'S') {
            // For S01 the CASE yields NULL for other codes and for scores of 0. max() skips NULLs,
            // so a student with only a 0 ends up with NULL and not 0.
            scor += fmt::format(
                ", max(CASE WHEN CODE = '{0}' AND SCORE > 0 THEN SCORE END) AS \"{0}\"", c);
            select += fmt::format(", sc.\"{0}\" AS \"{0}\"", c);
        } else {
            // The name splits into a three-character code, one separator and a field: L01,
            // separator, CORRECT takes the highest CORRECT of the L01 rows. A name of three
            // characters or fewer would make substr(4) throw or leave no field.
            asse +=
                fmt::format(", max(CASE WHEN CODE = '{}' AND \"{}\" > 0 THEN \"{}\" END) AS \"{}\"",
                            c.substr(0, 3), c.substr(4), c.substr(4), c);
            select += fmt::format(", a.\"{0}\" AS \"{0}\"", c);
        }
    }
    db.Exec("BEGIN");
    // The collected text starts with a comma, so it follows SSN directly and the statement stays
    // valid when there are no such columns.
    db.Exec("CREATE TEMP TABLE av AS SELECT SSN" + asse + " FROM AsseMast.data GROUP BY SSN");
    db.Exec("CREATE TEMP TABLE sv AS SELECT SSN" + scor + " FROM ScorMast.data GROUP BY SSN");
    db.Exec("CREATE INDEX temp.av_ssn ON av(SSN); CREATE INDEX temp.sv_ssn ON sv(SSN)");
    // The rows come from the assessments, so a student without one is never evaluated. The left
    // joins keep a student who lacks scores, with NULLs in those columns. The rowid of vals
    // identifies the evaluation from here on.
    db.Exec("CREATE TEMP TABLE vals AS SELECT k.SSN AS ssn, k.DATE AS date" + select +
            " FROM (SELECT DISTINCT SSN, DATE FROM AsseMast.data) k LEFT JOIN StudMast.data s ON "
            "s.SSN = k.SSN LEFT JOIN av a ON a.SSN = k.SSN LEFT JOIN sv sc ON sc.SSN = k.SSN");
    db.Exec("CREATE TEMP TABLE matched(rid INTEGER, code TEXT)");
    for (const auto& level : rules.levels) {
        auto criteria = placement::CriteriaOf(rules, level.code);
        // A level without criteria has no condition to select by and is passed over.
        if (criteria.empty()) continue;
        std::string test = placement::LevelTestText(criteria);
        // Only the condition of the level's query is kept. It names criterion columns, so the
        // aliases given to the columns of vals must stay equal to those names. The search is
        // case-sensitive, and a text without WHERE would make substr throw.
        std::string where = test.substr(test.find("WHERE"));
        sqlite3_stmt* st = db.Prepare("INSERT INTO matched SELECT rowid, ?1 FROM vals " + where);
        sqlite3_bind_text(st, 1, level.code.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) std::abort();
        sqlite3_finalize(st);
    }
    // The first two characters of a code are its sequence, and the highest code in each wins: a
    // row matching MA1, MA3 and EN2 gets MA3 and EN2. The comparison is textual, so MA2 would beat
    // MA10. The indexes exist before the insert, so maintaining them is part of the measured work.
    db.Exec(
        "CREATE TABLE plac(SSN TEXT, DATE TEXT, CODE TEXT, P_STATUS INTEGER, DUPLICATE INTEGER);"
        "CREATE INDEX p1 ON plac(SSN, CODE, DATE); CREATE INDEX p2 ON plac(SSN);"
        "CREATE INDEX p3 ON plac(DATE); CREATE INDEX p4 ON plac(CODE);"
        "CREATE INDEX p5 ON plac(SSN DESC, CODE DESC);"
        "INSERT INTO plac(SSN, DATE, CODE, P_STATUS) SELECT v.ssn, v.date, max(m.code COLLATE "
        "NOCASE), 1 FROM matched m JOIN vals v ON v.rowid = m.rid GROUP BY m.rid, "
        "upper(substr(m.code, 1, 2))");
    db.Exec("COMMIT");
    sqlite3_stmt* count = db.Prepare("SELECT count(*) FROM plac");
    sqlite3_step(count);
    std::int64_t written = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    return written;
}

void BM_Recalculate(benchmark::State& state) {
    static Fixture f;
    for (auto _ : state) {
        int evaluated = 0;
        auto t0 = std::chrono::steady_clock::now();
        double cpu = bench::CpuSeconds();
        bool ok = true;
        try {
            // The callback keeps just the last number it is given, which becomes the evaluations
            // counter.
            placement::Recalculate(f.data, f.setup, true, true, f.prompts,
                                   [&](int n) { evaluated = n; });
        } catch (const store::GaveUpOpening&) {
            ok = false;
        }
        // Both clocks are read before the placements are counted, so the count costs our side
        // nothing.
        double oursSeconds = bench::Seconds(t0), oursCpu = bench::CpuSeconds() - cpu;
        if (!ok) state.SkipWithError("recalculation failed");
        std::int64_t written = 0;
        {
            // This counts the whole table, so the comparison below holds only as long as a
            // recalculation leaves no placements of earlier rounds behind.
            Table p(f.data, "PlacMast");
            p.Open();
            written = p.RecordCount();
        }
        t0 = std::chrono::steady_clock::now();
        cpu = bench::CpuSeconds();
        std::int64_t plainWritten = PlainEvaluation(f);
        double plainSeconds = bench::Seconds(t0), plainCpu = bench::CpuSeconds() - cpu;
        fs::remove(f.root / "plain.db");
        // Different counts mean the two sides did different work and their times cannot be
        // compared, so the round reports no figures.
        if (plainWritten != written) {
            state.SkipWithError(
                fmt::format("plain SQL wrote {} placements, ours {}", plainWritten, written)
                    .c_str());
            break;
        }
        state.counters["evaluations"] = evaluated;
        state.counters["students_per_s"] = kStudents / oursSeconds;
        state.counters["plain_sql_students_per_s"] = kStudents / plainSeconds;
        // Plain time over ours, so above 1 means ours is faster: 6 s against 2 s gives 3.
        state.counters["ratio"] = plainSeconds / oursSeconds;
        state.counters["cpu_ratio"] = plainCpu / oursCpu;
        state.counters["placements_written"] = static_cast<double>(written);
    }
}

}  // namespace

BENCHMARK(BM_Recalculate)->Apply([](benchmark::internal::Benchmark* b) { bench::InRounds(b); });
BENCHMARK_MAIN();
