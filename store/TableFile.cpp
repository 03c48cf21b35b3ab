#include "store/TableFile.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "store/Errors.h"
#include "store/Expression.h"
#include "store/Files.h"

namespace ardmark::store::detail {

namespace fs = std::filesystem;

std::string ColumnType(const FieldDef& f) {
    switch (f.type) {
        case FieldType::Character:
        case FieldType::Memo:
        case FieldType::Date:
        case FieldType::DateTime:
            return "TEXT";
        case FieldType::Numeric:
            return f.decimals > 0 ? "REAL" : "INTEGER";
        case FieldType::Integer:
        case FieldType::Logical:
            return "INTEGER";
    }
    return "TEXT";
}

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
    db.Exec("PRAGMA page_size=8192; BEGIN");
    db.Exec("CREATE TABLE _ardmark(key TEXT PRIMARY KEY, value TEXT)");
    db.Exec(
        "CREATE TABLE _fields(pos INTEGER PRIMARY KEY, name TEXT NOT NULL, "
        "type TEXT NOT NULL, length INTEGER, decimals INTEGER)");
    db.Exec(fmt::format("INSERT INTO _ardmark VALUES('format', '{}'), ('version', '{}')",
                        kFormatName, kFormatVersion));
    auto ins = db.Prepare("INSERT INTO _fields VALUES(?,?,?,?,?)");
    for (size_t i = 0; i < fields.size(); ++i) {
        ins.Reset();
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
    auto fail = [&](const std::string& why) -> void {
        throw EngineError(fmt::format("The table file {} is damaged or not an Ardmark table ({})",
                                      path.string(), why));
    };
    std::vector<FieldDef> fields;
    try {
        auto meta = db.Prepare("SELECT value FROM _ardmark WHERE key='format'");
        if (!meta.Step() || meta.ColumnText(0) != kFormatName) fail("no table format mark");
        auto st = db.Prepare("SELECT name, type, length, decimals FROM _fields ORDER BY pos");
        std::string defs;
        while (st.Step())
            defs += fmt::format("{},{},{},{};", st.ColumnText(0), st.ColumnText(1), st.ColumnInt(2),
                                st.ColumnInt(3));
        fields = ParseFieldDefs(defs);
    } catch (const EngineError& e) {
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
    if (!std::getline(in, line) || line.rfind("ARDMARK-TAGS 1", 0) != 0)
        throw EngineError(
            fmt::format("The index file {} is damaged or of an unknown format", path.string()));
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> parts;
        std::stringstream ss(line);
        std::string part;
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

void WriteManifest(const fs::path& path, const std::vector<TagDef>& tags) {
    std::string out = "ARDMARK-TAGS 1\n";
    for (const auto& t : tags) {
        out += fmt::format("{}\t{}\t{}\t{}{}\n", t.name, t.key, t.condition,
                           t.descending ? "D" : "", t.unique ? "U" : "");
    }
    WriteFileAtomic(path, out);
}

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
            } else if constexpr (std::is_same_v<T, DateTime>) {
                if (x.IsEmpty())
                    stmt.BindNull(index);
                else
                    stmt.BindText(index, x.ToIso());  // sorts as the moments do
            } else {
                if (x.IsEmpty())
                    stmt.BindNull(index);
                else
                    stmt.BindText(index, x.ToIso());
            }
        },
        v);
}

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
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), col));
            int n = sqlite3_column_bytes(stmt.get(), col);
            auto digit = [&](int i) { return p[i] >= '0' && p[i] <= '9'; };
            if (p && n == 10 && p[4] == '-' && p[7] == '-' && digit(0) && digit(1) && digit(2) &&
                digit(3) && digit(5) && digit(6) && digit(8) && digit(9)) {
                int y = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
                unsigned m = static_cast<unsigned>((p[5] - '0') * 10 + (p[6] - '0'));
                unsigned d = static_cast<unsigned>((p[8] - '0') * 10 + (p[9] - '0'));
                std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                                std::chrono::day{d}};
                if (ymd.ok()) return Value{Date(std::chrono::sys_days{ymd})};
            }
            auto d = Date::TryParse(stmt.ColumnText(col));
            if (!d) return {};
            return Value{*d};
        }
        case FieldType::DateTime: {
            auto dt = DateTime::TryParse(stmt.ColumnText(col));
            if (!dt || dt->IsEmpty()) return {};
            return Value{*dt};
        }
    }
    return {};
}

Value RawColumnValue(const sql::Stmt& stmt, int col) {
    switch (sqlite3_column_type(stmt.get(), col)) {
        case SQLITE_INTEGER:
            return Value{stmt.ColumnInt(col)};
        case SQLITE_FLOAT:
            return Value{stmt.ColumnDouble(col)};
        case SQLITE_NULL:
            return {};
        default:
            return Value{stmt.ColumnText(col)};
    }
}

}  // namespace ardmark::store::detail
