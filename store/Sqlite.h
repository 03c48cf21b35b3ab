#pragma once

// Thin RAII wrappers over SQLite handles. Internal to the store: nothing outside store/
// includes this header, so a server backend can replace SQLite without touching callers.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "store/Errors.h"

namespace ardmark::store::sql {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

class Stmt {
public:
    Stmt() = default;
    Stmt(sqlite3* db, std::string_view sql);

    explicit operator bool() const { return static_cast<bool>(m_stmt); }
    sqlite3_stmt* get() const { return m_stmt.get(); }

    // True while a row is available; false when done. Errors throw EngineError.
    bool Step();
    void Reset();
    void BindNull(int i);
    void BindInt(int i, std::int64_t v);
    void BindDouble(int i, double v);
    void BindText(int i, std::string_view v);
    // The text is not copied: it must stay until the next step.
    void BindTextBorrowed(int i, std::string_view v);
    std::int64_t ColumnInt(int i) const { return sqlite3_column_int64(m_stmt.get(), i); }
    double ColumnDouble(int i) const { return sqlite3_column_double(m_stmt.get(), i); }
    std::string ColumnText(int i) const;
    bool ColumnIsNull(int i) const { return sqlite3_column_type(m_stmt.get(), i) == SQLITE_NULL; }
    int ColumnCount() const { return sqlite3_column_count(m_stmt.get()); }

private:
    sqlite3* m_db = nullptr;
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> m_stmt;
};

class Db {
public:
    Db() = default;
    // Opens (or creates, with create=true) a database file. Throws EngineError naming the path.
    Db(const std::filesystem::path& path, bool create, bool readOnly = false);
    static Db Memory();

    explicit operator bool() const { return static_cast<bool>(m_db); }
    sqlite3* get() const { return m_db.get(); }
    void Exec(std::string_view sql);
    Stmt Prepare(std::string_view sql) const { return Stmt(m_db.get(), sql); }
    std::int64_t LastInsertRowid() const { return sqlite3_last_insert_rowid(m_db.get()); }
    int Changes() const { return sqlite3_changes(m_db.get()); }
    void Close() { m_db.reset(); }

private:
    std::unique_ptr<sqlite3, DbCloser> m_db;
};

// Settings every connection of the store uses.
void ConfigureConnection(sqlite3* db);

}  // namespace ardmark::store::sql
