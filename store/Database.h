#pragma once

// Where native tables live: SQLite files in their directories (the default, for one
// workstation), or a PostgreSQL database shared by several workstations, in which each
// directory of the data root is a schema. Process-wide: chosen once where the installation
// settings are read, before any table is opened.

#include <filesystem>
#include <memory>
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

// The native tables of `dir` stay SQLite files on this workstation whatever the backend: work
// tables of one process that no other workstation reads (a reading's lines and rejects), so
// that they cost no round trips and never meet another workstation's tables of that name.
void KeepOnFiles(const std::filesystem::path& dir);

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

// A hold of a name in a directory, seen by every program and workstation on the database, as
// an open of a table of that name takes it (nothing needs to exist): work that must not run
// beside other work shares or takes the name for as long as the object lives. A workstation
// that dies drops its holds.
class NameHold {
public:
    // Throws EngineError with the text `inUse` when a conflicting hold stands.
    NameHold(const std::filesystem::path& dir, std::string_view name, bool exclusive,
             const std::string& inUse);
    ~NameHold();
    NameHold(NameHold&&) noexcept;
    NameHold& operator=(NameHold&&) noexcept;

private:
    struct Held;
    std::unique_ptr<Held> m_held;
};

}  // namespace ardmark::store
