#pragma once

// The reading of the reading benchmarks (read_bench on SQLite files, pg_store_bench on a
// PostgreSQL server beside the files): an empty period with the placement benchmark's rules, a
// scan file of generated sheets (100,000 unless ARDMARK_BENCH_SHEETS says otherwise), and the
// reading with placements, timed. A round runs in a child process of its own, so that its peak
// memory and its server sessions are its own.

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "bench/BenchSupport.h"
#include "intake/ReadScan.h"
#include "model/DatabaseBuild.h"
#include "model/Paths.h"
#include "periods/TestingPeriods.h"
#include "placement/Catalogue.h"
#include "placement/Evaluate.h"
#include "placement/Rules.h"
#include "placement/RulesFile.h"
#include "sim/SheetGenerator.h"
#include "store/Database.h"
#include "store/Table.h"
#include "tests/FixedClock.h"

namespace ardmark::bench {

inline int BenchSheets() {
    static const int n = EnvCount("ARDMARK_BENCH_SHEETS", 100000);
    return n;
}

inline double PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// A data root with period 5 and its placement rules, and the scan file of generated sheets.
// Given a connection, the root's tables live in that PostgreSQL database.
struct ReadFixture {
    std::filesystem::path root;
    QuietPrompts prompts;
    FixedClock clock{store::Date(2026, 12, 15)};
    ProgramState state;
    sim::SheetSummary sheets;

    explicit ReadFixture(const std::string& serverConnection = {}) {
        root =
            std::filesystem::temp_directory_path() / fmt::format("ardmark-bench-read-{}", getpid());
        std::filesystem::remove_all(root);
        if (!serverConnection.empty())
            store::UseDatabase({store::BackendKind::Postgres, serverConnection, root});
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{root, {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        periods::AddPeriod(ctx, {5, "Bench", "01/01/2026", "12/31/2026", ""});
        state = ProgramState::ForRoot(root);
        state.SelectPeriod(5, "Bench");
        std::mt19937 rng(7);
        auto catalogue = placement::LoadCatalogue(root, prompts, 5);
        auto rules = placement::ParseRulesJson(PlacementRulesJson(rng), catalogue);
        placement::WriteRules(state.currentTPSetupDir, rules, prompts);
        placement::RebuildCriterionTable(state.currentTPSetupDir, prompts);
        // Scores printed on the sheets are recorded too, as a period that places on them does.
        store::Table test(state.currentTPSetupDir, "Test");
        test.Open();
        test.SetActiveTag("CODE");
        for (const char* code : {"S01", "S02", "S03", "S04"}) {
            if (!test.FindKey({store::Value{code}})) continue;
            test.Edit();
            test.SetBoolean("SCAN", true);
            test.Post();
        }
        test.Close();
        sim::SheetOptions o;
        o.count = BenchSheets();
        std::ofstream out(root / intake::kScanFileName, std::ios::binary);
        sheets = sim::WriteSheets(o, out);
    }
    ~ReadFixture() { std::filesystem::remove_all(root); }
    ReadFixture(const ReadFixture&) = delete;
    ReadFixture& operator=(const ReadFixture&) = delete;
};

struct ReadTimes {
    bool completed = false;
    int lines = 0;
    int placed = 0;
    double readSeconds = 0;   // the reading without the placement evaluation
    double placeSeconds = 0;  // the placement evaluation
    double totalSeconds = 0;
    double rssBefore = 0, rssBeforePlacement = 0, rssPeak = 0;
};

// The reading of the fixture's scan file into the period, placements included.
inline ReadTimes ReadWithPlacements(ReadFixture& f) {
    ReadTimes out;
    out.rssBefore = PeakRssMb();
    intake::ReadOptions o;
    o.readAddress = false;
    o.evaluatePlacements = [&](const std::vector<std::string>& ssns,
                               const std::vector<store::Date>& dates) {
        out.rssBeforePlacement = PeakRssMb();
        auto placingFrom = std::chrono::steady_clock::now();
        placement::EvaluationOptions eval{
            f.state.currentTPDataDir, f.state.currentTPSetupDir, false, true, false, {}};
        out.placed = placement::EvaluatePlacements(ssns, dates, eval, f.prompts);
        out.placeSeconds = Seconds(placingFrom);
        return std::optional<int>(out.placed);
    };
    auto t0 = std::chrono::steady_clock::now();
    intake::ReadResult r = intake::ReadScanFile(f.state, o, f.prompts, f.clock);
    out.totalSeconds = Seconds(t0);
    out.rssPeak = PeakRssMb();
    out.completed = r.Completed();
    out.lines = r.lines;
    out.readSeconds = out.totalSeconds - out.placeSeconds;
    return out;
}

using Figures = std::map<std::string, double>;

// Runs `round` in a child process and gives back its figures; nothing when the child failed.
inline std::optional<Figures> InChild(const std::function<Figures()>& round) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string text;
        for (const auto& [name, value] : round())
            text += fmt::format("{} {}\n", name, value);
        if (write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::istringstream in(text);
    Figures figures;
    std::string name;
    double value = 0;
    while (in >> name >> value)
        figures[name] = value;
    return figures;
}

}  // namespace ardmark::bench
