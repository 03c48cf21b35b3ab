// Walking, searching and editing records of an open table.

#include <fmt/format.h>

#include <algorithm>

#include "store/Errors.h"
#include "store/Table.h"
#include "store/TableImpl.h"
#include "store/ValueConvert.h"

namespace ardmark::store {

using detail::kBatch;

// Walks a table through a buffer of rows read ahead, and holds one record's changes in memory
// until they are written. ReadAhead fills the buffer, from an end of the order or strictly beyond
// the current record, and TakeBufferRow makes its next row current. Moves first post a pending
// edit through CheckBrowse; Append or Edit must come before Set, and Post or Cancel ends the
// change. Writes call Touch, which raises the shared generation counter, so a cursor holding older
// rows finds them stale and reads again from m_rowid and posKey. Transactions nest by a depth
// count.
void Table::ReadAhead(bool forward, bool after) {
    Impl& d = *m_impl;
    if (after && !d.posKnown) d.LoadPosition(m_rowid);
    d.buffer.clear();
    const size_t batch = d.nextBatch;
    // Batches grow fourfold up to the cap: after First they are 16, 64 and 256 rows, then 1024 on
    // Postgres. After a jump or a write they start again at 4.
    d.nextBatch =
        std::min(d.dialect == Dialect::Postgres ? detail::kServerBatch : kBatch, batch * 4);
    auto run = [&](const std::string& where, const std::vector<Value>& params, size_t fixed) {
        auto& st = d.Cached(d.Select(forward, where, fixed));
        int p = 1;
        for (const auto& v : params)
            detail::BindValue(st, p++, v);
        // The LIMIT is what the batch still lacks: with a batch of 16 and 5 rows found by earlier
        // ranges, this one may add 11.
        st.BindInt(p, static_cast<std::int64_t>(batch - d.buffer.size()));
        while (st.Step())
            d.buffer.push_back(d.ReadRow(st));
        st.Reset();
    };
    if (!after) {
        run({}, {}, 0);
    } else {
        // The rows after a position, in order, are the rows of the same key with a later
        // record number, then those equal in the first k-1 parts and later in part k, and so
        // on up to the first part. Each step is one range of the tag's index, so a re-seek
        // costs a few index searches however many records share a key.
        const Impl::Tag* tag = d.ActiveTag();
        bool tagDesc = tag && tag->def.descending;
        size_t k = tag ? tag->key.parts.size() : 0;
        // A key position taken under another tag can have a different number of parts, so it is
        // loaded again for the active tag.
        if (d.posKey.size() != k) d.LoadPosition(m_rowid);
        // A record that went away before its place in this order was known: start over.
        if (d.posKey.size() != k) run({}, {}, 0);
        // A server compares the whole position at once, (parts..., rowid) > (values...),
        // in one search of the tag's index, when every part runs the same way as the
        // record number.
        bool oneWay = d.dialect == Dialect::Postgres && k > 0 && d.posKey.size() == k;
        // A descending tag turns the parts and the record number round together, so it still
        // allows the single comparison; one descending part inside the key does not.
        for (size_t i = 0; oneWay && i < k; ++i)
            oneWay = !tag->key.parts[i].descending;
        if (oneWay) {
            std::string row, marks;
            for (const auto& part : tag->key.parts) {
                row += part.sql + ", ";
                marks += "?, ";
            }
            std::vector<Value> params = d.posKey;
            params.push_back(Value{m_rowid});
            run(fmt::format("({}rowid) {} ({}?)", row, tagDesc != !forward ? "<" : ">", marks),
                params, 0);
        }
        // Level runs from k down to 0. With key parts (a, b) the ranges are a = ? AND b = ? AND
        // rowid > ?, then a = ? AND b > ?, then a > ?. The order matters, since rows are appended
        // to the buffer as found, and the loop ends early once the batch is full.
        for (size_t level = k + 1;
             !oneWay && d.posKey.size() == k && level-- > 0 && d.buffer.size() < batch;) {
            std::string where;
            std::vector<Value> params;
            for (size_t i = 0; i < level && i < k; ++i) {
                where +=
                    fmt::format("{}{} = ?", where.empty() ? "" : " AND ", tag->key.parts[i].sql);
                params.push_back(d.posKey[i]);
            }
            if (level == k) {
                bool desc = tagDesc != !forward;
                where +=
                    fmt::format("{}rowid {} ?", where.empty() ? "" : " AND ", desc ? "<" : ">");
                params.push_back(Value{m_rowid});
            } else {
                const auto& part = tag->key.parts[level];
                // Three things can turn the direction: the part, the tag and a backward walk. Two
                // of them cancel out, so a descending part in a descending tag, walked forward, is
                // read with ">". OrderBy uses the same rule, and the two must agree or rows would
                // be skipped or repeated.
                bool desc = (part.descending != tagDesc) != !forward;
                where += fmt::format("{}{} {} ?", where.empty() ? "" : " AND ", part.sql,
                                     desc ? "<" : ">");
                params.push_back(d.posKey[level]);
            }
            run(where, params, std::min(level, k));
        }
    }
    // A short batch means the engine had no more rows. When the last rows fill the batch exactly,
    // this stays false and the next read finds an empty buffer instead.
    d.exhausted = d.buffer.size() < batch;
    d.bufferPos = 0;
    d.bufferValid = true;
    d.bufferForward = forward;
    d.bufferGeneration = d.generation->load();
}

// Needs bufferPos below the buffer's size. The row is moved out, so its slot is spent, and its key
// parts become posKey, which lets a later ReadAhead start from here without a query.
void Table::TakeBufferRow() {
    Impl& d = *m_impl;
    auto& row = d.buffer[d.bufferPos++];
    m_rowid = row.rowid;
    m_row = std::move(row.values);
    d.posKey = std::move(row.keyPos);
    d.posKnown = true;
    m_hasRecord = true;
}

// The record is searched by number alone, without BaseWhere, so one that the filter or tag
// condition leaves out can still become current. When it is not found nothing changes, and GoTo
// relies on that. Without loadValues, m_row and posKey stay as they were.
void Table::MoveToRow(std::int64_t rowid, bool loadValues) {
    Impl& d = *m_impl;
    if (loadValues) {
        auto& st = d.Cached(fmt::format("SELECT {} FROM {} WHERE rowid = ?", d.Columns(), d.ref));
        st.BindInt(1, rowid);
        if (!st.Step()) {
            st.Reset();
            return;
        }
        auto row = d.ReadRow(st);
        st.Reset();
        m_row = std::move(row.values);
        d.posKey = std::move(row.keyPos);
        d.posKnown = true;
    }
    m_rowid = rowid;
    m_hasRecord = true;
    m_eof = m_bof = false;
    d.Invalidate();
    d.nextBatch = 4;
}

void Table::CheckBrowse() {
    CheckOpen();
    // Post may throw, and then the move that called this does not take place and the cursor stays
    // on its record.
    if (m_state != EditState::Browse) Post();
}

void Table::First() {
    CheckBrowse();
    m_impl->nextBatch = 16;
    ReadAhead(true, false);
    if (m_impl->buffer.empty()) {
        m_hasRecord = false;
        m_row.clear();
        m_eof = m_bof = true;
        return;
    }
    TakeBufferRow();
    m_bof = true;
    m_eof = false;
}

void Table::Last() {
    CheckBrowse();
    m_impl->nextBatch = 16;
    // Reading backward makes the last record the first row of the buffer, and the rows before it
    // are ready for Prior.
    ReadAhead(false, false);
    if (m_impl->buffer.empty()) {
        m_hasRecord = false;
        m_row.clear();
        m_eof = m_bof = true;
        return;
    }
    TakeBufferRow();
    m_eof = true;
    m_bof = false;
}

void Table::Next() {
    CheckBrowse();
    if (!m_hasRecord) {
        m_eof = true;
        return;
    }
    Impl& d = *m_impl;
    // Rows read for the other direction lie on the wrong side of the current record, so turning
    // round reads anew from its position.
    if (!d.bufferValid || d.Stale() || !d.bufferForward) {
        ReadAhead(true, true);
    } else if (d.bufferPos >= d.buffer.size()) {
        if (d.exhausted) {
            // The cursor stays on the last record; only the flag tells that there is nothing after
            // it.
            m_eof = true;
            return;
        }
        ReadAhead(true, true);
    }
    if (d.bufferPos >= d.buffer.size()) {
        m_eof = true;
        return;
    }
    TakeBufferRow();
    m_eof = m_bof = false;
}

void Table::Prior() {
    CheckBrowse();
    if (!m_hasRecord) {
        m_bof = true;
        return;
    }
    Impl& d = *m_impl;
    if (!d.bufferValid || d.Stale() || d.bufferForward || d.bufferPos >= d.buffer.size()) {
        // The buffer is usable here but used up, and its last read came back short, so the start
        // is reached without another query.
        if (d.bufferValid && !d.Stale() && !d.bufferForward && d.exhausted) {
            m_bof = true;
            return;
        }
        ReadAhead(false, true);
    }
    if (d.bufferPos >= d.buffer.size()) {
        m_bof = true;
        return;
    }
    TakeBufferRow();
    m_eof = m_bof = false;
}

// Sees what a walk would see, with the filter and tag condition applied. A pending insert is not
// posted first, so it does not count.
bool Table::IsEmpty() {
    CheckOpen();
    std::string where = m_impl->BaseWhere();
    auto& st = m_impl->Cached(fmt::format("SELECT 1 FROM {}{}{} LIMIT 1", m_impl->ref,
                                          where.empty() ? "" : " WHERE ", where));
    bool any = st.Step();
    st.Reset();
    return !any;
}

std::int64_t Table::RecordCount() {
    CheckOpen();
    std::string where = m_impl->BaseWhere();
    auto& st = m_impl->Cached(fmt::format("SELECT count(*) FROM {}{}{}", m_impl->ref,
                                          where.empty() ? "" : " WHERE ", where));
    st.Step();
    auto n = st.ColumnInt(0);
    st.Reset();
    return n;
}

bool Table::GoTo(std::int64_t recNo) {
    CheckBrowse();
    std::int64_t before = m_rowid;
    bool had = m_hasRecord;
    // MoveToRow reports success only by setting this flag, so it is cleared first and put back
    // when the record is not found.
    m_hasRecord = false;
    MoveToRow(recNo, true);
    if (!m_hasRecord) {
        m_hasRecord = had;
        m_rowid = before;
        return false;
    }
    return true;
}

void Table::Append() {
    // Appending again without calling Post saves the record before, as any move does.
    CheckBrowse();
    m_buffer.assign(m_impl->fields.size(), Value{});
    m_state = EditState::Insert;
}

void Table::Edit() {
    CheckOpen();
    // A second Edit, or one during an insert, keeps the values set so far.
    if (m_state != EditState::Browse) return;
    if (!m_hasRecord)
        throw StoreError(fmt::format("The table {} has no current record to edit", m_name));
    m_buffer = m_row;
    m_state = EditState::Edit;
}

void Table::Post() {
    CheckOpen();
    Impl& d = *m_impl;
    if (m_state == EditState::Browse) return;
    const size_t n = d.fields.size();
    if (m_state == EditState::Insert) {
        if (!d.insertStmt) {
            std::string cols, params;
            for (size_t i = 0; i < n; ++i) {
                cols += (i ? ", " : "") + SqlIdent(d.fields[i].name);
                params += i ? ", ?" : "?";
            }
            // A server gives the new record's number back; SQLite keeps it on the connection.
            d.insertStmt =
                d.db.Prepare(fmt::format("INSERT INTO {}({}) VALUES({}){}", d.ref, cols, params,
                                         d.dialect == Dialect::Postgres ? " RETURNING rowid" : ""));
        }
        // The record's texts are bound where they are (they stay until the step is done);
        // an empty field keeps the NULL that clearing the bindings left.
        auto& st = d.insertStmt;
        for (size_t i = 0; i < n; ++i)
            if (!store::IsNull(m_buffer[i]))
                detail::BindValue(st, static_cast<int>(i + 1), m_buffer[i], true);
        bool returned = false;
        try {
            returned = st.Step();
        } catch (...) {
            // The statement is kept for later inserts, so it must be reset even on failure. The
            // state and m_buffer are left alone, and the caller can correct the record and post
            // again, or cancel.
            st.Reset();
            throw;
        }
        // The number is read before the reset, while the returned row is still there.
        m_rowid = returned ? st.ColumnInt(0) : d.db.LastInsertRowid();
        st.Reset();
    } else {
        // Only the fields that changed are written, so indexes over the others stay as they are.
        std::vector<size_t> changed;
        for (size_t i = 0; i < n; ++i)
            if (m_buffer[i] != m_row[i]) changed.push_back(i);
        if (!changed.empty()) {
            std::string sets;
            for (size_t i : changed)
                sets += (sets.empty() ? "" : ", ") + SqlIdent(d.fields[i].name) + " = ?";
            // RETURNING makes Step yield a row only if the record was there, which is how a
            // vanished one is noticed.
            auto& st = d.Cached(
                fmt::format("UPDATE {} SET {} WHERE rowid = ? RETURNING rowid", d.ref, sets));
            int p = 1;
            for (size_t i : changed)
                detail::BindValue(st, p++, m_buffer[i]);
            st.BindInt(p, m_rowid);
            bool found = false;
            try {
                found = st.Step();
            } catch (...) {
                st.Reset();
                throw;
            }
            st.Reset();
            // Another workstation (or program) deleted or posted the record while it was being
            // edited: the change has nowhere to go, and the user must hear so.
            if (!found) {
                // Leaving edit mode before the throw keeps the next move from trying the same lost
                // change again through CheckBrowse.
                Cancel();
                throw EngineError(fmt::format(
                    "The record being changed in the table {} is no longer there: another "
                    "workstation or program deleted or posted it. The change was not saved.",
                    m_name));
            }
        }
    }
    // The buffer keeps its storage for the next record appended.
    m_row.swap(m_buffer);
    m_buffer.clear();
    m_state = EditState::Browse;
    m_hasRecord = true;
    m_eof = m_bof = false;
    // The change may have moved the record within the tag's order, so its key parts must be read
    // again before the next walk from it.
    d.posKnown = false;
    d.Touch();
}

// m_row was never touched by Set, so the record that was current before the edit or insert shows
// again.
void Table::Cancel() {
    CheckOpen();
    m_state = EditState::Browse;
    m_buffer.clear();
}

void Table::Delete() {
    CheckOpen();
    if (m_state != EditState::Browse) {
        bool inserting = m_state == EditState::Insert;
        Cancel();
        // A record being inserted is not in the table yet, so dropping it is the whole deletion.
        if (inserting) return;
    }
    if (!m_hasRecord)
        throw StoreError(fmt::format("The table {} has no current record to delete", m_name));
    Impl& d = *m_impl;
    // The place in the order must be known before the record goes, since the reads below start
    // from it.
    if (!d.posKnown) d.LoadPosition(m_rowid);
    auto& st = d.Cached(d.dbfFile ? "UPDATE data SET _deleted = 1 WHERE rowid = ?"
                                  : fmt::format("DELETE FROM {} WHERE rowid = ?", d.ref));
    st.BindInt(1, m_rowid);
    st.Step();
    st.Reset();
    d.Touch();
    ReadAhead(true, true);
    // The record after the deleted one becomes current, or the one before it if there is none. Of
    // records 1, 2, 3, deleting 2 leads to 3, and then deleting 3 leads to 1 with m_eof set.
    if (d.buffer.empty()) ReadAhead(false, true);
    if (d.buffer.empty()) {
        m_hasRecord = false;
        m_row.clear();
        m_eof = m_bof = true;
        return;
    }
    bool backward = !d.bufferForward;
    TakeBufferRow();
    m_eof = backward;
    m_bof = false;
    d.Invalidate();
}

bool Table::IsDeleted() const {
    CheckOpen();
    if (!m_impl->dbfFile || !m_hasRecord) return false;
    auto& st = m_impl->Cached("SELECT _deleted FROM data WHERE rowid = ?");
    st.BindInt(1, m_rowid);
    bool deleted = st.Step() && st.ColumnInt(0) != 0;
    st.Reset();
    return deleted;
}

const Value& Table::CurrentValue(int index) const {
    static const Value empty;
    // During an edit or insert the pending values are returned, so a reader sees what Set stored
    // before it is posted.
    if (m_state != EditState::Browse) return m_buffer[static_cast<size_t>(index)];
    if (!m_hasRecord) return empty;
    return m_row[static_cast<size_t>(index)];
}

Value Table::Get(std::string_view field) const {
    int i = IndexOf(field);
    Field(i, field);
    return CurrentValue(i);
}

std::string Table::AsString(std::string_view field) const {
    int i = IndexOf(field);
    return ValueToString(Field(i, field), CurrentValue(i));
}
std::int64_t Table::AsInteger(std::string_view field) const {
    int i = IndexOf(field);
    return ValueToInteger(Field(i, field), CurrentValue(i));
}
double Table::AsFloat(std::string_view field) const {
    int i = IndexOf(field);
    return ValueToFloat(Field(i, field), CurrentValue(i));
}
bool Table::AsBoolean(std::string_view field) const {
    int i = IndexOf(field);
    return ValueToBoolean(Field(i, field), CurrentValue(i));
}
Date Table::AsDate(std::string_view field) const {
    int i = IndexOf(field);
    return ValueToDate(Field(i, field), CurrentValue(i));
}
DateTime Table::AsDateTime(std::string_view field) const {
    int i = IndexOf(field);
    return ValueToDateTime(Field(i, field), CurrentValue(i));
}
bool Table::IsNull(std::string_view field) const {
    int i = IndexOf(field);
    Field(i, field);
    // The qualifier is needed, because plain IsNull here would name this member.
    return store::IsNull(CurrentValue(i));
}

void Table::Set(std::string_view field, const Value& value) {
    int i = IndexOf(field);
    Field(i, field);
    if (m_state == EditState::Browse)
        throw StoreError(fmt::format("The table {} is not in edit or insert mode", m_name));
    auto index = static_cast<size_t>(i);
    // The value is brought to the field's form before it is stored, and Post compares that form
    // with m_row to find the changed fields.
    m_buffer[index] = NormalizeForField(m_impl->fields[index], value);
}

void Table::SetString(std::string_view field, std::string_view value) {
    Set(field, Value{std::string(value)});
}

void Table::SetDate(std::string_view field, const Date& value) {
    Set(field, Value{value});
}

void Table::BeginTransaction() {
    CheckOpen();
    if (m_impl->Depth() == 0) m_impl->db.BeginTransaction(sql::Begin::Write);
    // Raised only after the engine has begun, so a failed begin leaves the depth at 0. Joined
    // tables share this count.
    ++m_impl->Depth();
}

void Table::BeginTransactionInTurn(std::chrono::steady_clock::duration longest,
                                   const std::function<void()>& between) {
    const auto until = std::chrono::steady_clock::now() + longest;
    for (;;) {
        try {
            BeginTransaction();
            return;
        } catch (const TablesBusy&) {
            // The time is checked after a failed try, so at least one try is made even when
            // longest is zero. Errors other than TablesBusy leave at once.
            if (std::chrono::steady_clock::now() >= until) throw;
            if (between) between();
        }
    }
}

void Table::BeginRead() {
    CheckOpen();
    if (m_impl->Depth() == 0) m_impl->db.BeginTransaction(sql::Begin::Read);
    ++m_impl->Depth();
}

void Table::Commit() {
    CheckOpen();
    if (m_impl->Depth() == 0) return;
    // A pending edit is written before the depth goes down, so it belongs to this transaction; if
    // it fails, the transaction stays open.
    if (m_state != EditState::Browse) Post();
    // With a depth of 2 the first Commit only lowers it to 1, and the second one commits in the
    // engine.
    if (--m_impl->Depth() == 0) {
        try {
            m_impl->db.Commit();
        } catch (const EngineError&) {
            // A commit that failed (a full disk, a lost server) wrote nothing: every cursor
            // over the tables it held re-reads.
            if (m_impl->joined)
                for (const auto& g : m_impl->joined->generations)
                    ++*g;
            m_impl->Touch();
            throw;
        }
    }
}

void Table::Rollback() {
    CheckOpen();
    if (m_impl->Depth() == 0) return;
    // Every nested level ends at once, so a Commit still to come from an outer level finds 0 and
    // does nothing.
    m_impl->Depth() = 0;
    // Must precede GoTo below, whose CheckBrowse would otherwise post the abandoned edit after the
    // rollback.
    m_state = EditState::Browse;
    // The other tables of a joined transaction lose their records with it.
    if (m_impl->joined)
        for (const auto& g : m_impl->joined->generations)
            ++*g;
    m_impl->db.Rollback();
    m_impl->Touch();
    // A record inserted within the transaction no longer exists, and the cursor then goes to the
    // first one.
    if (m_hasRecord && !GoTo(m_rowid)) First();
}

bool Table::InTransaction() const {
    return m_impl && m_impl->Depth() > 0;
}

std::int64_t Table::DataVersion() {
    CheckOpen();
    Impl& d = *m_impl;
    // A joined SQLite connection counts the changes of each attached file by itself.
    if (d.joined && d.dialect == Dialect::Sqlite) {
        auto& st =
            d.Cached(fmt::format("PRAGMA {}.data_version", d.ref.substr(0, d.ref.find('.'))));
        std::int64_t version = st.Step() ? st.ColumnInt(0) : 0;
        st.Reset();
        return version;
    }
    return d.db.DataVersion();
}

}  // namespace ardmark::store
