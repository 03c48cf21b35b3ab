// The record editor on a period of 100,000 students (ARDMARK_BENCH_STUDENTS to change it):
// the time from creating the window to the first paint of its student grid, beside a plain
// table window showing the same first rows read by plain SQLite in the same run; then a jump
// to the middle and to the end of the grid and a search, each until the grid has painted.

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/PaintWatch.h"
#include "intake/forms/EditForm.h"
#include "intake/forms/EditModels.h"
#include "intake/forms/EditNavigator.h"
#include "model/Clock.h"
#include "model/DatabaseBuild.h"
#include "model/Paths.h"
#include "store/Table.h"
#include "tests/FixedClock.h"

namespace {

namespace fs = std::filesystem;
using namespace ardmark;
using bench::QuietPrompts;
using bench::Seconds;
using bench::WaitForPaint;
using forms::TEditForm;
using store::Table;

// An unset or empty variable gives 100,000; a value that atoi reads as zero or less is raised to
// 1, so the period has at least one student.
int Students() {
    return bench::EnvCount("ARDMARK_BENCH_STUDENTS", 100000);
}

// A period whose temporary tables hold the students, each with a test and a placement.
struct Period {
    fs::path root;
    ProgramState state;
    // Read once when the period is built, so the fill, the row check and the reported counter use
    // the same number.
    int students = Students();

    Period() {
        // The process id in the name keeps two runs at the same time out of each other's
        // directory; what an earlier process with the same id left there is removed first.
        root = fs::temp_directory_path() / fmt::format("ardmark-bench-editor-{}", getpid());
        fs::remove_all(root);
        state = ProgramState::ForRoot(root);
        // The period is selected before the builds below, which take its set-up and data
        // directories from state.
        state.SelectPeriod(5, "Bench");
        QuietPrompts prompts;
        FixedClock clock(store::Date(2026, 1, 10));
        store::BuildContext ctx{root, {}, prompts, clock, nullptr, nullptr};
        store::BuildTPSetupTables(ctx, state.currentTPSetupDir, false);
        store::BuildTPDataTables(ctx, state.currentTPDataDir, false);
        auto start = std::chrono::steady_clock::now();
        // With a fixed seed, repeated runs of one build get the same names, birth years and
        // scores, so their times can be compared.
        std::mt19937 rng(5);
        const char* lasts[] = {"Garcia",   "Smith", "Nguyen", "Johnson", "Brown", "Lee",
                               "Martinez", "Davis", "Lopez",  "Wilson",  "Young", "Adams"};
        const char* firsts[] = {"Maria", "James", "Linh", "Robert", "Ana", "David", "Sara"};
        Table stud(state.currentTPDataDir, "StudTemp"), asse(state.currentTPDataDir, "AsseTemp"),
            plac(state.currentTPDataDir, "PlacTemp");
        // Each table gets one transaction around its whole fill, ended by the Commit loop below;
        // otherwise each Post would stand alone, which is far slower in SQLite.
        for (Table* t : {&stud, &asse, &plac}) {
            t->Open();
            t->BeginTransaction();
        }
        const store::Date sept15(2025, 9, 15);
        for (int i = 0; i < students; ++i) {
            // Distinct for each i: the first group runs through 100 to 999, the second moves on
            // after 900 students and the last after 90,000. For i = 99,999 the parts are 100 + 99,
            // 111 % 100 and 1 + 1, giving 199-11-0002.
            std::string ssn =
                fmt::format("{:03}-{:02}-{:04}", 100 + i % 900, i / 900 % 100, i / 90000 + 1);
            stud.Append();
            stud.SetString("SSN", ssn);
            // A surname with three digits, such as Nguyen042. BM_SearchByName relies on this form:
            // its text nguyen5 fits Nguyen500 to Nguyen599, about one student in 120.
            stud.SetString("LNAME", fmt::format("{}{:03}", lasts[rng() % 12], rng() % 1000));
            stud.SetString("FNAME", firsts[rng() % 7]);
            stud.SetString("INSTID", "ABCD");
            stud.SetDate("BIRTHDATE", store::Date(1980 + static_cast<int>(rng() % 20), 3, 15));
            stud.SetString("LANGGROUP", "12");
            stud.SetString("FORM", "1");
            stud.SetInteger("TP", 5);
            stud.Post();
            asse.Append();
            // The same SSN goes into all three tables, which ties the test and the placement to
            // the student.
            asse.SetString("SSN", ssn);
            asse.SetString("CODE", "L01");
            asse.SetDate("DATE", sept15);
            asse.SetInteger("CORRECT", static_cast<std::int64_t>(rng() % 50));
            asse.SetString("RESPONSES", std::string(50, 'A'));
            asse.Post();
            plac.Append();
            plac.SetString("SSN", ssn);
            plac.SetString("CODE", "EA10");
            plac.SetDate("DATE", sept15);
            plac.SetBoolean("P_STATUS", true);
            plac.Post();
        }
        for (Table* t : {&stud, &asse, &plac})
            t->Commit();
        fmt::print(stderr, "set-up: {} students with their records in {:.1f} s\n", students,
                   Seconds(start));
    }
    ~Period() { fs::remove_all(root); }
};

const Period& Setup() {
    // Built on the first call and shared by the benchmarks after it. They call Setup before their
    // timing loops, so the long fill is in no measured time; the directory is removed when the
    // static is destroyed at program exit.
    static const Period period;
    return period;
}

// The floor for a first paint: plain SQLite counts the students and reads the first rows;
// a plain table view over an item model of those rows is shown until it has painted.
double RawFirstPaint(const Period& p) {
    // Started before the file is opened, as the editor's timer starts before its constructor, so
    // both times include opening the data.
    auto start = std::chrono::steady_clock::now();
    bench::RawDb db(p.state.currentTPDataDir / "StudTemp.adt");
    sqlite3_stmt* count = db.Prepare("SELECT count(*) FROM data");
    sqlite3_step(count);
    const auto rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    // There is no ORDER BY, so SQLite need not sort or visit the rest of the table, and the
    // baseline stays a floor.
    sqlite3_stmt* first = db.Prepare("SELECT * FROM data LIMIT 128");
    const int columns = sqlite3_column_count(first);
    QStandardItemModel model(0, columns);
    while (sqlite3_step(first) == SQLITE_ROW) {
        QList<QStandardItem*> items;
        // fromUtf8 copies the text, which is needed because SQLite's pointer lasts only until the
        // next step. A NULL column gives a null pointer and so an empty cell.
        for (int c = 0; c < columns; ++c)
            items << new QStandardItem(
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(first, c))));
        model.appendRow(items);
    }
    // Statements are finalized before db goes out of scope, since sqlite3_close refuses to close a
    // connection that still has some.
    sqlite3_finalize(first);
    QTableView view;
    view.setModel(&model);
    view.resize(980, 700);
    view.show();
    // A table view draws its cells on the viewport, so that is the widget whose paint counts.
    WaitForPaint(view.viewport());
    double secs = Seconds(start);
    // The count is otherwise unused; this keeps it from being optimized away.
    benchmark::DoNotOptimize(rows);
    return secs;
}

void BM_OpenToFirstPaint(benchmark::State& state) {
    const Period& p = Setup();
    double raw = 0;
    for (auto _ : state) {
        QuietPrompts prompts;
        // The constructor is inside the measured time, because opening the tables belongs to what
        // the user waits for.
        auto start = std::chrono::steady_clock::now();
        TEditForm w(p.state, prompts, intake::EditorMode::Temporary,
                    QStringLiteral("Edit Student Record"));
        w.resize(980, 700);
        w.show();
        WaitForPaint(w.StudentGrid()->viewport());
        const double ours = Seconds(start);
        // Only this time is reported, as the benchmark is registered with UseManualTime; the row
        // check and the plain SQLite round below do not add to it.
        state.SetIterationTime(ours);
        // A quick paint of an incomplete grid must not pass as a result, so a wrong row count
        // turns the run into an error.
        if (w.Students()->rowCount() != p.students) state.SkipWithError("students missing");
        // The editor is closed before the baseline is timed, so that its window does not take part
        // in that measurement.
        w.reject();
        raw = RawFirstPaint(p);
        // Each iteration overwrites these counters, so the report shows the last pair and not a
        // mean. A ratio of 3 means the editor took three times as long as the plain window.
        state.counters["raw_ms"] = raw * 1000;
        state.counters["ratio"] = ours / raw;
    }
    state.counters["students"] = p.students;
}

// A move in an open editor until the student grid has painted again.
template <typename Move>
void TimedMove(benchmark::State& state, Move move) {
    const Period& p = Setup();
    for (auto _ : state) {
        QuietPrompts prompts;
        TEditForm w(p.state, prompts, intake::EditorMode::Temporary,
                    QStringLiteral("Edit Student Record"));
        w.resize(980, 700);
        w.show();
        // The first paint is waited for before the timer starts; without this the cost of opening
        // would be counted as part of the move.
        WaitForPaint(w.StudentGrid()->viewport());
        auto start = std::chrono::steady_clock::now();
        // Each iteration has a new window, so every move starts from a freshly opened editor and
        // not from where the last one ended.
        move(w);
        WaitForPaint(w.StudentGrid()->viewport());
        state.SetIterationTime(Seconds(start));
        w.reject();
    }
}

void BM_JumpToMiddle(benchmark::State& state) {
    TimedMove(state, [](TEditForm& w) {
        auto* grid = w.StudentGrid();
        // With 100,000 students this is row 50,000, far from the rows already painted.
        const QModelIndex middle = w.Students()->index(w.Students()->rowCount() / 2, 0);
        grid->setCurrentIndex(middle);
        grid->scrollTo(middle);
    });
}

void BM_JumpToLast(benchmark::State& state) {
    TimedMove(state,
              [](TEditForm& w) { w.StudentNavigator()->Click(forms::TEditNavigator::Last); });
}

void BM_SearchByName(benchmark::State& state) {
    TimedMove(state, [](TEditForm& w) {
        for (QChar c : QStringLiteral("nguyen5")) {
            // Qt's key codes for letters and digits equal their upper-case character codes, hence
            // toUpper: n is sent as key N with the text n, while 5 stays as it is. sendEvent
            // delivers at once, so the event may live on the stack. The time covers all seven keys
            // together.
            QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(w.SearchBox(), &press);
        }
    });
}

}  // namespace

// UseManualTime is required here and below: without it the times passed to SetIterationTime would
// be ignored and the whole loop body measured.
BENCHMARK(BM_OpenToFirstPaint)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_JumpToMiddle)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_JumpToLast)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_SearchByName)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv) {
    // Set before QApplication is constructed, which is when Qt chooses its platform. The benchmark
    // then runs without a display, and a value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    // Widgets need a living QApplication, so this main replaces BENCHMARK_MAIN. Qt takes its own
    // options out of argv first and leaves the rest to the benchmark library.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
