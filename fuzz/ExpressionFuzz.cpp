// Compiles any text as an expression, a condition and an index key against a fixed table and
// has SQLite prepare each statement the store builds from the result. A refusal
// (DefinitionError) is fine; whatever compiles must be SQL the engine takes, or a tag, filter
// or key search would only fail once it is used.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "store/Errors.h"
#include "store/Expression.h"
#include "store/FieldDef.h"

using namespace ardmark::store;

namespace {

const std::vector<FieldDef>& Fields() {
    static const std::vector<FieldDef> fields = ParseFieldDefs(
        "SSN,C,11;LNAME,C,20;FNAME,C,15;CODE,C,4;TPSETUP,C,1;TPNUMBER,N,3,0;AMOUNT,N,10,2;"
        "DATE,D;TPBEGDATE,D;P_STATUS,L;DUPLICATE,L;NOTES,M;VISITS,I");
    return fields;
}

const FieldLookup& Lookup() {
    static const FieldLookup lookup = [](std::string_view name) -> const FieldDef* {
        for (const FieldDef& f : Fields())
            if (NamesEqual(f.name, name)) return &f;
        return nullptr;
    };
    return lookup;
}

// Column affinities as the store gives them, so that prepare sees the same table.
const char* ColumnType(const FieldDef& f) {
    switch (f.type) {
        case FieldType::Numeric:
            return f.decimals > 0 ? "REAL" : "INTEGER";
        case FieldType::Integer:
        case FieldType::Logical:
            return "INTEGER";
        default:
            return "TEXT";
    }
}

sqlite3* Db() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        std::string create = "CREATE TABLE data(";
        for (const FieldDef& f : Fields())
            create += SqlIdent(f.name) + " " + ColumnType(f) + ", ";
        create += "_deleted INTEGER)";
        if (sqlite3_open(":memory:", &d) != SQLITE_OK ||
            sqlite3_exec(d, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "ExpressionFuzz: no test table: %s\n", sqlite3_errmsg(d));
            __builtin_trap();
        }
        return d;
    }();
    return db;
}

// The text for a report: bytes outside printable ASCII escaped, long texts cut.
std::string Shown(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, 300)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        }
    }
    if (text.size() > 300) out += "...";
    return out;
}

// Prepares without running: a failure here is a finding. The whole text must be one statement,
// so a literal that ends the statement early also counts.
void MustPrepare(const std::string& sql, std::string_view text, const char* use) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(Db(), sql.data(), static_cast<int>(sql.size()), &st, &tail);
    std::string why;
    if (rc != SQLITE_OK || st == nullptr)
        why = sqlite3_errmsg(Db());
    else if (tail != sql.data() + sql.size())
        why = "the statement ends before the text";
    sqlite3_finalize(st);
    if (why.empty()) return;
    std::fprintf(stderr, "ExpressionFuzz: %s of \"%s\" does not prepare: %s\nSQL: %s\n", use,
                 Shown(text).c_str(), why.c_str(), Shown(sql).c_str());
    __builtin_trap();
}

void CheckExpression(std::string_view text) {
    CompiledExpr e;
    try {
        e = CompileExpression(text, Lookup());
    } catch (const DefinitionError&) {
        return;
    }
    MustPrepare("SELECT " + e.sql + " FROM data", text, "expression");
    // Whatever compiles plain must compile qualified too (no try: a throw here is a finding).
    const CompiledExpr q = CompileExpression(text, Lookup(), "u.");
    MustPrepare("SELECT " + q.sql + " FROM data AS u", text, "qualified expression");
}

void CheckCondition(std::string_view text) {
    std::string cond;
    try {
        cond = CompileCondition(text, Lookup());
    } catch (const DefinitionError&) {
        return;
    }
    MustPrepare("SELECT rowid FROM data WHERE " + cond, text, "filter");
    // A tag's condition becomes the WHERE of a partial index, which takes fewer functions.
    MustPrepare("CREATE INDEX fuzz_tag ON data(\"SSN\") WHERE " + cond, text, "tag condition");
}

// The statements a tag is built and searched with (as in TableTags.cpp).
void CheckKey(std::string_view text) {
    CompiledKey key;
    try {
        key = CompileKey(text, Lookup());
    } catch (const DefinitionError&) {
        return;
    }
    std::string cols, order, where;
    for (std::size_t i = 0; i < key.parts.size(); ++i) {
        const KeyPart& p = key.parts[i];
        const char* sep = i ? ", " : "";
        cols += sep + p.sql;
        order += sep + p.sql + (p.descending ? " DESC" : "");
        if (key.compound) where += (i ? " AND " : "") + p.sql + " = ?";
    }
    if (!key.compound) where = key.wholeSql + " = ?";
    MustPrepare("SELECT " + cols + " FROM data ORDER BY " + order, text, "key order");
    MustPrepare("CREATE INDEX fuzz_tag ON data(" + order + ")", text, "key index");
    MustPrepare("SELECT rowid FROM data WHERE " + where, text, "key search");

    // A unique tag matches the key of an inner row against the outer one, part by part.
    const CompiledKey inner = CompileKey(text, Lookup(), "u.");
    const CompiledKey outer = CompileKey(text, Lookup(), "data.");
    if (inner.parts.size() != key.parts.size() || outer.parts.size() != key.parts.size()) {
        std::fprintf(stderr, "ExpressionFuzz: the qualifier changes the parts of key \"%s\"\n",
                     Shown(text).c_str());
        __builtin_trap();
    }
    std::string match;
    for (std::size_t i = 0; i < key.parts.size(); ++i)
        match += (i ? " AND " : "") + inner.parts[i].sql + " = " + outer.parts[i].sql;
    MustPrepare("SELECT rowid FROM data WHERE rowid = (SELECT min(u.rowid) FROM data u WHERE " +
                    match + ")",
                text, "unique key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckExpression(text);
    CheckCondition(text);
    CheckKey(text);
    return 0;
}
