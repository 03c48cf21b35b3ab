/*
 * Finds, creates, drops, opens and closes tables, looks up their fields and joins several tables
 * on one connection. Native tables go through the Backend of their directory, while a DBF file is
 * read whole into a memory database and written back by Flush. Open builds a complete Impl before
 * the Table takes it over, and Close posts, commits and flushes before giving it up; the
 * destructor cancels and rolls back first, so that Close finds nothing pending. Tables on the same
 * file share a generation counter, found through a registry for the whole process.
 */
#include "store/Table.h"

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "store/Dbf.h"
#include "store/Errors.h"
#include "store/Expression.h"
#include "store/Files.h"
#include "store/Sql.h"
#include "store/TableFile.h"
#include "store/TableImpl.h"
#include "store/ValueConvert.h"

namespace ardmark::store {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Writes through any Table object of a file bump that file's counter, so every cursor
// over the same file in this process knows its read-ahead rows may be stale.
std::shared_ptr<std::atomic<std::uint64_t>> GenerationFor(const fs::path& file) {
    static std::mutex mutex;
    // Weak pointers let a counter die with its last user. The next request for that file then
    // finds an expired entry and starts a new counter at 0.
    static std::map<std::string, std::weak_ptr<std::atomic<std::uint64_t>>> registry;
    std::error_code ec;
    // The canonical path makes different routes to one file, such as a relative and an absolute
    // path, share a counter. The weak form also accepts a file that does not exist yet.
    std::string key = fs::weakly_canonical(file, ec).string();
    if (ec) key = file.string();
    std::lock_guard lock(mutex);
    auto& slot = registry[key];
    if (auto p = slot.lock()) return p;
    auto p = std::make_shared<std::atomic<std::uint64_t>>(0);
    slot = p;
    return p;
}

std::string DefaultExt(TableKind kind) {
    return kind == TableKind::Adt ? ".adt" : ".dbf";
}

// The paths are looked up on disk at each call, so an id made before a file appears or goes can
// differ from one made after.
TableId IdOf(const Table& t) {
    return TableId{t.Directory(), t.Name(), t.FilePath(), t.IndexPath()};
}

// A table's handle on the connection it shares with the tables it is joined with.
class JoinedConnection final : public sql::ConnectionImpl {
public:
    explicit JoinedConnection(std::shared_ptr<JoinedTables> joined) : m_joined(std::move(joined)) {}
    Dialect SqlDialect() const override { return Db().SqlDialect(); }
    void Exec(std::string_view sql) override { Db().Exec(sql); }
    // The statement comes directly from the shared connection, so it runs inside whatever
    // transaction a joined table has begun there.
    std::unique_ptr<sql::StatementImpl> Prepare(std::string_view sql) override {
        return Db().get()->Prepare(sql);
    }
    std::int64_t LastInsertRowid() const override { return Db().LastInsertRowid(); }
    void BeginTransaction(sql::Begin kind) override { Db().BeginTransaction(kind); }
    void Commit() override { Db().Commit(); }
    void Rollback() override { Db().Rollback(); }
    std::int64_t DataVersion() override { return Db().DataVersion(); }

private:
    sql::Db& Db() const { return m_joined->db; }
    // Shared ownership keeps the common connection open until its last holder lets go.
    std::shared_ptr<JoinedTables> m_joined;
};

}  // namespace

// An extension in the name outranks the kind asked for: "Marks.DBF" with TableKind::Adt gives the
// name "Marks", the extension ".DBF" and the kind Dbf. The test for more than four characters
// keeps a bare ".adt" from becoming an empty name.
Table::Table(fs::path dir, std::string name, TableKind kind) : m_dir(std::move(dir)), m_kind(kind) {
    std::string lower = ToUpper(name);
    for (std::string ext : {".ADT", ".DBF"}) {
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ext) == 0) {
            // Taken from the name as given, not from the uppercase copy, so that the caller's
            // spelling survives.
            m_ext = name.substr(name.size() - 4);
            name.resize(name.size() - 4);
            m_kind = ext == ".ADT" ? TableKind::Adt : TableKind::Dbf;
        }
    }
    if (m_ext.empty()) m_ext = DefaultExt(m_kind);
    m_name = std::move(name);
}

Table::~Table() {
    try {
        if (m_impl) {
            // Only an explicit Post or Commit writes: a record still being edited and a
            // transaction still open when the object goes (an error unwinding through it, or
            // a return in the middle of a change) are thrown away, never half-written.
            if (m_state != EditState::Browse) Cancel();
            if (m_impl->Depth() > 0) Rollback();
            // During unwinding the changed copy of a DBF table is dropped too: with the flag
            // cleared, Close does not flush, and the file stays as last written.
            if (std::uncaught_exceptions() > 0) m_impl->dbfDirty = false;
        }
        // Has to come after the cancel and rollback above, because Close on its own would post the
        // record and commit the transaction.
        Close();
    } catch (...) {  // a destructor must not throw; Close() reports failures to callers
    }
}

fs::path Table::FilePath() const {
    if (auto p = FindNoCase(m_dir, m_name + m_ext)) return *p;
    return m_dir / (m_name + m_ext);
}

fs::path Table::IndexPath() const {
    std::string ext = m_kind == TableKind::Adt ? ".adi" : ".cdx";
    if (auto p = FindNoCase(m_dir, m_name + ext)) return *p;
    // A new index file takes the spelling of its table's file.
    return m_dir / (FilePath().stem().string() + ext);
}

bool Table::Exists(const fs::path& dir, std::string_view name, TableKind kind) {
    // This Table is never opened; it only splits the name and settles the kind and extension.
    Table t(dir, std::string(name), kind);
    if (t.m_kind == TableKind::Adt) return BackendFor(dir).Exists(IdOf(t));
    return FindNoCase(dir, t.m_name + t.m_ext).has_value();
}

void Table::Drop(const fs::path& dir, std::string_view name, TableKind kind) {
    Table t(dir, std::string(name), kind);
    if (t.m_kind == TableKind::Adt) {
        Backend& backend = BackendFor(dir);
        backend.Drop(IdOf(t));
        // Tells cursors in this process that the rows they read ahead may be gone.
        ++*GenerationFor(backend.Where(IdOf(t)));
        return;
    }
    // The exclusive lock fails while another open holds the table, so no file is removed under a
    // reader.
    auto lock = TableLock::TryAcquire(dir, t.m_name, true);
    if (!lock)
        throw EngineError(
            fmt::format("The table {} is in use and cannot be removed", (dir / t.m_name).string()));
    // Removal goes as far as it can: a file that is absent or cannot be deleted does not stop the
    // ones after it.
    std::error_code ec;
    fs::remove(t.FilePath(), ec);
    fs::remove(t.IndexPath(), ec);
    for (const char* memo : {".dbt", ".fpt"})
        if (auto p = FindNoCase(dir, t.m_name + memo)) fs::remove(*p, ec);
}

void Table::Create(const fs::path& dir, std::string_view name, std::string_view fieldDefs,
                   TableKind kind) {
    // The text is parsed before anything is removed, so a bad definition that throws leaves an
    // existing table alone.
    Create(dir, name, ParseFieldDefs(fieldDefs), kind);
}

void Table::Create(const fs::path& dir, std::string_view name, const std::vector<FieldDef>& fields,
                   TableKind kind) {
    // Both checks come before the drop for the same reason: a refused call must not cost the old
    // table.
    if (fields.empty()) throw DefinitionError("A table needs at least one field");
    if (!fs::is_directory(dir))
        throw EngineError(fmt::format("The directory {} does not exist", dir.string()));
    Table t(dir, std::string(name), kind);
    if (t.m_kind == TableKind::Adt) {
        // A table made new takes the spelling the program gives it.
        const TableId old = IdOf(t);
        TableId id = old;
        id.file = dir / (t.m_name + t.m_ext);
        id.index = dir / (t.m_name + ".adi");
        Backend& backend = BackendFor(dir);
        // On a file system that tells case apart, an old "marks.adt" would stay beside a new
        // "MARKS.adt", and a lookup without regard to case would match both. The old spelling is
        // therefore dropped first.
        if (old.file != id.file || old.index != id.index) backend.Drop(old);
        backend.Create(id, fields);
        ++*GenerationFor(backend.Where(id));
        return;
    }
    // Drop takes an exclusive lock of its own and releases it on return, so the lock for writing
    // can be taken only afterwards.
    Drop(dir, name, kind);
    auto lock = TableLock::TryAcquire(dir, t.m_name, true);
    if (!lock) throw EngineError(fmt::format("The table {} is in use", (dir / t.m_name).string()));
    fs::path path = dir / (t.m_name + t.m_ext);
    WriteDbf(path, DbfTable{fields, {}});
    ++*GenerationFor(path);
}

// For a DBF table the presence of the index file is the whole answer; a native table's backend is
// asked for its tag list.
bool Table::TagsStand() const {
    if (m_kind != TableKind::Adt) return std::filesystem::exists(IndexPath());
    return BackendFor(m_dir).HasTagList(IdOf(*this));
}

void Table::ForgetTags() {
    if (m_kind != TableKind::Adt) {
        std::error_code ec;
        fs::remove(IndexPath(), ec);
        return;
    }
    BackendFor(m_dir).ForgetTags(IdOf(*this));
}

bool Table::IsOpen() const {
    return m_impl != nullptr;
}

void Table::CheckOpen() const {
    if (!m_impl) throw StoreError(fmt::format("The table {} is not open", m_name));
}

void Table::Open() {
    // Reopening finishes the earlier session first: a pending record is posted and open
    // transactions are committed.
    Close();
    fs::path path = FilePath();
    // Filled as a local object, so an error while loading frees what was acquired and leaves the
    // table closed.
    auto impl = std::make_unique<Impl>();
    impl->file = path;
    OpenedTable opened;
    if (m_kind == TableKind::Adt) {
        Backend& backend = BackendFor(m_dir);
        impl->id = IdOf(*this);
        if (!backend.Exists(impl->id))
            throw EngineError(
                fmt::format("The table file {} does not exist", backend.Where(impl->id)));
        opened = backend.Open(impl->id, m_exclusive);
        impl->backend = &backend;
        impl->dialect = backend.SqlDialect();
        impl->db = std::move(opened.db);
        impl->ref = opened.ref;
        impl->lock = std::move(opened.lock);
        impl->fields = std::move(opened.fields);
    } else {
        if (!fs::exists(path))
            throw EngineError(fmt::format("The table file {} does not exist", path.string()));
        // Taken before the file is read and kept in the Impl, so the lock covers the memory copy
        // for as long as the table is open.
        impl->lock = TableLock::TryAcquire(m_dir, m_name, m_exclusive);
        if (!impl->lock)
            throw EngineError(fmt::format("The table {} is in use by another program{}",
                                          path.string(),
                                          m_exclusive ? "" : " (opened exclusively)"));
        impl->dbfFile = true;
        impl->backend = &FileBackend();  // its tags are indexes of the in-memory copy
        DbfTable dbf = ReadDbf(path);
        impl->fields = dbf.fields;
        impl->db = sql::Db::Memory();
        impl->db.Exec(CreateDataSql(impl->fields, "_deleted INTEGER NOT NULL DEFAULT 0"));
        std::string ins = "INSERT INTO data VALUES(";
        // The loop runs once more than there are fields, for the _deleted column at the end: two
        // fields give "VALUES(?,?,?)".
        for (size_t i = 0; i <= impl->fields.size(); ++i)
            ins += i ? ",?" : "?";
        ins += ")";
        // One transaction around the whole load spares a commit for each record.
        impl->db.Exec("BEGIN");
        auto st = impl->db.Prepare(ins);
        for (const auto& rec : dbf.records) {
            // Also clears the bindings of the record before, as the one statement serves for all
            // rows.
            st.Reset();
            int p = 1;
            // A record with fewer values than the table has fields is filled up with empty values.
            for (size_t i = 0; i < impl->fields.size(); ++i)
                BindValue(st, p++,
                          i < rec.values.size() ? NormalizeForField(impl->fields[i], rec.values[i])
                                                : Value{});
            // After the loop p is one past the last field, which is the place of _deleted.
            st.BindInt(p, rec.deleted ? 1 : 0);
            st.Step();
        }
        impl->db.Exec("COMMIT");
    }
    // Keys are uppercase names. When two fields differ only in case, emplace keeps the first.
    for (size_t i = 0; i < impl->fields.size(); ++i)
        impl->fieldIndex.emplace(ToUpper(impl->fields[i].name), static_cast<int>(i));
    // Tables on a server are one whatever the spelling of their name.
    impl->generation = GenerationFor(impl->backend && m_kind == TableKind::Adt
                                         ? fs::path(impl->backend->Where(impl->id))
                                         : path);
    // From here on the table counts as open, which the tag and cursor calls below need.
    m_impl = std::move(impl);
    m_filterText.clear();
    m_state = EditState::Browse;

    // A DBF table arrives here with no tags. The definitions were just read, so they are not
    // written back, and their indexes are built only if the backend has not done so.
    for (const auto& t : opened.tags)
        CreateTagInternal(t, false, !opened.indexesBuilt);
    First();
}

void Table::Close() {
    if (!m_impl) return;
    std::unique_ptr<Impl> impl;
    if (m_state != EditState::Browse) {
        try {
            Post();
        } catch (...) {
            // If the record cannot be posted, the table is closed all the same and the caller gets
            // the error. Moving the Impl into the local variable frees it on the way out, with
            // nothing committed or flushed on this path.
            m_state = EditState::Browse;
            impl = std::move(m_impl);
            throw;
        }
    }
    // Begun transactions may be nested, so Commit is repeated until the depth is 0.
    while (m_impl->Depth() > 0)
        Commit();
    // Needs the Impl still in place. If the flush throws, the table stays open with its records in
    // memory.
    if (m_impl->dbfFile && m_impl->dbfDirty) Flush();
    impl = std::move(m_impl);
    impl.reset();
    // RecNo gives 0 once this is false, whatever m_rowid still holds.
    m_hasRecord = false;
    m_eof = m_bof = true;
    m_row.clear();
}

const std::vector<FieldDef>& Table::Fields() const {
    CheckOpen();
    return m_impl->fields;
}

int Table::IndexOf(std::string_view field) const {
    CheckOpen();
    // The names a program uses come back again and again, spelled the same: a small cache of
    // exact spellings answers most of them without folding case.
    auto& slot = m_impl->nameCache[Impl::NameSlot(field)];
    // Names that share a slot overwrite each other, which costs a map search but cannot give a
    // wrong field, since the full spelling is compared.
    if (slot.index >= 0 && slot.name == field) return slot.index;
    int index = -1;
    auto it = m_impl->fieldIndex.find(field);
    if (it != m_impl->fieldIndex.end()) {
        index = it->second;
    } else if (m_kind == TableKind::Dbf && field.size() > 10) {
        // dBase keeps ten characters of a field name.
        it = m_impl->fieldIndex.find(field.substr(0, 10));
        // So "DATEOFBIRTH", with eleven characters, finds the DBF field "DATEOFBIRT". The full
        // name was tried first.
        if (it != m_impl->fieldIndex.end()) index = it->second;
    }
    // Only names that were found are remembered, in the caller's spelling, so an overlong DBF name
    // is also answered from the cache next time. An unknown name is searched again at each call.
    if (index >= 0) {
        slot.name.assign(field);
        slot.index = index;
    }
    return index;
}

int Table::FieldIndex(std::string_view name) const {
    return IndexOf(name);
}

const FieldDef& Table::Field(std::string_view name) const {
    return Field(IndexOf(name), name);
}

// Takes the -1 of IndexOf and turns it into an error with the field's name. The table must be
// open, which IndexOf has checked.
const FieldDef& Table::Field(int i, std::string_view name) const {
    if (i < 0) throw StoreError(fmt::format("Field {} not found in table {}", name, m_name));
    return m_impl->fields[static_cast<size_t>(i)];
}

void Table::JoinTransactions(const std::vector<Table*>& tables) {
    if (tables.empty()) return;
    std::vector<TableId> ids;
    Backend* backend = nullptr;
    // The first pass only checks and collects. One unfit table stops the call before any table has
    // been changed.
    for (Table* t : tables) {
        t->CheckOpen();
        Impl& d = *t->m_impl;
        if (d.dbfFile || d.joined || d.Depth() > 0 || t->m_state != EditState::Browse ||
            (backend && backend != d.backend))
            throw StoreError(fmt::format(
                "The table {} cannot join a transaction: a DBF table, already joined, in a "
                "transaction or on another backend",
                t->m_name));
        backend = d.backend;
        ids.push_back(d.id);
    }
    auto joined = std::make_shared<JoinedTables>();
    std::vector<std::string> refs;
    // The names in refs are matched to the tables by position, so ids must keep the order of the
    // list.
    joined->db = backend->Join(ids, refs);
    for (size_t i = 0; i < tables.size(); ++i) {
        Table& t = *tables[i];
        Impl& d = *t.m_impl;
        // The statements prepared on the table's own connection go with it.
        d.insertStmt = {};
        d.findSql.clear();
        d.lookups.clear();
        d.cache.clear();
        // The table's earlier connection is put aside in the Impl, not closed, while its
        // statements now go through the shared one.
        d.own = std::move(d.db);
        d.db = sql::Db(std::make_unique<JoinedConnection>(joined));
        d.joined = joined;
        d.ref = refs[i];
        joined->generations.push_back(d.generation);
        // The tags' conditions name the table as statements do.
        std::vector<TagDef> defs;
        // The definitions are copied so that the loop below does not walk d.tags while
        // CreateTagInternal works on it.
        for (const auto& tag : d.tags)
            defs.push_back(tag.def);
        // Neither the manifest nor the index is written again; both exist from the time the table
        // was opened.
        for (const auto& def : defs)
            t.CreateTagInternal(def, false, false);
        d.Invalidate();
        // The cursor goes back to its record by number, or to the first record when that one is
        // not found on the shared connection.
        if (t.m_hasRecord && !t.GoTo(t.m_rowid)) t.First();
    }
}

}  // namespace ardmark::store
