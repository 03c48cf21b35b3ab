// Native tables on a PostgreSQL server: each directory a schema, each table a table of it with
// a "rowid" identity column for the record number, the field list in the schema's "_fields"
// and the tag definitions in its "_tags"; tags are expression indexes compiled in the server's
// dialect; an open holds a session advisory lock, which the server drops with the session
// when a workstation goes away.

#include <endian.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "store/Backend.h"
#include "store/Errors.h"
#include "store/TableFile.h"

namespace ardmark::store::detail {

namespace {

constexpr int kOldestServer = 120000;  // identity columns, stored procedures as we use them

// Object ids of the result types the store reads as numbers, and of the texts.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700, kText = 25, kBpchar = 1042, kVarchar = 1043;

// A statement whose columns are all of these types has its rows sent in the binary format:
// the server then writes numbers as they are, instead of as digits the client reads back.
bool BinaryReadable(Oid type) {
    switch (type) {
        case kBool:
        case kInt8:
        case kInt2:
        case kInt4:
        case kFloat4:
        case kFloat8:
        case kText:
        case kBpchar:
        case kVarchar:
            return true;
        default:
            return false;
    }
}

// Appends waiting in a write transaction go to the server together by COPY once this many
// have gathered (or a megabyte of them), or before anything else runs on the session.
constexpr int kAppendBatch = 1000;
constexpr size_t kAppendBytes = 1 << 20;
// Record numbers for appends are reserved this many at a time at first, growing to the most.
constexpr size_t kFirstIds = 16, kMostIds = 1024;
// A table that a transaction grew by this many appends is analyzed when it commits.
constexpr int kAnalyzeAfter = 5000;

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
    // line of COPY's text format in `copyData`, for "COPY <copyInto> FROM STDIN".
    bool deferAppends = false;
    std::string copyTable;
    std::string copyInto;
    std::string copyData;
    int copyRows = 0;
    std::map<std::string, int> appended;  // records sent by COPY in this transaction, by table
    std::string idsOf;                    // the table whose record numbers are reserved
    std::vector<std::int64_t> ids;        // reserved and unused, the smallest last
    size_t nextIds = kFirstIds;

    ~Session() {
        if (conn && owner == getpid()) PQfinish(conn);
    }
};

std::string ServerMessage(PGconn* conn, const PGresult* res = nullptr) {
    std::string msg = res ? PQresultErrorMessage(res) : "";
    if (msg.empty() && conn) msg = PQerrorMessage(conn);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' '))
        msg.pop_back();
    if (conn && PQstatus(conn) == CONNECTION_BAD)
        return "The connection to the database server was lost: " + msg;
    return msg;
}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Runs a statement without parameters; throws EngineError naming what failed.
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
    s.copyData.clear();
    s.copyRows = 0;
    s.copyTable.clear();
    s.copyInto.clear();
}

// Sends the waiting appends; throws EngineError naming what failed (the server's transaction
// has then failed as a whole, as when an INSERT fails).
void SendAppends(Session& s) {
    if (s.copyRows == 0) return;
    const std::string sql = "COPY " + s.copyInto + " FROM STDIN";
    const std::string table = s.copyTable;
    const int rows = s.copyRows;
    std::string data;
    data.swap(s.copyData);
    DropAppends(s);
    Result start(PQexec(s.conn, sql.c_str()));
    if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN)
        throw EngineError(fmt::format("{} (in: {})", ServerMessage(s.conn, start.get()), sql));
    const bool sent = PQputCopyData(s.conn, data.data(), static_cast<int>(data.size())) == 1 &&
                      PQputCopyEnd(s.conn, nullptr) == 1;
    std::string failed;
    while (PGresult* r = PQgetResult(s.conn)) {
        Result res(r);
        if (PQresultStatus(r) != PGRES_COMMAND_OK && failed.empty())
            failed = ServerMessage(s.conn, r);
    }
    if (!sent && failed.empty()) failed = ServerMessage(s.conn);
    if (!failed.empty()) throw EngineError(fmt::format("{} (in: {})", failed, sql));
    s.appended[table] += rows;
    data.clear();
    s.copyData.swap(data);  // its storage serves the next batch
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
    if (s.idsOf != table) {
        s.ids.clear();
        s.idsOf = table;
        s.nextIds = kFirstIds;
    }
    if (s.ids.empty()) {
        Result r = RunParams(s.conn,
                             "SELECT nextval(pg_get_serial_sequence($1, 'rowid')) FROM "
                             "generate_series(1, $2::int)",
                             {table, std::to_string(s.nextIds)});
        for (int i = 0; i < PQntuples(r.get()); ++i)
            s.ids.push_back(std::strtoll(PQgetvalue(r.get(), i, 0), nullptr, 10));
        std::sort(s.ids.rbegin(), s.ids.rend());
        s.nextIds = std::min(kMostIds, s.nextIds * 4);
        if (s.ids.empty()) throw EngineError("No record numbers for " + table);
    }
    std::int64_t id = s.ids.back();
    s.ids.pop_back();
    return id;
}

// The append as the table code prepares it, "INSERT INTO t(c1, c2) VALUES($1, $2) RETURNING
// rowid": its table ("t") and COPY's target ("t(rowid, c1, c2)"); false for any other
// statement.
bool AppendShape(std::string_view sql, int params, std::string* table, std::string* copyInto) {
    constexpr std::string_view kStart = "INSERT INTO ";
    if (sql.substr(0, kStart.size()) != kStart) return false;
    // The first "(" and the ")" closing it outside quoted names.
    size_t open = std::string_view::npos, close = std::string_view::npos;
    int columns = 1;
    bool quoted = false;
    for (size_t i = kStart.size(); i < sql.size() && close == std::string_view::npos; ++i) {
        char c = sql[i];
        if (c == '"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == '(' && open == std::string_view::npos)
            open = i;
        else if (c == ')' && open != std::string_view::npos)
            close = i;
        else if (c == ',' && open != std::string_view::npos)
            ++columns;
        else if (c == '(' || c == ')' || c == '\'' || c == ';')
            return false;
    }
    if (open == std::string_view::npos || close == std::string_view::npos ||
        open == kStart.size() || columns != params)
        return false;
    std::string rest = " VALUES(";
    for (int i = 1; i <= params; ++i)
        rest += (i > 1 ? ", $" : "$") + std::to_string(i);
    rest += ") RETURNING rowid";
    if (sql.substr(close + 1) != rest) return false;
    *table = std::string(sql.substr(kStart.size(), open - kStart.size()));
    *copyInto = fmt::format("{}(rowid, {})", *table, sql.substr(open + 1, close - open - 1));
    return true;
}

// "?" and "?N" placeholders become "$n"; quoted texts and names are left alone.
std::string Placeholders(std::string_view sql, int* count) {
    std::string out;
    out.reserve(sql.size() + 16);
    int next = 0, most = 0;
    char quote = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (quote) {
            out += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            continue;
        }
        if (c != '?') {
            out += c;
            continue;
        }
        size_t j = i + 1;
        int n = 0;
        while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9')
            n = n * 10 + (sql[j++] - '0');
        if (j == i + 1) n = ++next;
        most = std::max(most, n);
        out += '$' + std::to_string(n);
        i = j - 1;
    }
    *count = most;
    return out;
}

// Bumped by every table made or dropped in this process: a pooled session then forgets the
// statements it prepared, which may name a table that is no longer the same.
std::atomic<std::uint64_t> g_epoch{0};

class Pool {
public:
    explicit Pool(std::string conninfo) : m_conninfo(std::move(conninfo)) {}

    std::unique_ptr<Session> Take() {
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

    // A session comes back without a transaction and without locks, or goes.
    void Give(std::unique_ptr<Session> s) {
        if (!s || PQstatus(s->conn) != CONNECTION_OK) return;
        DropAppends(*s);
        s->deferAppends = false;
        s->ids.clear();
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

    const std::string& Conninfo() const { return m_conninfo; }

private:
    std::string m_conninfo;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Session>> m_idle;
};

// A prepared statement. An append (see AppendShape) in a write transaction waits on the
// session instead of running: its one row is the record number reserved for it.
class PgStatement final : public sql::StatementImpl {
public:
    PgStatement(Session& s, std::string text, const Session::Prepared& prepared, int params)
        : m_session(s),
          m_text(std::move(text)),
          m_name(prepared.name),
          m_binary(prepared.binary),
          m_params(params) {
        m_values.resize(static_cast<size_t>(params));
        m_set.assign(static_cast<size_t>(params), false);
        m_isAppend = AppendShape(m_text, m_params, &m_table, &m_copyInto);
    }

    bool Step() override {
        if (!m_started) {
            m_started = true;
            m_row = 0;
            if (m_isAppend && m_session.deferAppends) {
                Defer();
                m_rows = 1;
            } else {
                Execute();
            }
        } else {
            ++m_row;
        }
        return m_row < m_rows;
    }

    void Reset() override {
        m_result.reset();
        m_deferred = false;
        m_started = false;
        m_rows = 0;
        m_row = -1;
        std::fill(m_set.begin(), m_set.end(), false);
    }

    void BindNull(int i) override { m_set.at(static_cast<size_t>(i - 1)) = false; }
    void BindInt(int i, std::int64_t v) override { Set(i, std::to_string(v)); }
    void BindDouble(int i, double v) override { Set(i, fmt::format("{}", v)); }
    void BindText(int i, std::string_view v) override { Set(i, std::string(v)); }

    sql::ColumnKind Kind(int i) const override {
        if (m_deferred) return sql::ColumnKind::Integer;
        if (PQgetisnull(m_result.get(), m_row, i)) return sql::ColumnKind::Null;
        switch (PQftype(m_result.get(), i)) {
            case kBool:
            case kInt8:
            case kInt2:
            case kInt4:
                return sql::ColumnKind::Integer;
            case kFloat4:
            case kFloat8:
            case kNumeric:
                return sql::ColumnKind::Float;
            default:
                return sql::ColumnKind::Text;
        }
    }
    std::int64_t ColumnInt(int i) const override {
        if (m_deferred) return m_deferredRowid;
        const char* v = PQgetvalue(m_result.get(), m_row, i);
        const Oid type = PQftype(m_result.get(), i);
        if (m_binary) {
            if (type == kFloat4 || type == kFloat8)
                return static_cast<std::int64_t>(BinaryDouble(v, type));
            if (type != kText && type != kBpchar && type != kVarchar) return BinaryInt(v, type);
        }
        if (type == kBool) return v[0] == 't' ? 1 : 0;
        return std::strtoll(v, nullptr, 10);
    }
    double ColumnDouble(int i) const override {
        if (m_deferred) return static_cast<double>(m_deferredRowid);
        const char* v = PQgetvalue(m_result.get(), m_row, i);
        const Oid type = PQftype(m_result.get(), i);
        if (m_binary) {
            if (type == kFloat4 || type == kFloat8) return BinaryDouble(v, type);
            if (type != kText && type != kBpchar && type != kVarchar)
                return static_cast<double>(BinaryInt(v, type));
        }
        if (type == kBool) return v[0] == 't' ? 1 : 0;
        return std::strtod(v, nullptr);
    }
    std::string_view ColumnView(int i) const override {
        if (m_deferred) return m_deferredText;
        if (PQgetisnull(m_result.get(), m_row, i)) return {};
        const Oid type = PQftype(m_result.get(), i);
        if (m_binary && type != kText && type != kBpchar && type != kVarchar) {
            // A number read as text: written as the server writes it in the text format.
            auto& text = m_numberTexts[static_cast<size_t>(i)];
            const char* v = PQgetvalue(m_result.get(), m_row, i);
            if (type == kBool)
                text = BinaryInt(v, type) ? "t" : "f";
            else if (type == kFloat4 || type == kFloat8)
                text = fmt::format("{}", BinaryDouble(v, type));
            else
                text = std::to_string(BinaryInt(v, type));
            return text;
        }
        return {PQgetvalue(m_result.get(), m_row, i),
                static_cast<size_t>(PQgetlength(m_result.get(), m_row, i))};
    }
    int ColumnCount() const override {
        if (m_deferred) return 1;
        return m_result ? PQnfields(m_result.get()) : 0;
    }
    std::string ColumnName(int i) const override {
        if (m_deferred) return "rowid";
        const char* n = m_result ? PQfname(m_result.get(), i) : nullptr;
        return n ? n : "";
    }
    bool ColumnSource(int i, std::int64_t* table, int* column) const override {
        if (!m_result) return false;
        Oid t = PQftable(m_result.get(), i);
        if (t == InvalidOid) return false;
        *table = static_cast<std::int64_t>(t);
        *column = PQftablecol(m_result.get(), i);
        return *column > 0;
    }

private:
    // Numbers in the binary format: big-endian, as the server sends them.
    static std::int64_t BinaryInt(const char* v, Oid type) {
        switch (type) {
            case kBool:
                return v[0] != 0 ? 1 : 0;
            case kInt2: {
                std::uint16_t x;
                std::memcpy(&x, v, sizeof x);
                return static_cast<std::int16_t>(be16toh(x));
            }
            case kInt4: {
                std::uint32_t x;
                std::memcpy(&x, v, sizeof x);
                return static_cast<std::int32_t>(be32toh(x));
            }
            default: {
                std::uint64_t x;
                std::memcpy(&x, v, sizeof x);
                return static_cast<std::int64_t>(be64toh(x));
            }
        }
    }
    static double BinaryDouble(const char* v, Oid type) {
        if (type == kFloat4) {
            std::uint32_t x;
            std::memcpy(&x, v, sizeof x);
            x = be32toh(x);
            float f;
            std::memcpy(&f, &x, sizeof f);
            return f;
        }
        std::uint64_t x;
        std::memcpy(&x, v, sizeof x);
        x = be64toh(x);
        double d;
        std::memcpy(&d, &x, sizeof d);
        return d;
    }

    void Set(int i, std::string v) {
        auto at = static_cast<size_t>(i - 1);
        m_values.at(at) = std::move(v);
        m_set[at] = true;
    }

    // The append as a line of COPY's text format (a NUL ends a text, as it ends the parameter
    // of a statement), sent with the others once enough have gathered.
    void Defer() {
        Session& s = m_session;
        if (s.copyInto != m_copyInto) {
            SendAppends(s);
            s.copyTable = m_table;
            s.copyInto = m_copyInto;
        }
        m_deferredRowid = NextRowid(s, m_table);
        m_deferredText = std::to_string(m_deferredRowid);
        m_deferred = true;
        std::string& out = s.copyData;
        out += m_deferredText;
        for (size_t i = 0; i < m_values.size(); ++i) {
            out += '\t';
            if (!m_set[i]) {
                out += "\\N";
                continue;
            }
            for (char c : m_values[i]) {
                if (c == '\0') break;
                switch (c) {
                    case '\\':
                        out += "\\\\";
                        break;
                    case '\t':
                        out += "\\t";
                        break;
                    case '\n':
                        out += "\\n";
                        break;
                    case '\r':
                        out += "\\r";
                        break;
                    default:
                        out += c;
                }
            }
        }
        out += '\n';
        if (++s.copyRows >= kAppendBatch || out.size() >= kAppendBytes) SendAppends(s);
    }

    void Execute() {
        std::vector<const char*> values(static_cast<size_t>(m_params));
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = m_set[i] ? m_values[i].c_str() : nullptr;
        m_result.reset(PQexecPrepared(Ready(m_session), m_name.c_str(), m_params, values.data(),
                                      nullptr, nullptr, m_binary ? 1 : 0));
        auto st = m_result ? PQresultStatus(m_result.get()) : PGRES_FATAL_ERROR;
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            std::string msg = ServerMessage(m_session.conn, m_result.get());
            m_result.reset();
            throw EngineError(fmt::format("{} (in: {})", msg, m_text));
        }
        m_rows = PQntuples(m_result.get());
        if (m_binary) m_numberTexts.resize(static_cast<size_t>(PQnfields(m_result.get())));
    }

    Session& m_session;
    std::string m_text;
    std::string m_name;
    bool m_binary = false;
    int m_params = 0;
    std::vector<std::string> m_values;
    std::vector<bool> m_set;
    Result m_result;
    // Numbers of a binary row asked for as text, by column (see ColumnView).
    mutable std::vector<std::string> m_numberTexts;
    int m_rows = 0;
    int m_row = -1;
    bool m_started = false;
    // An append: its table and COPY's target; while it waits, the record number it has.
    bool m_isAppend = false;
    std::string m_table;
    std::string m_copyInto;
    bool m_deferred = false;
    std::int64_t m_deferredRowid = 0;
    std::string m_deferredText;
};

class PgConnection final : public sql::ConnectionImpl {
public:
    // `tables`: the tables a write transaction of this connection holds against other writers.
    PgConnection(Pool& pool, std::unique_ptr<Session> s, std::string tables = {})
        : m_pool(pool), m_session(std::move(s)), m_tables(std::move(tables)) {}
    ~PgConnection() override { m_pool.Give(std::move(m_session)); }

    PGconn* conn() const { return m_session->conn; }
    // The connection for statements of its own: what waits for it is sent first.
    PGconn* Settled() const { return Ready(*m_session); }

    Dialect SqlDialect() const override { return Dialect::Postgres; }
    void Exec(std::string_view sql) override { Run(Settled(), sql); }

    std::unique_ptr<sql::StatementImpl> Prepare(std::string_view sql) override {
        int count = 0;
        std::string text = Placeholders(sql, &count);
        auto it = m_session->prepared.find(text);
        if (it == m_session->prepared.end()) {
            std::string name = fmt::format("s{}", m_session->nextName++);
            Result r(PQprepare(conn(), name.c_str(), text.c_str(), 0, nullptr));
            if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK)
                throw EngineError(fmt::format("{} (in: {})", ServerMessage(conn(), r.get()), text));
            Result described(PQdescribePrepared(conn(), name.c_str()));
            if (!described || PQresultStatus(described.get()) != PGRES_COMMAND_OK)
                throw EngineError(
                    fmt::format("{} (in: {})", ServerMessage(conn(), described.get()), text));
            bool binary = PQnfields(described.get()) > 0;
            for (int i = 0; binary && i < PQnfields(described.get()); ++i)
                binary = BinaryReadable(PQftype(described.get(), i));
            it = m_session->prepared.emplace(text, Session::Prepared{name, binary}).first;
        }
        return std::make_unique<PgStatement>(*m_session, text, it->second, count);
    }

    std::int64_t LastInsertRowid() const override { return 0; }  // inserts return it

    void BeginTransaction(sql::Begin kind) override {
        if (kind == sql::Begin::Write) {
            // As a write transaction on the files holds each file against other writers until
            // it ends (readers go on), so that two workstations posting at once take turns
            // and neither moves what the other moved; waiting a few seconds at most.
            if (m_tables.empty()) {
                Run(conn(), "BEGIN");
                m_session->deferAppends = true;
                return;
            }
            try {
                Run(conn(), fmt::format("BEGIN; SET LOCAL lock_timeout = '5s'; LOCK TABLE {} IN "
                                        "SHARE ROW EXCLUSIVE MODE",
                                        m_tables));
            } catch (const EngineError& e) {
                PQclear(PQexec(conn(), "ROLLBACK"));
                throw EngineError(fmt::format(
                    "{} is being changed by another workstation; try again when it is done ({})",
                    m_tables, e.what()));
            }
            m_session->deferAppends = true;
            return;
        }
        // The first read takes the snapshot every later one of the transaction sees.
        Run(conn(), "BEGIN ISOLATION LEVEL REPEATABLE READ; SELECT 1");
    }
    void Commit() override {
        try {
            SendAppends(*m_session);
        } catch (const EngineError& e) {
            EndAppends();
            PQclear(PQexec(conn(), "ROLLBACK"));
            throw EngineError(fmt::format(
                "The transaction failed and was rolled back; nothing was changed ({})", e.what()));
        }
        std::map<std::string, int> appended;
        appended.swap(m_session->appended);
        EndAppends();
        Result r = Run(conn(), "COMMIT");
        // A transaction that failed part-way is rolled back by COMMIT: that is no success.
        if (std::string_view(PQcmdStatus(r.get())) == "ROLLBACK")
            throw EngineError("The transaction failed and was rolled back; nothing was changed");
        // A table that grew a lot (a reading fills empty work tables) gets its statistics now:
        // until autovacuum comes round, the server would plan searches of it as of a table of
        // unknown contents (a search for 200 keys as a scan of the whole table). Statistics
        // only speed the work: a failure (another role owns the table) is no error.
        for (const auto& [table, count] : appended)
            if (count >= kAnalyzeAfter)
                PQclear(PQexec(conn(), fmt::format("SET client_min_messages = error; ANALYZE {}; "
                                                   "SET client_min_messages = warning",
                                                   table)
                                           .c_str()));
    }
    void Rollback() override {
        DropAppends(*m_session);
        EndAppends();
        Run(conn(), "ROLLBACK");
    }
    // The server keeps no cheap count of commits per table: every call says "changed", so
    // work that trusts what it wrote reads the table again instead.
    std::int64_t DataVersion() override { return ++m_version; }

private:
    // Appends run one by one again; the record numbers reserved and not used are left unused,
    // so that the next transaction's (or another workstation's) come after every one of this
    // one's.
    void EndAppends() {
        m_session->deferAppends = false;
        m_session->appended.clear();
        m_session->ids.clear();
        m_session->idsOf.clear();
    }

    Pool& m_pool;
    std::unique_ptr<Session> m_session;
    std::string m_tables;
    std::int64_t m_version = 0;
};

std::int32_t Hash32(std::string_view s) {
    std::uint32_t h = 2166136261u;
    for (char c : s)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return static_cast<std::int32_t>(h);
}

std::string ServerColumnType(const FieldDef& f) {
    switch (f.type) {
        case FieldType::Character:
        case FieldType::Memo:
        case FieldType::Date:
        case FieldType::DateTime:
            return "text COLLATE \"C\"";
        case FieldType::Numeric:
            return f.decimals > 0 ? "double precision" : "bigint";
        case FieldType::Integer:
            return "bigint";
        case FieldType::Logical:
            return "smallint";
    }
    return "text COLLATE \"C\"";
}

// Functions the expression compiler's server dialect calls: immutable, so tags may index them.
// Dates are ISO texts as the store keeps them.
const char* kHelpers = R"SQL(
CREATE SCHEMA IF NOT EXISTS ardmark;
CREATE OR REPLACE FUNCTION ardmark.date_add(d text, n numeric) RETURNS text
  LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT CASE WHEN d IS NULL OR d = '' THEN NULL ELSE
   to_char(make_date(substr(d,1,4)::int, substr(d,6,2)::int, substr(d,9,2)::int)
           + trunc(n)::int, 'YYYY-MM-DD') END $$;
CREATE OR REPLACE FUNCTION ardmark.date_diff(a text, b text) RETURNS bigint
  LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT CASE WHEN coalesce(a,'') = '' OR coalesce(b,'') = '' THEN NULL ELSE
   make_date(substr(a,1,4)::int, substr(a,6,2)::int, substr(a,9,2)::int)
   - make_date(substr(b,1,4)::int, substr(b,6,2)::int, substr(b,9,2)::int) END $$;
CREATE OR REPLACE FUNCTION ardmark.str(x numeric, len int, places int) RETURNS text
  LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT CASE WHEN length(s) >= len THEN s ELSE lpad(s, len) END
   FROM (SELECT round(x, places)::text AS s) t $$;
CREATE OR REPLACE FUNCTION ardmark.val(s text) RETURNS numeric
  LANGUAGE sql IMMUTABLE PARALLEL SAFE AS
$$ SELECT coalesce(substring(trim(s) from '^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)')::numeric, 0) $$;
)SQL";

class PgServer final : public Backend {
public:
    explicit PgServer(const DatabaseSettings& s) : m_settings(s), m_pool(s.connection) {}

    const DatabaseSettings& Settings() const { return m_settings; }
    Pool& SessionPool() { return m_pool; }

    Dialect SqlDialect() const override { return Dialect::Postgres; }

    std::string Schema(const TableId& t) const {
        return SchemaForDirectory(m_settings.root, t.dir);
    }
    static std::string TableName(const TableId& t) { return ToUpper(t.name); }
    std::string Ref(const TableId& t) const {
        return SqlIdent(Schema(t)) + "." + SqlIdent(TableName(t));
    }

    std::string Where(const TableId& t) const override {
        return fmt::format("{}.{} on the database server", Schema(t), TableName(t));
    }

    // A session ready for the store's tables: the helper functions exist.
    std::unique_ptr<Session> Take() {
        auto s = m_pool.Take();
        if (!m_helpersReady.load()) {
            std::lock_guard lock(m_mutex);
            if (!m_helpersReady.load()) {
                Run(s->conn, "BEGIN");
                try {
                    Run(s->conn, "SELECT pg_advisory_xact_lock(20240917, 0)");
                    Run(s->conn, kHelpers);
                    Run(s->conn, "COMMIT");
                } catch (...) {
                    PQclear(PQexec(s->conn, "ROLLBACK"));
                    throw;
                }
                m_helpersReady = true;
            }
        }
        return s;
    }

    // The directory's schema with its field and tag lists, made in one transaction so that a
    // schema is never half there.
    void EnsureSchema(Session& s, const std::string& schema) {
        {
            std::lock_guard lock(m_mutex);
            if (m_schemas.count(schema)) return;
        }
        std::string q = SqlIdent(schema);
        Run(s.conn, "BEGIN");
        try {
            RunParams(s.conn, "SELECT pg_advisory_xact_lock(20240917, $1::int)",
                      {std::to_string(Hash32(schema))});
            Run(s.conn,
                fmt::format("CREATE SCHEMA IF NOT EXISTS {0};"
                            "CREATE TABLE IF NOT EXISTS {0}.\"_fields\"(tbl text COLLATE \"C\", "
                            "pos integer, name text NOT NULL, type text NOT NULL, length integer, "
                            "decimals integer, PRIMARY KEY(tbl, pos));"
                            "CREATE TABLE IF NOT EXISTS {0}.\"_tags\"(tbl text COLLATE \"C\", "
                            "pos integer, name text NOT NULL, key text NOT NULL, cond text, "
                            "flags text, PRIMARY KEY(tbl, pos));"
                            "CREATE TABLE IF NOT EXISTS {0}.\"_ardmark\"(key text PRIMARY KEY, "
                            "value text);"
                            "INSERT INTO {0}.\"_ardmark\" VALUES('format', '{1}'), "
                            "('version', '{2}') ON CONFLICT DO NOTHING",
                            q, kFormatName, kFormatVersion));
            Run(s.conn, "COMMIT");
        } catch (...) {
            PQclear(PQexec(s.conn, "ROLLBACK"));
            throw;
        }
        std::lock_guard lock(m_mutex);
        m_schemas.insert(schema);
    }

    bool TryLock(Session& s, const TableId& t, bool exclusive) {
        Result r =
            RunParams(s.conn,
                      exclusive ? "SELECT pg_try_advisory_lock($1::int, $2::int)"
                                : "SELECT pg_try_advisory_lock_shared($1::int, $2::int)",
                      {std::to_string(Hash32(Schema(t))), std::to_string(Hash32(TableName(t)))});
        return PQgetvalue(r.get(), 0, 0)[0] == 't';
    }

    bool Exists(const TableId& t) override {
        auto s = Take();
        Result r = RunParams(s->conn,
                             "SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = $1 AND "
                             "tablename = $2",
                             {Schema(t), TableName(t)});
        bool found = PQntuples(r.get()) > 0;
        m_pool.Give(std::move(s));
        return found;
    }

    // Runs `work` on a session holding the table's exclusive lock, in one transaction.
    template <typename Work>
    void Exclusively(const TableId& t, const char* inUse, Work work) {
        auto s = Take();
        EnsureSchema(*s, Schema(t));
        if (!TryLock(*s, t, true)) {
            m_pool.Give(std::move(s));
            throw EngineError(fmt::format(fmt::runtime(inUse), Where(t)));
        }
        Run(s->conn, "BEGIN");
        try {
            work(*s);
            Run(s->conn, "COMMIT");
        } catch (...) {
            PQclear(PQexec(s->conn, "ROLLBACK"));
            m_pool.Give(std::move(s));
            throw;
        }
        ++g_epoch;
        m_pool.Give(std::move(s));
    }

    void DropIn(Session& s, const TableId& t) {
        std::string q = SqlIdent(Schema(t));
        Run(s.conn, "DROP TABLE IF EXISTS " + Ref(t));
        RunParams(s.conn, fmt::format("DELETE FROM {}.\"_fields\" WHERE tbl = $1", q),
                  {TableName(t)});
        RunParams(s.conn, fmt::format("DELETE FROM {}.\"_tags\" WHERE tbl = $1", q),
                  {TableName(t)});
    }

    void Create(const TableId& t, const std::vector<FieldDef>& fields) override {
        Exclusively(t, "The table {} is in use", [&](Session& s) {
            DropIn(s, t);
            std::string cols = "rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
            for (const auto& f : fields)
                cols += ", " + SqlIdent(f.name) + " " + ServerColumnType(f);
            Run(s.conn, fmt::format("CREATE TABLE {}({})", Ref(t), cols));
            std::string q = SqlIdent(Schema(t));
            for (size_t i = 0; i < fields.size(); ++i)
                RunParams(
                    s.conn,
                    fmt::format("INSERT INTO {}.\"_fields\" VALUES($1, $2, $3, $4, $5, $6)", q),
                    {TableName(t), std::to_string(i), fields[i].name,
                     std::string(1, TypeLetter(fields[i].type)), std::to_string(fields[i].length),
                     std::to_string(fields[i].decimals)});
        });
    }

    void Drop(const TableId& t) override {
        Exclusively(t, "The table {} is in use and cannot be removed",
                    [&](Session& s) { DropIn(s, t); });
    }

    OpenedTable HoldName(const TableId& t, bool exclusive, const std::string& inUse) override {
        auto s = Take();
        if (!TryLock(*s, t, exclusive)) {
            m_pool.Give(std::move(s));
            throw EngineError(inUse);
        }
        // The session keeps the advisory lock until the connection gives it back.
        OpenedTable o;
        o.db = sql::Db(std::make_unique<PgConnection>(m_pool, std::move(s)));
        return o;
    }

    OpenedTable Open(const TableId& t, bool exclusive) override {
        auto s = Take();
        auto fail = [&](const std::string& why) {
            m_pool.Give(std::move(s));
            throw EngineError(why);
        };
        if (!TryLock(*s, t, exclusive))
            fail(fmt::format("The table {} is in use by another program{}", Where(t),
                             exclusive ? "" : " (opened exclusively)"));
        OpenedTable o;
        std::string q = SqlIdent(Schema(t));
        try {
            Result r = RunParams(
                s->conn,
                fmt::format("SELECT name, type, length, decimals FROM {}.\"_fields\" WHERE tbl = "
                            "$1 ORDER BY pos",
                            q),
                {TableName(t)});
            std::string defs;
            for (int i = 0; i < PQntuples(r.get()); ++i)
                defs += fmt::format("{},{},{},{};", PQgetvalue(r.get(), i, 0),
                                    PQgetvalue(r.get(), i, 1), PQgetvalue(r.get(), i, 2),
                                    PQgetvalue(r.get(), i, 3));
            if (defs.empty())
                fail(fmt::format("The table {} is damaged or not an Ardmark table (no field list)",
                                 Where(t)));
            o.fields = ParseFieldDefs(defs);
            Result tags = RunParams(
                s->conn,
                fmt::format(
                    "SELECT name, key, coalesce(cond, ''), coalesce(flags, '') FROM {}.\"_tags\" "
                    "WHERE tbl = $1 ORDER BY pos",
                    q),
                {TableName(t)});
            for (int i = 0; i < PQntuples(tags.get()); ++i) {
                std::string flags = PQgetvalue(tags.get(), i, 3);
                o.tags.push_back({PQgetvalue(tags.get(), i, 0), PQgetvalue(tags.get(), i, 1),
                                  PQgetvalue(tags.get(), i, 2),
                                  flags.find('D') != std::string::npos,
                                  flags.find('U') != std::string::npos});
            }
        } catch (const EngineError& e) {
            if (!s) throw;
            fail(fmt::format("Cannot open the table {}: {}", Where(t), e.what()));
        } catch (const DefinitionError& e) {
            fail(fmt::format("The table {} is damaged or not an Ardmark table ({})", Where(t),
                             e.what()));
        }
        o.indexesBuilt = true;
        o.ref = Ref(t);
        o.db = sql::Db(std::make_unique<PgConnection>(m_pool, std::move(s), o.ref));
        return o;
    }

    std::string IndexName(const TableId& t, std::string_view tag) const override {
        std::string name = TableName(t) + "_" + ToUpper(tag);
        if (name.size() > 63) name = fmt::format("T{:08X}_{}", Hash32(TableName(t)), ToUpper(tag));
        return SqlIdent(name.substr(0, 63));
    }
    std::string DropIndexSql(const TableId& t, std::string_view tag) const override {
        return fmt::format("DROP INDEX IF EXISTS {}.{}", SqlIdent(Schema(t)), IndexName(t, tag));
    }

    bool HasTagList(const TableId& t) override {
        auto s = Take();
        bool found = false;
        try {
            Result r = RunParams(s->conn,
                                 fmt::format("SELECT 1 FROM {}.\"_tags\" WHERE tbl = $1 LIMIT 1",
                                             SqlIdent(Schema(t))),
                                 {TableName(t)});
            found = PQntuples(r.get()) > 0;
        } catch (const EngineError&) {  // no schema yet: no tags
        }
        m_pool.Give(std::move(s));
        return found;
    }

    // The definitions go; the indexes stay until the tags are built again (dropping one
    // would wait for every workstation using the table), and building a tag replaces its
    // index.
    void ForgetTags(const TableId& t) override {
        auto s = Take();
        try {
            RunParams(s->conn,
                      fmt::format("DELETE FROM {}.\"_tags\" WHERE tbl = $1", SqlIdent(Schema(t))),
                      {TableName(t)});
        } catch (const EngineError&) {  // no schema yet: no tags
        }
        m_pool.Give(std::move(s));
    }

    void SaveTags(const TableId& t, sql::Db& db, const std::vector<TagDef>& tags) override {
        auto* c = dynamic_cast<PgConnection*>(db.get());
        if (!c) throw StoreError("A server table's tags are saved on its own connection");
        PGconn* conn = c->Settled();
        bool own = PQtransactionStatus(conn) == PQTRANS_IDLE;
        if (own) Run(conn, "BEGIN");
        try {
            std::string q = SqlIdent(Schema(t));
            RunParams(conn, fmt::format("DELETE FROM {}.\"_tags\" WHERE tbl = $1", q),
                      {TableName(t)});
            for (size_t i = 0; i < tags.size(); ++i)
                RunParams(
                    conn, fmt::format("INSERT INTO {}.\"_tags\" VALUES($1, $2, $3, $4, $5, $6)", q),
                    {TableName(t), std::to_string(i), tags[i].name, tags[i].key, tags[i].condition,
                     std::string(tags[i].descending ? "D" : "") + (tags[i].unique ? "U" : "")});
            if (own) Run(conn, "COMMIT");
        } catch (...) {
            if (own) PQclear(PQexec(conn, "ROLLBACK"));
            throw;
        }
    }

    sql::Db Join(const std::vector<TableId>& tables, std::vector<std::string>& refs) override {
        refs.clear();
        std::string list;
        for (const auto& t : tables) {
            refs.push_back(Ref(t));
            list += (list.empty() ? "" : ", ") + refs.back();
        }
        return sql::Db(std::make_unique<PgConnection>(m_pool, Take(), list));
    }

    sql::Db Connect() override { return sql::Db(std::make_unique<PgConnection>(m_pool, Take())); }
    std::string ColumnTypeSql(const FieldDef& f) const override { return ServerColumnType(f); }

    const char* IsSame() const override { return " IS NOT DISTINCT FROM "; }
    const char* IsNotSame() const override { return " IS DISTINCT FROM "; }

private:
    DatabaseSettings m_settings;
    Pool m_pool;
    std::mutex m_mutex;
    std::atomic<bool> m_helpersReady{false};
    std::set<std::string> m_schemas;
};

}  // namespace

Backend& ServerBackend(const DatabaseSettings& settings) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::unique_ptr<PgServer>> servers;
    std::lock_guard lock(mutex);
    auto& slot = servers[{settings.connection, settings.root.string()}];
    if (!slot) slot = std::make_unique<PgServer>(settings);
    return *slot;
}

}  // namespace ardmark::store::detail
