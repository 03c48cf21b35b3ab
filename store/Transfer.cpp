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
        m_backend = &detail::NativeBackend();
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
        m_db.BeginTransaction(sql::Begin::Write);
        try {
            work();
            m_db.Commit();
        } catch (...) {
            try {
                m_db.Rollback();
            } catch (const EngineError&) {  // a connection lost takes its transaction with it
            }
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
    detail::Backend* m_backend = nullptr;
    std::vector<std::string> m_refs;
    sql::Db m_db;
};

std::string_view RTrim(std::string_view s) {
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Passes a column of one statement's row to another's parameter as the engine holds it.
void CopyColumn(const sql::Stmt& from, int col, sql::Stmt& to, int param) {
    switch (from.Kind(col)) {
        case sql::ColumnKind::Null:
            to.BindNull(param);
            break;
        case sql::ColumnKind::Integer:
            to.BindInt(param, from.ColumnInt(col));
            break;
        case sql::ColumnKind::Float:
            to.BindDouble(param, from.ColumnDouble(col));
            break;
        case sql::ColumnKind::Text:
            to.BindText(param, from.ColumnView(col));
            break;
    }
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
        keyWhere += fmt::format("{}{}{}?{}", k ? " AND " : "", masterKey[k], s.IsSame(), k + 1);
    }
    const int keyCol = static_cast<int>(temp.size());

    MoveResult r;
    s.InTransaction([&] {
        auto walk =
            s.Db().Prepare(fmt::format("SELECT {} FROM {} ORDER BY rowid", tempCols, s.Ref(1)));
        auto found =
            s.Db().Prepare(fmt::format("SELECT 1 FROM {} WHERE {} LIMIT 1", s.Ref(0), keyWhere));
        auto append = s.Db().Prepare(
            fmt::format("INSERT INTO {}({}) VALUES({})", s.Ref(0), masterCols, params));
        // Walking in record order and appending as we go leaves the first record of a key
        // in the master table: a later copy then finds it there and is dropped.
        while (walk.Step()) {
            if (hold >= 0 && !walk.ColumnIsNull(hold) && walk.ColumnInt(hold) != 0) {
                ++r.remaining;
                continue;
            }
            found.Reset();
            for (size_t k = 0; k < masterKey.size(); ++k)
                CopyColumn(walk, keyCol + static_cast<int>(k), found, static_cast<int>(k + 1));
            if (found.Step()) {
                ++r.dropped;
                continue;
            }
            append.Reset();
            for (size_t i = 0; i < temp.size(); ++i)
                CopyColumn(walk, static_cast<int>(i), append, static_cast<int>(i + 1));
            append.Step();
            ++r.added;
        }
        found.Reset();
        append.Reset();
        if (r.remaining == 0)
            s.Db().Exec("DELETE FROM " + s.Ref(1));
        else
            s.Db().Exec(fmt::format("DELETE FROM {} WHERE coalesce({}, 0) = 0", s.Ref(1),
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
