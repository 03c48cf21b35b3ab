// Letters for 2,000 students to one PDF (ARDMARK_BENCH_LETTERS to change the count): the
// results read by key, the report content built, laid out and written. Reports students per
// second for the whole and for the reading and building alone.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QString>

#include <cstdlib>
#include <filesystem>

#include "bench/BenchSupport.h"
#include "model/DatabaseBuild.h"
#include "reports/Letters.h"
#include "reports/render/ReportRenderer.h"
#include "store/Table.h"
#include "tests/FixedClock.h"

namespace fs = std::filesystem;
using namespace ardmark;

namespace {

const int kStudents = [] {
    const char* env = std::getenv("ARDMARK_BENCH_LETTERS");
    return env ? std::max(1, std::atoi(env)) : 2000;
}();

struct Fixture {
    fs::path root = fs::temp_directory_path() / fmt::format("ardmark-bench-letters-{}", getpid());
    bench::QuietPrompts prompts;
    FixedClock clock{store::Date(2026, 12, 15)};
    ProgramState state;

    Fixture() {
        fs::remove_all(root);
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{root, {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        state = ProgramState::ForRoot(root);
        state.SelectPeriod(998, "Research");
        store::Table levels(state.currentTPSetupDir, "PlacLevl");
        levels.Open();
        for (const char* code : {"EA03", "RA02"}) {
            levels.Append();
            levels.SetString("CODE", code);
            levels.SetString("SUBJECTNA", code[0] == 'E' ? "ESL WRITING" : "ESL READING");
            levels.SetString("PLACEMSG", fmt::format("Enroll in the course of level {}.", code));
            levels.Post();
        }
        store::Table s(state.currentTPDataDir, "StudMast"), a(state.currentTPDataDir, "AsseMast"),
            sc(state.currentTPDataDir, "ScorMast"), p(state.currentTPDataDir, "PlacMast");
        for (auto* t : {&s, &a, &sc, &p}) {
            t->Open();
            t->BeginTransaction();
        }
        for (int i = 0; i < kStudents; ++i) {
            std::string ssn =
                fmt::format("{:03}-{:02}-{:04}", 100 + i / 10000, i / 100 % 100, i % 10000);
            s.Append();
            s.SetString("SSN", ssn);
            s.SetString("LNAME", fmt::format("LAST{:05}", i));
            s.SetString("FNAME", "FIRST");
            s.SetDate("BIRTHDATE", store::Date(1990, 1, 1 + static_cast<unsigned>(i % 28)));
            s.Post();
            a.Append();
            a.SetString("SSN", ssn);
            a.SetString("CODE", "L01");
            a.SetDate("DATE", store::Date(2026, 9, 1));
            a.SetInteger("CORRECT", i % 70);
            a.SetBoolean("IDENTIFY", true);
            a.Post();
            sc.Append();
            sc.SetString("SSN", ssn);
            sc.SetString("CODE", "S01");
            sc.SetDate("DATE", store::Date(2026, 9, 1));
            sc.SetInteger("SCORE", i % 9);
            sc.SetBoolean("IDENTIFY", true);
            sc.Post();
            for (const char* code : {"EA03", "RA02"}) {
                p.Append();
                p.SetString("SSN", ssn);
                p.SetString("CODE", code);
                p.SetBoolean("P_STATUS", true);
                p.SetBoolean("DUPLICATE", true);
                p.Post();
            }
        }
        for (auto* t : {&s, &a, &sc, &p})
            t->Commit();
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture& TheFixture() {
    static Fixture f;
    return f;
}

void BM_LettersToPdf(benchmark::State& st) {
    auto& f = TheFixture();
    double build = 0, total = 0;
    for (auto _ : st) {
        auto start = std::chrono::steady_clock::now();
        reports::LetterTables tables(f.state, reports::DataSource::Master, f.prompts);
        tables.Open();
        reports::LetterSettings settings;
        reports::ReadLetterSettings(f.state, f.prompts, settings);
        std::vector<reports::StudentResults> students;
        for (const auto& s : tables.Students(reports::StudentOrder::LastName))
            students.push_back(tables.Results(s));
        reports::LetterRun run{&tables, &settings, true, false, f.clock.Today(), {}};
        auto content = reports::BuildLetters(students, run);
        build += bench::Seconds(start);
        reports::ExportPdf(content, QString::fromStdString((f.root / "letters.pdf").string()));
        total += bench::Seconds(start);
    }
    auto n = static_cast<double>(st.iterations()) * kStudents;
    st.counters["students_per_s"] = n / total;
    st.counters["read_and_build_students_per_s"] = n / build;
}
BENCHMARK(BM_LettersToPdf)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
