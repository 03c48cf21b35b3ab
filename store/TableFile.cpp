/*
 * Keeps a table as one SQLite file holding its field list and a "data" table, with its tags listed
 * in a separate text manifest. Creation writes the whole file under a temporary name and then
 * renames it. Opening takes the table's lock first, then reads the field list back from the file
 * and the tags from the manifest. Values go into statements through BindValue and come back
 * through ColumnValue, which must agree on how each field type is stored. The backend class at the
 * end ties these functions to the locks and also joins several table files on one connection.
 */
#include "store/TableFile.h"

#include <algorithm>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "store/Backend.h"
#include "store/Errors.h"
#include "store/Expression.h"
#include "store/Files.h"

namespace ardmark::store::detail {

namespace fs = std::filesystem;

// Gives the SQL column type for a field. Dates and date-times are TEXT because BindValue writes
// them as ISO strings.
std::string ColumnType(const FieldDef& f) {
    switch (f.type) {
        case FieldType::Character:
        case FieldType::Memo:
        case FieldType::Date:
        case FieldType::DateTime:
            return "TEXT";
        case FieldType::Numeric:
            // Decimals decide the storage: a numeric field with 2 decimals becomes REAL, one with
            // 0 becomes INTEGER. ColumnValue makes the same test when reading, so the two must
            // change together.
            return f.decimals > 0 ? "REAL" : "INTEGER";
        case FieldType::Integer:
        case FieldType::Logical:
            return "INTEGER";
    }
    return "TEXT";
}

// Columns follow the order of `fields`, and `extra` is appended as ready-made SQL. At least one
// field is needed, since SQLite accepts no table without columns.
std::string CreateDataSql(const std::vector<FieldDef>& fields, const std::string& extra) {
    std::string sql = "CREATE TABLE data(";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) sql += ", ";
        sql += SqlIdent(fields[i].name) + " " + ColumnType(fields[i]);
    }
    if (!extra.empty()) sql += ", " + extra;
    sql += ")";
    return sql;
}

void CreateAdtFile(const fs::path& path, const std::vector<FieldDef>& fields) {
    sql::Db db(path, true);
    // The page size has to be set before the first table is written, because SQLite fixes it when
    // the database comes into being. The rest runs in one transaction, so an exception on the way
    // commits nothing.
    db.Exec("PRAGMA page_size=8192; BEGIN");
    db.Exec("CREATE TABLE _ardmark(key TEXT PRIMARY KEY, value TEXT)");
    db.Exec(
        "CREATE TABLE _fields(pos INTEGER PRIMARY KEY, name TEXT NOT NULL, "
        "type TEXT NOT NULL, length INTEGER, decimals INTEGER)");
    db.Exec(fmt::format("INSERT INTO _ardmark VALUES('format', '{}'), ('version', '{}')",
                        kFormatName, kFormatVersion));
    auto ins = db.Prepare("INSERT INTO _fields VALUES(?,?,?,?,?)");
    for (size_t i = 0; i < fields.size(); ++i) {
        // SQLite takes no new bindings on a statement that has been stepped until it is reset.
        ins.Reset();
        // The position counts from 0 and is what ReadAdtFields sorts by, so the field order
        // survives a round trip.
        ins.BindInt(1, static_cast<std::int64_t>(i));
        ins.BindText(2, fields[i].name);
        ins.BindText(3, std::string(1, TypeLetter(fields[i].type)));
        ins.BindInt(4, fields[i].length);
        ins.BindInt(5, fields[i].decimals);
        ins.Step();
    }
    db.Exec(CreateDataSql(fields));
    db.Exec("COMMIT");
}

std::vector<FieldDef> ReadAdtFields(sql::Db& db, const fs::path& path) {
    // Throws on each call, so the code after a failed check is not reached.
    auto fail = [&](const std::string& why) -> void {
        throw EngineError(fmt::format("The table file {} is damaged or not an Ardmark table ({})",
                                      path.string(), why));
    };
    std::vector<FieldDef> fields;
    try {
        auto meta = db.Prepare("SELECT value FROM _ardmark WHERE key='format'");
        if (!meta.Step() || meta.ColumnText(0) != kFormatName) fail("no table format mark");
        auto st = db.Prepare("SELECT name, type, length, decimals FROM _fields ORDER BY pos");
        // The stored rows are joined into one definition text, "name,type,length,decimals;" per
        // field, so that ParseFieldDefs does the checking and building.
        std::string defs;
        while (st.Step())
            defs += fmt::format("{},{},{},{};", st.ColumnText(0), st.ColumnText(1), st.ColumnInt(2),
                                st.ColumnInt(3));
        fields = ParseFieldDefs(defs);
    } catch (const EngineError& e) {
        // Errors thrown by `fail` inside this block also land here. A message that already names
        // the file passes unchanged; others, such as one from the engine about a missing table,
        // are wrapped once with the path.
        if (std::string(e.what()).find(path.string()) != std::string::npos) throw;
        fail(e.what());
    } catch (const DefinitionError& e) {
        fail(e.what());
    }
    return fields;
}

// Manifest lines: a header, then one tag per line as name, key, condition and flags
// separated by tabs (D descending, U unique).
std::vector<TagDef> ReadManifest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EngineError(fmt::format("Cannot read the index file {}", path.string()));
    std::string line;
    std::vector<TagDef> tags;
    // Only the start of the line is compared, so a carriage return after the header does no harm.
    // A file with just the header is valid and gives an empty tag list.
    if (!std::getline(in, line) || line.rfind("ARDMARK-TAGS 1", 0) != 0)
        throw EngineError(
            fmt::format("The index file {} is damaged or of an unknown format", path.string()));
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> parts;
        std::stringstream ss(line);
        std::string part;
        // getline yields no part after a final tab: a line with name, key, no condition and no
        // flags ends in two tabs and gives three parts. The padding below restores the fourth, so
        // that parts[2] and parts[3] can be read.
        while (std::getline(ss, part, '\t'))
            parts.push_back(part);
        while (parts.size() < 4)
            parts.emplace_back();
        if (parts.size() > 4 || parts[0].empty() || parts[1].empty())
            throw EngineError(fmt::format("The index file {} is damaged", path.string()));
        TagDef t{parts[0], parts[1], parts[2], parts[3].find('D') != std::string::npos,
                 parts[3].find('U') != std::string::npos};
        tags.push_back(std::move(t));
    }
    return tags;
}

// Replaces the whole list. Texts are written as they are, so a name, key or condition must hold no
// tab or line break. A tag that is both descending and unique ends in "DU"; one that is neither
// ends in an empty flag part.
void WriteManifest(const fs::path& path, const std::vector<TagDef>& tags) {
    std::string out = "ARDMARK-TAGS 1\n";
    for (const auto& t : tags) {
        out += fmt::format("{}\t{}\t{}\t{}{}\n", t.name, t.key, t.condition,
                           t.descending ? "D" : "", t.unique ? "U" : "");
    }
    WriteFileAtomic(path, out);
}

// Picks the binding from the type the value holds, not from a field definition. Empty dates become
// NULL. Dates are bound by copy even with `borrowText`, because their ISO text is a temporary that
// is gone after the call.
void BindValue(sql::Stmt& stmt, int index, const Value& v, bool borrowText) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                stmt.BindNull(index);
            } else if constexpr (std::is_same_v<T, std::string>) {
                if (borrowText)
                    stmt.BindTextBorrowed(index, x);
                else
                    stmt.BindText(index, x);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                stmt.BindInt(index, x);
            } else if constexpr (std::is_same_v<T, double>) {
                stmt.BindDouble(index, x);
            } else if constexpr (std::is_same_v<T, bool>) {
                stmt.BindInt(index, x ? 1 : 0);
            } else {
                // A date or a date-time as ISO text, which sorts as the days and moments do.
                if (x.IsEmpty())
                    stmt.BindNull(index);
                else
                    stmt.BindText(index, x.ToIso());
            }
        },
        v);
}

// The reverse of BindValue, guided by the field definition because the column alone cannot tell a
// logical from an integer or a date from text. NULL and date text that cannot be parsed both give
// an empty value.
Value ColumnValue(const sql::Stmt& stmt, int col, const FieldDef& f) {
    if (stmt.ColumnIsNull(col)) return {};
    switch (f.type) {
        case FieldType::Character:
        case FieldType::Memo:
            return Value{stmt.ColumnText(col)};
        case FieldType::Numeric:
            if (f.decimals > 0) return Value{stmt.ColumnDouble(col)};
            return Value{stmt.ColumnInt(col)};
        case FieldType::Integer:
            return Value{stmt.ColumnInt(col)};
        case FieldType::Logical:
            return Value{stmt.ColumnInt(col) != 0};
        case FieldType::Date: {
            // Stored as "YYYY-MM-DD": read in place, without a copy or the general parser.
            const std::string_view text = stmt.ColumnView(col);
            const char* p = text.data();
            const size_t n = text.size();
            auto digit = [&](int i) { return p[i] >= '0' && p[i] <= '9'; };
            // The length test must come before the character tests, which index into the text
            // without a bounds check. "2024-03-15" passes and gives y = 2024, m = 3, d = 15.
            if (p && n == 10 && p[4] == '-' && p[7] == '-' && digit(0) && digit(1) && digit(2) &&
                digit(3) && digit(5) && digit(6) && digit(8) && digit(9)) {
                int y = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
                unsigned m = static_cast<unsigned>((p[5] - '0') * 10 + (p[6] - '0'));
                unsigned d = static_cast<unsigned>((p[8] - '0') * 10 + (p[9] - '0'));
                std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                                std::chrono::day{d}};
                // Well-formed digits may still be no real day: "2023-02-30" gets this far, fails
                // here and is left to the general parser below.
                if (ymd.ok()) return Value{Date(std::chrono::sys_days{ymd})};
            }
            auto d = Date::TryParse(stmt.ColumnText(col));
            if (!d) return {};
            return Value{*d};
        }
        case FieldType::DateTime: {
            auto dt = DateTime::TryParse(stmt.ColumnText(col));
            // An empty date-time reads as no value, matching BindValue, which stores it as NULL.
            if (!dt || dt->IsEmpty()) return {};
            return Value{*dt};
        }
    }
    return {};
}

// Key parts are expressions without a field definition, so the engine's own type decides. A date
// therefore comes back as its ISO text and a logical as an integer, the form in which the engine
// compares them.
Value RawColumnValue(const sql::Stmt& stmt, int col) {
    switch (stmt.Kind(col)) {
        case sql::ColumnKind::Integer:
            return Value{stmt.ColumnInt(col)};
        case sql::ColumnKind::Float:
            return Value{stmt.ColumnDouble(col)};
        case sql::ColumnKind::Null:
            return {};
        default:
            return Value{stmt.ColumnText(col)};
    }
}

}  // namespace ardmark::store::detail

namespace ardmark::store::detail {

namespace {

// Native tables as SQLite files: <NAME>.adt with its manifest <NAME>.adi, opens locked in the
// directory's lock file.
class SqliteFiles final : public Backend {
public:
    Dialect SqlDialect() const override { return Dialect::Sqlite; }

    std::string Where(const TableId& t) const override { return t.file.string(); }

    bool Exists(const TableId& t) override { return fs::exists(t.file); }

    void Create(const TableId& t, const std::vector<FieldDef>& fields) override {
        // Drop acquires the same lock exclusively for itself, so it runs before this method takes
        // its own. It also removes the old manifest, so the new table does not inherit tags.
        Drop(t);
        auto lock = TableLock::TryAcquire(t.dir, t.name, true);
        if (!lock)
            throw EngineError(fmt::format("The table {} is in use", (t.dir / t.name).string()));
        // The file is built under a ".new" name beside the target, so a half-written table does
        // not appear under the real name. A leftover from an earlier attempt is deleted first,
        // since CreateAdtFile needs a path that does not exist.
        fs::path tmp = t.file;
        tmp += ".new";
        std::error_code ec;
        fs::remove(tmp, ec);
        try {
            CreateAdtFile(tmp, fields);
        } catch (...) {
            fs::remove(tmp, ec);
            throw;
        }
        fs::rename(tmp, t.file);
    }

    void Drop(const TableId& t) override {
        auto lock = TableLock::TryAcquire(t.dir, t.name, true);
        if (!lock)
            throw EngineError(fmt::format("The table {} is in use and cannot be removed",
                                          (t.dir / t.name).string()));
        std::error_code ec;
        // With an error code passed in, a missing file or manifest raises no exception, so
        // dropping a table that does not exist succeeds.
        fs::remove(t.file, ec);
        fs::remove(t.index, ec);
    }

    OpenedTable Open(const TableId& t, bool exclusive) override {
        OpenedTable o;
        // The lock comes before the database is touched and travels in the result. If a later step
        // throws, `o` is destroyed together with the lock.
        o.lock = TableLock::TryAcquire(t.dir, t.name, exclusive);
        if (!o.lock)
            throw EngineError(fmt::format("The table {} is in use by another program{}",
                                          t.file.string(),
                                          exclusive ? "" : " (opened exclusively)"));
        try {
            o.db = sql::Db(t.file, false);
        } catch (const EngineError& e) {
            throw EngineError(
                fmt::format("Cannot open the table {}: {}", t.file.string(), e.what()));
        }
        o.fields = ReadAdtFields(o.db, t.file);
        o.ref = "data";
        // The manifest, not the indexes inside the SQLite file, decides which tags the table has.
        if (fs::exists(t.index)) {
            o.tags = ReadManifest(t.index);
        } else {
            // The index file was removed: the tags are gone until built again.
            try {
                // The underscore is a wildcard in LIKE, so it is escaped to match the literal
                // "tag_" prefix that IndexName gives.
                auto st = o.db.Prepare(
                    "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'tag\\_%' "
                    "ESCAPE '\\'");
                std::vector<std::string> names;
                // Names are collected before anything is dropped, because SQLite refuses to drop
                // an index while a query on the same connection is still running.
                while (st.Step())
                    names.push_back(st.ColumnText(0));
                for (const auto& n : names)
                    o.db.Exec("DROP INDEX IF EXISTS " + SqlIdent(n));
            } catch (const EngineError&) {  // busy elsewhere: the stale indexes only cost time
            }
        }
        return o;
    }

    // Takes only the lock and leaves the connection unopened, so the table file need not exist.
    // The caller supplies the message for a name already in use.
    OpenedTable HoldName(const TableId& t, bool exclusive, const std::string& inUse) override {
        OpenedTable o;
        o.lock = TableLock::TryAcquire(t.dir, t.name, exclusive);
        if (!o.lock) throw EngineError(inUse);
        return o;
    }

    std::string IndexName(const TableId&, std::string_view tag) const override {
        return SqlIdent("tag_" + ToUpper(tag));
    }
    std::string DropIndexSql(const TableId& t, std::string_view tag) const override {
        return "DROP INDEX IF EXISTS " + IndexName(t, tag);
    }

    bool HasTagList(const TableId& t) override { return fs::exists(t.index); }
    // Only the manifest goes. The indexes stay inside the table file until Open finds no manifest
    // and drops them.
    void ForgetTags(const TableId& t) override {
        std::error_code ec;
        fs::remove(t.index, ec);
    }

    void SaveTags(const TableId& t, sql::Db&, const std::vector<TagDef>& tags) override {
        WriteManifest(t.index, tags);
    }

    // Opens the first table as "main" and attaches the others as t1, t2 and so on; refs[i] names
    // the data of tables[i]. An empty list throws from at(0).
    sql::Db Join(const std::vector<TableId>& tables, std::vector<std::string>& refs) override {
        sql::Db db(tables.at(0).file, false);
        refs = {"main.data"};
        for (size_t i = 1; i < tables.size(); ++i) {
            // The path is bound as a parameter, so quotes in it need no escaping; the schema name
            // is built from the loop index alone.
            auto st = db.Prepare(fmt::format("ATTACH DATABASE ? AS t{}", i));
            st.BindText(1, tables[i].file.string());
            st.Step();
            refs.push_back(fmt::format("t{}.data", i));
        }
        // Each file gets a page cache as large as the file (within limits), so that the key
        // look-ups and index updates of a set-at-once change over a large master table stay
        // in memory instead of re-reading pages.
        for (size_t i = 0; i < tables.size(); ++i) {
            std::error_code ec;
            // A 100 MiB file gets 108 MiB, a 1 MiB file the 32 MiB minimum, and a file whose size
            // cannot be read also the minimum. SQLite takes a negative cache_size as KiB, hence
            // the shift by 10: 108 MiB is sent as -110592.
            auto bytes = fs::file_size(tables[i].file, ec);
            constexpr std::uintmax_t kMin = 32u << 20, kMax = 512u << 20;
            std::uintmax_t cache = ec ? kMin : std::clamp(bytes + (8u << 20), kMin, kMax);
            db.Exec(fmt::format("PRAGMA {}.cache_size=-{}", i == 0 ? "main" : fmt::format("t{}", i),
                                cache >> 10));
        }
        // A commit over several files is atomic only with a rollback journal.
        for (size_t i = 0; i < tables.size(); ++i) {
            auto st = db.Prepare(
                fmt::format("PRAGMA {}.journal_mode", i == 0 ? "main" : fmt::format("t{}", i)));
            if (st.Step() && ToUpper(st.ColumnText(0)) == "WAL")
                throw EngineError(
                    fmt::format("The table {} is in write-ahead mode", tables[i].file.string()));
        }
        return db;
    }

    sql::Db Connect() override { return sql::Db::Memory(); }
    std::string ColumnTypeSql(const FieldDef& f) const override { return ColumnType(f); }

    // In SQLite, IS treats two NULLs as equal, where "=" would give NULL and the row would not
    // match.
    const char* IsSame() const override { return " IS "; }
    const char* IsNotSame() const override { return " IS NOT "; }
};

}  // namespace

// One instance, built on first use, serves every caller. That works because the class has no data
// members: each method gets its table as an argument, and open state lives in the returned
// objects.
Backend& FileBackend() {
    static SqliteFiles files;
    return files;
}

}  // namespace ardmark::store::detail
