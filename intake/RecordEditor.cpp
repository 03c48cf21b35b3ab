/*
 * Shows and edits a testing period's student records, with the business rules for their test,
 * score and placement results. StudentRows turns grid positions into records: it loads blocks of
 * rows through one open of the student table and counts keys through a second open, so counting
 * never moves the cursor that reads rows. RecordEditor owns both opens along with the result,
 * address and lookup tables. Its Open has to run before other work, because the row order and the
 * code lists are read from open tables. Changing an SSN or deleting a student goes through the
 * dependent tables one by one and then drops the cached positions, which no longer hold.
 */
#include "intake/RecordEditor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "model/Helpers.h"
#include "store/Errors.h"
#include "store/Expression.h"
#include "store/LocalSql.h"
#include "store/TextHelpers.h"
#include "store/Transaction.h"

namespace ardmark::intake {

using store::Date;
using store::Table;
using store::Value;

namespace {

constexpr int kLastNameWidth = 31;  // LNAME, padded in the NAME key before FNAME
// Blocks kept in memory: 32 blocks of 128 rows, so at most 4096 student records are held however
// large the table is.
constexpr std::int64_t kMaxBlocks = 32;
// Each count on the search table prepares statements of its own; the table is opened anew
// now and then so they do not pile up over a long session.
constexpr int kFiltersBeforeReopen = 200;

std::string Trimmed(const Table& t, std::string_view field) {
    return store::TrimSpaces(t.AsString(field));
}

// A value that does not hold a string gives "", so a null or numeric field adds nothing to a key.
std::string Text(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
}

// A text literal of the expression language: quoted with a delimiter the text lacks.
std::string Literal(const std::string& text) {
    // Tries double quotes, single quotes and brackets in turn: O'Neil becomes "O'Neil" in double
    // quotes. Only a text containing all of ", ' and ] loses characters, its double quotes.
    if (text.find('"') == std::string::npos) return "\"" + text + "\"";
    if (text.find('\'') == std::string::npos) return "'" + text + "'";
    if (text.find(']') == std::string::npos) return "[" + text + "]";
    std::string t = text;
    std::erase(t, '"');
    return "\"" + t + "\"";
}

// False for an empty text. The cast matters because isdigit is undefined for negative char values.
bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

}  // namespace

// The names are statics, so the reference and its pointers stay valid for the whole run.
const EditorTableNames& EditorTables(EditorMode mode) {
    static const EditorTableNames temp{"StudTemp", "AddrTemp", "AsseTemp", "ScorTemp", "PlacTemp"};
    static const EditorTableNames mast{"StudMast", "AddrMast", "AsseMast", "ScorMast", "PlacMast"};
    return mode == EditorMode::Master ? mast : temp;
}

std::string ResultWord(ResultKind kind) {
    switch (kind) {
        case ResultKind::Test:
            return "Test";
        case ResultKind::Score:
            return "Score";
        case ResultKind::Placement:
            return "Placement";
    }
    return {};
}

// Takes the first letter of the code only: "EA25" gives "Engl". An unlisted letter comes back as
// it is.
std::string PlacementSubject(std::string_view code) {
    if (code.empty()) return {};
    switch (code[0]) {
        case 'E':
            return "Engl";
        case 'R':
            return "Read";
        case 'M':
            return "Math";
        case 'L':
            return "Lang";
        default:
            return std::string(1, code[0]);
    }
}

std::string PlacementSequence(std::string_view code) {
    return code.size() > 1 ? std::string(1, code[1]) : std::string();
}

// Characters three and four around a point: "EA25" gives "2.5". The point is there even when
// digits are missing, so "EA2" gives "2." and "EA" gives "."; only an empty code gives "".
std::string PlacementLevel(std::string_view code) {
    if (code.empty()) return {};
    std::string level = code.size() > 2 ? std::string(1, code[2]) : std::string();
    level += '.';
    if (code.size() > 3) level += code[3];
    return level;
}

// An invalid placement is "Invalid" even when it is marked highest; the highest mark counts only
// for valid ones.
std::string PlacementStatus(bool valid, bool highest) {
    if (!valid) return "Invalid";
    return highest ? "Active" : "Lower Level";
}

std::string SearchKey(std::string_view tag, std::string_view typed) {
    std::string text(typed);
    if (store::NamesEqual(tag, "SSN")) {
        // Dashes are put in only for one to nine plain digits; text already holding dashes, or
        // longer, is searched for as typed.
        if (!AllDigits(text) || text.size() > 9) return text;
        // Groups of three, two and four: "1234" gives "123-4" and "123456789" gives "123-45-6789".
        // Up to three digits get no dash, so a partly typed number is still a prefix of the stored
        // form.
        std::string key = text.substr(0, 3);
        if (text.size() > 3) key += "-" + text.substr(3, 2);
        if (text.size() > 5) key += "-" + text.substr(5);
        return key;
    }
    text = store::ToUpper(text);
    if (auto comma = text.find(','); comma != std::string::npos) {
        // Blanks around the comma do not count: "smith, ann" becomes SMITH padded to 31 characters
        // followed by ANN, which matches the layout KeyOf builds.
        std::string last = store::TrimSpaces(text.substr(0, comma));
        std::string first = store::TrimSpaces(text.substr(comma + 1));
        return store::PadRight(last, kLastNameWidth) + first;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------

StudentRows::StudentRows(Table& table, Table& seek, Prompts& prompts)
    : m_table(table), m_seek(seek), m_prompts(prompts) {}

// Both tables must stand on the same tag, since positions counted on m_seek are used to address
// records in m_table. The tables have to be open, as their tags and fields are read here.
void StudentRows::SetOrder(const std::string& tag) {
    m_order = tag;
    m_table.SetActiveTag(tag);
    m_seek.SetActiveTag(tag);
    m_keyExpr.clear();
    m_orderSql.clear();
    for (const auto& t : m_table.Tags())
        if (store::NamesEqual(t.name, tag)) {
            m_keyExpr = t.key;
            // For a descending or conditional tag m_orderSql stays empty, which makes
            // RecNoByOffset return 0 and leaves every position to be found by walking.
            if (t.descending || !t.condition.empty()) break;
            store::FieldLookup lookup = [this](std::string_view name) -> const store::FieldDef* {
                int i = m_table.FieldIndex(name);
                return i < 0 ? nullptr : &m_table.Fields()[static_cast<size_t>(i)];
            };
            for (const auto& part : store::CompileKey(t.key, lookup).parts)
                m_orderSql += part.sql + (part.descending ? " DESC, " : ", ");
            // The record number breaks ties between equal keys, the same order PositionOf relies
            // on when it steps through records of one key.
            m_orderSql += "rowid";
        }
    Reset();
}

// Count, anchors and blocks all describe one state of the table in one order, so they are dropped
// together. Row pointers handed out by At are invalid afterwards.
void StudentRows::Reset() {
    m_count = -1;
    m_anchors.clear();
    m_blocks.clear();
    m_recent.clear();
}

std::int64_t StudentRows::Count() {
    // -1 means not counted yet. The number is then kept until Reset, so records added meanwhile do
    // not show before that.
    if (m_count < 0) m_count = m_table.RecordCount();
    return m_count;
}

// Every order other than SSN is treated as the name order. An index is -1 when the table lacks the
// field.
std::vector<int> StudentRows::KeyFields() const {
    if (store::NamesEqual(m_order, "SSN")) return {m_table.FieldIndex("SSN")};
    return {m_table.FieldIndex("LNAME"), m_table.FieldIndex("FNAME")};
}

// Has to agree with the tag's own key, because PositionOf uses the result both to count the keys
// before it and to find it in the index.
std::string StudentRows::KeyOf(const std::vector<Value>& values) const {
    auto field = [&](const char* name) {
        int i = m_table.FieldIndex(name);
        return i < 0 ? std::string() : Text(values[static_cast<size_t>(i)]);
    };
    if (store::NamesEqual(m_order, "SSN")) return field("SSN");
    std::string key =
        store::ToUpper(store::PadRight(field("LNAME"), kLastNameWidth) + field("FNAME"));
    key.erase(key.find_last_not_of(' ') + 1);  // all blanks: npos + 1 erases everything
    return key;
}

StudentRows::Row StudentRows::ReadCurrent() const {
    Row r;
    r.recNo = m_table.RecNo();
    const auto& fields = m_table.Fields();
    r.values.reserve(fields.size());
    for (const auto& f : fields)
        r.values.push_back(m_table.Get(f.name));
    return r;
}

// Moves the cursor and pos together, so pos always tells where the cursor stands. When the table
// ends early, pos stays short of the target and the caller has to compare the two. Each block
// boundary passed becomes an anchor, which shortens later walks.
void StudentRows::Walk(std::int64_t& pos, std::int64_t to) {
    while (pos < to) {
        m_table.Next();
        if (m_table.Eof()) break;
        ++pos;
        if (pos % kBlock == 0) m_anchors[pos] = m_table.RecNo();
    }
    while (pos > to) {
        m_table.Prior();
        if (m_table.Bof()) break;
        --pos;
        if (pos % kBlock == 0) m_anchors[pos] = m_table.RecNo();
    }
}

// Loads a block in three steps: choose the nearest known position, walk from there to the block's
// start, then read rows forward. The returned reference holds until Reset or until the block is
// pushed out by more recently used ones.
StudentRows::Block& StudentRows::LoadBlock(std::int64_t block) {
    auto found = m_blocks.find(block);
    if (found != m_blocks.end()) {
        m_recent.remove(block);
        m_recent.push_front(block);
        return found->second;
    }
    const std::int64_t count = Count();
    const std::int64_t start = block * kBlock;
    const std::int64_t end = std::min(start + kBlock, count);

    // The known position nearest the block's start: the first and the last record, and
    // every position met before.
    std::int64_t from = 0, recNo = 0;
    // Distances are in records. At first the start is reached from record 0, or from the last
    // record if that is nearer: with 1000 records, block 7 starts at 896, which is 896 steps from
    // the front but 103 from the end.
    std::int64_t best = start;
    if (count - 1 - start < best) {
        from = count - 1;
        best = count - 1 - start;
    }
    auto consider = [&](std::map<std::int64_t, std::int64_t>::iterator it) {
        if (it == m_anchors.end()) return;
        std::int64_t d = it->first > start ? it->first - start : start - it->first;
        if (d < best) {
            best = d;
            from = it->first;
            recNo = it->second;
        }
    };
    // Only the two anchors on either side of the start can be nearest, so no others are looked at.
    auto after = m_anchors.lower_bound(start);
    consider(after);
    if (after != m_anchors.begin()) consider(std::prev(after));

    // With 100000 records and no anchors, block 391 starts at 50048, and the nearer end is 49951
    // records away. That exceeds the default limit of 2048, so the engine is asked for the record
    // first; if it returns 0, the walk goes ahead from the nearest known position.
    if (best > m_longWalk) {
        if (std::int64_t r = RecNoByOffset(start); r != 0) {
            from = start;
            recNo = r;
            m_anchors[start] = r;
        }
    }
    std::int64_t pos = from;
    // recNo is 0 when the nearest position is simply one end of the table. An anchor whose record
    // can no longer be reached also falls back to an end, and pos is set to match.
    if (recNo != 0 && m_table.GoTo(recNo)) {
        // positioned on a known record
    } else if (from == 0) {
        m_table.First();
    } else {
        m_table.Last();
        pos = count - 1;
    }
    if (from == 0 && recNo == 0) m_anchors[0] = m_table.RecNo();
    Walk(pos, start);

    Block rows;
    rows.reserve(static_cast<size_t>(std::max<std::int64_t>(0, end - start)));
    // If the walk fell short, the block stays empty and At returns nullptr for its positions,
    // rather than showing rows under the wrong position.
    if (pos == start && m_table.RecNo() != 0) {
        while (pos < end) {
            rows.push_back(ReadCurrent());
            // Stops before moving on, so the cursor rests on the block's last row and no record
            // beyond it is fetched.
            if (pos + 1 >= end) break;
            m_table.Next();
            if (m_table.Eof()) break;
            ++pos;
        }
    }
    // Makes room before adding. m_recent lists exactly the blocks in m_blocks, so its last entry
    // is the least recently used one.
    if (static_cast<std::int64_t>(m_blocks.size()) >= kMaxBlocks) {
        m_blocks.erase(m_recent.back());
        m_recent.pop_back();
    }
    m_recent.push_front(block);
    return m_blocks.emplace(block, std::move(rows)).first->second;
}

const StudentRows::Row* StudentRows::At(std::int64_t pos) {
    if (pos < 0 || pos >= Count()) return nullptr;
    Block& b = LoadBlock(pos / kBlock);
    auto i = static_cast<size_t>(pos % kBlock);
    // A block can hold fewer rows than the count promised, for instance when records were deleted
    // after counting; such positions give nullptr.
    return i < b.size() ? &b[i] : nullptr;
}

// Sorts by the same expressions as the tag, so that offsets agree with walked positions. Offsets
// start at 0: position 300 skips 300 records and returns the next one.
std::int64_t StudentRows::RecNoByOffset(std::int64_t pos) {
    if (m_orderSql.empty()) return 0;
    try {
        store::Query q(m_table.Directory());
        q.SetSql(fmt::format("SELECT rowid AS recno FROM \"{}\" ORDER BY {} LIMIT 1 OFFSET {}",
                             m_table.FilePath().filename().string(), m_orderSql, pos));
        q.Open();
        return q.Eof() ? 0 : q.AsInteger("recno");
    } catch (const store::StoreError&) {
        return 0;  // the walk finds it all the same
    }
}

void StudentRows::FilterSeek(const std::string& op, const std::string& key) {
    // The 201st filter reopens the table and starts the count again. Reopening loses the order, so
    // the tag is set anew before the filter is applied.
    if (++m_filters > kFiltersBeforeReopen) {
        m_filters = 0;
        if (!store::OpenTableWithRetry(m_seek, m_prompts)) {
            // Without the seek table no position can be found, so a failed reopening asks the
            // program to end and leaves by exception.
            if (!m_prompts.TerminateRequested()) m_prompts.RequestTerminate();
            throw store::EngineError("The student table could not be opened again.");
        }
        m_seek.SetActiveTag(m_order);
    }
    m_seek.SetFilter(m_keyExpr + " " + op + " " + Literal(key));
}

std::int64_t StudentRows::CountBefore(const std::string& key) {
    FilterSeek("<", key);
    return m_seek.RecordCount();
}

// Goes from cheap to costly: known anchors, then counting the smaller keys and stepping through
// equal ones, then a walk over the whole table. Both searches move m_table's cursor.
std::int64_t StudentRows::PositionOf(std::int64_t recNo) {
    for (const auto& [pos, r] : m_anchors)
        if (r == recNo) return pos;
    // The filter of an earlier count is still set, and the record wanted may lie outside it.
    m_seek.ClearFilter();
    if (!m_seek.GoTo(recNo)) return -1;
    std::vector<Value> values;
    for (const auto& f : m_seek.Fields())
        values.push_back(m_seek.Get(f.name));
    std::string key = KeyOf(values);
    // This is the position of the first record with the key. If 40 keys are smaller and the record
    // is the third of its key, the loop below goes through 40 and 41 and returns 42.
    std::int64_t pos = CountBefore(key);
    // Records of one key follow each other in record order.
    if (m_table.FindKey({Value{key}})) {
        for (std::int64_t p = pos; !m_table.Eof(); ++p) {
            if (m_table.RecNo() == recNo) {
                m_anchors[p] = recNo;
                return p;
            }
            if (KeyOf(ReadCurrent().values) != key) break;
            m_table.Next();
        }
    }
    // A key the count could not place (such as letters outside ASCII in a name): walk.
    std::int64_t p = 0;
    for (m_table.First(); !m_table.Eof(); m_table.Next(), ++p)
        if (m_table.RecNo() == recNo) {
            m_anchors[p] = recNo;
            return p;
        }
    return -1;
}

std::int64_t StudentRows::Seek(std::string_view typed) {
    const std::int64_t count = Count();
    if (count == 0) return -1;
    std::string key = SearchKey(m_order, typed);
    std::int64_t pos = CountBefore(key);
    if (pos >= count) return count - 1;
    FilterSeek(">=", key);
    // Exactly pos keys lie before the search key, so the first record at or after it stands at
    // pos. Keeping it as an anchor lets the block shown next be reached by a short walk.
    if (!m_seek.Eof()) m_anchors[pos] = m_seek.RecNo();
    return pos;
}

// Does nothing when the block is not loaded, since it will be read from the table when needed. A
// changed key would move the record, and that calls for Reset instead.
void StudentRows::Replace(std::int64_t pos, const Row& row) {
    auto it = m_blocks.find(pos / kBlock);
    if (it == m_blocks.end()) return;
    auto i = static_cast<size_t>(pos % kBlock);
    if (i < it->second.size()) it->second[i] = row;
}

// ---------------------------------------------------------------------------------------------

RecordEditor::RecordEditor(const ProgramState& state, Prompts& prompts, EditorMode mode)
    : m_state(state),
      m_prompts(prompts),
      m_mode(mode),
      m_stud(state.currentTPDataDir, EditorTables(mode).student),
      m_studSeek(state.currentTPDataDir, EditorTables(mode).student),
      m_addr(state.currentTPDataDir, EditorTables(mode).address),
      m_test(state.currentTPSetupDir, "Test"),
      m_levels(state.currentTPSetupDir, "PlacLevl"),
      m_results{{Table(state.currentTPDataDir, EditorTables(mode).test),
                 Table(state.currentTPDataDir, EditorTables(mode).score),
                 Table(state.currentTPDataDir, EditorTables(mode).placement)}},
      m_rows(m_stud, m_studSeek, prompts) {}

// The address table is left closed until an SSN change or a deletion needs it. SetOrder and
// LoadLookups come last because they read tables opened above.
void RecordEditor::Open() {
    store::OpenOrGiveUp(m_stud, m_prompts);
    store::OpenOrGiveUp(m_studSeek, m_prompts);
    store::OpenOrGiveUp(m_test, m_prompts);
    for (auto& t : m_results) {
        store::OpenOrGiveUp(t, m_prompts);
        t.SetActiveTag("SSN");
    }
    store::OpenOrGiveUp(m_levels, m_prompts);
    m_rows.SetOrder("NAME");
    LoadLookups();
}

void RecordEditor::Close() {
    for (auto& t : m_results)
        t.Close();
    m_stud.Close();
    m_studSeek.Close();
    m_addr.Close();
    m_test.Close();
    m_levels.Close();
    m_rows.Reset();
}

// Codes are trimmed when stored, and the look-ups trim theirs too, so padded field values still
// match. Reading on the CODE tag is what puts the code lists in order.
void RecordEditor::LoadLookups() {
    m_tests.clear();
    m_testCodes.clear();
    m_test.SetActiveTag("CODE");
    for (m_test.First(); !m_test.Eof(); m_test.Next()) {
        std::string code = Trimmed(m_test, "CODE");
        m_tests[code] = {Trimmed(m_test, "TEST"), Trimmed(m_test, "FORM"),
                         m_test.AsBoolean("PRINT")};
        m_testCodes.push_back(code);
    }
    m_levelInfo.clear();
    m_levelCodes.clear();
    m_levels.SetActiveTag("CODE");
    for (m_levels.First(); !m_levels.Eof(); m_levels.Next()) {
        std::string code = Trimmed(m_levels, "CODE");
        m_levelInfo[code] = {Trimmed(m_levels, "SUBJECTNA"), Trimmed(m_levels, "PLACEMENT"),
                             Trimmed(m_levels, "COMMENT")};
        m_levelCodes.push_back(code);
    }
}

std::string RecordEditor::TestName(const std::string& code) const {
    auto it = m_tests.find(store::TrimSpaces(code));
    return it == m_tests.end() ? std::string() : it->second.test + " " + it->second.form;
}

std::string RecordEditor::ScoreName(const std::string& code) const {
    auto it = m_tests.find(store::TrimSpaces(code));
    return it == m_tests.end() ? std::string() : it->second.test;
}

std::string RecordEditor::PlacementText(const std::string& code) const {
    auto it = m_levelInfo.find(store::TrimSpaces(code));
    if (it == m_levelInfo.end()) return {};
    return it->second.subjectName + ": " + it->second.placement + " " + it->second.comment;
}

// DUPLICATE starts false, so a new placement does not count as the highest of its sequence until
// UpdateStatus has marked it.
void RecordEditor::StartPlacement(Table& placements) {
    placements.SetBoolean("DUPLICATE", false);
    placements.SetBoolean("P_STATUS", true);
    placements.SetBoolean("IDENTIFY", true);
}

// Calling this with nothing being edited is harmless and counts as success. Test records are
// posted without the date and code checks.
bool RecordEditor::PostResult(ResultKind kind) {
    m_refusedField.clear();
    Table& t = Results(kind);
    if (t.State() == store::EditState::Browse) return true;
    if (kind != ResultKind::Test) {
        const bool score = kind == ResultKind::Score;
        const char* refusal = nullptr;
        Date date = t.AsDate("DATE");
        // January 1, 1900 itself is refused too. The date is checked first, so a record lacking
        // both date and code reports only the date.
        if (date.IsEmpty() || date <= Date(1900, 1, 1)) {
            refusal = score ? kScoreDateMissing : kPlacementDateMissing;
            m_refusedField = "DATE";
        } else if (Trimmed(t, "CODE").empty()) {
            refusal = score ? kScoreCodeMissing : kPlacementCodeMissing;
            m_refusedField = "CODE";
        }
        if (refusal) {
            m_prompts.Error(refusal);
            t.Cancel();
            return false;
        }
    }
    // Placements are left out: their DUPLICATE flag marks the highest one and must not be reset
    // here.
    if (kind != ResultKind::Placement) {
        // Results of a test the office does not print are kept out of the letters; a code the
        // test list does not know is printed.
        auto it = m_tests.find(Trimmed(t, "CODE"));
        t.SetBoolean("IDENTIFY", it == m_tests.end() || it->second.print);
        t.SetBoolean("DUPLICATE", false);
        t.SetInteger("TP", m_state.currentTPNumber);
    }
    t.Post();
    // Noted only after Post has returned, so a failed post leaves the remembered student and the
    // update button as they were.
    if (kind == ResultKind::Placement) {
        m_lastPlacementSSN = t.AsString("SSN");
        m_updateStatus = true;
    }
    return true;
}

// Works on the student in m_lastPlacementSSN, which PostResult or DeleteResult must have set
// beforehand.
void RecordEditor::UpdateStatus() {
    if (!Master()) return;
    Table& p = Results(ResultKind::Placement);
    const std::int64_t remembered = p.RecNo();
    p.SetActiveTag("SSNCODED");
    try {
        store::Transaction tx(p);
        // Valid placements, highest code first: the first of each sequence is the highest.
        if (p.FindKey({Value{m_lastPlacementSSN}})) {
            std::string sequence;
            bool first = true;
            while (!p.Eof() && p.AsString("SSN") == m_lastPlacementSSN) {
                std::string code = p.AsString("CODE");
                // The first two characters, subject and sequence letter, form the group. In the
                // order RB10, EA35, EA20 the first two are marked, and EA20 is not because it
                // follows EA35 in the group EA.
                std::string seq = code.substr(0, std::min<size_t>(2, code.size()));
                bool highest = first || seq != sequence;
                // Only records whose mark changes are written. A null is written as well, even if
                // it reads like the right value, so that every record gone through ends with a
                // definite mark.
                if (p.AsBoolean("DUPLICATE") != highest || p.IsNull("DUPLICATE")) {
                    p.Edit();
                    p.SetBoolean("DUPLICATE", highest);
                    p.Post();
                }
                sequence = seq;
                first = false;
                p.Next();
            }
        }
        tx.Commit();
    } catch (...) {
        p.SetActiveTag("SSNCODE");
        throw;
    }
    // Its first key part is the SSN, so the records stay those of the student.
    p.SetActiveTag("SSNCODE");
    if (remembered != 0) p.GoTo(remembered);
    // Reached only after the commit, so after an error the button stays enabled and the update can
    // be tried again.
    m_updateStatus = false;
}

void RecordEditor::OpenAddresses() {
    if (!m_addr.IsOpen()) store::OpenOrGiveUp(m_addr, m_prompts);
}

// The step must delete the record or give it another SSN; otherwise FindKey returns the same
// record forever. The steps on one table share a transaction, and the former tag comes back on
// failure too.
template <typename Step>
void RecordEditor::ForEachOfSsn(Table& t, const std::string& ssn, Step step) {
    const std::string tag = t.ActiveTag();
    t.SetActiveTag("SSN");
    try {
        store::Transaction tx(t);
        // Found again after every step: the step takes the record out of the key.
        while (t.FindKey({Value{ssn}}))
            step(t);
        tx.Commit();
    } catch (...) {
        t.SetActiveTag(tag);
        throw;
    }
    t.SetActiveTag(tag);
}

// The student record is put in edit state before any question is asked, so each way out before
// Post has to cancel that edit.
bool RecordEditor::ChangeSSN(std::int64_t recNo, const std::string& newSsn) {
    Table& s = m_stud;
    if (!s.GoTo(recNo)) return false;
    const std::string old = s.AsString("SSN");
    OpenAddresses();
    s.Edit();
    s.SetString("SSN", newSsn);
    // As stored (cut to the field's width): the moves below end only once no record keeps
    // the old SSN.
    const std::string stored = s.AsString("SSN");
    // The new value may equal the old one once cut to the field's width. Going on would make the
    // loops in ForEachOfSsn endless.
    if (stored == old) {
        s.Cancel();
        return false;
    }
    // Another student under the new SSN would silently become one student with this one.
    {
        // A separate open does the search because m_stud is holding the unposted edit on its own
        // record.
        Table other(m_state.currentTPDataDir, EditorTables(m_mode).student);
        try {
            store::OpenOrGiveUp(other, m_prompts);
        } catch (const store::GaveUpOpening&) {
            s.Cancel();
            throw;
        }
        other.SetActiveTag("SSN");
        if (other.FindKey({Value{stored}})) {
            const std::string question =
                SsnTakenQuestion(stored, Trimmed(other, "LNAME"), Trimmed(other, "FNAME"));
            if (m_prompts.ShowWithDefault(BoxKind::Confirmation, question,
                                          {Button::Yes, Button::No}, Button::No) != Button::Yes) {
                s.Cancel();
                return false;
            }
        }
    }
    BusyCursor busy(m_prompts);
    s.Post();
    auto move = [&](Table& t) {
        t.Edit();
        t.SetString("SSN", stored);
        t.Post();
    };
    ForEachOfSsn(m_addr, old, move);
    for (auto kind : {ResultKind::Placement, ResultKind::Score, ResultKind::Test})
        ForEachOfSsn(Results(kind), old, move);
    // Follows the student to the new number, so a later UpdateStatus still finds these placements.
    if (m_lastPlacementSSN == old) m_lastPlacementSSN = stored;
    m_rows.Reset();
    return true;
}

std::string RecordEditor::SsnTakenQuestion(const std::string& ssn, const std::string& lastName,
                                           const std::string& firstName) {
    std::string name = lastName;
    // Gives "Smith, Ann", or just the one name present without a comma; with neither, the text
    // below says "(no name)".
    if (!firstName.empty()) name += (name.empty() ? "" : ", ") + firstName;
    return "Soc. Sec. #: " + ssn +
           " belongs to another student: " + (name.empty() ? std::string("(no name)") : name) +
           "." + kLineBreak +
           "Changing this SSN puts the records of both students under one number." + kLineBreak +
           "Change it anyway?";
}

// Only the one student record recNo is deleted, while the address and result tables lose every
// record of its SSN. Dependent records go first and the student last.
bool RecordEditor::DeleteStudent(std::int64_t recNo) {
    Table& s = m_stud;
    if (!s.GoTo(recNo)) return false;
    const std::string ssn = s.AsString("SSN");
    if (!m_prompts.ConfirmDelete("Delete complete record for Soc. Sec. #: " + ssn)) return false;
    OpenAddresses();
    BusyCursor busy(m_prompts);
    auto erase = [](Table& t) { t.Delete(); };
    ForEachOfSsn(m_addr, ssn, erase);
    for (auto kind : {ResultKind::Placement, ResultKind::Score, ResultKind::Test})
        ForEachOfSsn(Results(kind), ssn, erase);
    if (s.GoTo(recNo)) s.Delete();
    m_rows.Reset();
    return true;
}

bool RecordEditor::DeleteResult(ResultKind kind, std::int64_t recNo,
                                const std::string& studentSsn) {
    std::string word = ResultWord(kind);
    word[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[0])));
    if (!m_prompts.ConfirmDelete("Delete " + word + " record for:  " + studentSsn + " ?"))
        return false;
    Table& t = Results(kind);
    if (!t.GoTo(recNo)) return false;
    // Read before the deletion, while the record is still there to give its SSN; UpdateStatus then
    // marks the highest among the placements that remain.
    if (kind == ResultKind::Placement) m_lastPlacementSSN = t.AsString("SSN");
    t.Delete();
    if (kind == ResultKind::Placement) UpdateStatus();
    return true;
}

}  // namespace ardmark::intake
