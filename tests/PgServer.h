#pragma once

// A private PostgreSQL server for tests: initdb and pg_ctl from Debian's postgresql package
// (/usr/lib/postgresql/<version>/bin) make a cluster in a temporary directory that listens
// only on a Unix socket there, and stop it when the test program ends. The server refuses to
// run as root: as root the cluster is made and run by the "postgres" user the package
// creates (through runuser), and the directory is handed to it.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace ardmark::test {

class PgServer {
public:
    // The server of this test program, started on first use and stopped when it ends.
    static PgServer& Shared() {
        static PgServer server;
        static const bool started = (server.Start(), true);
        (void)started;
        return server;
    }
    bool Running() const { return m_running; }
    // What is missing, or why the server did not start.
    const std::string& Why() const { return m_why; }
    // True when the server binaries are not installed at all (tests skip); false when they
    // are, whether or not the server started (tests fail then).
    static bool Absent() { return FindBin().empty(); }

    // A libpq connection string for the server's database.
    const std::string& Connection() const { return m_conninfo; }

    // Runs one SQL command on the server's database with psql; its exit code.
    int Psql(const std::string& sql) const {
        return Shell(
            fmt::format("'{}/psql' -X -q -v ON_ERROR_STOP=1 '{}' -c \"{}\" >/dev/null 2>&1", m_bin,
                        m_conninfo, sql));
    }

    // A database of its own, made empty (dropped first if a run before left it); its
    // connection string. For tests whose schemas must not meet those of other tests.
    std::string NewDatabase(std::string name) const {
        for (char& c : name)  // the server folds unquoted names to lower case
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        Psql(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", name));
        if (Psql(fmt::format("CREATE DATABASE {}", name)) != 0) return {};
        return fmt::format("host={} port=5432 user=ardmark dbname={}", m_dir, name);
    }

    ~PgServer() {
        if (m_running)
            Shell(fmt::format("{} '{}/pg_ctl' -D '{}/data' -m immediate stop >/dev/null 2>&1",
                              m_runAs, m_bin, m_dir));
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
        }
    }

private:
    PgServer() = default;

    static std::string FindBin() {
        std::error_code ec;
        std::string best;
        for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            auto bin = e.path() / "bin";
            if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl"))
                if (best.empty() || bin.string() > best) best = bin.string();
        }
        return best;
    }

    static int Shell(const std::string& command) { return std::system(command.c_str()); }

    void Start() {
        m_bin = FindBin();
        if (m_bin.empty()) {
            m_why =
                "PostgreSQL server binaries are not installed (no "
                "/usr/lib/postgresql/*/bin/initdb); scripts/bootstrap.sh installs them";
            return;
        }
        std::string templ = (std::filesystem::temp_directory_path() / "ardmark-pg-XXXXXX").string();
        if (!mkdtemp(templ.data())) {
            m_why = "cannot make a temporary directory";
            return;
        }
        m_dir = templ;
        if (geteuid() == 0) {
            struct passwd* pw = getpwnam("postgres");
            if (!pw) {
                m_why =
                    "running as root needs the user \"postgres\" (Debian's postgresql "
                    "package makes it) to run the test server";
                return;
            }
            if (chown(m_dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                m_why = "cannot hand the test server's directory to the user postgres";
                return;
            }
            m_runAs = "runuser -u postgres --";
        }
        const std::string log = m_dir + "/server.log";
        if (Shell(fmt::format("{} '{}/initdb' -D '{}/data' -U ardmark -A trust -E UTF8 "
                              "--locale=C >'{}' 2>&1",
                              m_runAs, m_bin, m_dir, m_dir + "/initdb.log")) != 0) {
            m_why = "initdb failed; see " + m_dir + "/initdb.log";
            return;
        }
        if (Shell(fmt::format("{} '{}/pg_ctl' -D '{}/data' -l '{}' -w -t 60 -o \"-k '{}' -c "
                              "listen_addresses='' -p 5432 -c fsync=off -c max_connections=200\" "
                              "start >/dev/null 2>&1",
                              m_runAs, m_bin, m_dir, log, m_dir)) != 0) {
            m_why = "the test server did not start; see " + log;
            return;
        }
        m_conninfo = fmt::format("host={} port=5432 user=ardmark dbname=postgres", m_dir);
        m_running = true;
    }

    std::string m_bin;
    std::string m_dir;
    std::string m_runAs;
    std::string m_conninfo;
    std::string m_why;
    bool m_running = false;
};

}  // namespace ardmark::test
