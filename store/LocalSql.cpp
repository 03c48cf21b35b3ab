/*
 * Runs SELECT statements written with plain table names by splitting the text into tokens,
 * swapping the table names for engine tables and copying the whole result into memory. Query::Open
 * does this either in a private in-memory SQLite database, with table files attached and DBF files
 * copied in, or through RunOnServer when the backend speaks the Postgres dialect. Both routes fill
 * the same columns and rows, which the accessors read at the current position through Cell.
 * OneRowQueries needs no rewriting: it keeps one small table and prepared statements, so a caller
 * adds conditions once, then alternates SetRecord and Matches.
 */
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

// A table already made available to the in-memory database. The fields are kept because SQLite's
// own column types do not tell a date or a logical value from plain text or a number.
struct Source {
    fs::path file;
    bool dbf = false;
    std::string schemaTable;  // "t0.data" or "temp.d0"
    std::vector<FieldDef> fields;
};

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

// The table a name of a FROM list stands for: a DBF file of the directory, or a native table.
struct Named {
    fs::path dir;
    std::string stem;
    std::optional<fs::path> dbf;
};

// Works out the directory and bare name. With base /data, the quoted name "SETUP\TEST.adt" gives
// the directory /data/SETUP and the stem TEST. A name ending in .DBF must exist as a file or this
// throws; for other names existence is not checked here but by the caller against the backend.
Named ResolveName(const fs::path& base, const Token& t) {
    std::string name = t.text;
    if (t.kind == Token::Quoted) {
        name = name.substr(1, name.size() - 2);
        for (char& c : name)
            if (c == '\\') c = '/';
    }
    fs::path p(name);
    // A relative path is taken from the query's directory, an absolute one stands by itself, and a
    // name without a path means the query's directory.
    fs::path dir =
        p.has_parent_path() ? (p.is_absolute() ? p.parent_path() : base / p.parent_path()) : base;
    dir = ResolveNoCase(dir);
    std::string stem = p.filename().string();
    std::string upper = ToUpper(stem);
    // The length test demands at least one character before the four of the extension, so a file
    // called just ".dbf" keeps its full name.
    if (upper.size() > 4 && upper.ends_with(".DBF")) {
        if (auto f = FindNoCase(dir, stem)) return {dir, stem.substr(0, stem.size() - 4), *f};
        throw SqlError(fmt::format("Table not found: {}", name));
    }
    if (upper.size() > 4 && upper.ends_with(".ADT")) stem.resize(stem.size() - 4);
    return {dir, stem, std::nullopt};
}

// Local SQL on the server: the tables named become their schemas' tables (a DBF file a
// temporary table of the session), and the statement runs alone, read-only, in a transaction
// of its own with the directory's schema on the search path.
void RunOnServer(const fs::path& base, const std::string& text, const std::vector<Token>& toks,
                 std::string& engineSql, std::vector<FieldDef>& columns,
                 std::vector<std::vector<Value>>& rows) {
    detail::Backend& backend = detail::NativeBackend();
    sql::Db db = backend.Connect();
    struct ServerSource {
        std::string ref;
        std::vector<FieldDef> fields;
        std::int64_t oid = 0;
    };
    std::vector<ServerSource> sources;
    std::map<std::string, size_t> byRef;
    // Makes a named table usable and returns its entry. The reference is valid only until the next
    // call, because adding to the vector may move the entries; the caller turns it into an index
    // at once.
    auto sourceFor = [&](const Named& n) -> const ServerSource& {
        ServerSource src;
        if (n.dbf) {
            src.ref = fmt::format("pg_temp.\"d{}\"", sources.size());
            DbfTable t = ReadDbf(*n.dbf);
            src.fields = t.fields;
            // The extra rowid column comes first, which shifts the fields by one: field 0 is
            // column 2 on the server. The parameter list, the binding below and the origin lookup
            // after the run all count on this.
            std::string cols = "rowid bigint";
            for (const auto& f : src.fields)
                cols += ", " + SqlIdent(f.name) + " " + backend.ColumnTypeSql(f);
            db.Exec(fmt::format("CREATE TEMP TABLE {}({})", src.ref, cols));
            std::string params = "?";
            for (size_t i = 0; i < src.fields.size(); ++i)
                params += ",?";
            auto st = db.Prepare(fmt::format("INSERT INTO {} VALUES({})", src.ref, params));
            std::int64_t rowid = 0;
            for (const auto& rec : t.records) {
                // Counted before the deleted test, so the number is the record's place in the DBF
                // file. With the second of three records deleted, the rows get 1 and 3.
                ++rowid;
                if (rec.deleted) continue;
                st.Reset();
                st.BindInt(1, rowid);
                // A record with fewer values than fields is filled up with nulls, so parameters
                // left over from the previous record cannot leak into it.
                for (size_t i = 0; i < src.fields.size(); ++i)
                    detail::BindValue(st, static_cast<int>(i + 2),
                                      i < rec.values.size()
                                          ? NormalizeForField(src.fields[i], rec.values[i])
                                          : Value{});
                st.Step();
            }
        } else {
            detail::TableId id{n.dir, n.stem, n.dir / (n.stem + ".adt"), n.dir / (n.stem + ".adi")};
            // Asked before opening, so that a missing table gives its own message instead of a
            // general failure to open.
            if (!backend.Exists(id)) throw SqlError(fmt::format("Table not found: {}", n.stem));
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
        // A native table named twice, as in a self join, shares one entry; the two uses are told
        // apart by their aliases in the statement.
        auto it = byRef.find(src.ref);
        if (it != byRef.end()) return sources[it->second];
        // The server reports the origin of a result column as a table's object id, so the id is
        // looked up now to match columns to fields later.
        auto oid = db.Prepare("SELECT to_regclass(?)::oid");
        oid.BindText(1, src.ref);
        if (oid.Step()) src.oid = oid.ColumnInt(0);
        byRef[src.ref] = sources.size();
        sources.push_back(std::move(src));
        return sources.back();
    };

    // First the tables of every FROM list, so that field names anywhere in the statement are
    // known.
    std::map<size_t, std::pair<size_t, std::string>> tableAt;  // token -> source, own name
    {
        bool inList = false, expectTable = false;
        // This pass only collects. A select list stands before its FROM, so the fields it mentions
        // could not be recognised in a single pass.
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
            // expectTable is set by FROM, JOIN or a comma and dropped after one name, so in "from
            // StudTemp s, AsseTemp a" the words s and a are left alone as aliases.
            if (inList && expectTable && (t.kind == Token::Word || t.kind == Token::Quoted)) {
                Named n = ResolveName(base, t);
                const ServerSource& src = sourceFor(n);
                tableAt[i] = {static_cast<size_t>(&src - sources.data()), n.stem};
                expectTable = false;
            }
        }
    }
    // The server folds names not in quotes to lower case, while the columns keep the fields'
    // names: a word that names a field becomes that name in quotes.
    std::map<std::string, std::string> fieldNames;
    // When several tables share a field name in different case, the spelling of the table met
    // first is kept, since emplace does not overwrite.
    for (const auto& src : sources)
        for (const auto& f : src.fields)
            fieldNames.emplace(ToUpper(f.name), SqlIdent(f.name));

    // The second pass writes the statement out. Tokens that are not a table, a logical word or a
    // field name are copied unchanged, spaces included.
    std::string out;
    for (size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (auto at = tableAt.find(i); at != tableAt.end()) {
            const ServerSource& src = sources[at->second.first];
            size_t j = i + 1;
            while (j < toks.size() && toks[j].kind == Token::Space)
                ++j;
            // Three cases follow. "StudTemp AS s" needs just the table swapped, "StudTemp s" gets
            // an AS put in, and a bare "StudTemp" is given its own name as alias so that
            // references such as StudTemp.ssn still have something to refer to. The alias itself
            // is written by the next turns of the loop.
            bool hasAlias =
                j < toks.size() && toks[j].kind == Token::Word && !EndsTableList(toks[j]);
            if (hasAlias && IsWord(toks[j], "AS"))
                out += src.ref;
            else if (hasAlias)
                out += src.ref + " AS";
            else
                out += src.ref + " AS " + SqlIdent(at->second.second);
            continue;
        }
        if (AppendLogical(t, out)) continue;
        if (t.kind == Token::Word) {
            size_t j = i + 1;
            while (j < toks.size() && toks[j].kind == Token::Space)
                ++j;
            // A word followed by an opening parenthesis is a function call and stays unquoted even
            // when a field has the same name; quoting it would make the server look for a function
            // of exactly that spelling.
            bool call = j < toks.size() && toks[j].kind == Token::Punct && toks[j].text == "(";
            auto f = fieldNames.find(ToUpper(t.text));
            if (!call && f != fieldNames.end()) {
                out += f->second;
                continue;
            }
        }
        out += t.text;
    }
    engineSql = out;

    // The temporary tables had to be filled before this point, because a read-only transaction
    // does not allow creating them. SET LOCAL lasts until the transaction ends, and naming pg_temp
    // last makes the server search it after the directory's schema instead of before.
    db.Exec(
        fmt::format("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SET LOCAL search_path = "
                    "{}, pg_temp",
                    SqlIdent(SchemaForDirectory(CurrentDatabase().root, base))));
    std::vector<const FieldDef*> origin;
    try {
        // One statement only: the server refuses to prepare more than one.
        sql::Stmt st = [&] {
            try {
                return db.Prepare(out);
            } catch (const EngineError& e) {
                // The user's own text is added to the message, not the rewritten one, so the error
                // shows the statement as the caller knows it.
                throw SqlError(fmt::format("{}\n{}", e.what(), text));
            }
        }();
        // The first row is fetched before the columns are described, and the reading loop below
        // starts with that row instead of stepping again. An empty result still gets its columns.
        bool more = false;
        try {
            more = st.Step();
        } catch (const EngineError& e) {
            throw SqlError(fmt::format("{}\n{}", e.what(), text));
        }
        const int n = st.ColumnCount();
        origin.assign(static_cast<size_t>(n), nullptr);
        for (int c = 0; c < n; ++c) {
            std::int64_t table = 0;
            int column = 0;
            if (st.ColumnSource(c, &table, &column)) {
                // Columns that come straight from a table are traced to their field: column 2 is
                // field 0, column 5 is field 3. Column 1 is the row number and has no field, hence
                // the lower bound of 2.
                for (const auto& src : sources)
                    if (src.oid == table && column >= 2 &&
                        static_cast<size_t>(column - 2) < src.fields.size())
                        origin[static_cast<size_t>(c)] =
                            &src.fields[static_cast<size_t>(column - 2)];
            }
            // A computed column such as a count has no field to copy, so it is described as a
            // Memo. The name is then replaced by the one in the result, which may be an alias.
            FieldDef def = origin[static_cast<size_t>(c)] ? *origin[static_cast<size_t>(c)]
                                                          : FieldDef{"", FieldType::Memo, 10, 0};
            def.name = st.ColumnName(c);
            columns.push_back(def);
        }
        for (; more; more = st.Step()) {
            std::vector<Value> row;
            row.reserve(static_cast<size_t>(n));
            for (int c = 0; c < n; ++c) {
                const FieldDef* f = origin[static_cast<size_t>(c)];
                if (f) {
                    row.push_back(detail::ColumnValue(st, c, *f));
                    continue;
                }
                row.push_back(detail::RawColumnValue(st, c));
            }
            rows.push_back(std::move(row));
        }
        db.Exec("COMMIT");
    } catch (...) {
        // A failing rollback is swallowed so that the error that led here is the one the caller
        // sees.
        try {
            db.Exec("ROLLBACK");
        } catch (const EngineError&) {
        }
        throw;
    }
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

// The result is built completely before m_open is set, so a run that throws leaves the query
// closed. Everything opened on the way is a local object and is released on return or on an
// exception.
void Query::Open() {
    Close();
    std::vector<Token> toks = Tokenize(m_sql);
    // Leading spaces are skipped, but the first real token must be SELECT. A statement starting
    // with WITH or a parenthesis is refused here, before a table is touched.
    size_t firstWord = 0;
    while (firstWord < toks.size() && toks[firstWord].kind == Token::Space)
        ++firstWord;
    if (firstWord >= toks.size() || !IsWord(toks[firstWord], "SELECT"))
        throw SqlError(fmt::format("Only SELECT statements can be run: {}", m_sql));
    if (detail::NativeBackend().SqlDialect() == Dialect::Postgres) {
        RunOnServer(m_dir, m_sql, toks, m_engineSql, m_columns, m_rows);
        m_open = true;
        m_pos = 0;
        return;
    }

    sql::Db db = sql::Db::Memory();
    std::vector<Source> sources;
    std::map<std::string, size_t> byPath;
    // Loads or attaches a file once and returns its entry; later mentions of the same path reuse
    // it. As sources may grow, the caller must use the reference before the next call.
    auto sourceFor = [&](const fs::path& file, bool dbf) -> const Source& {
        std::string key = file.string();
        auto it = byPath.find(key);
        if (it != byPath.end()) return sources[it->second];
        Source src{file, dbf, {}, {}};
        // One counter numbers both kinds: an attached file first and a DBF second become t0.data
        // and temp.d1.
        size_t n = sources.size();
        if (dbf) {
            DbfTable t = ReadDbf(file);
            src.fields = t.fields;
            src.schemaTable = fmt::format("temp.d{}", n);
            std::string create = detail::CreateDataSql(src.fields);
            // The generated statement creates a table called data, so the five characters "data("
            // are exchanged for the wanted name. If CreateDataSql stopped writing them in that
            // form, find would fail and replace would throw.
            create.replace(create.find("data("), 5, fmt::format("temp.d{}(", n));
            db.Exec(create);
            std::string ins = fmt::format("INSERT INTO temp.d{} VALUES(", n);
            for (size_t i = 0; i < src.fields.size(); ++i)
                ins += i ? ",?" : "?";
            auto st = db.Prepare(ins + ")");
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
            auto st = db.Prepare("ATTACH DATABASE ? AS " + schema);
            // The path is bound as a parameter, so quotes or spaces in a directory name need no
            // escaping.
            st.BindText(1, file.string());
            try {
                st.Step();
            } catch (const EngineError& e) {
                throw SqlError(
                    fmt::format("Cannot open the table {}: {}", file.string(), e.what()));
            }
            // The field definitions are read through a connection of their own, separate from the
            // attachment the statement runs on.
            sql::Db probe(file, false, true);
            src.fields = detail::ReadAdtFields(probe, file);
            src.schemaTable = schema + ".data";
        }
        byPath[key] = n;
        sources.push_back(std::move(src));
        return sources.back();
    };
    // Turns a table name into an existing file and tells whether it is a DBF. A name without one
    // of the two extensions is tried as .adt first, so that file wins when both exist.
    auto resolve = [&](const Token& t) -> std::pair<fs::path, bool> {
        std::string name = t.text;
        if (t.kind == Token::Quoted) {
            name = name.substr(1, name.size() - 2);
            for (char& c : name)
                if (c == '\\') c = '/';
        }
        fs::path p(name);
        fs::path dir = p.has_parent_path()
                           ? (p.is_absolute() ? p.parent_path() : m_dir / p.parent_path())
                           : m_dir;
        dir = ResolveNoCase(dir);
        std::string stem = p.filename().string();
        std::string upper = ToUpper(stem);
        bool hasExt = upper.size() > 4 && (upper.ends_with(".ADT") || upper.ends_with(".DBF"));
        if (hasExt) {
            if (auto f = FindNoCase(dir, stem)) return {*f, upper.ends_with(".DBF")};
        } else {
            if (auto f = FindNoCase(dir, stem + ".adt")) return {*f, false};
            if (auto f = FindNoCase(dir, stem + ".dbf")) return {*f, true};
        }
        throw SqlError(fmt::format("Table not found: {}", name));
    };

    // Rewrite every table reference of a FROM list (and of JOINs) to its engine source.
    std::string out;
    bool inList = false, expectTable = false;
    for (size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (t.kind == Token::Space) {
            out += t.text;
            continue;
        }
        // Tested before EndsTableList, which also knows JOIN: the word must open a new list here,
        // not end the current one.
        if (IsWord(t, "FROM") || IsWord(t, "JOIN")) {
            out += t.text;
            inList = true;
            expectTable = true;
            continue;
        }
        if (inList && EndsTableList(t)) inList = false;
        if (inList && t.kind == Token::Punct && t.text == ",") {
            out += t.text;
            expectTable = true;
            continue;
        }
        // After this list has ended, commas and words pass through untouched, so the comma in
        // "where x in (1, 2)" does not make 2 a table.
        if (inList && expectTable && (t.kind == Token::Word || t.kind == Token::Quoted)) {
            auto [file, dbf] = resolve(t);
            const Source& src = sourceFor(file, dbf);
            // Keep the alias; a table without one is known by its own name.
            size_t j = i + 1;
            while (j < toks.size() && toks[j].kind == Token::Space)
                ++j;
            bool hasAlias =
                j < toks.size() && toks[j].kind == Token::Word && !EndsTableList(toks[j]);
            if (hasAlias && IsWord(toks[j], "AS")) {
                out += src.schemaTable;
            } else if (hasAlias) {
                out += src.schemaTable + " AS";
            } else {
                std::string stem = file.stem().string();
                // The alias is the file's name as found on disk. SQLite compares names without
                // regard to case, so the statement may spell it differently.
                out += src.schemaTable + " AS " + SqlIdent(stem);
            }
            expectTable = false;
            continue;
        }
        if (AppendLogical(t, out)) continue;
        out += t.text;
    }
    m_engineSql = out;

    // Installed only now because attaching files and creating and filling the temporary tables are
    // actions it would deny.
    sqlite3_set_authorizer(sql::SqliteHandle(db), Authorize, nullptr);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(sql::SqliteHandle(db), out.c_str(), static_cast<int>(out.size()),
                                &raw, &tail);
    std::unique_ptr<sqlite3_stmt, sql::StmtFinalizer> stmt(raw);
    if (rc != SQLITE_OK)
        throw SqlError(fmt::format("{}\n{}", sqlite3_errmsg(sql::SqliteHandle(db)), m_sql));
    if (!raw) throw SqlError(fmt::format("The statement is empty: {}", m_sql));
    // SQLite compiles just the first statement and points tail at the rest. Blanks and semicolons
    // may follow, so "select 1 ;" passes while "select 1; select 2" is refused.
    for (; tail && *tail; ++tail)
        if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';')
            throw SqlError(fmt::format("Only one statement can be run: {}", m_sql));
    if (!sqlite3_stmt_readonly(raw)) throw SqlError("Only reading statements can be run");

    int n = sqlite3_column_count(raw);
    // These pointers lead into the field lists held by sources, which no longer grows at this
    // point, so they stay valid while the rows are read.
    std::vector<const FieldDef*> origin(static_cast<size_t>(n), nullptr);
    m_columns.clear();
    for (int c = 0; c < n; ++c) {
        const char* db_ = sqlite3_column_database_name(raw, c);
        const char* tbl = sqlite3_column_table_name(raw, c);
        const char* col = sqlite3_column_origin_name(raw, c);
        if (db_ && tbl && col) {
            for (const auto& src : sources) {
                // SQLite names the database and the table separately, for example t0 and data, and
                // joined by a dot they match schemaTable. All three names are null for an
                // expression, which therefore keeps a null origin.
                std::string st = std::string(db_) + "." + tbl;
                if (!NamesEqual(st, src.schemaTable)) continue;
                for (const auto& f : src.fields)
                    if (NamesEqual(f.name, col)) origin[static_cast<size_t>(c)] = &f;
            }
        }
        FieldDef def = origin[static_cast<size_t>(c)] ? *origin[static_cast<size_t>(c)]
                                                      : FieldDef{"", FieldType::Memo, 10, 0};
        def.name = sqlite3_column_name(raw, c);
        m_columns.push_back(def);
    }
    for (;;) {
        rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW)
            throw SqlError(fmt::format("{}\n{}", sqlite3_errmsg(sql::SqliteHandle(db)), m_sql));
        std::vector<Value> row;
        row.reserve(static_cast<size_t>(n));
        for (int c = 0; c < n; ++c) {
            const FieldDef* f = origin[static_cast<size_t>(c)];
            Value v;
            // SQLite types each value, not the column, so the kind is asked again for every cell.
            // A null leaves v as the empty Value.
            switch (sqlite3_column_type(raw, c)) {
                case SQLITE_NULL:
                    break;
                case SQLITE_INTEGER:
                    v = sqlite3_column_int64(raw, c);
                    // Logical fields are stored as 0 and 1; the origin field is what tells them
                    // from ordinary integers.
                    if (f && f->type == FieldType::Logical) v = std::get<std::int64_t>(v) != 0;
                    break;
                case SQLITE_FLOAT:
                    v = sqlite3_column_double(raw, c);
                    break;
                default: {
                    std::string text(reinterpret_cast<const char*>(sqlite3_column_text(raw, c)),
                                     static_cast<size_t>(sqlite3_column_bytes(raw, c)));
                    if (f && f->type == FieldType::Date) {
                        // Text that does not parse as a date becomes null instead of an error, and
                        // an empty date and time is also treated as null.
                        auto d = Date::TryParse(text);
                        v = d ? Value{*d} : Value{};
                    } else if (f && f->type == FieldType::DateTime) {
                        auto dt = DateTime::TryParse(text);
                        v = dt && !dt->IsEmpty() ? Value{*dt} : Value{};
                    } else {
                        v = std::move(text);
                    }
                }
            }
            row.push_back(std::move(v));
        }
        m_rows.push_back(std::move(row));
    }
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
