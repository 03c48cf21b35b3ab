#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/FieldDef.h"

namespace ardmark::store {

// The xBase expressions of index keys, tag conditions and record filters, compiled to SQL so
// that tags, conditions and filters all run inside the engine.
enum class ExprType { Text, Number, Date, Logical };

// The SQL an expression is compiled to: SQLite's, or PostgreSQL's (where logical values are
// booleans and a few functions are spelled differently or come from the "ardmark" schema).
enum class Dialect { Sqlite, Postgres };

struct CompiledExpr {
    std::string sql;
    ExprType type = ExprType::Text;
    int width = -1;  // characters of a text value when fixed (fields, padded parts), else -1
    bool usesField = false;  // the value reads at least one field
};

// One ordering component of an index key. A compound key ("SSN;CODE;DATE") has one per part;
// an expression key has one per run of terms between DESCEND() terms.
struct KeyPart {
    std::string sql;
    ExprType type = ExprType::Text;
    bool descending = false;
};

struct CompiledKey {
    std::vector<KeyPart> parts;
    // True for "A;B;C" keys: an exact search takes one value per part. An expression key
    // takes one value that is compared with the whole key (wholeSql).
    bool compound = false;
    std::string wholeSql;
    ExprType wholeType = ExprType::Text;
};

// Finds a field by name (case-insensitive); nullptr when the table has no such field.
using FieldLookup = std::function<const FieldDef*(std::string_view name)>;

// Column references are written as qualifier + "\"NAME\"" (qualifier such as "d." or "").
// Errors throw DefinitionError naming the expression text.
CompiledExpr CompileExpression(std::string_view text, const FieldLookup& fields,
                               std::string_view qualifier = {}, Dialect dialect = Dialect::Sqlite);
// A condition or filter: the result must be logical; the SQL is a true/false test.
std::string CompileCondition(std::string_view text, const FieldLookup& fields,
                             std::string_view qualifier = {}, Dialect dialect = Dialect::Sqlite);
CompiledKey CompileKey(std::string_view text, const FieldLookup& fields,
                       std::string_view qualifier = {}, Dialect dialect = Dialect::Sqlite);

// 'text' with quotes doubled, as an SQL literal.
std::string SqlQuote(std::string_view text);
// "NAME" with double quotes doubled, as an SQL identifier.
std::string SqlIdent(std::string_view name);

}  // namespace ardmark::store
