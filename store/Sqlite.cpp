#include "store/Sqlite.h"

#include <fmt/format.h>

namespace ardmark::store::sql {

namespace {

// A table held by another program is named in the message: "database is locked" alone does
// not say which of the files of an operation it was.
std::string WithFile(sqlite3* db, int rc, std::string msg) {
    const int primary = rc & 0xFF;
    if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) return msg;
    const char* file = sqlite3_db_filename(db, "main");
    if (!file || !*file) return msg;
    return fmt::format("{}: {}", file, msg);
}

}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : m_db(db) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) throw EngineError(fmt::format("{} (in: {})", sqlite3_errmsg(db), sql));
    m_stmt.reset(s);
}

bool Stmt::Step() {
    int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::string msg = WithFile(m_db, rc, sqlite3_errmsg(m_db));
    sqlite3_reset(m_stmt.get());
    throw EngineError(msg);
}

void Stmt::Reset() {
    sqlite3_reset(m_stmt.get());
    sqlite3_clear_bindings(m_stmt.get());
}

void Stmt::BindNull(int i) {
    sqlite3_bind_null(m_stmt.get(), i);
}
void Stmt::BindInt(int i, std::int64_t v) {
    sqlite3_bind_int64(m_stmt.get(), i, v);
}
void Stmt::BindDouble(int i, double v) {
    sqlite3_bind_double(m_stmt.get(), i, v);
}
void Stmt::BindText(int i, std::string_view v) {
    sqlite3_bind_text(m_stmt.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

void Stmt::BindTextBorrowed(int i, std::string_view v) {
    sqlite3_bind_text(m_stmt.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

std::string Stmt::ColumnText(int i) const {
    const auto* p = sqlite3_column_text(m_stmt.get(), i);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<size_t>(sqlite3_column_bytes(m_stmt.get(), i)));
}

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
    flags |= SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    m_db.reset(db);
    if (rc != SQLITE_OK)
        throw EngineError(
            fmt::format("{}: {}", path.string(), db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    ConfigureConnection(db);
}

Db Db::Memory() {
    Db d;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(
        ":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    d.m_db.reset(db);
    if (rc != SQLITE_OK) throw EngineError("cannot open an in-memory database");
    ConfigureConnection(db);
    return d;
}

void Db::Exec(std::string_view sql) {
    std::string s(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(m_db.get(), s.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = WithFile(m_db.get(), rc, err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        throw EngineError(msg);
    }
}

}  // namespace ardmark::store::sql
