#pragma once

// Where native tables live: SQLite files in their directories (the default, for one
// workstation), or a PostgreSQL database shared by several workstations, in which each
// directory of the data root is a schema. Process-wide: chosen once where the installation
// settings are read, before any table is opened.

#include <filesystem>
#include <string>
#include <string_view>

namespace ardmark::store {

enum class BackendKind { Sqlite, Postgres };

struct DatabaseSettings {
    BackendKind backend = BackendKind::Sqlite;
    // A libpq connection string ("host=... dbname=... user=..."); the password, if any, in
    // it or in the user's ~/.pgpass.
    std::string connection;
    // The data root: its directories map to schemas by their path below it.
    std::filesystem::path root;

    friend bool operator==(const DatabaseSettings&, const DatabaseSettings&) = default;
};

void UseDatabase(const DatabaseSettings& settings);
const DatabaseSettings& CurrentDatabase();

// "sqlite" or "postgresql" (as the installation settings spell them); throws StoreError for
// another word.
BackendKind ParseBackendKind(std::string_view text);

// The connection string with the value of any password keyword (or the password of a URI)
// replaced by "*****", for messages and logs.
std::string MaskPassword(std::string_view connection);

// The schema a directory maps to on the server: its path below the data root in capitals
// ("SETUP", "SETUP/SETUP007", "DATA/DATA007", "VOLRATMP"); "ROOT" for the root itself; a
// directory outside the root (a station directory elsewhere) by "EXT_" and a digest of its
// full path.
std::string SchemaForDirectory(const std::filesystem::path& root, const std::filesystem::path& dir);

}  // namespace ardmark::store
