// Index tags, key search, filters and table maintenance.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <unordered_map>

#include "store/Dbf.h"
#include "store/Errors.h"
#include "store/Table.h"
#include "store/TableImpl.h"
#include "store/Transaction.h"
#include "store/ValueConvert.h"

namespace ardmark::store {

namespace {

// A search value as the key part compares it.
Value KeyValue(const Value& v, ExprType type) {
    // A value of none of the listed types leaves the text empty, so for a text key it searches for
    // the empty key.
    switch (type) {
        case ExprType::Text: {
            std::string s;
            if (auto* p = std::get_if<std::string>(&v))
                s = *p;
            else if (auto* d = std::get_if<Date>(&v))
                s = d->ToText();
            else if (auto* dt = std::get_if<DateTime>(&v))
                s = dt->ToIso();  // as a date-time field stores it
            else if (auto* i = std::get_if<std::int64_t>(&v))
                s = std::to_string(*i);
            else if (auto* x = std::get_if<double>(&v))
                s = fmt::format("{}", *x);
            else if (auto* b = std::get_if<bool>(&v))
                s = *b ? "T" : "F";
            // Keys are indexed without trailing blanks, so the search text must lose them too:
            // "SMITH  " is searched as "SMITH". An all-blank value becomes "".
            while (!s.empty() && s.back() == ' ')
                s.pop_back();
            return Value{s};
        }
        // A double is compared as it is, and text with a point goes through the float conversion,
        // so "2.5" keeps its fraction. Everything else is converted to an integer.
        case ExprType::Number: {
            FieldDef f{"KEY", FieldType::Numeric, 20, 0};
            if (std::holds_alternative<double>(v)) return v;
            if (auto* s = std::get_if<std::string>(&v)) {
                if (s->find('.') != std::string::npos) return Value{ValueToFloat(f, v)};
            }
            return Value{ValueToInteger(f, v)};
        }
        // A date key is compared as its ISO text, so the value is first read as a date and then
        // written in that form.
        case ExprType::Date: {
            FieldDef f{"KEY", FieldType::Date, 8, 0};
            return Value{ValueToDate(f, v).ToIso()};
        }
        // Logical keys compare as the integers 1 and 0, not as the "T" and "F" a text key uses.
        case ExprType::Logical: {
            FieldDef f{"KEY", FieldType::Logical, 1, 0};
            return Value{std::int64_t{ValueToBoolean(f, v) ? 1 : 0}};
        }
    }
    return v;
}

// The search values of "the key equals these values" on a tag, as the key parts compare them:
// one value per leading part of a compound key, one value for the whole of an expression key.
std::vector<Value> KeyParams(const Table::Impl::Tag& tag, const std::vector<Value>& values) {
    if (values.empty()) throw StoreError("A key search needs at least one value");
    std::vector<Value> params;
    params.reserve(values.size());
    if (tag.key.compound) {
        // Fewer values than parts are allowed and search on the leading parts; more are an error,
        // since parts[i] below would have no entry for them.
        if (values.size() > tag.key.parts.size())
            throw StoreError(fmt::format("The tag {} has {} key parts, not {}", tag.def.name,
                                         tag.key.parts.size(), values.size()));
        for (size_t i = 0; i < values.size(); ++i)
            params.push_back(KeyValue(values[i], tag.key.parts[i].type));
    } else {
        if (values.size() != 1)
            throw StoreError(fmt::format("The tag {} takes one key value", tag.def.name));
        params.push_back(KeyValue(values[0], tag.key.wholeType));
    }
    return params;
}

// The condition for `count` values (checked by KeyParams), and how many leading key parts it
// holds to one value each.
std::string KeyWhere(const Table::Impl::Tag& tag, size_t count, size_t* fixedParts) {
    // An expression key is compared as a whole, and KeyParams has let just one value through, so
    // count plays no part here. With several parts the result is 0: equality of the whole does not
    // tell the ordering which single parts are constant.
    if (!tag.key.compound) {
        *fixedParts = tag.key.parts.size() == 1 ? 1 : 0;  // the whole key is its one part
        return tag.key.wholeSql + " = ?";
    }
    std::string where;
    // Two values on parts a, b, c give "a = ? AND b = ?" and fixedParts 2, so only c is still open
    // within the result.
    for (size_t i = 0; i < count; ++i)
        where += fmt::format("{}{} = ?", i ? " AND " : "", tag.key.parts[i].sql);
    *fixedParts = count;
    return where;
}

}  // namespace

// Compiles the definition first, so a bad key or condition throws before the database or the tag
// list changes. writeManifest does two things: it drops an index of the same name before building,
// and it saves the tag list. With buildIndex false the tag is only registered in memory.
void Table::CreateTagInternal(const TagDef& tag, bool writeManifest, bool buildIndex) {
    Impl& d = *m_impl;
    FieldLookup lookup = [&d](std::string_view name) -> const FieldDef* {
        auto it = d.fieldIndex.find(ToUpper(name));
        return it == d.fieldIndex.end() ? nullptr : &d.fields[static_cast<size_t>(it->second)];
    };
    if (tag.name.empty() || tag.name.size() > 64)
        throw DefinitionError(fmt::format("Invalid tag name \"{}\"", tag.name));
    // The name goes into the name of an SQL index, hence only letters, digits and "_". The cast
    // matters because isalnum is undefined for negative char values.
    for (char c : tag.name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            throw DefinitionError(fmt::format("Invalid tag name \"{}\"", tag.name));
    Impl::Tag t;
    t.def = tag;
    const Dialect dialect = d.dialect;
    const bool pg = dialect == Dialect::Postgres;
    t.key = CompileKey(tag.key, lookup, {}, dialect);
    if (!tag.condition.empty()) t.condSql = CompileCondition(tag.condition, lookup, {}, dialect);
    // The key is compiled twice, once for the subquery's alias u and once for the table itself, so
    // that both sides of the comparison name their own record. If records 3 and 7 share a key,
    // min(u.rowid) is 3 and only record 3 passes.
    if (tag.unique) {
        // A unique tag shows the first record of every key value.
        CompiledKey inner = CompileKey(tag.key, lookup, "u.", dialect);
        CompiledKey outer = CompileKey(tag.key, lookup, d.ref + ".", dialect);
        std::string match;
        for (size_t i = 0; i < inner.parts.size(); ++i)
            match +=
                fmt::format("{}{} = {}", i ? " AND " : "", inner.parts[i].sql, outer.parts[i].sql);
        // The subquery needs the tag's condition as well. If record 3 failed it and record 7 met
        // it, the minimum would still be 3 without this, and the key would vanish from the tag.
        if (!tag.condition.empty())
            match += " AND " + CompileCondition(tag.condition, lookup, "u.", dialect);
        t.uniqueSql =
            fmt::format("{}.rowid = (SELECT min(u.rowid) FROM {} u WHERE {})", d.ref, d.ref, match);
    }
    // Only building is refused; a definition can still be registered on a joined table with
    // buildIndex false.
    if (buildIndex && d.joined)
        throw StoreError(
            fmt::format("{}: cannot create a tag of a table joined with others", m_name));
    if (buildIndex) {
        // A server takes an index expression in parentheses; SQLite matches its indexes to
        // the statements' expressions as written. SQLite's indexes end in the record number;
        // a server's index gets it as its last column, so that the cursor's order (the key,
        // then the record number) comes from the index alone, without a sort of each run of
        // equal keys.
        std::string cols;
        // A part's own direction and the tag's direction cancel out: a descending part in a
        // descending tag is indexed ascending, and DESC is written only when exactly one of the
        // two is set.
        for (const auto& p : t.key.parts)
            cols += (cols.empty() ? "" : ", ") + (pg ? "(" + p.sql + ")" : p.sql) +
                    (p.descending != tag.descending ? " DESC" : "");
        if (pg) cols += tag.descending ? ", rowid DESC" : ", rowid";
        std::string create = fmt::format("CREATE INDEX IF NOT EXISTS {} ON {}({}){}{}",
                                         d.backend->IndexName(d.id, tag.name), d.ref, cols,
                                         t.condSql.empty() ? "" : " WHERE ", t.condSql);
        // CREATE INDEX IF NOT EXISTS keeps an index that already has this name, whatever its
        // definition. Dropping it first makes a changed key or condition take effect.
        if (writeManifest) d.db.Exec(d.backend->DropIndexSql(d.id, tag.name));
        d.db.Exec(create);
    }
    // A redefined tag is replaced in its old place. d.active is a position in this list, so
    // removing and appending instead would make it point at another tag.
    auto existing = std::find_if(d.tags.begin(), d.tags.end(), [&tag](const Impl::Tag& x) {
        return NamesEqual(x.def.name, tag.name);
    });
    if (existing != d.tags.end())
        *existing = std::move(t);
    else
        d.tags.push_back(std::move(t));
    // The whole list is written each time, which is why this comes after the new tag has been put
    // into d.tags.
    if (writeManifest && m_kind == TableKind::Adt) {
        std::vector<TagDef> defs;
        for (const auto& x : d.tags)
            defs.push_back(x.def);
        d.backend->SaveTags(d.id, d.db, defs);
    }
    // The saved position belongs to the old key, and the cached statements carry the SQL of the
    // old definition under the same tag number, so all of them must go.
    d.posKnown = false;
    d.findSql.clear();
    d.lookups.clear();
    d.Invalidate();
}

void Table::CreateTag(const TagDef& tag) {
    CheckBrowse();
    CreateTagInternal(tag, true);
}

std::vector<TagDef> Table::Tags() const {
    CheckOpen();
    std::vector<TagDef> defs;
    for (const auto& t : m_impl->tags)
        defs.push_back(t.def);
    return defs;
}

bool Table::HasTag(std::string_view name) const {
    CheckOpen();
    for (const auto& t : m_impl->tags)
        if (NamesEqual(t.def.name, name)) return true;
    return false;
}

// Changes the order but keeps the current record. An empty name selects no tag.
void Table::SetActiveTag(std::string_view name) {
    CheckBrowse();
    Impl& d = *m_impl;
    int found = -1;
    if (!name.empty()) {
        for (size_t i = 0; i < d.tags.size(); ++i)
            if (NamesEqual(d.tags[i].def.name, name)) found = static_cast<int>(i);
        // Thrown before d.active is touched, so an unknown name leaves the previous order in
        // force.
        if (found < 0)
            throw StoreError(
                fmt::format("The index tag {} does not exist in {}", name, IndexPath().string()));
    }
    // posKey holds key values of the former tag and means nothing in the new order. The position
    // of the current record is loaded again only after d.active has changed, and the records read
    // ahead in the old order are dropped.
    d.active = found;
    d.posKey.clear();
    d.posKnown = false;
    if (m_hasRecord) d.LoadPosition(m_rowid);
    d.Invalidate();
}

std::string Table::ActiveTag() const {
    CheckOpen();
    const auto* t = m_impl->ActiveTag();
    return t ? t->def.name : std::string();
}

// On a hit the cursor moves to the first matching record in tag order. On a miss both paths return
// before any cursor state is written, so the current record and the read-ahead buffer stay as they
// were.
bool Table::FindKey(const std::vector<Value>& values) {
    CheckBrowse();
    Impl& d = *m_impl;
    const Impl::Tag* tag = d.ActiveTag();
    if (!tag)
        throw StoreError(fmt::format("The table {} has no active index tag to search", m_name));
    const std::vector<Value> params = KeyParams(*tag, values);
    // A text key of one part is searched as the start of a range, so the records after the
    // found one come with it: a walk over the student's records then needs no second query.
    const bool prefetch = tag->key.parts.size() == 1 && values.size() == 1 &&
                          !tag->def.descending && !tag->def.unique &&
                          !tag->key.parts[0].descending && tag->key.parts[0].type == ExprType::Text;
    if (prefetch) {
        // Slot 0 is free for the range statement because KeyParams rejects an empty list, so the
        // equality searches below use slots from 1 up.
        sql::Stmt*& range = d.findSql[{d.active, 0}];
        if (!range) range = &d.Cached(d.Select(true, tag->key.parts[0].sql + " >= ?"));
        auto& st = *range;
        st.Reset();
        detail::BindValue(st, 1, params[0]);
        // The found record and up to two after it. The number is bound as the statement's row
        // limit, and a shorter result below means the order has ended.
        constexpr int kAhead = 3;
        st.BindInt(2, kAhead);
        std::vector<Impl::Row> rows;
        // With 5 fields the key is column 6, counted from 0: the fields and one more column stand
        // before it.
        const int keyColumn = static_cast<int>(d.fields.size()) + 1;
        while (st.Step()) {
            // The first record in key order tells whether the key is there at all; a miss
            // reads none of the records after it.
            if (rows.empty() && detail::RawColumnValue(st, keyColumn) != params[0]) break;
            // Later rows are not compared with the key. They are simply the next records in order
            // and may carry a greater key.
            rows.push_back(d.ReadRow(st));
        }
        st.Reset();
        if (rows.empty()) return false;
        m_rowid = rows.front().rowid;
        m_row = std::move(rows.front().values);
        d.posKey = std::move(rows.front().keyPos);
        d.posKnown = true;
        m_hasRecord = true;
        m_eof = m_bof = false;
        // The first row has become the current record, so only the rest goes into the buffer. This
        // has to follow the moves out of rows.front(), and it handles a single row as an empty
        // buffer.
        d.buffer.assign(std::make_move_iterator(rows.begin() + 1),
                        std::make_move_iterator(rows.end()));
        d.bufferPos = 0;
        d.bufferValid = true;
        d.bufferForward = true;
        // Two rows where three were asked for mean that nothing follows them; exactly three leave
        // the question open, and the next read answers it.
        d.exhausted = rows.size() < static_cast<size_t>(kAhead);
        d.bufferGeneration = d.generation->load();
        d.nextBatch = 16;
        return true;
    }
    // The statement text depends only on the tag, the filter and the number of values.
    sql::Stmt*& search = d.findSql[{d.active, values.size()}];
    if (!search) {
        size_t fixed = 0;
        std::string where = KeyWhere(*tag, values.size(), &fixed);
        search = &d.Cached(d.Select(true, where, fixed));
    }
    auto& st = *search;
    st.Reset();
    int p = 1;
    for (const auto& v : params)
        detail::BindValue(st, p++, v);
    // The row limit follows the key values: with two of them it is parameter 3.
    st.BindInt(p, 1);
    if (!st.Step()) {
        st.Reset();
        return false;
    }
    // The row is read out before the reset, which gives up the statement's current row. The reset
    // is needed because a SQLite statement stopped at a row keeps its read open until then.
    auto row = d.ReadRow(st);
    st.Reset();
    m_rowid = row.rowid;
    m_row = std::move(row.values);
    d.posKey = std::move(row.keyPos);
    d.posKnown = true;
    m_hasRecord = true;
    m_eof = m_bof = false;
    d.Invalidate();
    d.nextBatch = 2;  // after a search the caller reads on to the next key, rarely further
    return true;
}

// Returns the given fields of all records that match, in tag order, without moving the cursor or
// changing the current record. No match gives an empty list. Like FindKey it accepts values for
// only the leading parts of a compound key.
std::vector<std::vector<Value>> Table::Lookup(const std::vector<Value>& values,
                                              const std::vector<std::string>& fields) {
    CheckBrowse();
    Impl& d = *m_impl;
    const Impl::Tag* tag = d.ActiveTag();
    if (!tag)
        throw StoreError(fmt::format("The table {} has no active index tag to search", m_name));
    const std::vector<Value> params = KeyParams(*tag, values);
    // One prepared statement per tag, number of values and list of fields.
    std::string planKey = std::to_string(d.active) + ';' + std::to_string(values.size());
    for (const auto& f : fields)
        (planKey += ';') += f;
    auto it = d.lookups.find(planKey);
    if (it == d.lookups.end()) {
        Impl::LookupPlan plan;
        std::string cols;
        for (const auto& f : fields) {
            int i = IndexOf(f);
            Field(i, f);
            plan.index.push_back(i);
            cols += (cols.empty() ? "" : ", ") + SqlIdent(d.fields[static_cast<size_t>(i)].name);
        }
        size_t fixed = 0;
        std::string where = KeyWhere(*tag, values.size(), &fixed);
        std::string base = d.BaseWhere();
        if (!base.empty()) where = base + " AND " + where;
        plan.stmt = d.db.Prepare(fmt::format("SELECT {} FROM {} WHERE {} ORDER BY {}", cols, d.ref,
                                             where, d.OrderBy(true, fixed)));
        // The plan is stored only after Prepare has succeeded, so a statement that fails leaves no
        // half-made entry behind.
        it = d.lookups.emplace(std::move(planKey), std::move(plan)).first;
    }
    auto& st = it->second.stmt;
    const auto& index = it->second.index;
    st.Reset();
    int p = 1;
    for (const auto& v : params)
        detail::BindValue(st, p++, v);
    std::vector<std::vector<Value>> rows;
    while (st.Step()) {
        std::vector<Value> row;
        row.reserve(index.size());
        // Columns come in the order of the requested fields; index leads from each column back to
        // the definition its value is converted by.
        for (size_t c = 0; c < index.size(); ++c)
            row.push_back(detail::ColumnValue(st, static_cast<int>(c),
                                              d.fields[static_cast<size_t>(index[c])]));
        rows.push_back(std::move(row));
    }
    st.Reset();
    return rows;
}

// out[i] holds the rows for keys[i], empty when there are none, so the result has the length of
// keys. A key given twice gets its rows at both places although it is searched once.
std::vector<std::vector<std::vector<Value>>> Table::LookupEach(
    const std::vector<Value>& keys, const std::vector<std::string>& fields) {
    CheckBrowse();
    Impl& d = *m_impl;
    const Impl::Tag* tag = d.ActiveTag();
    if (!tag)
        throw StoreError(fmt::format("The table {} has no active index tag to search", m_name));
    std::vector<std::vector<std::vector<Value>>> out(keys.size());
    // A text key, searched as its first part (or whole), is matched back to the keys by its
    // text; other keys are searched one by one.
    const bool text = (tag->key.compound || tag->key.parts.size() == 1) &&
                      tag->key.parts[0].type == ExprType::Text;
    if (!text) {
        for (size_t i = 0; i < keys.size(); ++i)
            out[i] = Lookup({keys[i]}, fields);
        return out;
    }
    std::unordered_map<std::string, std::vector<size_t>> positions;
    std::vector<std::string> distinct;
    for (size_t i = 0; i < keys.size(); ++i) {
        // KeyParams trims the text, so "A1" and "A1 " count as one key. For the keys A, B, A the
        // map holds A at 0 and 2 and B at 1, and distinct is A, B.
        std::string key = std::get<std::string>(KeyParams(*tag, {keys[i]})[0]);
        auto& at = positions[key];
        if (at.empty()) distinct.push_back(key);
        at.push_back(i);
    }
    if (distinct.empty()) return out;

    constexpr size_t kKeys = 200;  // values per statement; a short last run repeats its last
    std::string planKey = "each;" + std::to_string(d.active);
    for (const auto& f : fields)
        (planKey += ';') += f;
    auto it = d.lookups.find(planKey);
    if (it == d.lookups.end()) {
        Impl::LookupPlan plan;
        const std::string& keySql = tag->key.parts[0].sql;
        // The key is selected as column 0 so that a row can be matched to its keys; the fields
        // therefore start at column 1.
        std::string cols = keySql;
        for (const auto& f : fields) {
            int i = IndexOf(f);
            Field(i, f);
            plan.index.push_back(i);
            cols += ", " + SqlIdent(d.fields[static_cast<size_t>(i)].name);
        }
        std::string list;
        for (size_t i = 0; i < kKeys; ++i)
            list += i ? ",?" : "?";
        std::string where = fmt::format("{} IN ({})", keySql, list);
        std::string base = d.BaseWhere();
        if (!base.empty()) where = base + " AND " + where;
        // Many key values come back in one result, so no key part is passed as fixed here, unlike
        // in Lookup.
        plan.stmt = d.db.Prepare(fmt::format("SELECT {} FROM {} WHERE {} ORDER BY {}", cols, d.ref,
                                             where, d.OrderBy(true)));
        it = d.lookups.emplace(std::move(planKey), std::move(plan)).first;
    }
    auto& st = it->second.stmt;
    const auto& index = it->second.index;
    // 450 distinct keys take three runs. The last starts at 400, binds keys 400 to 449 and then
    // repeats key 449 another 150 times. All 200 parameters are thus filled, and a repeated value
    // in IN adds no rows.
    for (size_t from = 0; from < distinct.size(); from += kKeys) {
        st.Reset();
        for (size_t k = 0; k < kKeys; ++k) {
            const std::string& key = distinct[std::min(from + k, distinct.size() - 1)];
            st.BindText(static_cast<int>(k + 1), key);
        }
        while (st.Step()) {
            auto found = positions.find(st.ColumnText(0));
            if (found == positions.end()) continue;
            std::vector<Value> row;
            row.reserve(index.size());
            for (size_t c = 0; c < index.size(); ++c)
                row.push_back(detail::ColumnValue(st, static_cast<int>(c + 1),
                                                  d.fields[static_cast<size_t>(index[c])]));
            // The copies for repeated keys are made first, since the move for the first position
            // empties row.
            for (size_t i = 1; i < found->second.size(); ++i)
                out[found->second[i]].push_back(row);
            out[found->second[0]].push_back(std::move(row));
        }
        st.Reset();
    }
    return out;
}

// The expression is compiled before anything is stored, so one that fails to compile leaves the
// old filter working. A blank expression removes the filter. Either way the cursor goes to the
// first record.
void Table::SetFilter(std::string_view expression) {
    CheckBrowse();
    Impl& d = *m_impl;
    std::string sql;
    bool blank = expression.find_first_not_of(" \t") == std::string_view::npos;
    if (!blank) {
        FieldLookup lookup = [&d](std::string_view name) -> const FieldDef* {
            auto it = d.fieldIndex.find(ToUpper(name));
            return it == d.fieldIndex.end() ? nullptr : &d.fields[static_cast<size_t>(it->second)];
        };
        sql = CompileCondition(expression, lookup, {}, d.dialect);
    }
    d.filterSql = sql;
    d.findSql.clear();
    d.lookups.clear();
    m_filterText = blank ? std::string() : std::string(expression);
    d.Invalidate();
    First();
}

void Table::Pack() {
    CheckBrowse();
    Impl& d = *m_impl;
    // Neither SQLite nor PostgreSQL can run VACUUM inside a transaction.
    if (d.Depth() > 0)
        throw StoreError(fmt::format("{}: cannot pack inside a transaction", m_name));
    if (d.joined)
        throw StoreError(fmt::format("{}: cannot pack a table joined with others", m_name));
    // In a loaded DBF, deleted records are still rows marked by _deleted, and packing removes
    // those rows. The disk file follows when Flush writes it.
    if (d.dbfFile)
        d.db.Exec("DELETE FROM data WHERE _deleted <> 0");
    else if (d.dialect == Dialect::Sqlite)
        d.db.Exec("VACUUM");
    else
        d.db.Exec("VACUUM " + d.ref);
    d.Touch();
    First();
}

// The DELETE has no condition, so records hidden by the filter or the active tag go as well.
// Fields and tags stay.
void Table::Zap() {
    CheckBrowse();
    m_impl->db.Exec("DELETE FROM " + m_impl->ref);
    m_impl->Touch();
    First();
}

void Table::CopyTo(const std::filesystem::path& dir, std::string_view name, TableKind kind) {
    CheckBrowse();
    // Only the fields are handed on, so the copy is created without this table's tags.
    Create(dir, name, m_impl->fields, kind);
    Table target(dir, std::string(name), kind);
    target.Open();
    CopyInto(target);
    target.Close();
}

// Reads the table directly in record order, so filter and active tag do not limit what is copied,
// and this table's cursor stays put. Fields are paired by name; those the target lacks are left
// out.
void Table::CopyInto(Table& target) {
    CheckBrowse();
    target.CheckBrowse();
    Impl& d = *m_impl;
    // The SELECT below reads all fields, so the number kept here is also the column number. With
    // A, B, C here and A, C in the target, the map is 0 to A and 2 to C.
    std::vector<std::pair<size_t, std::string>> map;  // our field -> target field name
    for (size_t i = 0; i < d.fields.size(); ++i)
        if (target.FieldIndex(d.fields[i].name) >= 0) map.emplace_back(i, d.fields[i].name);
    std::string cols;
    for (const auto& f : d.fields)
        cols += (cols.empty() ? "" : ", ") + SqlIdent(f.name);
    auto st = d.db.Prepare(fmt::format("SELECT {} FROM {}{} ORDER BY rowid", cols, d.ref,
                                       d.dbfFile ? " WHERE _deleted = 0" : ""));
    // One transaction spans all the appends: an error at any record rolls back those already
    // posted.
    Transaction tx(target);
    while (st.Step()) {
        target.Append();
        for (const auto& [i, name] : map)
            target.Set(name, detail::ColumnValue(st, static_cast<int>(i), d.fields[i]));
        target.Post();
    }
    tx.Commit();
}

// Writes the whole DBF file anew from the loaded rows; other tables have nothing to do here. An
// edit in progress is posted first so that it reaches the file.
void Table::Flush() {
    CheckOpen();
    Impl& d = *m_impl;
    if (!d.dbfFile) return;
    if (m_state != EditState::Browse) Post();
    DbfTable out;
    out.fields = d.fields;
    std::string cols;
    for (const auto& f : d.fields)
        cols += SqlIdent(f.name) + ", ";
    // Records marked deleted are read too, so their mark survives in the file. With 3 fields,
    // _deleted is column 3, counted from 0.
    auto st = d.db.Prepare(fmt::format("SELECT {}_deleted FROM data ORDER BY rowid", cols));
    while (st.Step()) {
        DbfRecord rec;
        for (size_t i = 0; i < d.fields.size(); ++i)
            rec.values.push_back(detail::ColumnValue(st, static_cast<int>(i), d.fields[i]));
        rec.deleted = st.ColumnInt(static_cast<int>(d.fields.size())) != 0;
        out.records.push_back(std::move(rec));
    }
    WriteDbf(d.file, out);
    // Cleared only after the write, so an exception from WriteDbf leaves the table marked as
    // unsaved.
    d.dbfDirty = false;
}

}  // namespace ardmark::store

namespace ardmark::store {

namespace detail {

// Copies the statement and puts ref in place of the bare word data: with ref s.t, "UPDATE data SET
// x = 'data'" becomes "UPDATE s.t SET x = 'data'".
std::string NameTheTable(std::string_view statement, const std::string& ref) {
    std::string out;
    char quote = 0;
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t i = 0; i < statement.size(); ++i) {
        char c = statement[i];
        // A doubled quote inside a text, as in 'it''s', closes and at once reopens it, so the
        // state is right again without a special case.
        if (quote) {
            if (c == quote) quote = 0;
            out += c;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            continue;
        }
        // Both neighbours must be non-word characters, so "metadata" and "data_id" stay whole. The
        // loop's own step adds the fourth character to the 3 skipped here.
        if ((i == 0 || !word(statement[i - 1])) && i + 4 <= statement.size() &&
            NamesEqual(statement.substr(i, 4), "data") &&
            (i + 4 == statement.size() || !word(statement[i + 4]))) {
            out += ref;
            i += 3;
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace detail

// Callers write data as the table's name; SQLite takes the statement unchanged, a server gets the
// real name put in.
void Table::ExecuteUpdate(std::string_view statement) {
    CheckBrowse();
    if (m_impl->dialect == Dialect::Postgres)
        m_impl->db.Exec(detail::NameTheTable(statement, m_impl->ref));
    else
        m_impl->db.Exec(statement);
    m_impl->Touch();
    // The statement may have deleted the current record or moved it out of reach. The cursor then
    // goes to the first record; without a current record it is left alone.
    if (m_hasRecord && !GoTo(m_rowid)) First();
}

}  // namespace ardmark::store
