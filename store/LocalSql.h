#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/FieldDef.h"
#include "store/Value.h"

namespace ardmark::store {

// A local SQL SELECT over the tables of one directory, as the program writes them:
// "select * from StudTemp s, AsseTemp a where (a.ssn = s.ssn) order by s.lname", a table also
// given by its full path in double quotes ("/data/SETUP/SETUP007/TEST.adt" t), logical
// fields compared with true, and comparisons with empty values never satisfied.
// Statements only read: anything else is refused. The result is read into memory when the
// query opens, so no table stays locked while the caller walks it.
class Query {
public:
    explicit Query(std::filesystem::path dir);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // The statement text (lines may be joined with line breaks).
    void SetSql(std::string sql) { m_sql = std::move(sql); }
    const std::string& Sql() const { return m_sql; }
    // Runs the statement. A malformed statement, an unknown table or column, or a statement
    // that is not a SELECT throws SqlError with the engine's explanation.
    void Open();
    void Close();
    bool IsOpen() const { return m_open; }

    void First() { m_pos = 0; }
    void Next() {
        if (m_pos < m_rows.size()) ++m_pos;
    }
    bool Eof() const { return m_pos >= m_rows.size(); }
    std::int64_t RecordCount() const { return static_cast<std::int64_t>(m_rows.size()); }

    const std::vector<FieldDef>& Fields() const { return m_columns; }
    int FieldIndex(std::string_view name) const;
    Value Get(std::string_view field) const;
    std::string AsString(std::string_view field) const;
    std::int64_t AsInteger(std::string_view field) const;
    double AsFloat(std::string_view field) const;
    bool AsBoolean(std::string_view field) const;
    Date AsDate(std::string_view field) const;
    bool IsNull(std::string_view field) const;

    // The statement as the engine runs it, after table names became attached files.
    const std::string& EngineSql() const { return m_engineSql; }

private:
    const Value& Cell(std::string_view field, const FieldDef** def) const;

    std::filesystem::path m_dir;
    std::string m_sql;
    std::string m_engineSql;
    bool m_open = false;
    std::vector<FieldDef> m_columns;
    std::vector<std::vector<Value>> m_rows;
    size_t m_pos = 0;
};

}  // namespace ardmark::store

namespace ardmark::store {

// Conditions asked of one record again and again: a table of the given fields (named
// `tableName`) holding at most one record, and SELECT statements over it prepared once.
// The statements run read-only, one statement each, with the engine's own SQL semantics
// (null comparisons, BETWEEN, precedence, text against number), exactly as a SELECT over a
// table file with that record would.
class OneRowQueries {
public:
    OneRowQueries(const std::string& tableName, const std::vector<FieldDef>& fields);
    ~OneRowQueries();
    OneRowQueries(const OneRowQueries&) = delete;
    OneRowQueries& operator=(const OneRowQueries&) = delete;

    // Prepares a statement; throws SqlError when the engine rejects it.
    int Add(const std::string& select);
    // Replaces the record: `exists` false leaves the table empty. Values as the fields store them.
    void SetRecord(const std::vector<Value>& values, bool exists);
    // True when the statement yields at least one record.
    bool Matches(int id);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ardmark::store
