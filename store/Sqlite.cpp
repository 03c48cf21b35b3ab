/*
 * Puts SQLite behind the store's connection and statement interfaces. Db opens a file or a memory
 * database, hands the raw handle to a SqliteConnection at once so that it is closed on failure
 * too, and applies the common settings; Prepare then gives out SqliteStmt objects to bind, step
 * and read. Failing result codes become EngineError, or TablesBusy when a write transaction cannot
 * get its lock. Connections report extended result codes, so the lock checks compare just the low
 * byte.
 */
#include "store/Sqlite.h"

#include "store/EngineMemory.h"

#include <fmt/format.h>

namespace ardmark::store::sql {

namespace {

// A table held by another program is named in the message: "database is locked" alone does
// not say which of the files of an operation it was.
std::string WithFile(sqlite3* db, int rc, std::string msg) {
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xFF gives 5, SQLITE_BUSY.
    const int primary = rc & 0xFF;
    if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) return msg;
    const char* file = sqlite3_db_filename(db, "main");
    // A memory database has no file name, so its message stays as it is.
    if (!file || !*file) return msg;
    return fmt::format("{}: {}", file, msg);
}

class SqliteStmt final : public StatementImpl {
public:
    SqliteStmt(sqlite3* db, std::string_view sql) : m_db(db) {
        sqlite3_stmt* s = nullptr;
        // The length is passed because a string_view need not end in a zero byte. With no tail
        // pointer given, just the first statement of the text is compiled. The persistent flag
        // tells SQLite that the statement may be kept and run many times.
        int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        if (rc != SQLITE_OK) throw EngineError(fmt::format("{} (in: {})", sqlite3_errmsg(db), sql));
        m_stmt.reset(s);
    }

    sqlite3_stmt* get() const { return m_stmt.get(); }

    bool Step() override {
        int rc = sqlite3_step(m_stmt.get());
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        // The text is copied before the reset, because SQLite may overwrite its message on a later
        // call. The reset ends the failed run, so the statement can be used again.
        std::string msg = WithFile(m_db, rc, sqlite3_errmsg(m_db));
        sqlite3_reset(m_stmt.get());
        throw EngineError(msg);
    }
    void Reset() override {
        sqlite3_reset(m_stmt.get());
        sqlite3_clear_bindings(m_stmt.get());
    }
    // Parameters are numbered from 1, result columns from 0.
    void BindNull(int i) override { sqlite3_bind_null(m_stmt.get(), i); }
    void BindInt(int i, std::int64_t v) override { sqlite3_bind_int64(m_stmt.get(), i, v); }
    void BindDouble(int i, double v) override { sqlite3_bind_double(m_stmt.get(), i, v); }
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go as soon as this
    // returns.
    void BindText(int i, std::string_view v) override {
        sqlite3_bind_text(m_stmt.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    // SQLite keeps just the pointer here; Reset drops it again by clearing the bindings.
    void BindTextBorrowed(int i, std::string_view v) override {
        sqlite3_bind_text(m_stmt.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    }
    // Ask for the kind before reading the column in another type: after a conversion SQLite no
    // longer defines it. A blob is reported as Text.
    ColumnKind Kind(int i) const override {
        switch (sqlite3_column_type(m_stmt.get(), i)) {
            case SQLITE_NULL:
                return ColumnKind::Null;
            case SQLITE_INTEGER:
                return ColumnKind::Integer;
            case SQLITE_FLOAT:
                return ColumnKind::Float;
            default:
                return ColumnKind::Text;
        }
    }
    std::int64_t ColumnInt(int i) const override { return sqlite3_column_int64(m_stmt.get(), i); }
    double ColumnDouble(int i) const override { return sqlite3_column_double(m_stmt.get(), i); }
    std::string_view ColumnView(int i) const override {
        const auto* p = sqlite3_column_text(m_stmt.get(), i);
        // NULL and an empty text both come out as an empty view; Kind tells them apart.
        if (!p) return {};
        // The byte count is asked after the text, since fetching the text may convert the value
        // and change its length.
        return {reinterpret_cast<const char*>(p),
                static_cast<size_t>(sqlite3_column_bytes(m_stmt.get(), i))};
    }
    int ColumnCount() const override { return sqlite3_column_count(m_stmt.get()); }
    std::string ColumnName(int i) const override {
        const char* n = sqlite3_column_name(m_stmt.get(), i);
        return n ? n : "";
    }

private:
    sqlite3* m_db = nullptr;
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> m_stmt;
};

class SqliteConnection final : public ConnectionImpl {
public:
    explicit SqliteConnection(sqlite3* db) : m_db(db) {}
    sqlite3* get() const { return m_db.get(); }

    Dialect SqlDialect() const override { return Dialect::Sqlite; }
    void Exec(std::string_view sql) override {
        // sqlite3_exec needs a zero-terminated text, which a view does not promise.
        std::string s(sql);
        char* err = nullptr;
        int rc = sqlite3_exec(m_db.get(), s.c_str(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            // SQLite allocates err, so its text is copied into the message before it is freed.
            // Where it gave none, the general text for the code stands in.
            std::string msg = WithFile(m_db.get(), rc, err ? err : sqlite3_errstr(rc));
            sqlite3_free(err);
            throw EngineError(msg);
        }
    }
    std::unique_ptr<StatementImpl> Prepare(std::string_view sql) override {
        return std::make_unique<SqliteStmt>(m_db.get(), sql);
    }
    std::int64_t LastInsertRowid() const override { return sqlite3_last_insert_rowid(m_db.get()); }
    void BeginTransaction(Begin kind) override {
        // BEGIN IMMEDIATE takes the write lock now, so a conflict with another writer shows here
        // and not at the first change halfway through the work.
        if (kind == Begin::Write) {
            // Another writer that holds a file past the wait leaves nothing begun: the caller
            // may try again.
            const int rc = sqlite3_exec(m_db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) return;
            std::string msg = WithFile(m_db.get(), rc, sqlite3_errmsg(m_db.get()));
            if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) throw TablesBusy(msg);
            throw EngineError(msg);
        }
        Exec("BEGIN DEFERRED");
        // A read now takes the snapshot, so tables held together are seen as of one moment.
        try {
            Exec("SELECT count(*) FROM sqlite_master");
        } catch (...) {
            // The transaction is already open although the read failed. Left open, it would make
            // the next BEGIN fail as a nested one.
            Exec("ROLLBACK");
            throw;
        }
    }
    void Commit() override {
        try {
            Exec("COMMIT");
        } catch (const EngineError&) {
            // A commit that cannot be written (a full disk, a reader holding the file past the
            // wait) may leave its transaction open: it is rolled back, as a server does, so
            // the next transaction does not stumble on it.
            if (!sqlite3_get_autocommit(m_db.get()))
                sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            // The caller gets the error of the commit. The rollback above goes straight to
            // sqlite3_exec, so a failure in it cannot replace that error.
            throw;
        }
    }
    void Rollback() override { Exec("ROLLBACK"); }
    std::int64_t DataVersion() override {
        // SQLite changes this number when another connection commits, not for commits of this one,
        // so values compare only within one connection. The statement is prepared once and kept.
        if (!m_dataVersion) m_dataVersion = Prepare("PRAGMA data_version");
        m_dataVersion->Reset();
        std::int64_t v = m_dataVersion->Step() ? m_dataVersion->ColumnInt(0) : 0;
        // Without this reset the kept statement would stay in the middle of its run after the
        // single row.
        m_dataVersion->Reset();
        return v;
    }

private:
    std::unique_ptr<sqlite3, DbCloser> m_db;
    // Declared after m_db and so destroyed before it: the statement is finalized before its
    // connection closes.
    std::unique_ptr<StatementImpl> m_dataVersion;
};

}  // namespace

// The cast gives nullptr for an empty Db as well, and for a connection that only forwards to an
// SQLite one.
sqlite3* SqliteHandle(const Db& db) {
    auto* c = dynamic_cast<SqliteConnection*>(db.get());
    return c ? c->get() : nullptr;
}

sqlite3_stmt* SqliteStatement(const Stmt& stmt) {
    auto* s = dynamic_cast<SqliteStmt*>(stmt.get());
    return s ? s->get() : nullptr;
}

}  // namespace ardmark::store::sql

namespace ardmark::store {

// The limit holds for the whole process, not for one connection. SQLite returns the one it
// replaces, which the destructor puts back, so nested budgets must end in reverse order.
EngineMemoryBudget::EngineMemoryBudget(std::int64_t bytes)
    : m_previous(sqlite3_soft_heap_limit64(bytes)) {}

EngineMemoryBudget::~EngineMemoryBudget() {
    sqlite3_soft_heap_limit64(m_previous);
}

}  // namespace ardmark::store

namespace ardmark::store::sql {

void ConfigureConnection(sqlite3* db) {
    sqlite3_busy_timeout(db, 3000);
    sqlite3_extended_result_codes(db, 1);
    // A large page cache keeps key searches and walks in memory; rollback journal so that a
    // transaction over several table files commits atomically.
    sqlite3_exec(db, "PRAGMA cache_size=-32768; PRAGMA temp_store=MEMORY;", nullptr, nullptr,
                 nullptr);
}

Db::Db(const std::filesystem::path& path, bool create, bool readOnly) {
    sqlite3* db = nullptr;
    int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (create) flags |= SQLITE_OPEN_CREATE;
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use it at
    // the same time.
    flags |= SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // SQLite usually returns a handle even when opening fails, and it has to be closed. Owned by
    // m_impl before the check, it still serves for the error text and is closed when the
    // constructor throws.
    m_impl = std::make_unique<SqliteConnection>(db);
    if (rc != SQLITE_OK)
        throw EngineError(
            fmt::format("{}: {}", path.string(), db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    ConfigureConnection(db);
}

// Each call makes a separate database, which is gone when its connection closes.
Db Db::Memory() {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(
        ":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    Db d(std::make_unique<SqliteConnection>(db));
    if (rc != SQLITE_OK) throw EngineError("cannot open an in-memory database");
    ConfigureConnection(db);
    return d;
}

}  // namespace ardmark::store::sql
