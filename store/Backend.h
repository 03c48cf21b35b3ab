#pragma once

// The seam a native table's engine plugs into: where a table lives, creating, dropping and
// opening it (with its open lock), its tag definitions, and one connection over several
// tables for a transaction across them. Cursors and transactions then run through the
// connection the open gave (store/Sql.h). SQLite files are one backend (TableFile.cpp), a
// PostgreSQL server the other (Postgres.cpp); DBF tables are always files. Internal to the
// store.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/Database.h"
#include "store/FieldDef.h"
#include "store/Files.h"
#include "store/Sql.h"
#include "store/Table.h"

namespace ardmark::store::detail {

// A native table as a backend is told of it: the directory and name the program uses, and
// the files that stand for it in the directory (the table file and the tag manifest).
struct TableId {
    std::filesystem::path dir;
    std::string name;
    std::filesystem::path file;
    std::filesystem::path index;
};

// What an open gives the table.
struct OpenedTable {
    sql::Db db;                    // the table's own connection; the open lock is held with it
    std::string ref;               // the table as statements name it
    std::vector<FieldDef> fields;  // in the declared order
    std::vector<TagDef> tags;      // the tags the table has
    bool indexesBuilt = false;     // the tags' indexes exist: registering them is enough
    std::optional<TableLock> lock;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual Dialect SqlDialect() const = 0;
    // The table as messages name it: a file path, or a table of a schema on a server.
    virtual std::string Where(const TableId& t) const = 0;
    virtual bool Exists(const TableId& t) = 0;
    // Creates the table, replacing one of that name. Throws EngineError while it is in use.
    virtual void Create(const TableId& t, const std::vector<FieldDef>& fields) = 0;
    // Removes the table with its tags. Throws EngineError while it is in use.
    virtual void Drop(const TableId& t) = 0;
    // Throws EngineError when the table is missing, held by a conflicting open, damaged or of
    // an unknown format.
    virtual OpenedTable Open(const TableId& t, bool exclusive) = 0;
    // Holds the name alone, as an open of a table of that name would (nothing needs to exist):
    // the returned object keeps the hold until it is destroyed. Throws EngineError with
    // `inUse` when a conflicting hold or open stands.
    virtual OpenedTable HoldName(const TableId& t, bool exclusive, const std::string& inUse) = 0;
    // The name of a tag's index, as CREATE INDEX and DROP INDEX take it.
    virtual std::string IndexName(const TableId& t, std::string_view tag) const = 0;
    virtual std::string DropIndexSql(const TableId& t, std::string_view tag) const = 0;
    // Whether the table's tag definitions stand (the manifest file, or the server's list), and
    // forgetting them so the tags are built again.
    virtual bool HasTagList(const TableId& t) = 0;
    virtual void ForgetTags(const TableId& t) = 0;
    // Records the table's tag definitions, on the table's own connection.
    virtual void SaveTags(const TableId& t, sql::Db& db, const std::vector<TagDef>& tags) = 0;
    // One connection over several open tables for work in one transaction; `refs` receives
    // how its statements name each table.
    virtual sql::Db Join(const std::vector<TableId>& tables, std::vector<std::string>& refs) = 0;
    // A connection of its own for statements over the backend's tables (local SQL).
    virtual sql::Db Connect() = 0;
    // The column type of a field in CREATE TABLE.
    virtual std::string ColumnTypeSql(const FieldDef& f) const = 0;
    // "IS" as SQL compares two values that may both be NULL.
    virtual const char* IsSame() const = 0;
    virtual const char* IsNotSame() const = 0;
};

// The statement with every word `data` outside quotes (the table, as the caller names it)
// replaced by `ref`, how a connection's statements name the table.
std::string NameTheTable(std::string_view statement, const std::string& ref);

// The backend native tables use now (see store/Database.h).
Backend& NativeBackend();
// The backend of the native tables of one directory: the files for a directory kept on them
// (KeepOnFiles), else the native one.
Backend& BackendFor(const std::filesystem::path& dir);
// SQLite files, whatever is configured (tests and the migration read a root's files).
Backend& FileBackend();
// The PostgreSQL database of the settings (one per connection string and root).
Backend& ServerBackend(const DatabaseSettings& settings);

}  // namespace ardmark::store::detail
