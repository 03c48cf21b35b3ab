#pragma once

// The engine connection the table code talks to: statements with positional parameters ("?"
// or "?N"), rows read column by column, transactions. Internal to the store: nothing outside
// store/ includes this header. SQLite (Sqlite.cpp) and PostgreSQL (Postgres.cpp) implement it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "store/Errors.h"
#include "store/Expression.h"

namespace ardmark::store::sql {

enum class ColumnKind { Null, Integer, Float, Text };

class StatementImpl {
public:
    virtual ~StatementImpl() = default;
    virtual bool Step() = 0;
    virtual void Reset() = 0;  // also clears the bindings
    virtual void BindNull(int i) = 0;
    virtual void BindInt(int i, std::int64_t v) = 0;
    virtual void BindDouble(int i, double v) = 0;
    virtual void BindText(int i, std::string_view v) = 0;
    virtual void BindTextBorrowed(int i, std::string_view v) { BindText(i, v); }
    virtual ColumnKind Kind(int i) const = 0;
    virtual std::int64_t ColumnInt(int i) const = 0;
    virtual double ColumnDouble(int i) const = 0;
    // Valid until the next step or reset.
    virtual std::string_view ColumnView(int i) const = 0;
    virtual int ColumnCount() const = 0;
    // The result column's name, and the table and column it reads (a server's object id and
    // column number; false when it is computed or the engine does not say).
    virtual std::string ColumnName(int i) const = 0;
    virtual bool ColumnSource(int, std::int64_t*, int*) const { return false; }
};

enum class Begin { Write, Read };

class ConnectionImpl {
public:
    virtual ~ConnectionImpl() = default;
    virtual Dialect SqlDialect() const = 0;
    virtual void Exec(std::string_view sql) = 0;
    virtual std::unique_ptr<StatementImpl> Prepare(std::string_view sql) = 0;
    // The record number given to the row an INSERT just added (SQLite; PostgreSQL inserts
    // return it).
    virtual std::int64_t LastInsertRowid() const = 0;
    virtual void BeginTransaction(Begin kind) = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    // Changes when somebody else committed a change to the connection's tables; see
    // Table::DataVersion.
    virtual std::int64_t DataVersion() = 0;
};

class Stmt {
public:
    Stmt() = default;
    explicit Stmt(std::unique_ptr<StatementImpl> impl) : m_impl(std::move(impl)) {}

    explicit operator bool() const { return static_cast<bool>(m_impl); }

    // True while a row is available; false when done. Errors throw EngineError.
    bool Step() { return m_impl->Step(); }
    void Reset() { m_impl->Reset(); }
    void BindNull(int i) { m_impl->BindNull(i); }
    void BindInt(int i, std::int64_t v) { m_impl->BindInt(i, v); }
    void BindDouble(int i, double v) { m_impl->BindDouble(i, v); }
    void BindText(int i, std::string_view v) { m_impl->BindText(i, v); }
    // The text is not copied: it must stay until the next step.
    void BindTextBorrowed(int i, std::string_view v) { m_impl->BindTextBorrowed(i, v); }
    ColumnKind Kind(int i) const { return m_impl->Kind(i); }
    std::int64_t ColumnInt(int i) const { return m_impl->ColumnInt(i); }
    double ColumnDouble(int i) const { return m_impl->ColumnDouble(i); }
    std::string_view ColumnView(int i) const { return m_impl->ColumnView(i); }
    std::string ColumnText(int i) const { return std::string(m_impl->ColumnView(i)); }
    bool ColumnIsNull(int i) const { return m_impl->Kind(i) == ColumnKind::Null; }
    int ColumnCount() const { return m_impl->ColumnCount(); }
    std::string ColumnName(int i) const { return m_impl->ColumnName(i); }
    bool ColumnSource(int i, std::int64_t* table, int* column) const {
        return m_impl->ColumnSource(i, table, column);
    }
    StatementImpl* get() const { return m_impl.get(); }

private:
    std::unique_ptr<StatementImpl> m_impl;
};

class Db {
public:
    Db() = default;
    explicit Db(std::unique_ptr<ConnectionImpl> impl) : m_impl(std::move(impl)) {}
    // Opens (or creates, with create=true) an SQLite database file. Throws EngineError naming
    // the path.
    Db(const std::filesystem::path& path, bool create, bool readOnly = false);
    // A private SQLite database in memory (DBF tables, local SQL over DBF files, scratch work).
    static Db Memory();

    explicit operator bool() const { return static_cast<bool>(m_impl); }
    ConnectionImpl* get() const { return m_impl.get(); }
    Dialect SqlDialect() const { return m_impl->SqlDialect(); }
    void Exec(std::string_view sql) { m_impl->Exec(sql); }
    Stmt Prepare(std::string_view sql) const { return Stmt(m_impl->Prepare(sql)); }
    std::int64_t LastInsertRowid() const { return m_impl->LastInsertRowid(); }
    void BeginTransaction(Begin kind) { m_impl->BeginTransaction(kind); }
    void Commit() { m_impl->Commit(); }
    void Rollback() { m_impl->Rollback(); }
    std::int64_t DataVersion() { return m_impl->DataVersion(); }
    void Close() { m_impl.reset(); }

private:
    std::unique_ptr<ConnectionImpl> m_impl;
};

}  // namespace ardmark::store::sql
