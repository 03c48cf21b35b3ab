#include "store/Transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "store/Errors.h"
#include "store/Expression.h"
#include "store/FieldDef.h"
#include "store/Sqlite.h"
#include "store/Table.h"
#include "store/TableFile.h"
#include "store/ValueConvert.h"

namespace ardmark::store {

namespace fs = std::filesystem;

namespace {

// One connection over several table files: the first is the main schema, the others are
// attached as t1, t2, ... A Table object per file holds the file's open lock for the whole
// session, as any open would.
class Session {
public:
    Session(const fs::path& dir, const std::vector<std::string_view>& names,
            const std::function<void(Table&)>& open = {}) {
        for (auto name : names) {
            auto t = std::make_unique<Table>(dir, std::string(name));
            if (open)
                open(*t);
            else
                t->Open();
            m_tables.push_back(std::move(t));
        }
        m_db = sql::Db(m_tables[0]->FilePath(), false);
        for (size_t i = 1; i < m_tables.size(); ++i) {
            auto st = m_db.Prepare(fmt::format("ATTACH DATABASE ? AS t{}", i));
            st.BindText(1, m_tables[i]->FilePath().string());
            st.Step();
        }
        // Each file gets a page cache as large as the file (within limits), so that the key
        // look-ups and index updates of a set-at-once change over a large master table stay
        // in memory instead of re-reading pages.
        for (size_t i = 0; i < m_tables.size(); ++i) {
            std::error_code ec;
            auto bytes = fs::file_size(m_tables[i]->FilePath(), ec);
            constexpr std::uintmax_t kMin = 32u << 20, kMax = 512u << 20;
            std::uintmax_t cache = ec ? kMin : std::clamp(bytes + (8u << 20), kMin, kMax);
            m_db.Exec(fmt::format("PRAGMA {}.cache_size=-{}", Schema(i), cache >> 10));
        }
        // A commit over several files is atomic only with a rollback journal.
        for (size_t i = 0; i < m_tables.size(); ++i) {
            auto st = m_db.Prepare(fmt::format("PRAGMA {}.journal_mode", Schema(i)));
            if (st.Step() && ToUpper(st.ColumnText(0)) == "WAL")
                throw EngineError(fmt::format("The table {} is in write-ahead mode",
                                              m_tables[i]->FilePath().string()));
        }
    }

    static std::string Schema(size_t i) { return i == 0 ? "main" : fmt::format("t{}", i); }
    sql::Db& Db() { return m_db; }
    const std::vector<FieldDef>& Fields(size_t i) const { return m_tables[i]->Fields(); }
    const std::string& Name(size_t i) const { return m_tables[i]->Name(); }

    int FieldIndex(size_t table, std::string_view field) const {
        int index = m_tables[table]->FieldIndex(field);
        if (index < 0)
            throw StoreError(fmt::format("The table {} has no field {}", Name(table), field));
        return index;
    }

    // The key parts of table `i` as its tags index them (text without trailing blanks, an
    // empty date as ''), so that the searches below use the tags' indexes.
    std::vector<std::string> KeySql(size_t i, const std::vector<std::string>& keyFields,
                                    std::string_view qualifier = {}) const {
        const auto& fields = Fields(i);
        FieldLookup lookup = [&](std::string_view name) -> const FieldDef* {
            for (const auto& f : fields)
                if (NamesEqual(f.name, name)) return &f;
            return nullptr;
        };
        std::string text;
        for (const auto& k : keyFields)
            text += (text.empty() ? "" : ";") + k;
        std::vector<std::string> parts;
        for (const auto& p : CompileKey(text, lookup, qualifier).parts)
            parts.push_back(p.sql);
        return parts;
    }

    // Runs `work` in one transaction over every file: committed whole, or rolled back and the
    // error passed on. The Table objects then re-read.
    template <typename Work>
    void InTransaction(Work work) {
        m_db.Exec("BEGIN IMMEDIATE");
        try {
            work();
            m_db.Exec("COMMIT");
        } catch (...) {
            sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        Changed();
    }

    // The files changed behind the Table objects' backs: an empty transaction rolled back
    // bumps each file's change counter, so every cursor over it re-reads.
    void Changed() {
        for (auto& t : m_tables) {
            t->BeginTransaction();
            t->Rollback();
        }
    }

private:
    std::vector<std::unique_ptr<Table>> m_tables;
    sql::Db m_db;
};

std::string_view RTrim(std::string_view s) {
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

void BindKey(sql::Stmt& st, int index, std::string_view key) {
    if (key.empty())
        st.BindNull(index);  // empty values are stored as NULL
    else
        st.BindText(index, key);
}

}  // namespace

MoveResult MoveTable(const fs::path& dir, std::string_view tempName, std::string_view masterName,
                     const std::vector<std::string>& keyFields, std::string_view holdField) {
    if (keyFields.empty()) throw StoreError("Moving records needs at least one key field");
    Session s(dir, {masterName, tempName});
    const auto& master = s.Fields(0);
    const auto& temp = s.Fields(1);
    if (master.size() != temp.size())
        throw StoreError(
            fmt::format("The tables {} and {} do not have the same fields", s.Name(1), s.Name(0)));
    int hold = holdField.empty() ? -1 : s.FieldIndex(1, holdField);

    std::string tempCols, masterCols, params;
    for (size_t i = 0; i < temp.size(); ++i) {
        tempCols += (i ? ", " : "") + SqlIdent(temp[i].name);
        masterCols += (i ? ", " : "") + SqlIdent(master[i].name);
        params += i ? ",?" : "?";
    }
    std::vector<std::string> tempKey = s.KeySql(1, keyFields);
    std::vector<std::string> masterKey = s.KeySql(0, keyFields);
    std::string keyWhere;
    for (size_t k = 0; k < masterKey.size(); ++k) {
        tempCols += ", " + tempKey[k];
        // IS: an empty key part (NULL) matches an empty one.
        keyWhere += fmt::format("{}{} IS ?{}", k ? " AND " : "", masterKey[k], k + 1);
    }
    const int keyCol = static_cast<int>(temp.size());

    MoveResult r;
    s.InTransaction([&] {
        auto walk = s.Db().Prepare(fmt::format("SELECT {} FROM t1.data ORDER BY rowid", tempCols));
        auto found =
            s.Db().Prepare(fmt::format("SELECT 1 FROM main.data WHERE {} LIMIT 1", keyWhere));
        auto append =
            s.Db().Prepare(fmt::format("INSERT INTO main.data({}) VALUES({})", masterCols, params));
        // Walking in record order and appending as we go leaves the first record of a key
        // in the master table: a later copy then finds it there and is dropped.
        while (walk.Step()) {
            sqlite3_stmt* row = walk.get();
            if (hold >= 0 && sqlite3_column_type(row, hold) != SQLITE_NULL &&
                sqlite3_column_int64(row, hold) != 0) {
                ++r.remaining;
                continue;
            }
            found.Reset();
            for (size_t k = 0; k < masterKey.size(); ++k)
                sqlite3_bind_value(found.get(), static_cast<int>(k + 1),
                                   sqlite3_column_value(row, keyCol + static_cast<int>(k)));
            if (found.Step()) {
                ++r.dropped;
                continue;
            }
            append.Reset();
            for (size_t i = 0; i < temp.size(); ++i)
                sqlite3_bind_value(append.get(), static_cast<int>(i + 1),
                                   sqlite3_column_value(row, static_cast<int>(i)));
            append.Step();
            ++r.added;
        }
        found.Reset();
        append.Reset();
        if (r.remaining == 0)
            s.Db().Exec("DELETE FROM t1.data");
        else
            s.Db().Exec(fmt::format("DELETE FROM t1.data WHERE coalesce({}, 0) = 0",
                                    SqlIdent(temp[static_cast<size_t>(hold)].name)));
    });
    return r;
}

void ReplaceContents(const fs::path& dir, const std::vector<TableContents>& tables,
                     const std::function<void(Table&)>& open) {
    if (tables.empty()) return;
    std::vector<std::string_view> names;
    for (const auto& t : tables)
        names.push_back(t.name);
    Session s(dir, names, open);
    // Every value is checked against its field before anything is changed.
    struct Prepared {
        std::string insert;
        std::vector<std::vector<Value>> rows;
    };
    std::vector<Prepared> prepared;
    for (size_t i = 0; i < tables.size(); ++i) {
        const auto& t = tables[i];
        std::vector<const FieldDef*> defs;
        std::string cols, params;
        for (const auto& f : t.fields) {
            const FieldDef& def = s.Fields(i)[static_cast<size_t>(s.FieldIndex(i, f))];
            defs.push_back(&def);
            cols += (cols.empty() ? "" : ", ") + SqlIdent(def.name);
            params += params.empty() ? "?" : ",?";
        }
        Prepared p;
        p.insert =
            fmt::format("INSERT INTO {}.data({}) VALUES({})", Session::Schema(i), cols, params);
        for (const auto& row : t.rows) {
            if (row.size() != defs.size())
                throw StoreError(fmt::format("A row for {} has {} values for {} fields", t.name,
                                             row.size(), defs.size()));
            std::vector<Value> values;
            for (size_t f = 0; f < row.size(); ++f)
                values.push_back(NormalizeForField(*defs[f], row[f]));
            p.rows.push_back(std::move(values));
        }
        prepared.push_back(std::move(p));
    }
    s.InTransaction([&] {
        for (size_t i = 0; i < prepared.size(); ++i) {
            s.Db().Exec(fmt::format("DELETE FROM {}.data", Session::Schema(i)));
            auto st = s.Db().Prepare(prepared[i].insert);
            for (const auto& row : prepared[i].rows) {
                st.Reset();  // also clears the bindings: an empty value stays NULL
                for (size_t f = 0; f < row.size(); ++f)
                    if (!IsNull(row[f])) detail::BindValue(st, static_cast<int>(f + 1), row[f]);
                st.Step();
            }
            st.Reset();
        }
    });
}

void SetFlagAll(const fs::path& dir, std::string_view table, std::string_view field, bool value) {
    Session s(dir, {table});
    std::string col = SqlIdent(s.Fields(0)[static_cast<size_t>(s.FieldIndex(0, field))].name);
    // Only records whose mark changes are written.
    auto st = s.Db().Prepare(fmt::format("UPDATE data SET {0} = ?1 WHERE {0} IS NOT ?1", col));
    st.BindInt(1, value ? 1 : 0);
    st.Step();
    s.Changed();
}

void SetFlagWhere(const fs::path& dir, std::string_view table, std::string_view field, bool value,
                  std::string_view keyField, const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    Session s(dir, {table});
    const auto& fields = s.Fields(0);
    std::string col = SqlIdent(fields[static_cast<size_t>(s.FieldIndex(0, field))].name);
    std::string key = s.KeySql(0, {std::string(keyField)}).front();
    s.InTransaction([&] {
        auto st = s.Db().Prepare(fmt::format("UPDATE data SET {} = ?1 WHERE {} IS ?2", col, key));
        for (const auto& k : keys) {
            st.Reset();
            st.BindInt(1, value ? 1 : 0);
            BindKey(st, 2, RTrim(k));
            st.Step();
        }
        st.Reset();
    });
}

void ForEachKeyMatch(const fs::path& dir, std::string_view tempName, std::string_view masterName,
                     std::string_view keyField, const std::vector<std::string>& fields,
                     const std::function<void(const std::vector<std::string>& temp,
                                              const std::vector<std::string>& master)>& visit) {
    Session s(dir, {masterName, tempName});
    std::string key = s.KeySql(1, {std::string(keyField)}, "t.").front();
    std::string masterKey = s.KeySql(0, {std::string(keyField)}, "x.").front();
    std::string cols;
    for (const char* alias : {"t", "m"}) {
        size_t table = alias[0] == 't' ? 1 : 0;
        for (const auto& f : fields)
            cols += fmt::format(
                "{}{}.{}", cols.empty() ? "" : ", ", alias,
                SqlIdent(s.Fields(table)[static_cast<size_t>(s.FieldIndex(table, f))].name));
    }
    // The first master record of the key, as a key search on the tag finds it.
    auto st = s.Db().Prepare(
        fmt::format("SELECT {0} FROM t1.data t JOIN main.data m ON m.rowid = "
                    "(SELECT min(x.rowid) FROM main.data x WHERE {1} IS {2}) ORDER BY t.rowid",
                    cols, masterKey, key));
    std::vector<std::string> temp(fields.size()), master(fields.size());
    while (st.Step()) {
        for (size_t i = 0; i < fields.size(); ++i) {
            temp[i] = st.ColumnText(static_cast<int>(i));
            master[i] = st.ColumnText(static_cast<int>(i + fields.size()));
        }
        visit(temp, master);
    }
}

}  // namespace ardmark::store
