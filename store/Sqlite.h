#pragma once

// The SQLite side of the engine connection (store/Sql.h): native table files, DBF tables
// loaded into memory, local SQL. Internal to the store.

#include <sqlite3.h>

#include <memory>

#include "store/Sql.h"

namespace ardmark::store::sql {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// The SQLite handles behind a connection or statement made by Db(path, ...) or Db::Memory():
// local SQL needs SQLite's authorizer and column origins. nullptr for another engine.
sqlite3* SqliteHandle(const Db& db);
sqlite3_stmt* SqliteStatement(const Stmt& stmt);

// Settings every connection of the store uses.
void ConfigureConnection(sqlite3* db);

}  // namespace ardmark::store::sql
