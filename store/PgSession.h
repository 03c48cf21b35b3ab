#pragma once

// Sessions with a PostgreSQL server for the table store: the session with what waits on it
// (appends gathered for COPY, reserved record numbers), running statements, and the pool of
// idle sessions. Only the server's own files (store/Pg*.cpp, store/Postgres.cpp) use it.

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ardmark::store::detail::pg {

constexpr int kOldestServer = 120000;  // identity columns, stored procedures as we use them

// Record numbers for appends are reserved this many at a time at first, growing to the most.
constexpr size_t kFirstIds = 16, kMostIds = 1024;

// One server session: the connection, the statements prepared on it by their text, and
// whether the session holds open locks (given back when it returns to the pool).
// A session made before a fork belongs to the parent: the child leaves it alone (closing it
// would end the parent's session on the server).
struct Session {
    PGconn* conn = nullptr;
    pid_t owner = getpid();
    struct Prepared {
        std::string name;
        bool binary = false;  // its rows come in the binary format (see BinaryReadable)
    };
    std::unordered_map<std::string, Prepared> prepared;
    int nextName = 0;
    std::uint64_t epoch = 0;

    // In a write transaction a table's appends are not sent one by one (a round trip each):
    // each takes a record number reserved from the table's identity sequence and waits as a
    // line of COPY's text format, for "COPY <into> FROM STDIN". Several tables joined in one
    // transaction append side by side, each gathering its own lines.
    bool deferAppends = false;
    struct Appends {
        std::string table;
        std::string into;
        std::string data;
        int rows = 0;
    };
    std::vector<Appends> copies;          // in the order the tables first appended
    std::map<std::string, int> appended;  // records sent by COPY in this transaction, by table
    // Record numbers reserved and unused, the smallest last, by table.
    struct Reserved {
        std::vector<std::int64_t> ids;
        size_t next = kFirstIds;
    };
    std::map<std::string, Reserved> reserved;

    ~Session() {
        if (conn && owner == getpid()) PQfinish(conn);
    }
};

// The server's message for a failed statement (or the connection's), with the loss of the
// connection said as such.
std::string ServerMessage(PGconn* conn, const PGresult* res = nullptr);

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Runs a statement without parameters; throws EngineError naming what failed.
Result Run(PGconn* conn, std::string_view sql);
// Runs a statement with text parameters; throws EngineError naming what failed.
Result RunParams(PGconn* conn, std::string_view sql, const std::vector<std::string>& params);

// Waiting appends are thrown away: the transaction they belong to ends without them.
void DropAppends(Session& s);

// Sends the waiting appends; throws EngineError naming what failed (the server's transaction
// has then failed as a whole, as when an INSERT fails).
void SendAppends(Session& s);

// The session, with what waits for it sent first: every statement but an append sees the
// records appended before it.
PGconn* Ready(Session& s);

// The next record number of `table` for an append, from the numbers the session reserved
// from the table's identity sequence (taken in order, so records appended later always have
// higher numbers, as the sequence gives them one by one). The reservation grows while a
// transaction appends.
std::int64_t NextRowid(Session& s, const std::string& table);

// Bumped by every table made or dropped in this process: a pooled session then forgets the
// statements it prepared, which may name a table that is no longer the same.
extern std::atomic<std::uint64_t> g_epoch;

class Pool {
public:
    explicit Pool(std::string conninfo) : m_conninfo(std::move(conninfo)) {}

    // An idle session, or a new one; throws EngineError when the server cannot be reached, or
    // is too old.
    std::unique_ptr<Session> Take();
    // A session comes back without a transaction and without locks, or goes.
    void Give(std::unique_ptr<Session> s);

    const std::string& Conninfo() const { return m_conninfo; }

private:
    std::string m_conninfo;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Session>> m_idle;
};

}  // namespace ardmark::store::detail::pg
