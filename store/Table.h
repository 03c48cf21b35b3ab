#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/Date.h"
#include "store/FieldDef.h"
#include "store/Value.h"

namespace ardmark::store {

// "ADT": our native table, one database file <NAME>.adt with the tag manifest <NAME>.adi.
// "DBF": a dBase file <NAME>.dbf as other programs write it; its tags live in memory.
enum class TableKind { Adt, Dbf };

enum class EditState { Browse, Edit, Insert };

struct TagDef {
    std::string name;
    std::string key;        // "SSN;CODE;DATE" or an expression such as "UPPER(LNAME+FNAME)"
    std::string condition;  // empty: every record
    bool descending = false;
    bool unique = false;

    friend bool operator==(const TagDef&, const TagDef&) = default;
};

// A table and a cursor over it, as the program's windows and operations use tables:
// open, walk in natural or tag order, search a key, read and write fields by name,
// append, edit, post, delete. Not thread-safe; one object per use.
class Table {
public:
    // `name` without extension; a name given with ".adt" or ".dbf" keeps that extension's case
    // for a file created new. Existing files are found without regard to case.
    Table(std::filesystem::path dir, std::string name, TableKind kind = TableKind::Adt);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Creates the table file from a field-definition text or list, replacing any table of
    // that name (its tag manifest is removed with it). Fails with EngineError while another
    // open holds the table.
    static void Create(const std::filesystem::path& dir, std::string_view name,
                       std::string_view fieldDefs, TableKind kind = TableKind::Adt);
    static void Create(const std::filesystem::path& dir, std::string_view name,
                       const std::vector<FieldDef>& fields, TableKind kind = TableKind::Adt);
    static bool Exists(const std::filesystem::path& dir, std::string_view name,
                       TableKind kind = TableKind::Adt);
    // Removes the table file and its index file; a table open elsewhere is not removed.
    static void Drop(const std::filesystem::path& dir, std::string_view name,
                     TableKind kind = TableKind::Adt);

    const std::filesystem::path& Directory() const { return m_dir; }
    const std::string& Name() const { return m_name; }
    TableKind Kind() const { return m_kind; }
    std::filesystem::path FilePath() const;   // the file found (or that would be created)
    std::filesystem::path IndexPath() const;  // the tag manifest (ADT) or ".cdx" (DBF)
    // Whether the table's tag definitions stand (a native table's manifest, or its list on a
    // server); ForgetTags removes them (the table must not be open elsewhere), so the tags are
    // gone until built again, as with a deleted index file.
    bool TagsStand() const;
    void ForgetTags();

    // The open mode used by Open(): exclusive means no other open anywhere until Close.
    void SetExclusive(bool exclusive) { m_exclusive = exclusive; }
    bool Exclusive() const { return m_exclusive; }
    // Opens the table; throws EngineError (naming the file) when it is missing, locked by
    // another open, damaged or of an unknown format. The cursor is on the first record.
    void Open();
    void Close();
    bool IsOpen() const;

    const std::vector<FieldDef>& Fields() const;
    int FieldIndex(std::string_view name) const;         // -1 when absent
    const FieldDef& Field(std::string_view name) const;  // throws StoreError when absent

    // Navigation. Moving while a record is being edited or inserted posts it first.
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    bool IsEmpty();
    // Records visible under the active tag's condition and the filter.
    std::int64_t RecordCount();
    std::int64_t RecNo() const { return m_hasRecord ? m_rowid : 0; }
    bool GoTo(std::int64_t recNo);  // false when no such record

    // Editing.
    void Append();
    void Insert() { Append(); }
    void Edit();
    void Post();
    void Cancel();
    // Deletes the current record; the cursor moves to the record after it (or the one before
    // when it was the last).
    void Delete();
    EditState State() const { return m_state; }
    // DBF: a deleted record stays visible (marked) until Pack.
    bool IsDeleted() const;

    // Field access by name. Reading converts to the type asked; a value that does not
    // convert throws ConversionError. An empty value reads as "", 0, false or an empty date
    // (or date-time).
    Value Get(std::string_view field) const;
    std::string AsString(std::string_view field) const;
    std::int64_t AsInteger(std::string_view field) const;
    double AsFloat(std::string_view field) const;
    bool AsBoolean(std::string_view field) const;
    Date AsDate(std::string_view field) const;
    // A date field reads as the start of its day.
    DateTime AsDateTime(std::string_view field) const;
    bool IsNull(std::string_view field) const;
    // Writing needs Edit or Insert state. Text is converted to the field's type.
    void Set(std::string_view field, const Value& value);
    void SetString(std::string_view field, std::string_view value);
    void SetInteger(std::string_view field, std::int64_t value) { Set(field, Value{value}); }
    void SetFloat(std::string_view field, double value) { Set(field, Value{value}); }
    void SetBoolean(std::string_view field, bool value) { Set(field, Value{value}); }
    void SetDate(std::string_view field, const Date& value);
    // A date field keeps the day.
    void SetDateTime(std::string_view field, const DateTime& value) { Set(field, Value{value}); }
    void Clear(std::string_view field) { Set(field, Value{}); }

    // Index tags.
    std::vector<TagDef> Tags() const;
    bool HasTag(std::string_view name) const;
    // Creates (or re-creates) a tag and records it in the index file.
    void CreateTag(const TagDef& tag);
    // "" selects natural (record) order. Unknown names throw StoreError.
    void SetActiveTag(std::string_view name);
    std::string ActiveTag() const;
    // Exact search on the active tag: one value per key part of a compound key (fewer values
    // match the leading parts), one value for an expression key. Text values ignore trailing
    // blanks. Leaves the cursor on the first match in tag order; false (cursor unchanged)
    // when there is none.
    bool FindKey(const std::vector<Value>& values);

    // The given fields of every record whose key on the active tag equals `values` (as for
    // FindKey), in tag order, without moving the cursor: for reading a few fields of many
    // keys quickly.
    std::vector<std::vector<Value>> Lookup(const std::vector<Value>& values,
                                           const std::vector<std::string>& fields);
    // Lookup for many keys of one value each: the rows of every key, as Lookup gives them, in
    // the order of `keys`. The engine is asked once per few hundred keys, so reading the
    // records of a long list of students costs a fraction of one search each.
    std::vector<std::vector<std::vector<Value>>> LookupEach(const std::vector<Value>& keys,
                                                            const std::vector<std::string>& fields);

    // Record filter by expression, such as "(TPNUMBER <> 997)"; "" clears it.
    void SetFilter(std::string_view expression);
    void ClearFilter() { SetFilter({}); }
    const std::string& Filter() const { return m_filterText; }

    // Maintenance.
    void Pack();
    void Zap();
    // Copies every record (natural order, ignoring tag and filter) into a new table of the
    // same fields (replaced when present).
    void CopyTo(const std::filesystem::path& dir, std::string_view name, TableKind kind);
    // Appends every record into another open table, field by field where the names match.
    void CopyInto(Table& target);

    // Bulk work: everything between Begin and Commit is one transaction.
    void BeginTransaction();
    // BeginTransaction for bulk work beside other bulk work on the same tables (readings of one
    // period), which would rather wait its turn than stop: while another writer holds the
    // tables it tries again (each try waits a few seconds in the engine), calling `between`
    // after each (to keep a window alive or let the user stop, by throwing), for up to
    // `longest`. Throws TablesBusy when the time is up.
    void BeginTransactionInTurn(std::chrono::steady_clock::duration longest,
                                const std::function<void()>& between = {});
    void Commit();
    void Rollback();
    bool InTransaction() const;
    // Runs the statements of the given open native tables (of one backend, none in a
    // transaction) on one connection until each is closed, so that their transactions are one:
    // a transaction begun on any is begun on all, the Commit that ends it writes the work of
    // all at once (or none of it), and a Rollback of any rolls all of them back. For records
    // that go into several tables together. A joined table's tags are neither created nor
    // packed.
    static void JoinTransactions(const std::vector<Table*>& tables);
    // A read transaction: until Commit, every walk and search of this object sees the table
    // as it was when BeginRead returned, whatever other programs commit meanwhile (they wait,
    // and give up with "database is locked" after a few seconds). For whole-table walks whose
    // result must be all of the table or an error, never a silent part.
    void BeginRead();
    // A number that changes when a change to the table's file was committed by anyone else
    // (another program, or another Table object) since it was last asked for; changes made
    // through this object leave it as it is. Bulk work that keeps what it wrote in memory
    // knows by it whether the file still holds only that.
    std::int64_t DataVersion();

    // Writes a DBF table's records back to its file (done by Close as well).
    void Flush();

    // Runs one UPDATE statement over the records, which it names `data` (standard SQL: window
    // functions and UPDATE ... FROM allowed), for set-at-once changes a walk would make record
    // by record. The cursor stays on its record.
    void ExecuteUpdate(std::string_view statement);

    struct Impl;

private:
    void CheckOpen() const;
    void CreateTagInternal(const TagDef& tag, bool writeManifest, bool buildIndex = true);
    void ReadAhead(bool forward, bool after);
    void TakeBufferRow();
    void MoveToRow(std::int64_t rowid, bool loadValues);
    void CheckBrowse();
    int IndexOf(std::string_view field) const;
    const FieldDef& Field(int index, std::string_view name) const;  // throws when index < 0
    const Value& CurrentValue(int index) const;

    std::filesystem::path m_dir;
    std::string m_name;
    std::string m_ext;
    TableKind m_kind;
    bool m_exclusive = false;
    std::string m_filterText;

    EditState m_state = EditState::Browse;
    bool m_eof = true;
    bool m_bof = true;
    bool m_hasRecord = false;
    std::int64_t m_rowid = 0;
    std::vector<Value> m_row;
    std::vector<Value> m_buffer;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ardmark::store
