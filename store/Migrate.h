#pragma once

// Moving a data root's native tables from their SQLite files to a PostgreSQL database, and
// what a database holds.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/Database.h"

namespace ardmark::store {

struct TableCount {
    std::string schema;  // the directory's schema
    std::string table;
    std::int64_t records = 0;
};

struct ServerReport {
    std::string connection;          // with the password masked
    std::string version;             // as the server gives it ("15.18 (Debian 15.18-0+deb12u1)")
    std::vector<TableCount> tables;  // every table of Ardmark's schemas, by schema and name
};

// Connects to the database of `settings` and lists what it holds. Throws EngineError (with
// the password masked) when the server cannot be reached or refuses the login.
ServerReport CheckServer(const DatabaseSettings& settings);

// Copies every native table file under `root` (the directories that hold tables: the set-up
// directory, each SETUPnnn and DATAnnn, the station directory when it lies below the root)
// with its fields, records and tags into the database `connection`, each directory a schema,
// checking the number of records table by table. A table the database holds already stops
// the migration before anything is written; a failure part-way drops what was made, so the
// database is as it was. The files are left as they are. `told` hears of each table done.
std::vector<TableCount> MigrateRoot(const std::filesystem::path& root,
                                    const std::string& connection,
                                    const std::function<void(const TableCount&)>& told = {});

// Writes the table `name` of `dir`, wherever the installation keeps it, as the embedded
// engine's table file `<name>.adt` in `intoDir` (its fields, its records in record order and
// its tags), from one moment of the table; the count of records is checked. For backups of a
// server's tables, which are kept in the same file format as a workstation's own. Returns the
// file written; throws EngineError and leaves no file on a failure.
std::filesystem::path WriteTableFile(const std::filesystem::path& dir, const std::string& name,
                                     const std::filesystem::path& intoDir);

}  // namespace ardmark::store
