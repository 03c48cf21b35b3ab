#pragma once

// The inside of a Table: its engine connection, tags, read-ahead rows and cached statements.
// Internal to the store.

#include <array>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "store/Backend.h"
#include "store/Expression.h"
#include "store/Files.h"
#include "store/Sql.h"
#include "store/Table.h"
#include "store/TableFile.h"

namespace ardmark::store {

namespace detail {
// The connection several tables share for one transaction, its depth, and the change counters
// of the tables' files, which a rollback bumps so that every cursor over them re-reads.
struct JoinedTables {
    sql::Db db;
    int depth = 0;
    std::vector<std::shared_ptr<std::atomic<std::uint64_t>>> generations;
};

constexpr size_t kBatch = 256;
// On a server every batch is a round trip over the network: a walk reads further ahead.
constexpr size_t kServerBatch = 1024;

// Field names looked up without regard to case and without building an upper-case copy:
// every field access of every record goes through here.
struct NoCaseHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
        size_t h = 14695981039346656037ull;
        for (char c : s)
            h = (h ^ static_cast<size_t>(std::toupper(static_cast<unsigned char>(c)))) *
                1099511628211ull;
        return h;
    }
};
struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return NamesEqual(a, b); }
};
}  // namespace detail

struct Table::Impl {
    struct Tag {
        TagDef def;
        CompiledKey key;
        std::string condSql;
        std::string uniqueSql;
    };
    struct Row {
        std::int64_t rowid = 0;
        std::vector<Value> values;
        std::vector<Value> keyPos;
    };

    sql::Db db;
    // Tables joined into one transaction (Table::JoinTransactions): `db` then runs the
    // statements on the connection they share, and `own` keeps the table's own connection,
    // with which a server holds the open lock.
    std::shared_ptr<detail::JoinedTables> joined;
    sql::Db own;
    // The table as statements name it ("data" in its own file, a schema's table on a server).
    std::string ref = "data";
    Dialect dialect = Dialect::Sqlite;
    detail::Backend* backend = nullptr;
    detail::TableId id;
    std::filesystem::path file;
    std::vector<FieldDef> fields;
    std::unordered_map<std::string, int, detail::NoCaseHash, detail::NoCaseEqual> fieldIndex;
    // Field positions by the exact spelling last asked for (see Table::IndexOf).
    struct NameEntry {
        std::string name;
        int index = -1;
    };
    std::array<NameEntry, 256> nameCache;
    static size_t NameSlot(std::string_view s) {
        std::uint32_t h = 2166136261u;
        for (char c : s)
            h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return (h ^ (h >> 8) ^ (h >> 16)) & 255u;
    }
    std::vector<Tag> tags;
    int active = -1;
    std::string filterSql;
    std::optional<TableLock> lock;
    std::shared_ptr<std::atomic<std::uint64_t>> generation;
    std::uint64_t bufferGeneration = 0;
    bool dbfDirty = false;
    int txDepth = 0;
    // The transaction depth: the table's own, or that of the tables it is joined with.
    int& Depth() { return joined ? joined->depth : txDepth; }

    // Read-ahead rows in the cursor's direction; `exhausted` once the engine had no more.
    std::vector<Row> buffer;
    size_t bufferPos = 0;
    bool exhausted = false;
    bool bufferForward = true;
    // Read-ahead grows while the cursor walks and starts small after a jump (a key search),
    // where usually only a few records are read.
    size_t nextBatch = 16;
    bool bufferValid = false;
    // Position of the current record: its key parts (when known) and record number.
    std::vector<Value> posKey;
    bool posKnown = false;

    sql::Stmt insertStmt;
    std::map<std::string, sql::Stmt> cache;
    // Key searches by (tag, number of values): the statement, kept in `cache`.
    std::map<std::pair<int, size_t>, sql::Stmt*> findSql;
    // Lookup statements by tag, number of values and fields, with the fields' positions.
    struct LookupPlan {
        sql::Stmt stmt;
        std::vector<int> index;
    };
    std::unordered_map<std::string, LookupPlan> lookups;

    bool IsDbf() const { return !fields.empty() && dbfFile; }
    bool dbfFile = false;

    sql::Stmt& Cached(const std::string& sql) {
        auto it = cache.find(sql);
        if (it == cache.end()) it = cache.emplace(sql, db.Prepare(sql)).first;
        it->second.Reset();
        return it->second;
    }

    const Tag* ActiveTag() const {
        return active >= 0 ? &tags[static_cast<size_t>(active)] : nullptr;
    }

    std::string Columns() const {
        std::string s = "rowid";
        for (const auto& f : fields)
            s += ", " + SqlIdent(f.name);
        if (const Tag* t = ActiveTag())
            for (const auto& p : t->key.parts)
                s += ", " + p.sql;
        return s;
    }

    std::string BaseWhere() const {
        std::string w;
        auto add = [&](const std::string& c) {
            if (c.empty()) return;
            w += w.empty() ? c : " AND " + c;
        };
        if (const Tag* t = ActiveTag()) {
            add(t->condSql);
            add(t->uniqueSql);
        }
        add(filterSql);
        return w;
    }

    // forward: the cursor's own order; backward: its reverse. The first `fixedParts` key parts
    // are left out where the statement holds them equal to one value each: they order
    // nothing, and without them the engine walks the tag's index instead of sorting.
    std::string OrderBy(bool forward, size_t fixedParts = 0) const {
        const Tag* t = ActiveTag();
        bool tagDesc = t && t->def.descending;
        std::string s;
        if (t) {
            for (size_t i = fixedParts; i < t->key.parts.size(); ++i) {
                const auto& p = t->key.parts[i];
                bool desc = (p.descending != tagDesc) != !forward;
                s += p.sql + (desc ? " DESC, " : ", ");
            }
        }
        bool ridDesc = tagDesc != !forward;
        s += ridDesc ? "rowid DESC" : "rowid";
        return s;
    }

    std::string Select(bool forward, std::string_view extraWhere = {},
                       size_t fixedParts = 0) const {
        std::string where = BaseWhere();
        if (!extraWhere.empty())
            where += where.empty() ? std::string(extraWhere) : " AND " + std::string(extraWhere);
        return fmt::format("SELECT {} FROM {}{}{} ORDER BY {} LIMIT ?", Columns(), ref,
                           where.empty() ? "" : " WHERE ", where, OrderBy(forward, fixedParts));
    }

    Row ReadRow(sql::Stmt& st) const {
        Row r;
        r.rowid = st.ColumnInt(0);
        r.values.reserve(fields.size());
        int col = 1;
        for (const auto& f : fields)
            r.values.push_back(detail::ColumnValue(st, col++, f));
        if (const Tag* t = ActiveTag()) {
            r.keyPos.reserve(t->key.parts.size());
            for (size_t i = 0; i < t->key.parts.size(); ++i)
                r.keyPos.push_back(detail::RawColumnValue(st, col++));
        }
        return r;
    }

    // Loads the key parts of record `rowid` into posKey.
    // A record deleted meanwhile keeps its last known position.
    void LoadPosition(std::int64_t rowid) {
        if (const Tag* t = ActiveTag()) {
            std::string cols;
            for (const auto& p : t->key.parts)
                cols += (cols.empty() ? "" : ", ") + p.sql;
            auto& st = Cached(fmt::format("SELECT {} FROM {} WHERE rowid = ?", cols, ref));
            st.BindInt(1, rowid);
            if (st.Step()) {
                posKey.clear();
                for (size_t i = 0; i < t->key.parts.size(); ++i)
                    posKey.push_back(detail::RawColumnValue(st, static_cast<int>(i)));
            }
            st.Reset();
        } else {
            posKey.clear();
        }
        posKnown = true;
    }

    void Invalidate() {
        buffer.clear();
        bufferPos = 0;
        bufferValid = false;
    }

    void Touch() {
        ++*generation;
        Invalidate();
        nextBatch = 4;  // a walk that writes as it goes re-reads a little at a time
        if (dbfFile) dbfDirty = true;
    }

    bool Stale() const { return bufferGeneration != generation->load(); }
};

}  // namespace ardmark::store
