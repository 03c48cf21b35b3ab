#include "store/Transfer.h"

#include <fmt/format.h>

#include <memory>

#include "store/Backend.h"
#include "store/Errors.h"
#include "store/Expression.h"
#include "store/FieldDef.h"
#include "store/Sql.h"
#include "store/Table.h"
#include "store/TableFile.h"
#include "store/Transaction.h"
#include "store/ValueConvert.h"

namespace ardmark::store {

namespace fs = std::filesystem;

namespace {

// One connection over several tables (SQLite: the first file the main schema, the others
// attached as t1, t2, ...; a server: the tables of their schemas). A Table object per table
// holds its open lock for the whole session, as any open would.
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
        std::vector<detail::TableId> ids;
        for (const auto& t : m_tables)
            ids.push_back({t->Directory(), t->Name(), t->FilePath(), t->IndexPath()});
        m_backend = &detail::BackendFor(dir);
        m_db = m_backend->Join(ids, m_refs);
    }

    // The table as the session's statements name it.
    const std::string& Ref(size_t i) const { return m_refs[i]; }
    Dialect SqlDialect() const { return m_backend->SqlDialect(); }
    const char* IsSame() const { return m_backend->IsSame(); }
    const char* IsNotSame() const { return m_backend->IsNotSame(); }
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
        for (const auto& p : CompileKey(text, lookup, qualifier, SqlDialect()).parts)
            parts.push_back(p.sql);
        return parts;
    }

    // Runs `work` in one transaction over every file: committed whole, or rolled back and the
    // error passed on. The Table objects then re-read.
    template <typename Work>
    void InTransaction(Work work) {
        {
            BasicTransaction<sql::Db> tx(m_db, sql::Begin::Write);
            work();
            tx.Commit();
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
    detail::Backend* m_backend = nullptr;
    std::vector<std::string> m_refs;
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
                     const std::vector<std::string>& keyFields, std::string_view holdField,
                     const std::function<std::string(std::int64_t)>& thenOnMaster) {
    if (keyFields.empty()) throw StoreError("Moving records needs at least one key field");
    Session s(dir, {masterName, tempName});
    const auto& master = s.Fields(0);
    const auto& temp = s.Fields(1);
    if (master.size() != temp.size())
        throw StoreError(
            fmt::format("The tables {} and {} do not have the same fields", s.Name(1), s.Name(0)));
    int hold = holdField.empty() ? -1 : s.FieldIndex(1, holdField);

    // One statement moves the records: each key's first record in record order among those
    // not held back, unless the master table has the key already. Its SELECT sees the master
    // table as it was before the statement, and the engine finds the keys with the tags'
    // indexes in one pass instead of a statement per record.
    std::string held = hold >= 0 ? fmt::format("coalesce({}, 0) <> 0",
                                               SqlIdent(temp[static_cast<size_t>(hold)].name))
                                 : std::string("1 = 0");
    std::string inner, outer, masterCols;
    for (size_t i = 0; i < temp.size(); ++i) {
        inner += fmt::format("{}{} AS c{}", i ? ", " : "", SqlIdent(temp[i].name), i);
        outer += fmt::format("{}t.c{}", i ? ", " : "", i);
        masterCols += (i ? ", " : "") + SqlIdent(master[i].name);
    }
    std::vector<std::string> tempKey = s.KeySql(1, keyFields);
    std::vector<std::string> masterKey = s.KeySql(0, keyFields, "m.");
    std::string partition, found;
    for (size_t k = 0; k < masterKey.size(); ++k) {
        inner += fmt::format(", {} AS k{}", tempKey[k], k);
        partition += (k ? ", " : "") + tempKey[k];
        // IS: an empty key part matches an empty one.
        found += fmt::format("{}{}{}t.k{}", k ? " AND " : "", masterKey[k], s.IsSame(), k);
    }
    auto count = [&](const std::string& sql) {
        auto st = s.Db().Prepare(sql);
        return st.Step() ? st.ColumnInt(0) : 0;
    };

    MoveResult r;
    s.InTransaction([&] {
        const std::int64_t all = count("SELECT count(*) FROM " + s.Ref(1));
        r.remaining =
            hold >= 0 ? count(fmt::format("SELECT count(*) FROM {} WHERE {}", s.Ref(1), held)) : 0;
        const std::int64_t last = count("SELECT coalesce(max(rowid), 0) FROM " + s.Ref(0));
        s.Db().Exec(fmt::format(
            "INSERT INTO {0}({1}) SELECT {2} FROM (SELECT {3}, rowid AS r_, row_number() OVER "
            "(PARTITION BY {4} ORDER BY rowid) AS n_ FROM {5} WHERE NOT ({6})) t WHERE t.n_ = 1 "
            "AND NOT EXISTS (SELECT 1 FROM {0} m WHERE {7}) ORDER BY t.r_",
            s.Ref(0), masterCols, outer, inner, partition, s.Ref(1), held, found));
        r.added = count(fmt::format("SELECT count(*) FROM {} WHERE rowid > {}", s.Ref(0), last));
        r.dropped = all - r.remaining - r.added;
        if (r.remaining == 0)
            s.Db().Exec("DELETE FROM " + s.Ref(1));
        else
            s.Db().Exec(fmt::format("DELETE FROM {} WHERE NOT ({})", s.Ref(1), held));
        if (thenOnMaster) s.Db().Exec(detail::NameTheTable(thenOnMaster(last), s.Ref(0)));
    });
    return r;
}

void ReplaceContents(const fs::path& dir, const std::vector<TableContents>& tables,
                     const std::function<void(Table&)>& open) {
    if (tables.empty()) return;
    std::vector<std::string_view> names;
    names.reserve(tables.size());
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
        p.insert = fmt::format("INSERT INTO {}({}) VALUES({})", s.Ref(i), cols, params);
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
            s.Db().Exec("DELETE FROM " + s.Ref(i));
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
    auto st = s.Db().Prepare(
        fmt::format("UPDATE {1} SET {0} = ?1 WHERE {0}{2}?1", col, s.Ref(0), s.IsNotSame()));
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
        auto st = s.Db().Prepare(
            fmt::format("UPDATE {} SET {} = ?1 WHERE {}{}?2", s.Ref(0), col, key, s.IsSame()));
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
        fmt::format("SELECT {0} FROM {3} t JOIN {4} m ON m.rowid = "
                    "(SELECT min(x.rowid) FROM {4} x WHERE {1}{5}{2}) ORDER BY t.rowid",
                    cols, masterKey, key, s.Ref(1), s.Ref(0), s.IsSame()));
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
