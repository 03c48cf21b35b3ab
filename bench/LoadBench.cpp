// Several workstations reading into one testing period at once: four processes each read a
// scan file of their own (with placements) into one period, then one posting; beside one
// process reading the four files in turn and posting, in the same round. On a private
// PostgreSQL server (started as the tests start theirs, tests/PgServer.h) and on SQLite files.
// Printed per backend: the wall time of the four and of the one, the speed-up (one / four) over
// the rounds as median, min and max, the CPU of each client process and of the server, and
// whether the tables after the posting equal record for record (sorted dumps). Exits 1 when
// they do not.
//
// ARDMARK_LOAD_SHEETS sheets per workstation (2,000 unless given; the figures of the
// performance notes use 25,000), ARDMARK_LOAD_ROUNDS rounds (1 unless given).

#include <fmt/format.h>
#include <libpq-fe.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ReadWork.h"
#include "intake/Posting.h"
#include "intake/ScanRecord.h"
#include "tests/PgServer.h"

namespace {

namespace fs = std::filesystem;
using namespace ardmark;

constexpr int kWorkstations = 4;
const char* const kTables[] = {"StudTemp", "AddrTemp", "AsseTemp", "ScorTemp", "PlacTemp",
                               "StudMast", "AddrMast", "AsseMast", "ScorMast", "PlacMast"};

int EnvInt(const char* name, int fallback) {
    const char* env = std::getenv(name);
    return env && *env ? std::atoi(env) : fallback;
}

// Clock ticks of a process (its own, and with `children` those of its reaped children).
double ProcessCpuSeconds(pid_t pid, bool children) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string w; fields >> w;)
        f.push_back(w);
    // Fields from the state on: utime is the 12th, stime, cutime, cstime follow.
    if (f.size() < 15) return 0;
    double ticks = std::stod(f[11]) + std::stod(f[12]);
    if (children) ticks += std::stod(f[13]) + std::stod(f[14]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t ParentOf(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// The server's CPU so far: the postmaster's with every session it reaped, and the live ones'.
double ServerCpuSeconds(pid_t postmaster) {
    if (postmaster <= 0) return 0;
    double total = ProcessCpuSeconds(postmaster, true);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (ParentOf(pid) == postmaster) total += ProcessCpuSeconds(pid, false);
    }
    return total;
}

pid_t Postmaster(const std::string& conninfo) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    pid_t backend = PQstatus(conn) == CONNECTION_OK ? PQbackendPID(conn) : 0;
    pid_t postmaster = backend > 0 ? ParentOf(backend) : 0;
    PQfinish(conn);
    return postmaster;
}

struct Client {
    bool ok = false;
    double cpu = 0;
};

// Runs `work` in a process of its own, as a workstation.
pid_t Spawn(const std::function<bool()>& work) {
    pid_t child = fork();
    if (child == 0) _exit(work() ? 0 : 1);
    return child;
}

Client Reap(pid_t child) {
    int status = 0;
    rusage usage{};
    Client c;
    if (wait4(child, &status, 0, &usage) != child) return c;
    c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    c.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return c;
}

bool ReadFile(bench::ReadFixture& f, const fs::path& file) {
    ProgramState state = f.state;
    intake::ReadOptions o;
    o.scanFile = file;
    o.readAddress = false;
    o.evaluatePlacements =
        placement::TemporaryEvaluation(state.currentTPDataDir, state.currentTPSetupDir, f.prompts);
    return intake::ReadScanFile(state, o, f.prompts, f.clock).Completed();
}

std::vector<std::string> SortedDump(const fs::path& dir, const std::string& name) {
    store::Table t(dir, name);
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
        std::string row;
        for (const auto& field : t.Fields())
            row += t.AsString(field.name) + '\x1f';
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

struct Run {
    bool ok = true;
    double wall = 0;
    double serverCpu = 0;
    std::vector<double> clientCpu;
    std::vector<std::vector<std::string>> tables;
};

// A fresh period, the four files read (at once or by one process in turn), one posting.
Run OneRun(const std::string& connection, pid_t postmaster, bool atOnce, int sheets) {
    bench::ReadFixture f(connection);
    // The workstations' students are apart, as the comparison needs: a student in two batches
    // read at once keeps the record of whichever commits first, so one met in an earlier file
    // is left out of the later ones.
    std::vector<fs::path> files;
    std::set<std::string> seen;
    for (int i = 0; i < kWorkstations; ++i) {
        sim::SheetOptions o;
        o.count = sheets;
        o.seed = 100U + static_cast<std::uint64_t>(i);
        o.date = fmt::format("09/{:02}/2026", 10 + i);
        std::stringstream generated;
        sim::WriteSheets(o, generated);
        std::set<std::string> mine;
        files.push_back(f.root / fmt::format("scan-{}.asc", i));
        std::ofstream out(files.back(), std::ios::binary);
        intake::ScanLineReader lines(generated);
        for (std::string line; lines.Next(line);) {
            const std::string ssn(intake::ScanRecord(line).SsnDigits());
            if (seen.contains(ssn)) continue;
            mine.insert(ssn);
            out << line << "\r\n";
        }
        seen.insert(mine.begin(), mine.end());
    }
    Run run;
    const double serverFrom = ServerCpuSeconds(postmaster);
    const auto from = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    if (atOnce) {
        for (const auto& file : files)
            children.push_back(Spawn([&f, file] { return ReadFile(f, file); }));
    } else {
        children.push_back(Spawn([&f, &files] {
            return std::all_of(files.begin(), files.end(),
                               [&f](const fs::path& file) { return ReadFile(f, file); });
        }));
    }
    for (pid_t child : children) {
        Client c = Reap(child);
        run.ok = run.ok && c.ok;
        run.clientCpu.push_back(c.cpu);
    }
    run.wall = bench::Seconds(from);
    run.serverCpu = ServerCpuSeconds(postmaster) - serverFrom;
    run.ok = run.ok && intake::PostTemporaryToMaster(f.state, f.prompts).Completed();
    for (const char* t : kTables)
        run.tables.push_back(SortedDump(f.state.currentTPDataDir, t));
    return run;
}

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread SpreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

std::string Cpus(const std::vector<double>& cpu) {
    std::string text;
    for (double c : cpu)
        text += fmt::format("{}{:.2f}", text.empty() ? "" : " ", c);
    return text;
}

// `connection` gives each run a database of its own on the server (empty: files).
bool Measure(const std::string& label, const std::function<std::string()>& connection,
             pid_t postmaster, int sheets, int rounds) {
    std::vector<double> speedUps, four, one;
    bool equal = true;
    for (int r = 0; r < rounds; ++r) {
        Run serial = OneRun(connection(), postmaster, false, sheets);
        Run atOnce = OneRun(connection(), postmaster, true, sheets);
        if (!serial.ok || !atOnce.ok) {
            fmt::print("{}: a reading or the posting did not complete\n", label);
            return false;
        }
        for (size_t t = 0; t < serial.tables.size(); ++t) {
            if (serial.tables[t] == atOnce.tables[t]) continue;
            equal = false;
            std::vector<std::string> onlySerial, onlyAtOnce;
            std::set_difference(serial.tables[t].begin(), serial.tables[t].end(),
                                atOnce.tables[t].begin(), atOnce.tables[t].end(),
                                std::back_inserter(onlySerial));
            std::set_difference(atOnce.tables[t].begin(), atOnce.tables[t].end(),
                                serial.tables[t].begin(), serial.tables[t].end(),
                                std::back_inserter(onlyAtOnce));
            fmt::print("{}: {} differs: {} records only in turn, {} only at once; first: {} | {}\n",
                       label, kTables[t], onlySerial.size(), onlyAtOnce.size(),
                       onlySerial.empty() ? "" : onlySerial[0].substr(0, 80),
                       onlyAtOnce.empty() ? "" : onlyAtOnce[0].substr(0, 80));
        }
        four.push_back(atOnce.wall);
        one.push_back(serial.wall);
        speedUps.push_back(serial.wall / atOnce.wall);
        fmt::print(
            "{} round {}: four at once {:.2f} s (client CPU {} s, server CPU {:.2f} s); one in "
            "turn {:.2f} s (client CPU {} s, server CPU {:.2f} s)\n",
            label, r + 1, atOnce.wall, Cpus(atOnce.clientCpu), atOnce.serverCpu, serial.wall,
            Cpus(serial.clientCpu), serial.serverCpu);
    }
    const Spread s = SpreadOf(speedUps), f = SpreadOf(four), o = SpreadOf(one);
    fmt::print(
        "{}: {} workstations x {} sheets; four at once {:.2f} s (min {:.2f}, max {:.2f}), one in "
        "turn {:.2f} s (min {:.2f}, max {:.2f}); speed-up median {:.2f} (min {:.2f}, max {:.2f}) "
        "over {} round(s); tables equal after posting: {}\n",
        label, kWorkstations, sheets, f.median, f.min, f.max, o.median, o.min, o.max, s.median,
        s.min, s.max, rounds, equal ? "yes" : "NO");
    return equal;
}

}  // namespace

int main() {
    const int sheets = EnvInt("ARDMARK_LOAD_SHEETS", 2000);
    const int rounds = std::max(1, EnvInt("ARDMARK_LOAD_ROUNDS", 1));
    // The reading fixture's own scan file is not read here: one sheet is enough.
    setenv("ARDMARK_BENCH_SHEETS", "1", 1);
    bool ok = Measure(
        "files", [] { return std::string(); }, 0, sheets, rounds);
    test::PgServer& server = test::PgServer::Shared();
    if (!server.Running()) {
        fmt::print("No PostgreSQL server to measure on: {}\n", server.Why());
        return ok ? 0 : 1;
    }
    int databases = 0;
    auto fresh = [&] { return server.NewDatabase(fmt::format("load_bench_{}", databases++)); };
    ok = Measure("server", fresh, Postmaster(server.Connection()), sheets, rounds) && ok;
    store::UseDatabase({});
    return ok ? 0 : 1;
}
