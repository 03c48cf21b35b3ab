// The table store's statements and connections on a PostgreSQL server: statements prepared
// once per session, rows in the binary format where every column allows it, appends of a
// write transaction gathered for COPY, transactions that hold their tables against other
// writers.

#include "store/PgConnection.h"

#include <endian.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "store/Errors.h"

namespace ardmark::store::detail::pg {

namespace {

// Appends waiting in a write transaction go to the server together by COPY once this many
// have gathered (or a megabyte of them), or before anything else runs on the session.
constexpr int kAppendBatch = 1000;
constexpr size_t kAppendBytes = 1 << 20;
// A table that a transaction grew by this many appends is analyzed when it commits.
constexpr int kAnalyzeAfter = 5000;

// Object ids of the result types the store reads as numbers, and of the texts.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700, kText = 25, kBpchar = 1042, kVarchar = 1043;

bool IsText(Oid type) {
    return type == kText || type == kBpchar || type == kVarchar;
}
bool IsFloat(Oid type) {
    return type == kFloat4 || type == kFloat8;
}
bool IsInteger(Oid type) {
    return type == kBool || type == kInt2 || type == kInt4 || type == kInt8;
}

// A statement whose columns are all texts or such numbers has its rows sent in the binary
// format: the server then writes numbers as they are, instead of as digits the client reads
// back.
bool BinaryReadable(Oid type) {
    return IsText(type) || IsFloat(type) || IsInteger(type);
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
        const Oid type = PQftype(m_result.get(), i);
        if (IsInteger(type)) return sql::ColumnKind::Integer;
        if (IsFloat(type) || type == kNumeric) return sql::ColumnKind::Float;
        return sql::ColumnKind::Text;
    }
    std::int64_t ColumnInt(int i) const override {
        if (m_deferred) return m_deferredRowid;
        const char* v = PQgetvalue(m_result.get(), m_row, i);
        const Oid type = PQftype(m_result.get(), i);
        if (m_binary) {
            if (IsFloat(type)) return static_cast<std::int64_t>(BinaryDouble(v, type));
            if (!IsText(type)) return BinaryInt(v, type);
        }
        if (type == kBool) return v[0] == 't' ? 1 : 0;
        return std::strtoll(v, nullptr, 10);
    }
    double ColumnDouble(int i) const override {
        if (m_deferred) return static_cast<double>(m_deferredRowid);
        const char* v = PQgetvalue(m_result.get(), m_row, i);
        const Oid type = PQftype(m_result.get(), i);
        if (m_binary) {
            if (IsFloat(type)) return BinaryDouble(v, type);
            if (!IsText(type)) return static_cast<double>(BinaryInt(v, type));
        }
        if (type == kBool) return v[0] == 't' ? 1 : 0;
        return std::strtod(v, nullptr);
    }
    std::string_view ColumnView(int i) const override {
        if (m_deferred) return m_deferredText;
        if (PQgetisnull(m_result.get(), m_row, i)) return {};
        const Oid type = PQftype(m_result.get(), i);
        if (m_binary && !IsText(type)) {
            // A number read as text: written as the server writes it in the text format.
            auto& text = m_numberTexts[static_cast<size_t>(i)];
            const char* v = PQgetvalue(m_result.get(), m_row, i);
            if (type == kBool)
                text = BinaryInt(v, type) ? "t" : "f";
            else if (IsFloat(type))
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
            return std::bit_cast<float>(be32toh(x));
        }
        std::uint64_t x;
        std::memcpy(&x, v, sizeof x);
        return std::bit_cast<double>(be64toh(x));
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
        auto c = std::find_if(s.copies.begin(), s.copies.end(),
                              [&](const Session::Appends& a) { return a.into == m_copyInto; });
        if (c == s.copies.end()) {
            s.copies.push_back({m_table, m_copyInto, {}, 0});
            c = std::prev(s.copies.end());
        }
        m_deferredRowid = NextRowid(s, m_table);
        m_deferredText = std::to_string(m_deferredRowid);
        m_deferred = true;
        std::string& out = c->data;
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
        if (++c->rows >= kAppendBatch || out.size() >= kAppendBytes) SendAppends(s);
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
            Result r(PQexec(conn(), fmt::format("BEGIN; SET LOCAL lock_timeout = '5s'; LOCK "
                                                "TABLE {} IN SHARE ROW EXCLUSIVE MODE",
                                                m_tables)
                                        .c_str()));
            if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
                const std::string why = ServerMessage(conn(), r.get());
                // The wait for the other writer ran out (lock_not_available): the caller may
                // try again; any other failure (a lost connection) is no matter of waiting.
                const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
                const bool busy = state && std::string_view(state) == "55P03";
                PQclear(PQexec(conn(), "ROLLBACK"));
                const std::string msg = fmt::format(
                    "{} is being changed by another workstation; try again when it is done ({})",
                    m_tables, why);
                if (busy) throw TablesBusy(msg);
                throw EngineError(msg);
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
        m_session->reserved.clear();
    }

    Pool& m_pool;
    std::unique_ptr<Session> m_session;
    std::string m_tables;
    std::int64_t m_version = 0;
};

}  // namespace

std::unique_ptr<sql::ConnectionImpl> OpenConnection(Pool& pool, std::unique_ptr<Session> session,
                                                    std::string tables) {
    return std::make_unique<PgConnection>(pool, std::move(session), std::move(tables));
}

PGconn* SettledConnection(sql::ConnectionImpl* connection) {
    auto* c = dynamic_cast<PgConnection*>(connection);
    return c ? c->Settled() : nullptr;
}

}  // namespace ardmark::store::detail::pg
