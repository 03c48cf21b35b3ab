/*
 * Narrows or widens a working set of students step by step, keeping it in tables of the temporary
 * directory. Each Apply turns criteria into a query, copies the matching students from a base
 * table into the set and logs the condition; Reset has to come first, as it creates the log that
 * Apply opens. Students and Count read the set back. ReadDetailFilter turns the logged conditions
 * into sets of keys, with which DetailFilter strips rows from one student's results.
 */
#include "reports/Selection.h"

#include <filesystem>

#include "model/DataModel.h"
#include "store/LocalSql.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::reports {

namespace {

using store::Table;

// The names are fixed, so one temporary directory serves one selection at a time.
constexpr const char* kTempFilt = "TEMPFILT";
constexpr const char* kSet = "TmpStud1";
constexpr const char* kBase = "TmpStud2";

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i ? "\r\n" : "") + lines[i];
    return out;
}

const char* ConnectionText(Connector c) {
    return c == Connector::And ? "AND" : c == Connector::Or ? "OR" : "ORP";
}

// The key that matches a detail row of the database with one in a student's results. Both sides
// have to build it here, so that blanks around the fields make no difference.
std::string DetailKey(const std::string& ssn, const std::string& code, const store::Date& date) {
    return store::TrimSpaces(ssn) + "|" + store::TrimSpaces(code) + "|" + date.ToIso();
}

}  // namespace

// Holds a copy of the state, so a later change of the caller's data directory does not reach it.
SelectionSets::SelectionSets(const ProgramState& state, DataSource source)
    : m_state(state), m_source(source) {}

std::string SelectionSets::StudentTable() const {
    return m_source == DataSource::Master ? "StudMast" : "StudTemp";
}

// Only the log is made anew. An old set table may stay on disk, and m_built at false keeps
// Students and Count from reading it.
void SelectionSets::Reset() {
    std::filesystem::create_directories(m_state.tempDir);
    Table::Create(m_state.tempDir, kTempFilt, kTempFiltDefinition);
    m_counter = 1;
    m_built = false;
}

// An example with students matching A, then B, then C: AND B leaves those in both A and B. OR C
// then takes students from the base, which is still A, and gives A and (B or C); (OR) C takes them
// from the whole table and gives (A and B) or C.
std::int64_t SelectionSets::Apply(CriterionKind kind, const std::vector<Criterion>& criteria,
                                  Connector connector, bool filterDetail,
                                  const std::function<void(std::int64_t)>& counted) {
    if (criteria.empty()) return 0;
    // The condition is made before anything changes: criteria that make none leave the set.
    auto lines = BuildConditionLines(kind, criteria);
    const auto& info = InfoOf(kind);
    const auto& dataDir = m_state.currentTPDataDir;
    bool master = m_source == DataSource::Master;

    // Every query is made and run before the set is touched, so a failing one changes nothing.
    store::Query query(dataDir);
    std::string where = Join(lines);
    // The parentheses keep an OR inside the criteria from reaching past the master condition.
    if (master && *info.masterCondition)
        where = std::string("(") + info.masterCondition + ") and (" + where + ")";
    query.SetSql(std::string("select SSN from ") + (master ? info.masterTable : info.tempTable) +
                 " where " + where);
    query.Open();

    // The first set of a window is always built with AND on the whole student table.
    if (!m_built) connector = Connector::And;
    if (!m_built) {
        Table::Create(m_state.tempDir, kSet, store::model::Students().Fields());
        m_built = true;
    }
    // The base: with AND the set as it stands (the whole table before the first set), with
    // (OR) the whole student table; OR keeps the base of the last AND or (OR) step.
    if (connector == Connector::And && m_counter > 1) {
        // The copy has to be taken before the set is emptied below, as an AND step can get its
        // students only from it.
        Table set(m_state.tempDir, kSet);
        set.Open();
        set.CopyTo(m_state.tempDir, kBase, store::TableKind::Adt);
    } else if (connector != Connector::Or || !Table::Exists(m_state.tempDir, kBase)) {
        Table students(dataDir, StudentTable());
        students.Open();
        students.CopyTo(m_state.tempDir, kBase, store::TableKind::Adt);
    }

    Table set(m_state.tempDir, kSet);
    set.SetExclusive(true);
    set.Open();
    // Only AND starts from an empty set; its students come back from the base when they match.
    // With OR and (OR) the rows stay and new ones join them.
    if (connector == Connector::And) set.Zap();
    set.CreateTag({"SSN", "SSN", "", false, false});
    set.CreateTag({"LASTNAME", "LNAME", "", false, false});
    set.CreateTag({"INSTID", "INSTID", "", false, false});
    // The loop below looks up students by SSN in both tables, so this tag must be the active one
    // in each.
    set.SetActiveTag("SSN");
    Table base(m_state.tempDir, kBase);
    base.Open();
    base.CreateTag({"SSN", "SSN", "", false, false});
    base.SetActiveTag("SSN");

    {
        Table log(m_state.tempDir, kTempFilt);
        log.Open();
        log.Append();
        log.SetInteger("SelectSet", m_counter);
        log.SetString("Table", info.logTable);
        log.SetString("Connection", ConnectionText(connector));
        // Criteria on students have no detail rows to narrow, so their log row is never marked.
        log.SetBoolean("Filtered", kind != CriterionKind::Student && filterDetail);
        log.SetString("SQL", Join(lines).substr(0, 1024));
        log.SetString("DESC", Join(DescribeCriteria(criteria)).substr(0, 1024));
        log.Post();
    }

    std::int64_t added = 0;
    set.BeginTransaction();
    for (query.First(); !query.Eof(); query.Next()) {
        store::Value ssn{query.AsString("SSN")};
        // A student can come up several times in a query on scores or assessments; the lookup in
        // the set lets only the first through. Students kept from earlier steps are passed over
        // too and not counted.
        if (!base.FindKey({ssn}) || set.FindKey({ssn})) continue;
        set.Append();
        for (const auto& field : set.Fields())
            if (base.FieldIndex(field.name) >= 0) set.Set(field.name, base.Get(field.name));
        set.Post();
        ++added;
        if (counted) counted(added);
    }
    set.Commit();
    ++m_counter;
    return added;
}

std::vector<StudentInfo> SelectionSets::Students(StudentOrder order) const {
    std::vector<StudentInfo> list;
    if (!m_built) return list;
    Table set(m_state.tempDir, kSet);
    set.Open();
    // The walk follows the active tag, so this alone puts the list in order.
    set.SetActiveTag(OrderTag(order));
    for (set.First(); !set.Eof(); set.Next())
        list.push_back(ReadStudent(set));
    return list;
}

std::int64_t SelectionSets::Count() const {
    if (!m_built) return 0;
    Table set(m_state.tempDir, kSet);
    set.Open();
    return set.RecordCount();
}

std::vector<FilterLogRow> SelectionSets::Log() const {
    std::vector<FilterLogRow> rows;
    // No log means no steps: the list is empty, and a detail filter read from it lets everything
    // through.
    if (!Table::Exists(m_state.tempDir, kTempFilt)) return rows;
    Table log(m_state.tempDir, kTempFilt);
    log.Open();
    for (log.First(); !log.Eof(); log.Next())
        rows.push_back({static_cast<int>(log.AsInteger("SelectSet")), log.AsString("Table"),
                        log.AsString("Connection"), log.AsBoolean("Filtered"), log.AsString("SQL"),
                        log.AsString("DESC")});
    return rows;
}

std::string SelectionSets::ViewText() const {
    auto rows = Log();
    std::string text = "\n";
    for (const auto& r : rows)
        text += r.sql + "\n";
    text += "\n\n\n";
    for (const auto& r : rows)
        text += r.desc + "\n";
    return text;
}

// Runs one query for each kind of detail that has a marked log row. Two marked score rows with
// conditions A and B, the second joined by AND, add "and ((A) and (B))" to the base query. The
// connection of the first marked row is not used.
SelectionSets::DetailFilter SelectionSets::ReadDetailFilter() const {
    DetailFilter filter;
    bool master = m_source == DataSource::Master;
    struct Detail {
        const char* table;
        const char* base;  // the printed rows before any criteria
        bool* active;
        std::set<std::string>* keys;
        bool dated;
    };
    Detail details[] = {
        {"Assess",
         master ? "Select SSN, CODE, DATE from Assemast where identify = true"
                : "Select SSN, CODE, DATE from Assetemp where identify = true",
         &filter.m_assess, &filter.m_assessKeys, true},
        {"Score",
         master ? "Select SSN, CODE, DATE from Scormast where identify = true"
                : "Select SSN, CODE, DATE from Scortemp where identify = true",
         &filter.m_score, &filter.m_scoreKeys, true},
        {"Place",
         master ? "Select SSN, CODE from Placmast where (duplicate = true) and (p_status = true)"
                : "Select SSN, CODE from Plactemp",
         &filter.m_place, &filter.m_placeKeys, false},
    };
    auto rows = Log();
    for (auto& d : details) {
        // The logged conditions are joined by their connections and kept apart from the
        // query's own condition, so an OR never lets in rows that are not printed.
        std::string added;
        for (const auto& r : rows) {
            if (!r.filtered || store::TrimSpaces(r.table) != d.table) continue;
            std::string cond = "(" + store::TrimSpaces(r.sql) + ")";
            if (added.empty())
                added = cond;
            else
                added += (store::TrimSpaces(r.connection) == "AND" ? " and " : " or ") + cond;
        }
        // Without a marked row the flag stays false and Apply leaves this kind of detail alone. A
        // query that finds nothing is different: the flag is set with no keys, so all such rows
        // are removed.
        if (added.empty()) continue;
        std::string sql = d.base;
        // The placement query on the temporary table has no condition of its own and needs a
        // where; the others are extended with and. The search is for the lower-case word, so the
        // base queries must keep it that way.
        sql += (sql.find(" where ") == std::string::npos ? " where (" : " and (") + added + ")";
        store::Query q(m_state.currentTPDataDir);
        q.SetSql(sql);
        q.Open();
        *d.active = true;
        for (q.First(); !q.Eof(); q.Next())
            d.keys->insert(DetailKey(q.AsString("SSN"), q.AsString("CODE"),
                                     d.dated ? q.AsDate("DATE") : store::Date{}));
    }
    return filter;
}

void SelectionSets::DetailFilter::Apply(StudentResults& r) const {
    const std::string& ssn = r.student.ssn;
    if (m_assess)
        std::erase_if(r.assessments, [&](const AssessmentFacts& a) {
            return !m_assessKeys.contains(DetailKey(ssn, a.code, a.date));
        });
    if (m_score)
        std::erase_if(r.scores, [&](const ScoreInfo& s) {
            return !m_scoreKeys.contains(DetailKey(ssn, s.code, s.date));
        });
    // Placements are matched by student and code alone, with the empty date on both sides of the
    // key.
    if (m_place)
        std::erase_if(r.placements, [&](const std::string& code) {
            return !m_placeKeys.contains(DetailKey(ssn, code, store::Date{}));
        });
}

}  // namespace ardmark::reports
