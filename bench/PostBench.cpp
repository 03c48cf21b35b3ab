// Posting a testing period's temporary tables into master tables that already hold as many
// other students, beside plain SQLite moving the same rows (insert-select into the master,
// delete from the temporary, one transaction per table pair) in the same run. The store's
// move alone and the whole posting (hold-back marks, conflicts, marking of placements) are
// both measured. ARDMARK_POST_BENCH_STUDENTS sets the number of students (100000).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "bench/BenchSupport.h"
#include "intake/Posting.h"
#include "model/DataModel.h"
#include "store/Table.h"
#include "store/Transfer.h"

namespace fs = std::filesystem;
using namespace ardmark;
using namespace ardmark::store;

namespace {

using ardmark::bench::RawDb;
using ardmark::bench::Seconds;

int Students() {
    const char* env = std::getenv("ARDMARK_POST_BENCH_STUDENTS");
    int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 100000;
}

void Exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        fmt::print(stderr, "sqlite: {}\n", err);
        std::abort();
    }
}

struct Pair {
    const model::TableDefinition* def;
    const char* insert;  // column list and values of one record of student ?1 (0-based)
    int perStudent;
};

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

std::string Ssn(int i) {
    return fmt::format("{:03}-{:02}-{:04}", 100 + i % 900, i / 900 % 100, i / 90000 * 1000 + 1);
}

// The ten tables of a period: the temporary ones with students [n, 2n), the master ones
// with students [0, n); tags as the program builds them.
void BuildPeriod(const fs::path& dir, int n) {
    fs::create_directories(dir);
    for (const auto& p : kPairs) {
        for (const std::string& name : {p.def->name, p.def->masterName}) {
            Table::Create(dir, name, p.def->Fields());
            Table t(dir, name);
            t.Open();
            for (const auto& tag : p.def->TagsOf(name))
                t.CreateTag(tag);
            t.Close();
            bool master = name == p.def->masterName;
            sqlite3* db = nullptr;
            sqlite3_open(t.FilePath().c_str(), &db);
            Exec(db, "PRAGMA cache_size=-65536; BEGIN");
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, (std::string("INSERT INTO data") + p.insert).c_str(), -1, &st,
                               nullptr);
            for (int i = 0; i < n; ++i) {
                int student = master ? i : n + i;
                std::string ssn = Ssn(student);
                for (int k = 0; k < p.perStudent; ++k) {
                    sqlite3_bind_text(st, 1, ssn.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int(st, 2, student);
                    sqlite3_bind_int(st, 3, k);
                    sqlite3_step(st);
                    sqlite3_reset(st);
                }
            }
            sqlite3_finalize(st);
            Exec(db, "COMMIT");
            sqlite3_close(db);
        }
    }
}

struct Dirs {
    fs::path root, pristine;
    int students = Students();
    std::int64_t records = 0;
    Dirs() {
        root = fs::temp_directory_path() / fmt::format("ardmark-bench-post-{}", getpid());
        fs::remove_all(root);
        pristine = root / "pristine";
        BuildPeriod(pristine, students);
        for (const auto& p : kPairs)
            records += static_cast<std::int64_t>(students) * p.perStudent;
        fs::create_directories(root / "DATA");
    }
    ~Dirs() { fs::remove_all(root); }
    fs::path Fresh(const char* name) const {
        fs::path d = root / name;
        fs::remove_all(d);
        fs::copy(pristine, d, fs::copy_options::recursive);
        return d;
    }
};

const Dirs& Setup() {
    static const Dirs dirs;
    return dirs;
}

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

void Report(benchmark::State& state, double ours, double raw) {
    const auto& s = Setup();
    double oursRate = static_cast<double>(s.records) / ours;
    double rawRate = static_cast<double>(s.records) / raw;
    state.counters["records"] = static_cast<double>(s.records);
    state.counters["ours_per_s"] = oursRate;
    state.counters["sqlite_per_s"] = rawRate;
    state.counters["ratio"] = oursRate / rawRate;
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

void BM_MoveTables(benchmark::State& state) {
    const auto& s = Setup();
    for (auto _ : state) {
        fs::path ours = s.Fresh("move"), raw = s.Fresh("raw");
        auto start = std::chrono::steady_clock::now();
        for (const auto& p : kPairs) {
            std::vector<std::string> key = {"SSN"};
            if (p.def->name != "StudTemp" && p.def->name != "AddrTemp")
                key = {"SSN", "CODE", "DATE"};
            MoveTable(ours, p.def->name, p.def->masterName, key, "DUPLICATE");
        }
        double oursSecs = Seconds(start);
        double rawSecs = RawMove(raw);
        if (MasterCount(ours) != 2 * s.records) state.SkipWithError("the move lost records");
        Report(state, oursSecs, rawSecs);
    }
}

void BM_WholePosting(benchmark::State& state) {
    const auto& s = Setup();
    for (auto _ : state) {
        fs::path ours = s.Fresh("post"), raw = s.Fresh("raw");
        ProgramState ps;
        ps.dataDir = s.root / "DATA";
        ps.setupDir = s.root / "DATA";
        ps.currentTPNumber = 7;
        ps.currentTPDataDir = ours;
        ps.accessLevel = 100;
        struct Quiet final : Prompts {
            Button Show(BoxKind, const std::string& text, const std::vector<Button>&) override {
                fmt::print(stderr, "{}\n", text);
                return Button::Cancel;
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
        } prompts;
        auto start = std::chrono::steady_clock::now();
        auto r = intake::PostTemporaryToMaster(ps, prompts);
        double oursSecs = Seconds(start);
        double rawSecs = RawMove(raw);
        if (!r.Completed() || MasterCount(ours) != 2 * s.records)
            state.SkipWithError("the posting did not move every record");
        Report(state, oursSecs, rawSecs);
    }
}

}  // namespace

BENCHMARK(BM_MoveTables)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholePosting)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
