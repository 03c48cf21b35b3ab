// Sessions with a PostgreSQL server: running statements, the appends a write transaction
// gathers for COPY, and the pool of idle sessions.

#include "store/PgSession.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "store/Database.h"
#include "store/Errors.h"

namespace ardmark::store::detail::pg {

std::string ServerMessage(PGconn* conn, const PGresult* res) {
    std::string msg = res ? PQresultErrorMessage(res) : "";
    if (msg.empty() && conn) msg = PQerrorMessage(conn);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' '))
        msg.pop_back();
    if (conn && PQstatus(conn) == CONNECTION_BAD)
        return "The connection to the database server was lost: " + msg;
    return msg;
}

Result Run(PGconn* conn, std::string_view sql) {
    Result r(PQexec(conn, std::string(sql).c_str()));
    auto st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw EngineError(ServerMessage(conn, r.get()));
    return r;
}

Result RunParams(PGconn* conn, std::string_view sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params)
        values.push_back(p.c_str());
    Result r(PQexecParams(conn, std::string(sql).c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0));
    auto st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw EngineError(ServerMessage(conn, r.get()));
    return r;
}

// Waiting appends are thrown away: the transaction they belong to ends without them.
void DropAppends(Session& s) {
    s.copies.clear();
}

// Sends the waiting appends; throws EngineError naming what failed (the server's transaction
// has then failed as a whole, as when an INSERT fails).
void SendAppends(Session& s) {
    for (auto& c : s.copies) {
        if (c.rows == 0) continue;
        const std::string sql = "COPY " + c.into + " FROM STDIN";
        const int rows = c.rows;
        std::string data;
        data.swap(c.data);
        c.rows = 0;
        Result start(PQexec(s.conn, sql.c_str()));
        if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN) {
            std::string why = ServerMessage(s.conn, start.get());
            DropAppends(s);
            throw EngineError(fmt::format("{} (in: {})", why, sql));
        }
        const bool sent = PQputCopyData(s.conn, data.data(), static_cast<int>(data.size())) == 1 &&
                          PQputCopyEnd(s.conn, nullptr) == 1;
        std::string failed;
        while (PGresult* r = PQgetResult(s.conn)) {
            Result res(r);
            if (PQresultStatus(r) != PGRES_COMMAND_OK && failed.empty())
                failed = ServerMessage(s.conn, r);
        }
        if (!sent && failed.empty()) failed = ServerMessage(s.conn);
        if (!failed.empty()) {
            DropAppends(s);
            throw EngineError(fmt::format("{} (in: {})", failed, sql));
        }
        s.appended[c.table] += rows;
        data.clear();
        c.data.swap(data);  // its storage serves the next batch
    }
}

// The session, with what waits for it sent first: every statement but an append sees the
// records appended before it.
PGconn* Ready(Session& s) {
    SendAppends(s);
    return s.conn;
}

// The next record number of `table` for an append, from the numbers the session reserved
// from the table's identity sequence (taken in order, so records appended later always have
// higher numbers, as the sequence gives them one by one). The reservation grows while a
// transaction appends.
std::int64_t NextRowid(Session& s, const std::string& table) {
    Session::Reserved& r = s.reserved[table];
    if (r.ids.empty()) {
        Result got = RunParams(s.conn,
                               "SELECT nextval(pg_get_serial_sequence($1, 'rowid')) FROM "
                               "generate_series(1, $2::int)",
                               {table, std::to_string(r.next)});
        for (int i = 0; i < PQntuples(got.get()); ++i)
            r.ids.push_back(std::strtoll(PQgetvalue(got.get(), i, 0), nullptr, 10));
        std::sort(r.ids.rbegin(), r.ids.rend());
        r.next = std::min(kMostIds, r.next * 4);
        if (r.ids.empty()) throw EngineError("No record numbers for " + table);
    }
    std::int64_t id = r.ids.back();
    r.ids.pop_back();
    return id;
}

std::atomic<std::uint64_t> g_epoch{0};

std::unique_ptr<Session> Pool::Take() {
    {
        std::lock_guard lock(m_mutex);
        while (!m_idle.empty()) {
            auto s = std::move(m_idle.back());
            m_idle.pop_back();
            if (s->owner != getpid() || PQstatus(s->conn) != CONNECTION_OK) continue;
            if (s->epoch != g_epoch.load()) {
                try {
                    Run(s->conn, "DEALLOCATE ALL");
                } catch (const EngineError&) {
                    continue;
                }
                s->prepared.clear();
                s->epoch = g_epoch.load();
            }
            return s;
        }
    }
    auto s = std::make_unique<Session>();
    s->conn = PQconnectdb(m_conninfo.c_str());
    if (!s->conn || PQstatus(s->conn) != CONNECTION_OK) {
        std::string why = s->conn ? PQerrorMessage(s->conn) : "out of memory";
        while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
            why.pop_back();
        throw EngineError(fmt::format("Cannot connect to the database server ({}): {}",
                                      MaskPassword(m_conninfo), why));
    }
    if (PQserverVersion(s->conn) < kOldestServer)
        throw EngineError(fmt::format(
            "The database server ({}) runs PostgreSQL {}.{}; Ardmark needs version 12 or "
            "later",
            MaskPassword(m_conninfo), PQserverVersion(s->conn) / 10000,
            PQserverVersion(s->conn) % 10000));
    Run(s->conn,
        "SET client_encoding = 'UTF8'; SET client_min_messages = warning; "
        "SET DateStyle = 'ISO, YMD'; SET extra_float_digits = 3");
    s->epoch = g_epoch.load();
    return s;
}

void Pool::Give(std::unique_ptr<Session> s) {
    if (!s || PQstatus(s->conn) != CONNECTION_OK) return;
    DropAppends(*s);
    s->deferAppends = false;
    s->reserved.clear();
    s->appended.clear();
    try {
        if (PQtransactionStatus(s->conn) != PQTRANS_IDLE) Run(s->conn, "ROLLBACK");
        Run(s->conn, "SELECT pg_advisory_unlock_all()");
    } catch (const EngineError&) {
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_idle.size() < 16) m_idle.push_back(std::move(s));
}

}  // namespace ardmark::store::detail::pg
