#include "store/LocalSql.h"

#include <fmt/format.h>

#include <cctype>
#include <map>
#include <optional>

#include "store/Backend.h"
#include "store/Dbf.h"
#include "store/Errors.h"
#include "store/Expression.h"
#include "store/Files.h"
#include "store/Sqlite.h"
#include "store/Table.h"
#include "store/TableFile.h"
#include "store/Transaction.h"
#include "store/ValueConvert.h"

namespace ardmark::store {

namespace fs = std::filesystem;

namespace {

// A piece of the statement with its text exactly as written, quotes and spaces included, so
// joining the texts of all tokens gives the statement back. Quoted is a name in double quotes,
// String a text in single quotes.
struct Token {
    enum Kind { Word, Quoted, String, Punct, Space } kind;
    std::string text;
};

// Splits without judging the grammar, which is left to the engine. For example, s.lname =
// 'O''Neil' becomes the words s and lname around a dot, spaces, an equals sign and one String
// token. Keeping quoted text whole is what stops a FROM or a comma inside it from being taken for
// syntax.
std::vector<Token> Tokenize(std::string_view s) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j])))
                ++j;
            out.push_back({Token::Space, std::string(s.substr(i, j - i))});
            i = j;
        } else if (c == '\'' || c == '"') {
            size_t j = i + 1;
            for (;;) {
                if (j >= s.size()) throw SqlError("A quoted text is not closed in the statement");
                if (s[j] == c) {
                    // A doubled quote stands for one quote inside the text, so both characters are
                    // stepped over and the search for the closing quote goes on.
                    if (j + 1 < s.size() && s[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out.push_back(
                {c == '\'' ? Token::String : Token::Quoted, std::string(s.substr(i, j + 1 - i))});
            i = j + 1;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
                   static_cast<unsigned char>(c) >= 0x80) {
            size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' ||
                                    static_cast<unsigned char>(s[j]) >= 0x80))
                ++j;
            out.push_back({Token::Word, std::string(s.substr(i, j - i))});
            i = j;
        } else {
            out.push_back({Token::Punct, std::string(1, c)});
            ++i;
        }
    }
    return out;
}

// Restricted to Word tokens, so a name in quotes such as "from" is not mistaken for the keyword.
bool IsWord(const Token& t, std::string_view w) {
    return t.kind == Token::Word && NamesEqual(t.text, w);
}

// TRUE and FALSE as the engines hold logical fields, 0 and 1 as in the table files; false
// for any other token.
bool AppendLogical(const Token& t, std::string& out) {
    if (t.kind != Token::Word) return false;
    if (NamesEqual(t.text, "true")) {
        out += "1";
        return true;
    }
    if (NamesEqual(t.text, "false")) {
        out += "0";
        return true;
    }
    return false;
}

// Answers two questions for the rewriting loops: whether a FROM list is over, and whether the word
// after a table is a keyword instead of an alias. In "from A left join B b", LEFT must be listed
// here, or A would be given the alias left. JOIN is listed for the same reason, although the loops
// test for it first and start a new list with it.
bool EndsTableList(const Token& t) {
    static const char* words[] = {"WHERE", "ORDER", "GROUP",  "HAVING",    "UNION", "LIMIT",
                                  "ON",    "USING", "EXCEPT", "INTERSECT", "JOIN",  "INNER",
                                  "LEFT",  "RIGHT", "CROSS",  "NATURAL",   "OUTER", "FULL"};
    if (t.kind == Token::Punct && (t.text == ")" || t.text == ";")) return true;
    for (const char* w : words)
        if (IsWord(t, w)) return true;
    return false;
}

int Authorize(void*, int action, const char*, const char*, const char*, const char*) {
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_FUNCTION:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        default:
            return SQLITE_DENY;
    }
}

// A name of a FROM list as written: without its quotes, and the directory it names (the
// query's own when it names none).
struct WrittenName {
    std::string name;
    fs::path dir;
    std::string file;  // the last part, with its extension if it has one
};

WrittenName SplitName(const fs::path& base, const Token& t) {
    std::string name = t.text;
    if (t.kind == Token::Quoted) {
        name = name.substr(1, name.size() - 2);
        for (char& c : name)
            if (c == '\\') c = '/';
    }
    fs::path p(name);
    fs::path dir =
        p.has_parent_path() ? (p.is_absolute() ? p.parent_path() : base / p.parent_path()) : base;
    return {name, ResolveNoCase(dir), p.filename().string()};
}

// A table of a FROM list as the engine knows it: the reference the statement gets in place of
// the name, and the name it goes by when the statement gives it no alias.
struct SourceRef {
    std::string ref;
    std::string ownName;
};

// A result column: the field it reads as that field is defined (a computed one as text).
FieldDef ResultColumn(const FieldDef* origin, std::string name) {
    FieldDef def = origin ? *origin : FieldDef{"", FieldType::Memo, 10, 0};
    def.name = std::move(name);
    return def;
}

// Where running over table files and running on the server differ: what a FROM-list name
// stands for, how the engine spells field names, and how it runs the rewritten statement.
class Engine {
public:
    virtual ~Engine() = default;
    // Makes the table a FROM-list name stands for known to the engine; throws SqlError when
    // there is none.
    virtual SourceRef AddSource(const Token& name) = 0;
    // The names a word of the statement becomes (by the word in upper case), once every
    // source is known; none where the engine matches names without regard to case.
    virtual std::map<std::string, std::string> FieldSpellings() const { return {}; }
    // Runs the statement (read only, one statement) and reads the whole result.
    virtual void Run(const std::string& engineSql, const std::string& text,
                     std::vector<FieldDef>& columns, std::vector<std::vector<Value>>& rows) = 0;
};

// The table files of a directory in a private in-memory database: a native table attached
// (read-only through the authorizer), a DBF file copied into a temporary table.
class FileEngine final : public Engine {
public:
    explicit FileEngine(fs::path base) : m_base(std::move(base)), m_db(sql::Db::Memory()) {}

    SourceRef AddSource(const Token& name) override {
        auto [file, dbf] = FindTableFile(name);
        return {SourceFor(file, dbf).schemaTable, file.stem().string()};
    }

    void Run(const std::string& engineSql, const std::string& text, std::vector<FieldDef>& columns,
             std::vector<std::vector<Value>>& rows) override {
        sqlite3* handle = sql::SqliteHandle(m_db);
        sqlite3_set_authorizer(handle, Authorize, nullptr);
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(handle, engineSql.c_str(), static_cast<int>(engineSql.size()),
                                    &raw, &tail);
        std::unique_ptr<sqlite3_stmt, sql::StmtFinalizer> stmt(raw);
        if (rc != SQLITE_OK) throw SqlError(fmt::format("{}\n{}", sqlite3_errmsg(handle), text));
        if (!raw) throw SqlError(fmt::format("The statement is empty: {}", text));
        for (; tail && *tail; ++tail)
            if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';')
                throw SqlError(fmt::format("Only one statement can be run: {}", text));
        if (!sqlite3_stmt_readonly(raw)) throw SqlError("Only reading statements can be run");

        const int n = sqlite3_column_count(raw);
        std::vector<const FieldDef*> origin(static_cast<size_t>(n), nullptr);
        for (int c = 0; c < n; ++c) {
            origin[static_cast<size_t>(c)] = Origin(raw, c);
            columns.push_back(
                ResultColumn(origin[static_cast<size_t>(c)], sqlite3_column_name(raw, c)));
        }
        for (;;) {
            rc = sqlite3_step(raw);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW)
                throw SqlError(fmt::format("{}\n{}", sqlite3_errmsg(handle), text));
            std::vector<Value> row;
            row.reserve(static_cast<size_t>(n));
            for (int c = 0; c < n; ++c)
                row.push_back(CellValue(raw, c, origin[static_cast<size_t>(c)]));
            rows.push_back(std::move(row));
        }
    }

private:
    struct Source {
        std::string schemaTable;  // "t0.data" or "temp.d0"
        std::vector<FieldDef> fields;
    };

    // The file a name stands for, and whether it is a DBF file: a name without an extension
    // is a native table, else a DBF file of that name.
    std::pair<fs::path, bool> FindTableFile(const Token& t) const {
        const WrittenName w = SplitName(m_base, t);
        std::string upper = ToUpper(w.file);
        bool hasExt = upper.size() > 4 && (upper.ends_with(".ADT") || upper.ends_with(".DBF"));
        if (hasExt) {
            if (auto f = FindNoCase(w.dir, w.file)) return {*f, upper.ends_with(".DBF")};
        } else {
            if (auto f = FindNoCase(w.dir, w.file + ".adt")) return {*f, false};
            if (auto f = FindNoCase(w.dir, w.file + ".dbf")) return {*f, true};
        }
        throw SqlError(fmt::format("Table not found: {}", w.name));
    }

    const Source& SourceFor(const fs::path& file, bool dbf) {
        std::string key = file.string();
        auto it = m_byPath.find(key);
        if (it != m_byPath.end()) return m_sources[it->second];
        Source src;
        size_t n = m_sources.size();
        if (dbf) {
            DbfTable t = ReadDbf(file);
            src.fields = t.fields;
            src.schemaTable = fmt::format("temp.d{}", n);
            std::string create = detail::CreateDataSql(src.fields);
            create.replace(create.find("data("), 5, fmt::format("temp.d{}(", n));
            m_db.Exec(create);
            std::string ins = fmt::format("INSERT INTO temp.d{} VALUES(", n);
            for (size_t i = 0; i < src.fields.size(); ++i)
                ins += i ? ",?" : "?";
            auto st = m_db.Prepare(ins + ")");
            for (const auto& rec : t.records) {
                if (rec.deleted) continue;
                st.Reset();
                for (size_t i = 0; i < src.fields.size(); ++i)
                    detail::BindValue(st, static_cast<int>(i + 1),
                                      i < rec.values.size()
                                          ? NormalizeForField(src.fields[i], rec.values[i])
                                          : Value{});
                st.Step();
            }
        } else {
            std::string schema = fmt::format("t{}", n);
            auto st = m_db.Prepare("ATTACH DATABASE ? AS " + schema);
            st.BindText(1, file.string());
            try {
                st.Step();
            } catch (const EngineError& e) {
                throw SqlError(
                    fmt::format("Cannot open the table {}: {}", file.string(), e.what()));
            }
            sql::Db probe(file, false, true);
            src.fields = detail::ReadAdtFields(probe, file);
            src.schemaTable = schema + ".data";
        }
        m_byPath[key] = n;
        m_sources.push_back(std::move(src));
        return m_sources.back();
    }

    // The field a result column reads directly; null for a computed one.
    const FieldDef* Origin(sqlite3_stmt* st, int c) const {
        const char* db = sqlite3_column_database_name(st, c);
        const char* tbl = sqlite3_column_table_name(st, c);
        const char* col = sqlite3_column_origin_name(st, c);
        if (!db || !tbl || !col) return nullptr;
        const FieldDef* found = nullptr;
        const std::string schemaTable = std::string(db) + "." + tbl;
        for (const auto& src : m_sources) {
            if (!NamesEqual(schemaTable, src.schemaTable)) continue;
            for (const auto& f : src.fields)
                if (NamesEqual(f.name, col)) found = &f;
        }
        return found;
    }

    // A cell as the engine holds it; a field's logical, date and date-time values as such.
    static Value CellValue(sqlite3_stmt* st, int c, const FieldDef* f) {
        switch (sqlite3_column_type(st, c)) {
            case SQLITE_NULL:
                return {};
            case SQLITE_INTEGER: {
                const std::int64_t i = sqlite3_column_int64(st, c);
                if (f && f->type == FieldType::Logical) return Value{i != 0};
                return Value{i};
            }
            case SQLITE_FLOAT:
                return Value{sqlite3_column_double(st, c)};
            default:
                break;
        }
        std::string text(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                         static_cast<size_t>(sqlite3_column_bytes(st, c)));
        if (f && f->type == FieldType::Date) {
            auto d = Date::TryParse(text);
            return d ? Value{*d} : Value{};
        }
        if (f && f->type == FieldType::DateTime) {
            auto dt = DateTime::TryParse(text);
            return dt && !dt->IsEmpty() ? Value{*dt} : Value{};
        }
        return Value{std::move(text)};
    }

    fs::path m_base;
    sql::Db m_db;
    std::vector<Source> m_sources;
    std::map<std::string, size_t> m_byPath;
};

// The server: a native table is its schema's table, a DBF file a temporary table of the
// session, and the statement runs alone, read-only, in a transaction of its own with the
// directory's schema on the search path.
class ServerEngine final : public Engine {
public:
    explicit ServerEngine(fs::path base)
        : m_base(std::move(base)), m_backend(detail::NativeBackend()), m_db(m_backend.Connect()) {}

    SourceRef AddSource(const Token& name) override {
        const Named n = ResolveName(name);
        return {SourceFor(n).ref, n.stem};
    }

    // The server folds names not in quotes to lower case, while the columns keep the fields'
    // names: a word that names a field becomes that name in quotes.
    std::map<std::string, std::string> FieldSpellings() const override {
        std::map<std::string, std::string> names;
        for (const auto& src : m_sources)
            for (const auto& f : src.fields)
                names.emplace(ToUpper(f.name), SqlIdent(f.name));
        return names;
    }

    void Run(const std::string& engineSql, const std::string& text, std::vector<FieldDef>& columns,
             std::vector<std::vector<Value>>& rows) override {
        m_db.Exec(fmt::format(
            "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET LOCAL search_path = {}, pg_temp",
            SqlIdent(SchemaForDirectory(CurrentDatabase().root, m_base))));
        BasicTransaction<sql::Db> tx(m_db, AlreadyBegun{});
        // One statement only: the server refuses to prepare more than one.
        sql::Stmt st = [&] {
            try {
                return m_db.Prepare(engineSql);
            } catch (const EngineError& e) {
                throw SqlError(fmt::format("{}\n{}", e.what(), text));
            }
        }();
        bool more = false;
        try {
            more = st.Step();
        } catch (const EngineError& e) {
            throw SqlError(fmt::format("{}\n{}", e.what(), text));
        }
        const int n = st.ColumnCount();
        std::vector<const FieldDef*> origin(static_cast<size_t>(n), nullptr);
        for (int c = 0; c < n; ++c) {
            origin[static_cast<size_t>(c)] = Origin(st, c);
            columns.push_back(ResultColumn(origin[static_cast<size_t>(c)], st.ColumnName(c)));
        }
        for (; more; more = st.Step()) {
            std::vector<Value> row;
            row.reserve(static_cast<size_t>(n));
            for (int c = 0; c < n; ++c) {
                const FieldDef* f = origin[static_cast<size_t>(c)];
                row.push_back(f ? detail::ColumnValue(st, c, *f) : detail::RawColumnValue(st, c));
            }
            rows.push_back(std::move(row));
        }
        tx.Commit();
    }

private:
    struct Source {
        std::string ref;
        std::vector<FieldDef> fields;
        std::int64_t oid = 0;
    };

    // The table a name stands for: a DBF file when it names one, else a native table.
    struct Named {
        fs::path dir;
        std::string stem;
        std::optional<fs::path> dbf;
    };

    Named ResolveName(const Token& t) const {
        const WrittenName w = SplitName(m_base, t);
        std::string stem = w.file;
        std::string upper = ToUpper(stem);
        if (upper.size() > 4 && upper.ends_with(".DBF")) {
            if (auto f = FindNoCase(w.dir, stem))
                return {w.dir, stem.substr(0, stem.size() - 4), *f};
            throw SqlError(fmt::format("Table not found: {}", w.name));
        }
        if (upper.size() > 4 && upper.ends_with(".ADT")) stem.resize(stem.size() - 4);
        return {w.dir, stem, std::nullopt};
    }

    const Source& SourceFor(const Named& n) {
        Source src;
        if (n.dbf) {
            src.ref = fmt::format("pg_temp.\"d{}\"", m_sources.size());
            DbfTable t = ReadDbf(*n.dbf);
            src.fields = t.fields;
            std::string cols = "rowid bigint";
            for (const auto& f : src.fields)
                cols += ", " + SqlIdent(f.name) + " " + m_backend.ColumnTypeSql(f);
            m_db.Exec(fmt::format("CREATE TEMP TABLE {}({})", src.ref, cols));
            std::string params = "?";
            for (size_t i = 0; i < src.fields.size(); ++i)
                params += ",?";
            auto st = m_db.Prepare(fmt::format("INSERT INTO {} VALUES({})", src.ref, params));
            std::int64_t rowid = 0;
            for (const auto& rec : t.records) {
                ++rowid;
                if (rec.deleted) continue;
                st.Reset();
                st.BindInt(1, rowid);
                for (size_t i = 0; i < src.fields.size(); ++i)
                    detail::BindValue(st, static_cast<int>(i + 2),
                                      i < rec.values.size()
                                          ? NormalizeForField(src.fields[i], rec.values[i])
                                          : Value{});
                st.Step();
            }
        } else {
            detail::TableId id{n.dir, n.stem, n.dir / (n.stem + ".adt"), n.dir / (n.stem + ".adi")};
            if (!m_backend.Exists(id)) throw SqlError(fmt::format("Table not found: {}", n.stem));
            // The field list as an open reads it; the open lock is not kept.
            Table t(n.dir, n.stem);
            try {
                t.Open();
            } catch (const EngineError& e) {
                throw SqlError(fmt::format("Cannot open the table {}: {}", n.stem, e.what()));
            }
            src.fields = t.Fields();
            src.ref = SqlIdent(SchemaForDirectory(CurrentDatabase().root, n.dir)) + "." +
                      SqlIdent(ToUpper(n.stem));
        }
        auto it = m_byRef.find(src.ref);
        if (it != m_byRef.end()) return m_sources[it->second];
        auto oid = m_db.Prepare("SELECT to_regclass(?)::oid");
        oid.BindText(1, src.ref);
        if (oid.Step()) src.oid = oid.ColumnInt(0);
        m_byRef[src.ref] = m_sources.size();
        m_sources.push_back(std::move(src));
        return m_sources.back();
    }

    // The field a result column reads directly (by the table's object id and the column's
    // number, after the record number); null for a computed one.
    const FieldDef* Origin(const sql::Stmt& st, int c) const {
        std::int64_t table = 0;
        int column = 0;
        if (!st.ColumnSource(c, &table, &column)) return nullptr;
        const FieldDef* found = nullptr;
        for (const auto& src : m_sources)
            if (src.oid == table && column >= 2 &&
                static_cast<size_t>(column - 2) < src.fields.size())
                found = &src.fields[static_cast<size_t>(column - 2)];
        return found;
    }

    fs::path m_base;
    detail::Backend& m_backend;
    sql::Db m_db;
    std::vector<Source> m_sources;
    std::map<std::string, size_t> m_byRef;
};

// The entries of every FROM list (and JOIN) by token position, each made known to the engine:
// all of them first, so that field names anywhere in the statement are known.
std::map<size_t, SourceRef> FindTables(const std::vector<Token>& toks, Engine& engine) {
    std::map<size_t, SourceRef> tables;
    bool inList = false, expectTable = false;
    for (size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (t.kind == Token::Space) continue;
        if (IsWord(t, "FROM") || IsWord(t, "JOIN")) {
            inList = expectTable = true;
            continue;
        }
        if (inList && EndsTableList(t)) inList = false;
        if (inList && t.kind == Token::Punct && t.text == ",") {
            expectTable = true;
            continue;
        }
        if (inList && expectTable && (t.kind == Token::Word || t.kind == Token::Quoted)) {
            tables[i] = engine.AddSource(t);
            expectTable = false;
        }
    }
    return tables;
}

// The statement as the engine runs it: each table its source (keeping its alias; a table
// without one known by its own name), logical constants as the tables hold them, and field
// names spelled as the engine wants them.
std::string Rewrite(const std::vector<Token>& toks, const std::map<size_t, SourceRef>& tables,
                    const std::map<std::string, std::string>& fieldSpellings) {
    auto nextWord = [&](size_t i) {
        size_t j = i + 1;
        while (j < toks.size() && toks[j].kind == Token::Space)
            ++j;
        return j;
    };
    std::string out;
    for (size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (auto at = tables.find(i); at != tables.end()) {
            const SourceRef& src = at->second;
            size_t j = nextWord(i);
            bool hasAlias =
                j < toks.size() && toks[j].kind == Token::Word && !EndsTableList(toks[j]);
            if (hasAlias && IsWord(toks[j], "AS"))
                out += src.ref;
            else if (hasAlias)
                out += src.ref + " AS";
            else
                out += src.ref + " AS " + SqlIdent(src.ownName);
            continue;
        }
        if (AppendLogical(t, out)) continue;
        if (t.kind == Token::Word && !fieldSpellings.empty()) {
            size_t j = nextWord(i);
            bool call = j < toks.size() && toks[j].kind == Token::Punct && toks[j].text == "(";
            auto f = fieldSpellings.find(ToUpper(t.text));
            if (!call && f != fieldSpellings.end()) {
                out += f->second;
                continue;
            }
        }
        out += t.text;
    }
    return out;
}

}  // namespace

Query::Query(fs::path dir) : m_dir(std::move(dir)) {}
Query::~Query() = default;

// Drops the result but keeps the statement text, so the same query can be opened again.
void Query::Close() {
    m_open = false;
    m_rows.clear();
    m_columns.clear();
    m_pos = 0;
}

void Query::Open() {
    Close();
    const std::vector<Token> toks = Tokenize(m_sql);
    size_t firstWord = 0;
    while (firstWord < toks.size() && toks[firstWord].kind == Token::Space)
        ++firstWord;
    if (firstWord >= toks.size() || !IsWord(toks[firstWord], "SELECT"))
        throw SqlError(fmt::format("Only SELECT statements can be run: {}", m_sql));
    std::unique_ptr<Engine> engine;
    if (detail::NativeBackend().SqlDialect() == Dialect::Postgres)
        engine = std::make_unique<ServerEngine>(m_dir);
    else
        engine = std::make_unique<FileEngine>(m_dir);
    const std::map<size_t, SourceRef> tables = FindTables(toks, *engine);
    m_engineSql = Rewrite(toks, tables, engine->FieldSpellings());
    engine->Run(m_engineSql, m_sql, m_columns, m_rows);
    m_open = true;
    m_pos = 0;
}

// Compares without regard to case and returns the first match, or -1. When two result columns
// share a name, the later one is reached by giving it an alias in the statement.
int Query::FieldIndex(std::string_view name) const {
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (NamesEqual(m_columns[i].name, name)) return static_cast<int>(i);
    // "s.lname" style names select by the part after the alias.
    auto dot = name.find('.');
    if (dot != std::string_view::npos) return FieldIndex(name.substr(dot + 1));
    return -1;
}

// An unknown field throws even on an empty result, while a known one past the last row reads as
// null. The definition is handed out before the end is tested, so the typed accessors can convert
// that null by the field's type. The returned reference is good until the query is closed or
// opened again.
const Value& Query::Cell(std::string_view field, const FieldDef** def) const {
    static const Value empty;
    int i = FieldIndex(field);
    if (i < 0) throw StoreError(fmt::format("Field {} not found in the query result", field));
    *def = &m_columns[static_cast<size_t>(i)];
    if (Eof()) return empty;
    return m_rows[m_pos][static_cast<size_t>(i)];
}

Value Query::Get(std::string_view field) const {
    const FieldDef* f = nullptr;
    return Cell(field, &f);
}
std::string Query::AsString(std::string_view field) const {
    const FieldDef* f = nullptr;
    const Value& v = Cell(field, &f);
    return ValueToString(*f, v);
}
std::int64_t Query::AsInteger(std::string_view field) const {
    const FieldDef* f = nullptr;
    const Value& v = Cell(field, &f);
    return ValueToInteger(*f, v);
}
double Query::AsFloat(std::string_view field) const {
    const FieldDef* f = nullptr;
    const Value& v = Cell(field, &f);
    return ValueToFloat(*f, v);
}
bool Query::AsBoolean(std::string_view field) const {
    const FieldDef* f = nullptr;
    const Value& v = Cell(field, &f);
    return ValueToBoolean(*f, v);
}
Date Query::AsDate(std::string_view field) const {
    const FieldDef* f = nullptr;
    const Value& v = Cell(field, &f);
    return ValueToDate(*f, v);
}
bool Query::IsNull(std::string_view field) const {
    const FieldDef* f = nullptr;
    // The namespace must be written out, because inside the class the plain name means this
    // method.
    return store::IsNull(Cell(field, &f));
}

}  // namespace ardmark::store

namespace ardmark::store {

// Members are destroyed in reverse order, so the statements go before the database they belong to;
// db must stay declared above them.
struct OneRowQueries::Impl {
    bool writing = false;  // only while the record itself is replaced
    sql::Db db;
    std::vector<FieldDef> fields;
    sql::Stmt clear, insert;
    std::vector<sql::Stmt> queries;
};

OneRowQueries::OneRowQueries(const std::string& tableName, const std::vector<FieldDef>& fields)
    : m_impl(std::make_unique<Impl>()) {
    auto& d = *m_impl;
    d.db = sql::Db::Memory();
    d.fields = fields;
    std::string create = detail::CreateDataSql(fields);
    // The same exchange of "data(" as for DBF tables, here with the caller's table name, which the
    // conditions then use in their FROM.
    create.replace(create.find("data("), 5, SqlIdent(tableName) + "(");
    d.db.Exec(create);
    d.clear = d.db.Prepare("DELETE FROM " + SqlIdent(tableName));
    std::string ins = "INSERT INTO " + SqlIdent(tableName) + " VALUES(";
    for (size_t i = 0; i < fields.size(); ++i)
        ins += i ? ",?" : "?";
    d.insert = d.db.Prepare(ins + ")");
    // The record's own statements may write (the engine checks them again when it prepares
    // them anew); the conditions only read.
    sqlite3_set_authorizer(
        sql::SqliteHandle(d.db),
        [](void* self, int action, const char* a, const char* b, const char* c, const char* e) {
            if (static_cast<Impl*>(self)->writing) return SQLITE_OK;
            return Authorize(nullptr, action, a, b, c, e);
        },
        &d);
}

OneRowQueries::~OneRowQueries() = default;

// Checks a condition and returns its number for Matches: the first is 0, the next 1, in the order
// added. A refused statement throws before anything is stored, so the earlier numbers stay valid.
int OneRowQueries::Add(const std::string& select) {
    auto& d = *m_impl;
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc =
        sqlite3_prepare_v3(sql::SqliteHandle(d.db), select.c_str(), static_cast<int>(select.size()),
                           SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    std::unique_ptr<sqlite3_stmt, sql::StmtFinalizer> stmt(raw);
    if (rc != SQLITE_OK)
        throw SqlError(fmt::format("{}\n{}", sqlite3_errmsg(sql::SqliteHandle(d.db)), select));
    if (!raw) throw SqlError("The statement is empty");
    for (; tail && *tail; ++tail)
        if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';')
            throw SqlError(fmt::format("Only one statement can be run: {}", select));
    if (!sqlite3_stmt_readonly(raw)) throw SqlError("Only reading statements can be run");
    // The raw statement has served its purpose once the checks have passed.
    stmt.reset();
    // Wrap the checked text in our statement type (prepared again; it is cheap and keeps one
    // owner for every statement).
    d.queries.push_back(d.db.Prepare(select));
    return static_cast<int>(d.queries.size() - 1);
}

// Deletes the old record and then inserts the new one, which keeps the table at one record at
// most. Missing values at the end are stored as nulls.
void OneRowQueries::SetRecord(const std::vector<Value>& values, bool exists) {
    auto& d = *m_impl;
    d.writing = true;
    // Lowers the flag on each way out, including the early return and an exception, so that
    // conditions are held to reading again.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{d.writing};
    d.clear.Reset();
    d.clear.Step();
    if (!exists) return;
    d.insert.Reset();
    for (size_t i = 0; i < d.fields.size(); ++i)
        detail::BindValue(d.insert, static_cast<int>(i + 1),
                          i < values.size() ? NormalizeForField(d.fields[i], values[i]) : Value{});
    d.insert.Step();
}

// One step is enough, since a single row already answers the question. The reset afterwards ends
// the read, so no half-run condition is open when SetRecord changes the table. An unknown id makes
// at() throw.
bool OneRowQueries::Matches(int id) {
    auto& q = m_impl->queries.at(static_cast<size_t>(id));
    q.Reset();
    bool any = q.Step();
    q.Reset();
    return any;
}

}  // namespace ardmark::store
