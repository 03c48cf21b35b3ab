// Native tables on a PostgreSQL server: each directory a schema, each table a table of it with
// a "rowid" identity column for the record number, the field list in the schema's "_fields"
// and the tag definitions in its "_tags"; tags are expression indexes compiled in the server's
// dialect; an open holds a session advisory lock, which the server drops with the session
// when a workstation goes away.

#include <libpq-fe.h>

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <set>

#include "store/Backend.h"
#include "store/Errors.h"
#include "store/PgConnection.h"
#include "store/PgSession.h"
#include "store/TableFile.h"

namespace ardmark::store::detail {

namespace {

using namespace pg;

// An FNV-1a hash that turns names into advisory lock keys. Programs on different machines must
// reach the same key for the same name, which std::hash does not promise. The result is signed
// because the server's two-key lock functions take int4: empty text gives 2166136261, which comes
// out as -2128831035.
std::int32_t Hash32(std::string_view s) {
    std::uint32_t h = 2166136261u;
    // The cast keeps bytes above 127 the same where char is signed: 0xC3 enters as 195, not as -61
    // with its upper bits set.
    for (char c : s)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return static_cast<std::int32_t>(h);
}

// Text gets the "C" collation so that the server compares it byte by byte, whatever its locale;
// ISO dates kept as text then sort in date order. A Numeric field with 2 decimals becomes double
// precision, one with 0 decimals bigint.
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

// Work on tables borrows a session from the pool, takes the table's advisory lock on it, and then
// either hands the session back or moves it into the connection it returns. The lock belongs to
// the session, so whoever owns the session holds the table. An exception that skips Give destroys
// the session, which closes its connection and so frees its locks too.
class PgServer final : public Backend {
public:
    explicit PgServer(const DatabaseSettings& s) : m_settings(s), m_pool(s.connection) {}

    const DatabaseSettings& Settings() const { return m_settings; }
    Pool& SessionPool() { return m_pool; }

    Dialect SqlDialect() const override { return Dialect::Postgres; }

    std::string Schema(const TableId& t) const {
        return SchemaForDirectory(m_settings.root, t.dir);
    }
    // The upper-case name is used for the table, its lock and its rows in the lists, so "orders"
    // and "ORDERS" are one table.
    static std::string TableName(const TableId& t) { return ToUpper(t.name); }
    // The quoted form for SQL text; Where gives the unquoted one, for messages.
    std::string Ref(const TableId& t) const {
        return SqlIdent(Schema(t)) + "." + SqlIdent(TableName(t));
    }

    std::string Where(const TableId& t) const override {
        return fmt::format("{}.{} on the database server", Schema(t), TableName(t));
    }

    // A session ready for the store's tables: the helper functions exist.
    std::unique_ptr<Session> Take() {
        auto s = m_pool.Take();
        // Checked again under the mutex: threads that arrive together wait for the first one, then
        // find the flag set and skip the setup.
        if (!m_helpersReady.load()) {
            std::lock_guard lock(m_mutex);
            if (!m_helpersReady.load()) {
                Run(s->conn, "BEGIN");
                try {
                    // The mutex covers this process; this lock makes other processes wait as well,
                    // since simultaneous CREATE OR REPLACE of one function can fail on the server.
                    // It ends with the transaction.
                    Run(s->conn, "SELECT pg_advisory_xact_lock(20240917, 0)");
                    Run(s->conn, kHelpers);
                    Run(s->conn, "COMMIT");
                } catch (...) {
                    // PQexec rather than Run: a failing ROLLBACK would throw and replace the error
                    // being reported.
                    PQclear(PQexec(s->conn, "ROLLBACK"));
                    throw;
                }
                // Set after the COMMIT, so a failed setup is tried again by the next Take.
                m_helpersReady = true;
            }
        }
        return s;
    }

    // The directory's schema with its field and tag lists, made in one transaction so that a
    // schema is never half there.
    void EnsureSchema(Session& s, const std::string& schema) {
        {
            // The mutex is not held while the statements below run. Two threads may both miss the
            // schema here, but the advisory lock puts them in line and the second finds everything
            // made. The session must not be in a transaction yet, as this method begins and
            // commits its own.
            std::lock_guard lock(m_mutex);
            if (m_schemas.count(schema)) return;
        }
        std::string q = SqlIdent(schema);
        Run(s.conn, "BEGIN");
        try {
            RunParams(s.conn, "SELECT pg_advisory_xact_lock(20240917, $1::int)",
                      {std::to_string(Hash32(schema))});
            // Several statements in one string need Run, as PQexecParams accepts a single one; the
            // schema name therefore goes in as a quoted identifier. ON CONFLICT DO NOTHING keeps
            // the format and version rows of a schema that already has them.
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
        // Remembered after the COMMIT, so that a rolled back schema is made again on the next
        // call.
        std::lock_guard lock(m_mutex);
        m_schemas.insert(schema);
    }

    // Returns at once instead of waiting. Shared holders exclude an exclusive one and the reverse.
    // The lock is the session's, not the transaction's: it outlives COMMIT and ROLLBACK and goes
    // when Pool::Give unlocks everything or the connection closes.
    bool TryLock(Session& s, const TableId& t, bool exclusive) {
        Result r =
            RunParams(s.conn,
                      exclusive ? "SELECT pg_try_advisory_lock($1::int, $2::int)"
                                : "SELECT pg_try_advisory_lock_shared($1::int, $2::int)",
                      {std::to_string(Hash32(Schema(t))), std::to_string(Hash32(TableName(t)))});
        // A boolean arrives in text format as "t" or "f".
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
        // Must come before the BEGIN below, because it runs a transaction of its own.
        EnsureSchema(*s, Schema(t));
        if (!TryLock(*s, t, true)) {
            m_pool.Give(std::move(s));
            // The caller's text is a format string whose {} receives the table's place.
            throw EngineError(fmt::format(fmt::runtime(inUse), Where(t)));
        }
        Run(s->conn, "BEGIN");
        try {
            work(*s);
            Run(s->conn, "COMMIT");
        } catch (...) {
            // The lock is still held during the rollback; Give releases it afterwards, so nobody
            // can take the table while the work is half undone.
            PQclear(PQexec(s->conn, "ROLLBACK"));
            m_pool.Give(std::move(s));
            throw;
        }
        // Raised before the session goes back: once in the pool it can be taken by another thread,
        // which must see that its epoch is behind and deallocate its prepared statements.
        ++g_epoch;
        m_pool.Give(std::move(s));
    }

    // Runs inside the caller's transaction, so the table and its rows in both lists go together or
    // stay together. A table that does not exist is no error, which lets Create call this first.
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
            // An existing table of this name is replaced. DDL is transactional in PostgreSQL, so
            // if a later step fails the former table and its lists come back.
            DropIn(s, t);
            // BY DEFAULT lets an insert bring its own record number, as appends with reserved
            // numbers do. NextRowid finds the sequence through the column name "rowid", so the two
            // must agree.
            std::string cols = "rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
            for (const auto& f : fields)
                cols += ", " + SqlIdent(f.name) + " " + ServerColumnType(f);
            Run(s.conn, fmt::format("CREATE TABLE {}({})", Ref(t), cols));
            std::string q = SqlIdent(Schema(t));
            // Positions count from 0 and are what Open sorts by, so the fields come back in the
            // order given here.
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

    // The lock is on the hashed name, so the table need not exist and neither does its schema. The
    // result has a connection but no fields, tags or reference.
    OpenedTable HoldName(const TableId& t, bool exclusive, const std::string& inUse) override {
        auto s = Take();
        if (!TryLock(*s, t, exclusive)) {
            m_pool.Give(std::move(s));
            throw EngineError(inUse);
        }
        // The session keeps the advisory lock until the connection gives it back.
        OpenedTable o;
        o.db = sql::Db(OpenConnection(m_pool, std::move(s)));
        return o;
    }

    OpenedTable Open(const TableId& t, bool exclusive) override {
        auto s = Take();
        // Gives the session back, which releases its locks, and throws. Afterwards `s` is null,
        // and the handlers below rely on that.
        auto fail = [&](const std::string& why) {
            m_pool.Give(std::move(s));
            throw EngineError(why);
        };
        // Locked before the lists are read, so that Create and Drop, which need the exclusive
        // lock, cannot change them in between.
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
            // Rebuilds the text form that ParseFieldDefs reads: a row (CITY, C, 20, 0) adds
            // "CITY,C,20,0;".
            std::string defs;
            for (int i = 0; i < PQntuples(r.get()); ++i)
                defs += fmt::format("{},{},{},{};", PQgetvalue(r.get(), i, 0),
                                    PQgetvalue(r.get(), i, 1), PQgetvalue(r.get(), i, 2),
                                    PQgetvalue(r.get(), i, 3));
            // This throws inside the try block, so the EngineError passes through the handler
            // below.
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
                // The letters SaveTags wrote: "DU" is descending and unique, "D" descending alone,
                // and empty text neither.
                std::string flags = PQgetvalue(tags.get(), i, 3);
                o.tags.push_back({PQgetvalue(tags.get(), i, 0), PQgetvalue(tags.get(), i, 1),
                                  PQgetvalue(tags.get(), i, 2),
                                  flags.find('D') != std::string::npos,
                                  flags.find('U') != std::string::npos});
            }
        } catch (const EngineError& e) {
            // A null session means `fail` has already run and its message is complete: without
            // this test it would be wrapped in a second one, and a null session given back. An
            // error from the server, such as a missing list, arrives with the session still here.
            if (!s) throw;
            fail(fmt::format("Cannot open the table {}: {}", Where(t), e.what()));
        } catch (const DefinitionError& e) {
            fail(fmt::format("The table {} is damaged or not an Ardmark table ({})", Where(t),
                             e.what()));
        }
        o.indexesBuilt = true;
        o.ref = Ref(t);
        // The lock moves along with the session, so the table stays held for as long as the
        // connection keeps it.
        o.db = sql::Db(OpenConnection(m_pool, std::move(s), o.ref));
        return o;
    }

    // Index names share one namespace per schema, hence the table name in front. PostgreSQL cuts
    // identifiers at 63 bytes, which could make two long names equal: a table name of 60 bytes
    // with the tag NAME gives 60 + 1 + 4 = 65, so the table's hash stands in for its name. The
    // final cut covers a long tag.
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
            // Runs outside a transaction, so a failed query leaves the session usable and it can
            // go back to the pool.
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
        PGconn* conn = SettledConnection(db.get());
        if (!conn) throw StoreError("A server table's tags are saved on its own connection");
        // When the caller already has a transaction open, the list becomes part of it: a COMMIT
        // here would end the caller's work early, and undoing it after an error is left to the
        // caller.
        bool own = PQtransactionStatus(conn) == PQTRANS_IDLE;
        if (own) Run(conn, "BEGIN");
        try {
            std::string q = SqlIdent(Schema(t));
            // The whole list is replaced. With the delete and the inserts in one transaction,
            // another session reads the old list or the new one, not a mixture.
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

    // `refs` gets one reference per table in the order of `tables`, and the connection gets them
    // joined by commas. No advisory lock is taken here, so a join does not by itself keep a table
    // from being dropped.
    sql::Db Join(const std::vector<TableId>& tables, std::vector<std::string>& refs) override {
        refs.clear();
        std::string list;
        for (const auto& t : tables) {
            refs.push_back(Ref(t));
            list += (list.empty() ? "" : ", ") + refs.back();
        }
        return sql::Db(OpenConnection(m_pool, Take(), list));
    }

    sql::Db Connect() override { return sql::Db(OpenConnection(m_pool, Take())); }
    std::string ColumnTypeSql(const FieldDef& f) const override { return ServerColumnType(f); }

    // Comparisons that treat NULL as a value: NULL = NULL gives NULL, while NULL IS NOT DISTINCT
    // FROM NULL is true. The spaces let the text go straight between two operands.
    const char* IsSame() const override { return " IS NOT DISTINCT FROM "; }
    const char* IsNotSame() const override { return " IS DISTINCT FROM "; }

private:
    DatabaseSettings m_settings;
    Pool m_pool;
    // Guards m_schemas and the one-time helper setup; the pool has a mutex of its own.
    std::mutex m_mutex;
    std::atomic<bool> m_helpersReady{false};
    std::set<std::string> m_schemas;
};

}  // namespace

// One server object for each pair of connection text and root, so that callers share its pool and
// what it knows to be set up. The unique_ptr keeps the object in place as the map grows, so the
// reference stays valid until the process ends. The settings of the first call are copied and
// kept; later calls with the same pair get that object whatever else theirs say.
Backend& ServerBackend(const DatabaseSettings& settings) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::unique_ptr<PgServer>> servers;
    std::lock_guard lock(mutex);
    auto& slot = servers[{settings.connection, settings.root.string()}];
    // If the constructor throws, the slot stays null and the next call tries again.
    if (!slot) slot = std::make_unique<PgServer>(settings);
    return *slot;
}

}  // namespace ardmark::store::detail
