// Posting a testing period's temporary tables of N students (ARDMARK_POST_BENCH_STUDENTS,
// 100000) into master tables that already hold 4N other students, beside the same posting
// into empty master tables and plain SQLite moving the same rows into the same full masters
// (insert-select into the master, delete from the temporary, one transaction per table pair).
// The store's move alone and the whole posting (hold-back marks, conflicts, marking of
// placements) are both measured. Each repetition runs the three one after the other on fresh
// copies; the repetitions (ARDMARK_BENCH_RUNS, 3) give median, minimum and maximum.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "bench/BenchSupport.h"
#include "intake/Posting.h"
#include "model/DataModel.h"
#include "store/Table.h"
#include "store/Transfer.h"

namespace fs = std::filesystem;
using namespace ardmark;
using namespace ardmark::store;

namespace {

using ardmark::bench::CpuSeconds;
using ardmark::bench::RawDb;
using ardmark::bench::Seconds;

// Used both to build the full masters and to work out the expected count in Run, so the two stay
// in step when it changes.
constexpr int kMasterFactor = 4;

int Students() {
    return ardmark::bench::EnvCount("ARDMARK_POST_BENCH_STUDENTS", 100000);
}

// Ends the process at the first failing statement, so a failed move cannot pass for a fast one.
// The abort skips destructors, and the temporary directory stays.
void Exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        fmt::print(stderr, "sqlite: {}\n", err);
        std::abort();
    }
}

// The insert text is appended to "INSERT INTO data". BuildPeriod binds ?1 to the SSN, ?2 to the
// student's number and ?3 to the record's index, from 0 to perStudent - 1. A statement may leave
// some of them out.
struct Pair {
    const model::TableDefinition* def;
    const char* insert;  // column list and values of one record of student ?1 (0-based)
    int perStudent;
};

// The two records of a student in scores and placements differ in CODE (S01 and S02, MA1 and EN2),
// so SSN, CODE and DATE together stay unique. Student 12345 gets CORRECT 45 and SCORE 15. TP 7 is
// the period number PostAll sets.
const Pair kPairs[] = {
    {&model::Students(), "(SSN, LNAME, FNAME, TP) VALUES(?1, 'NAME' || ?2, 'ANN', 7)", 1},
    {&model::Addresses(), "(SSN, STREET, CITY, ZIP) VALUES(?1, '1 MAIN ST', 'TOWN', '12345')", 1},
    {&model::Assessments(),
     "(SSN, GRPNUMBER, CODE, DATE, CORRECT, ATTEMPT, RESPONSES, TP) VALUES(?1, 'ABCD', 'L01', "
     "'2025-09-15', ?2 % 60, 60, 'ABCDABCDABCDABCDABCDABCDABCDABCDABCDABCD', 7)",
     1},
    {&model::Scores(),
     "(SSN, GRPNUMBER, CODE, DATE, SCORE, TP) VALUES(?1, 'ABCD', 'S0' || (?3 + 1), "
     "'2025-09-15', ?2 % 90, 7)",
     2},
    {&model::Placements(),
     "(SSN, DATE, CODE, P_STATUS) VALUES(?1, '2025-09-15', CASE ?3 WHEN 0 THEN 'MA1' ELSE "
     "'EN2' END, 1)",
     2},
};

// The first two parts give 90,000 combinations and the last part grows by 1000 after each full
// pass: 123456 becomes 256-37-1001. Numbers stay unique, but from student 900,000 on the last part
// has five digits. Neighbouring students differ in the first part, so posted keys fall among the
// masters' keys and not all after them.
std::string Ssn(int i) {
    return fmt::format("{:03}-{:02}-{:04}", 100 + i % 900, i / 900 % 100, i / 90000 * 1000 + 1);
}

// The ten tables of a period: the temporary ones with students [m, m + n), the master ones
// with students [0, m); tags as the program builds them.
void BuildPeriod(const fs::path& dir, int n, int m) {
    fs::create_directories(dir);
    for (const auto& p : kPairs) {
        // Temporary and master table get the same fields in the same order, which the SELECT * in
        // RawMove depends on.
        for (const std::string& name : {p.def->name, p.def->masterName}) {
            Table::Create(dir, name, p.def->Fields());
            Table t(dir, name);
            t.Open();
            for (const auto& tag : p.def->TagsOf(name))
                t.CreateTag(tag);
            // The store lets go of the table before a plain connection writes the rows into the
            // same file.
            t.Close();
            bool master = name == p.def->masterName;
            sqlite3* db = nullptr;
            sqlite3_open(t.FilePath().c_str(), &db);
            // A negative cache size counts in KiB, so this is 64 MiB. The single transaction
            // spares a commit per row.
            Exec(db, "PRAGMA cache_size=-65536; BEGIN");
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, (std::string("INSERT INTO data") + p.insert).c_str(), -1, &st,
                               nullptr);
            // With n = 100,000 and m = 400,000 the masters hold students 0 to 399,999 and the
            // temporary tables 400,000 to 499,999. No student is in both, so no posted record
            // meets an existing key. With m = 0 the masters are created with their tags but get no
            // rows.
            for (int i = 0; i < (master ? m : n); ++i) {
                int student = master ? i : m + i;
                std::string ssn = Ssn(student);
                for (int k = 0; k < p.perStudent; ++k) {
                    sqlite3_bind_text(st, 1, ssn.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int(st, 2, student);
                    sqlite3_bind_int(st, 3, k);
                    sqlite3_step(st);
                    sqlite3_reset(st);
                }
            }
            // sqlite3_close refuses to close a connection that still has an open statement.
            sqlite3_finalize(st);
            Exec(db, "COMMIT");
            sqlite3_close(db);
        }
    }
}

// Holds two pristine periods that are never posted from; the timed work runs on copies made by
// Fresh. The student count is read once, before the constructor body needs it.
struct Dirs {
    fs::path root, full, empty;
    int students = Students();
    std::int64_t records = 0;  // in the temporary tables
    Dirs() {
        root = fs::temp_directory_path() / fmt::format("ardmark-bench-post-{}", getpid());
        fs::remove_all(root);
        full = root / "pristine-full";
        empty = root / "pristine-empty";
        BuildPeriod(full, students, kMasterFactor * students);
        BuildPeriod(empty, students, 0);
        // Seven records per student over the five pairs, so 100,000 students make 700,000.
        for (const auto& p : kPairs)
            records += static_cast<std::int64_t>(students) * p.perStudent;
        fs::create_directories(root / "DATA");
    }
    ~Dirs() { fs::remove_all(root); }
    // A posting empties the temporary tables and fills the masters, so a directory serves for one
    // run only and any earlier copy of that name is dropped first.
    fs::path Fresh(const char* name, const fs::path& pristine) const {
        fs::path d = root / name;
        fs::remove_all(d);
        fs::copy(pristine, d, fs::copy_options::recursive);
        return d;
    }
};

// Built on the first call and shared by both benchmarks. Run calls it ahead of its loop, so the
// long build stays out of the figures.
const Dirs& Setup() {
    static const Dirs dirs;
    return dirs;
}

// Opening and closing the files count towards the time. Insert and delete share a transaction, so
// a record is never committed in both tables or in neither.
double RawMove(const fs::path& dir) {
    auto start = std::chrono::steady_clock::now();
    for (const auto& p : kPairs) {
        sqlite3* db = nullptr;
        sqlite3_open((dir / (p.def->masterName + ".adt")).c_str(), &db);
        Exec(db, "PRAGMA cache_size=-32768; PRAGMA temp_store=MEMORY;");
        Exec(db, fmt::format("ATTACH DATABASE '{}' AS t", (dir / (p.def->name + ".adt")).string()));
        Exec(db, "BEGIN; INSERT INTO main.data SELECT * FROM t.data; DELETE FROM t.data; COMMIT");
        sqlite3_close(db);
    }
    return Seconds(start);
}

std::int64_t MasterCount(const fs::path& dir) {
    std::int64_t n = 0;
    for (const auto& p : kPairs) {
        Table t(dir, p.def->masterName);
        t.Open();
        n += t.RecordCount();
    }
    return n;
}

void MoveAll(const fs::path& dir) {
    for (const auto& p : kPairs) {
        std::vector<std::string> key = {"SSN"};
        // Students and addresses have one record per student, so SSN is enough. By SSN alone, a
        // student's two scores or placements would look like the same record.
        if (p.def->name != "StudTemp" && p.def->name != "AddrTemp") key = {"SSN", "CODE", "DATE"};
        MoveTable(dir, p.def->name, p.def->masterName, key, "DUPLICATE");
    }
}

// Fills in by hand the state a posting runs with: the fresh copy is the period's directory, while
// the general data and setup directories are one empty folder.
bool PostAll(const fs::path& dir) {
    const auto& s = Setup();
    ProgramState ps;
    ps.dataDir = s.root / "DATA";
    ps.setupDir = s.root / "DATA";
    ps.currentTPNumber = 7;
    ps.currentTPDataDir = dir;
    ps.accessLevel = 100;
    ardmark::bench::QuietPrompts prompts;
    return intake::PostTemporaryToMaster(ps, prompts).Completed();
}

// One repetition: ours into empty masters, ours into full ones, plain SQLite into full ones.
void Run(benchmark::State& state, const std::function<bool(const fs::path&)>& ours) {
    const auto& s = Setup();
    const std::int64_t fullMaster = s.records * kMasterFactor;
    for (auto _ : state) {
        fs::path intoEmpty = s.Fresh("empty", s.empty);
        // The clocks start after the copy is made, so copying is not measured.
        auto t0 = std::chrono::steady_clock::now();
        double c0 = CpuSeconds();
        bool ok = ours(intoEmpty);
        double emptySecs = Seconds(t0), emptyCpu = CpuSeconds() - c0;
        fs::remove_all(intoEmpty);

        fs::path intoFull = s.Fresh("full", s.full);
        t0 = std::chrono::steady_clock::now();
        c0 = CpuSeconds();
        // The call stands left of && so that it runs even when the first posting failed; the other
        // way round it would be skipped and nothing timed.
        ok = ours(intoFull) && ok;
        double fullSecs = Seconds(t0), fullCpu = CpuSeconds() - c0;
        // With 100,000 students the full masters start at 2,800,000 records and must end at
        // 3,500,000. The clocks have already been read, so counting is not measured.
        ok = ok && MasterCount(intoFull) == fullMaster + s.records;
        fs::remove_all(intoFull);

        fs::path raw = s.Fresh("raw", s.full);
        c0 = CpuSeconds();
        double rawSecs = RawMove(raw);
        double rawCpu = CpuSeconds() - c0;
        fs::remove_all(raw);
        // Tested only after the plain move, when all three copies have been deleted.
        if (!ok) {
            state.SkipWithError("the posting did not move every record");
            break;
        }
        state.counters["records"] = static_cast<double>(s.records);
        state.counters["master_records_before"] = static_cast<double>(fullMaster);
        state.counters["into_empty_s"] = emptySecs;
        state.counters["into_full_s"] = fullSecs;
        // Near 1 means the size of the masters hardly matters. The ratio to plain SQLite runs the
        // other way, with its time on top: 3 s against our 2 s gives 1.5.
        state.counters["full_over_empty"] = fullSecs / emptySecs;
        state.counters["sqlite_into_full_s"] = rawSecs;
        state.counters["ratio"] = rawSecs / fullSecs;
        state.counters["cpu_into_empty_s"] = emptyCpu;
        state.counters["cpu_into_full_s"] = fullCpu;
        state.counters["cpu_full_over_empty"] = fullCpu / emptyCpu;
        state.counters["cpu_ratio"] = rawCpu / fullCpu;
    }
}

void BM_MoveTables(benchmark::State& state) {
    Run(state, [](const fs::path& dir) {
        MoveAll(dir);
        // MoveAll reports no result of its own; the master count in Run shows whether the records
        // arrived.
        return true;
    });
}

void BM_WholePosting(benchmark::State& state) {
    Run(state, PostAll);
}

}  // namespace

BENCHMARK(BM_MoveTables)->Apply([](benchmark::internal::Benchmark* b) {
    ardmark::bench::InRounds(b);
});
BENCHMARK(BM_WholePosting)->Apply([](benchmark::internal::Benchmark* b) {
    ardmark::bench::InRounds(b);
});
BENCHMARK_MAIN();
