/*
 * Copies whole tables between the two storage engines and reports what a server holds. Both
 * copying functions work the same way: they select an engine with UseDatabase, open the source and
 * begin a read on it, switch engines, create and open the target, then hand both to CopyWhole. The
 * selected engine is shared state, so the order of the switches decides where each table is looked
 * up, while a source already opened goes on being read after the switch. SettingsKept restores the
 * caller's selection on return or exception.
 */
#include "store/Migrate.h"

#include <fmt/format.h>

#include <algorithm>

#include "store/Backend.h"
#include "store/Errors.h"
#include "store/Files.h"
#include "store/Table.h"

namespace ardmark::store {

namespace fs = std::filesystem;

namespace {

// Puts the settings back as they were, however the work ends.
class SettingsKept {
public:
    SettingsKept() : m_saved(CurrentDatabase()) {}
    ~SettingsKept() { UseDatabase(m_saved); }
    SettingsKept(const SettingsKept&) = delete;
    SettingsKept& operator=(const SettingsKept&) = delete;

private:
    DatabaseSettings m_saved;
};

struct Found {
    fs::path dir;
    std::string name;
};

// The recursive walk yields what lies below the root but not the root itself, so the root is added
// separately first.
std::vector<Found> NativeTables(const fs::path& root) {
    std::vector<Found> out;
    std::error_code ec;
    auto add = [&](const fs::path& dir) {
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            if (!e.is_regular_file()) continue;
            std::string file = e.path().filename().string();
            std::string upper = ToUpper(file);
            // The comparison uses the upper-cased name, but the stored name keeps the file's own
            // case: "Orders.adt" has 10 characters, so the first 6, "Orders", are kept. A file
            // called just ".adt" fails the length test, as its name would be empty.
            if (upper.size() > 4 && upper.ends_with(".ADT"))
                out.push_back({dir, file.substr(0, file.size() - 4)});
        }
    };
    add(root);
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_directory()) add(it->path());
    }
    // Directory iteration has no guaranteed order; sorting fixes the order of the copying, the
    // progress calls and the returned list.
    std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) {
        return a.dir != b.dir ? a.dir < b.dir : a.name < b.name;
    });
    return out;
}

// Copies the records and tags of `source` (read in one moment) into the empty `target`,
// opened exclusively; the number copied. Throws EngineError naming `shown` when the counts
// differ.
std::int64_t CopyWhole(Table& source, Table& target, const std::string& shown) {
    source.CopyInto(target);
    for (const auto& tag : source.Tags())
        target.CreateTag(tag);
    // Both callers began a read on the source beforehand, so this count belongs to the same moment
    // as the records copied above.
    const std::int64_t expected = source.RecordCount();
    const std::int64_t copied = target.RecordCount();
    if (copied != expected)
        throw EngineError(fmt::format("{}: {} records copied of {}", shown, copied, expected));
    return copied;
}

}  // namespace

ServerReport CheckServer(const DatabaseSettings& settings) {
    ServerReport r;
    r.connection = MaskPassword(settings.connection);
    detail::Backend& server = detail::ServerBackend(settings);
    sql::Db db = server.Connect();
    auto version = db.Prepare("SELECT version()");
    if (version.Step()) r.version = version.ColumnText(0);
    // Every schema with a field list is one of ours.
    auto schemas = db.Prepare(
        "SELECT n.nspname FROM pg_catalog.pg_namespace n JOIN pg_catalog.pg_class c ON "
        "c.relnamespace = n.oid AND c.relname = '_fields' AND c.relkind = 'r' ORDER BY 1");
    std::vector<std::string> names;
    while (schemas.Step())
        names.push_back(schemas.ColumnText(0));
    for (const auto& schema : names) {
        auto tables = db.Prepare(
            fmt::format("SELECT DISTINCT tbl FROM {}.\"_fields\" ORDER BY 1", SqlIdent(schema)));
        std::vector<std::string> list;
        while (tables.Step())
            list.push_back(tables.ColumnText(0));
        for (const auto& t : list) {
            // An empty table ends with 0 here, which keeps it distinct from the -1 of a count that
            // failed.
            TableCount c{schema, t, -1};
            try {
                auto count = db.Prepare(
                    fmt::format("SELECT count(*) FROM {}.{}", SqlIdent(schema), SqlIdent(t)));
                if (count.Step()) c.records = count.ColumnInt(0);
            } catch (const EngineError&) {  // listed, but its table is gone: -1 says so
            }
            r.tables.push_back(c);
        }
    }
    return r;
}

std::vector<TableCount> MigrateRoot(const fs::path& root, const std::string& connection,
                                    const std::function<void(const TableCount&)>& told) {
    SettingsKept kept;
    const DatabaseSettings files{BackendKind::Sqlite, {}, root};
    const DatabaseSettings server{BackendKind::Postgres, connection, root};
    const std::vector<Found> found = NativeTables(root);

    // Nothing is written while the database holds any of the tables.
    UseDatabase(server);
    // This pass covers every table before the copying loop starts, so a clash on the last one
    // still leaves the database untouched.
    for (const auto& f : found)
        if (Table::Exists(f.dir, f.name))
            throw EngineError(fmt::format(
                "The database ({}) already holds the table {}.{}; nothing was copied",
                MaskPassword(connection), SchemaForDirectory(root, f.dir), ToUpper(f.name)));

    std::vector<TableCount> done;
    std::vector<Found> made;
    try {
        for (const auto& f : found) {
            // Needed on every round, because the previous one left the server selected.
            UseDatabase(files);
            Table source(f.dir, f.name);
            source.Open();
            source.BeginRead();
            UseDatabase(server);
            Table::Create(f.dir, f.name, source.Fields());
            // Recorded only after Create succeeded, so the clean-up drops nothing that this run
            // did not make.
            made.push_back(f);
            Table target(f.dir, f.name);
            target.SetExclusive(true);
            target.Open();
            const std::int64_t copied = CopyWhole(source, target, source.FilePath().string());
            source.Commit();
            TableCount c{SchemaForDirectory(root, f.dir), ToUpper(f.name), copied};
            done.push_back(c);
            // An exception thrown by the callback also lands in the handler below and undoes the
            // tables already finished.
            if (told) told(c);
        }
    } catch (...) {
        // The failure may have come while the files were selected; without this switch, Drop would
        // be aimed at the source tables.
        UseDatabase(server);
        for (const auto& f : made) {
            try {
                Table::Drop(f.dir, f.name);
            } catch (const StoreError&) {  // the first error is the one to report
            }
        }
        throw;
    }
    return done;
}

fs::path WriteTableFile(const fs::path& dir, const std::string& name, const fs::path& intoDir) {
    SettingsKept kept;
    Table source(dir, name);
    source.Open();
    source.BeginRead();
    // Must come after the source is opened, since the source is found through the caller's
    // settings and only the target belongs in `intoDir`.
    UseDatabase({BackendKind::Sqlite, {}, intoDir});
    fs::path file;
    try {
        Table::Create(intoDir, name, source.Fields());
        Table target(intoDir, name);
        target.SetExclusive(true);
        target.Open();
        file = target.FilePath();
        CopyWhole(source, target, file.string());
        source.Commit();
    } catch (...) {
        try {
            Table::Drop(intoDir, name);
        } catch (const StoreError&) {  // the first error is the one to report
        }
        throw;
    }
    return file;
}

}  // namespace ardmark::store
