#include "placement/Evaluate.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "model/DatabaseBuild.h"
#include "model/Helpers.h"
#include "placement/LevelConditions.h"
#include "placement/Rules.h"
#include "store/Errors.h"
#include "store/LocalSql.h"
#include "store/Table.h"
#include "store/ValueConvert.h"

namespace ardmark::placement {

namespace fs = std::filesystem;
using store::Date;
using store::Table;
using store::Value;

namespace {

enum class ColumnKind { Question, Score, Assessment };

struct Column {
    std::string name;
    ColumnKind kind;
    std::string source;  // student field, score code, or assessment field
    std::string code;    // test code of an assessment column
};

// The student field a question column takes its value from.
std::string QuestionField(const std::string& column) {
    if (column == "Q4") return "LANGGROUP";
    if (column == "Q5") return "ETHNICITY";
    if (column == "Q6") return "SEX";
    if (column == "Q8") return "LEVEL";
    return column;
}

std::vector<Column> Classify(const std::vector<store::FieldDef>& fields) {
    std::vector<Column> cols;
    for (const auto& f : fields) {
        char first = static_cast<char>(std::toupper(static_cast<unsigned char>(f.name[0])));
        if (first == 'Q' || first == 'A')
            cols.push_back(
                {f.name, ColumnKind::Question, QuestionField(store::ToUpper(f.name)), {}});
        else if (first == 'S')
            cols.push_back({f.name, ColumnKind::Score, f.name, {}});
        else
            cols.push_back({f.name, ColumnKind::Assessment,
                            f.name.size() > 4 ? f.name.substr(4, 10) : std::string(),
                            f.name.substr(0, 3)});
    }
    return cols;
}

bool CaseLess(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) <
               std::toupper(static_cast<unsigned char>(y));
    });
}

// The tables one evaluation reads and writes.
struct Sources {
    std::unique_ptr<Table> stud, asse, scor, plac;

    void Open(const EvaluationOptions& o, Prompts& prompts) {
        const char* suffix = o.readMaster ? "Mast" : "Temp";
        stud = std::make_unique<Table>(o.dataDir, std::string("Stud") + suffix);
        asse = std::make_unique<Table>(o.dataDir, std::string("Asse") + suffix);
        scor = std::make_unique<Table>(o.dataDir, std::string("Scor") + suffix);
        plac = std::make_unique<Table>(o.dataDir, o.writeMaster ? "PlacMast" : "PlacTemp");
        for (auto* t : {stud.get(), asse.get(), scor.get(), plac.get()})
            store::OpenOrGiveUp(*t, prompts);
        stud->SetActiveTag("SSN");
        asse->SetActiveTag("SSN");
        scor->SetActiveTag("SSN");
        plac->SetActiveTag("SSNCODE");
    }
};

// Appends the kept levels the student does not have for this date yet, one key search each.
int WritePlacements(Table& plac, const std::string& ssn, const Date& date,
                    const std::vector<std::string>& kept) {
    int appended = 0;
    for (const auto& code : kept) {
        if (plac.FindKey({ssn, code, date})) continue;
        plac.Append();
        plac.SetString("SSN", ssn);
        plac.SetString("CODE", code);
        plac.SetDate("DATE", date);
        plac.SetBoolean("P_STATUS", true);
        plac.SetBoolean("DUPLICATE", false);
        plac.SetBoolean("IDENTIFY", true);
        plac.Post();
        ++appended;
    }
    return appended;
}

// Appends the kept levels a student does not have for the date yet. The records the students
// of a run have are read at once before the run (inside the writing transaction, so nobody
// else adds any meanwhile) and those appended are kept beside them. A record counts as present
// exactly when the SSNCODE tag would find it: text parts without their trailing blanks, an
// empty text or date matching an empty one.
class PlacementWriter {
public:
    explicit PlacementWriter(Table& plac)
        : m_plac(plac),
          m_ssnField(plac.Field("SSN")),
          m_codeField(plac.Field("CODE")),
          m_dateField(plac.Field("DATE")) {}

    // Reads what the students of the next run have.
    void Load(const std::vector<Value>& keys) {
        m_held.clear();
        auto rows = m_plac.LookupEach(keys, {"CODE", "DATE"});
        for (size_t k = 0; k < keys.size(); ++k) {
            auto& held = m_held[std::string(TrimRight(std::get<std::string>(keys[k])))];
            if (!held.empty()) continue;  // the same key again
            for (auto& row : rows[k]) {
                Held h;
                if (auto* code = std::get_if<std::string>(&row[0])) h.code = TrimRight(*code);
                if (auto* d = std::get_if<Date>(&row[1])) h.date = *d;
                held.push_back(std::move(h));
            }
        }
    }

    int Write(const std::string& ssn, const Date& date, const std::vector<std::string>& kept) {
        int appended = 0;
        for (const auto& code : kept) {
            if (Has(ssn, code, date)) continue;
            m_plac.Append();
            m_plac.SetString("SSN", ssn);
            m_plac.SetString("CODE", code);
            m_plac.SetDate("DATE", date);
            m_plac.SetBoolean("P_STATUS", true);
            m_plac.SetBoolean("DUPLICATE", false);
            m_plac.SetBoolean("IDENTIFY", true);
            m_plac.Post();
            ++appended;
            Remember(ssn, code, date);
        }
        return appended;
    }

private:
    struct Held {
        std::string code;  // as stored, without trailing blanks; "" for an empty one
        Date date;
    };

    static std::string_view TrimRight(std::string_view s) {
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        return s;
    }

    bool Has(const std::string& ssn, const std::string& code, const Date& date) const {
        auto it = m_held.find(TrimRight(ssn));
        if (it == m_held.end()) return false;
        std::string_view key = TrimRight(code);
        for (const auto& h : it->second)
            if (h.code == key && h.date == date) return true;
        return false;
    }

    // The record just appended, under the key that finds it.
    void Remember(const std::string& ssn, const std::string& code, const Date& date) {
        Value storedSsn = store::NormalizeForField(m_ssnField, Value{ssn});
        auto* s = std::get_if<std::string>(&storedSsn);
        auto it = m_held.find(s ? TrimRight(*s) : std::string_view());
        if (it == m_held.end()) return;  // not searched in this run
        Held h;
        Value storedCode = store::NormalizeForField(m_codeField, Value{code});
        if (auto* c = std::get_if<std::string>(&storedCode)) h.code = TrimRight(*c);
        Value storedDate = store::NormalizeForField(m_dateField, Value{date});
        if (auto* d = std::get_if<Date>(&storedDate)) h.date = *d;
        it->second.push_back(std::move(h));
    }

    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    Table& m_plac;
    store::FieldDef m_ssnField, m_codeField, m_dateField;
    std::unordered_map<std::string, std::vector<Held>, Hash, std::equal_to<>> m_held;
};

struct LevelTest {
    std::string code;
    std::string text;
};

// The levels with criteria, in PlacLevl's stored order, with their test texts.
std::vector<LevelTest> LoadLevelConditions(const fs::path& setupDir, Prompts& prompts) {
    const Rules rules = ReadRules(setupDir, prompts);
    std::vector<LevelTest> tests;
    for (const auto& level : rules.levels) {
        auto criteria = CriteriaOf(rules, level.code);
        if (criteria.empty()) continue;  // a level without criteria is never matched
        tests.push_back({level.code, LevelTestText(criteria)});
    }
    return tests;
}

std::string IllogicalMessage(const std::string& code) {
    return "Criteria for " + code + " are illogical.";
}

}  // namespace

std::vector<std::string> HighestPerSequence(std::vector<std::string> matched) {
    std::stable_sort(matched.begin(), matched.end(), CaseLess);
    std::vector<std::string> kept;
    for (size_t i = 0; i < matched.size(); ++i) {
        bool last = i + 1 == matched.size();
        if (last || matched[i].substr(0, 2) != matched[i + 1].substr(0, 2))
            kept.push_back(matched[i]);
    }
    return kept;
}

namespace {

// The criterion table's columns and the levels' tests, prepared once. Each test is prepared
// by the engine (which also tells an illogical one) and, where the compiled form covers it,
// decided in the program; the engine decides the rest.
struct Criteria {
    std::vector<store::FieldDef> fields;
    std::vector<Column> cols;
    std::vector<LevelTest> levels;
    store::OneRowQueries queries;
    LevelConditions compiled;
    std::vector<int> ids;          // -1: the engine rejects the level's test
    std::vector<int> compiledIds;  // -1: the engine decides

    Criteria(std::vector<store::FieldDef> f, std::vector<LevelTest> l)
        : fields(std::move(f)),
          cols(Classify(fields)),
          levels(std::move(l)),
          queries("PCRITTMP", fields),
          compiled(fields) {
        for (const auto& level : levels) {
            try {
                ids.push_back(queries.Add(level.text));
            } catch (const store::SqlError&) {
                ids.push_back(-1);
            }
            compiledIds.push_back(ids.back() < 0 ? -1 : compiled.Compile(level.text, "PCRITTMP"));
        }
    }
};

// Prepare: the criterion table's fields and the levels of the set-up.
std::unique_ptr<Criteria> PrepareCriteria(const fs::path& setupDir, Prompts& prompts) {
    std::vector<store::FieldDef> fields;
    {
        Table tmpl(setupDir, "PCRITTMP");
        store::OpenOrGiveUp(tmpl, prompts);
        fields = tmpl.Fields();
    }
    std::vector<LevelTest> levels = LoadLevelConditions(setupDir, prompts);
    return std::make_unique<Criteria>(std::move(fields), std::move(levels));
}

// What each source gives, worked out once: the student fields of the question columns, and
// which assessment fields each test code feeds.
struct SourcePlan {
    std::vector<std::string> studFields;
    std::vector<std::pair<size_t, size_t>> studColumns;  // column, position in studFields
    std::vector<std::string> studLookup;                 // studFields, or the SSN alone
    bool anyQuestion = false;
    bool anyScore = false;
    std::vector<std::string> asseFields = {"CODE"};
    std::map<std::string, std::vector<std::pair<size_t, size_t>>> assessByCode;  // column, field
};

SourcePlan PlanSources(const std::vector<Column>& cols, const Sources& src) {
    SourcePlan plan;
    for (size_t c = 0; c < cols.size(); ++c) {
        if (cols[c].kind == ColumnKind::Question) {
            plan.anyQuestion = true;
            if (src.stud->FieldIndex(cols[c].source) < 0)
                continue;  // no student field: stays empty
            plan.studColumns.emplace_back(c, plan.studFields.size());
            plan.studFields.push_back(cols[c].source);
        } else if (cols[c].kind == ColumnKind::Score) {
            plan.anyScore = true;
        } else if (src.asse->FieldIndex(cols[c].source) >= 0) {
            plan.assessByCode[cols[c].code].emplace_back(c, plan.asseFields.size());
            plan.asseFields.push_back(cols[c].source);
        }
    }
    plan.studLookup = plan.studFields.empty() ? std::vector<std::string>{"SSN"} : plan.studFields;
    return plan;
}

// The records of one run of students, read together: a few engine statements for the run
// instead of a few for each student.
struct RunRecords {
    std::unordered_map<std::string, size_t> slotOf;
    std::vector<Value> keys;
    std::vector<std::vector<std::vector<Value>>> stud, asse, scor;
};

// Gather, for a run: the records of the students ssns[first, end).
void GatherRun(const std::vector<std::string>& ssns, size_t first, size_t end,
               const SourcePlan& plan, Sources& src, RunRecords& run) {
    static const std::vector<std::string> kScoreFields = {"CODE", "SCORE"};
    run.slotOf.clear();
    run.keys.clear();
    for (size_t j = first; j < end; ++j)
        if (run.slotOf.emplace(ssns[j], run.keys.size()).second) run.keys.push_back(Value{ssns[j]});
    if (plan.anyQuestion) run.stud = src.stud->LookupEach(run.keys, plan.studLookup);
    if (!plan.assessByCode.empty()) run.asse = src.asse->LookupEach(run.keys, plan.asseFields);
    if (plan.anyScore) run.scor = src.scor->LookupEach(run.keys, kScoreFields);
}

// One student's record of the criterion table, in buffers kept from student to student.
struct StudentRecord {
    explicit StudentRecord(size_t columns) : values(columns), stored(columns), best(columns) {}
    std::vector<Value> values;
    std::vector<Value> stored;  // as the table would hold them
    std::vector<std::int64_t> best;
    bool exists = false;
};

// Gather, for a student: the question columns from the student record, each assessment and
// score column the largest value of the student's records.
void GatherStudent(size_t slot, const std::vector<Column>& cols, const SourcePlan& plan,
                   const Sources& src, const RunRecords& run, StudentRecord& r) {
    std::fill(r.values.begin(), r.values.end(), Value{});
    std::fill(r.best.begin(), r.best.end(), 0);
    r.exists = false;
    if (plan.anyQuestion) {
        // A student record gives the record even when none of its fields is asked for.
        const auto& rows = run.stud[slot];
        if (!rows.empty()) {
            r.exists = true;
            for (auto [c, f] : plan.studColumns)
                r.values[c] = Value{
                    store::ValueToString(src.stud->Field(plan.studFields[f]), rows.front()[f])};
        }
    }
    auto keepLargest = [&](size_t c, std::int64_t v) {
        if (r.best[c] < v) {
            r.best[c] = v;
            r.values[c] = Value{v};
            r.exists = true;
        }
    };
    auto asInteger = [](const Value& v) -> std::int64_t {
        if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
        if (auto* x = std::get_if<double>(&v)) return static_cast<std::int64_t>(std::llround(*x));
        return 0;
    };
    if (!plan.assessByCode.empty()) {
        for (const auto& row : run.asse[slot]) {
            const std::string* code = std::get_if<std::string>(&row[0]);
            auto it = code ? plan.assessByCode.find(*code) : plan.assessByCode.end();
            if (it == plan.assessByCode.end()) continue;
            for (auto [c, f] : it->second)
                keepLargest(c, asInteger(row[f]));
        }
    }
    if (plan.anyScore) {
        for (const auto& row : run.scor[slot]) {
            const std::string* code = std::get_if<std::string>(&row[0]);
            if (!code) continue;
            for (size_t c = 0; c < cols.size(); ++c)
                if (cols[c].kind == ColumnKind::Score && store::NamesEqual(cols[c].name, *code))
                    keepLargest(c, asInteger(row[1]));
        }
    }
}

// The levels a student is placed at (the highest of each sequence matched), or the level whose
// test is illogical, which stops the student.
struct Verdict {
    std::vector<std::string> kept;
    std::string illogical;
};

// Match: each level's test against the student's record, in the levels' order.
Verdict MatchLevels(Criteria& criteria, StudentRecord& r, Prompts& prompts) {
    // The record as the criterion table would hold it (a value that does not fit its field
    // fails here, as storing it would).
    if (r.exists)
        for (size_t c = 0; c < criteria.cols.size(); ++c)
            r.stored[c] = store::NormalizeForField(criteria.fields[c], r.values[c]);
    criteria.compiled.SetRecord(r.stored, r.exists);
    bool engineHasRecord = false;
    std::vector<std::string> matched;
    Verdict verdict;
    for (size_t l = 0; l < criteria.levels.size(); ++l) {
        if (criteria.ids[l] < 0) {
            prompts.Error(IllogicalMessage(criteria.levels[l].code));
            verdict.illogical = criteria.levels[l].code;
            break;
        }
        auto outcome = criteria.compiledIds[l] >= 0
                           ? criteria.compiled.Decide(criteria.compiledIds[l])
                           : LevelConditions::Outcome::Undecided;
        if (outcome == LevelConditions::Outcome::Undecided) {
            if (!engineHasRecord) criteria.queries.SetRecord(r.values, r.exists);
            engineHasRecord = true;
            outcome = criteria.queries.Matches(criteria.ids[l]) ? LevelConditions::Outcome::Match
                                                                : LevelConditions::Outcome::NoMatch;
        }
        if (outcome == LevelConditions::Outcome::Match) matched.push_back(criteria.levels[l].code);
    }
    verdict.kept = HighestPerSequence(matched);
    return verdict;
}

}  // namespace

int EvaluatePlacements(const std::vector<std::string>& ssns, const std::vector<Date>& dates,
                       const EvaluationOptions& o, Prompts& prompts) {
    if (!Table::Exists(o.setupDir, "PCRITTMP")) return 0;
    const std::unique_ptr<Criteria> criteria = PrepareCriteria(o.setupDir, prompts);
    Sources src;
    src.Open(o, prompts);
    const SourcePlan plan = PlanSources(criteria->cols, src);
    StudentRecord record(criteria->cols.size());
    RunRecords run;
    PlacementWriter writer(*src.plac);
    int appended = 0;
    std::optional<Verdict> last;
    // A run ends where the placements are committed, so that the next run reads them afresh.
    // A commit writes every page the placements touched since the last one (students come in
    // any order, so their records land all over the tags): a long run commits now and then to
    // keep the journal bounded, not after every few thousand students.
    constexpr size_t kRun = 250, kCommitEvery = 25000;
    static_assert(kCommitEvery % kRun == 0);
    // Another reading of the period may be placing its students: this one waits its turn.
    auto begin = [&] {
        src.plac->BeginTransactionInTurn(std::chrono::minutes(10),
                                         [&prompts] { prompts.ProcessEvents(); });
    };
    begin();
    for (size_t i = 0; i < ssns.size(); ++i) {
        const std::string& ssn = ssns[i];
        if (i % kRun == 0) {
            GatherRun(ssns, i, std::min(ssns.size(), i + kRun), plan, src, run);
            writer.Load(run.keys);
        }
        // A student met again right after (one evaluation per assessment record) has the same
        // values, so the same levels match: only the writing differs by date.
        if (i > 0 && ssn == ssns[i - 1] && last) {
            if (!last->illogical.empty()) prompts.Error(IllogicalMessage(last->illogical));
        } else {
            GatherStudent(run.slotOf.at(ssn), criteria->cols, plan, src, run, record);
            last = MatchLevels(*criteria, record, prompts);
        }
        if (last->illogical.empty()) appended += writer.Write(ssn, dates.at(i), last->kept);
        if (o.progress) o.progress(static_cast<int>(i + 1));
        if ((i + 1) % kCommitEvery == 0) {
            src.plac->Commit();
            begin();
        }
    }
    src.plac->Commit();
    return appended;
}

int EvaluatePlacementsLiteral(const std::vector<std::string>& ssns, const std::vector<Date>& dates,
                              const EvaluationOptions& o, Prompts& prompts) {
    if (!Table::Exists(o.setupDir, "PCRITTMP")) return 0;
    static std::atomic<int> runs{0};
    fs::path work = o.dataDir / fmt::format(".pcrittmp-{}-{}", ::getpid(), runs++);
    fs::create_directories(work);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{work};
    Sources src;
    src.Open(o, prompts);
    int appended = 0;
    for (size_t i = 0; i < ssns.size(); ++i) {
        const std::string& ssn = ssns[i];
        {
            Table tmpl(o.setupDir, "PCRITTMP");
            store::OpenOrGiveUp(tmpl, prompts);
            tmpl.CopyTo(work, "PCRITTMP", store::TableKind::Adt);
        }
        Table copy(work, "PCRITTMP");
        store::OpenOrGiveUp(copy, prompts);
        std::vector<Column> cols = Classify(copy.Fields());
        bool hasRecord = false;
        auto edit = [&] {
            if (hasRecord) {
                copy.First();
                copy.Edit();
            } else {
                copy.Append();
                hasRecord = true;
            }
        };
        bool anyQuestion = std::any_of(cols.begin(), cols.end(), [](const Column& c) {
            return c.kind == ColumnKind::Question;
        });
        if (anyQuestion && src.stud->FindKey({ssn})) {
            edit();
            for (const auto& c : cols)
                if (c.kind == ColumnKind::Question && src.stud->FieldIndex(c.source) >= 0)
                    copy.SetString(c.name, src.stud->AsString(c.source));
            copy.Post();
        }
        auto walk = [&](Table& t, ColumnKind kind) {
            if (!t.FindKey({ssn})) return;
            for (; !t.Eof() && t.AsString("SSN") == ssn; t.Next()) {
                for (const auto& c : cols) {
                    if (c.kind != kind) continue;
                    std::string field = kind == ColumnKind::Score ? "SCORE" : c.source;
                    bool sameCode = kind == ColumnKind::Score
                                        ? store::NamesEqual(c.name, t.AsString("CODE"))
                                        : c.code == t.AsString("CODE");
                    if (!sameCode || t.FieldIndex(field) < 0) continue;
                    std::int64_t current = hasRecord ? (copy.First(), copy.AsInteger(c.name)) : 0;
                    std::int64_t v = t.AsInteger(field);
                    if (current < v) {
                        edit();
                        copy.SetInteger(c.name, v);
                        copy.Post();
                    }
                }
            }
        };
        walk(*src.asse, ColumnKind::Assessment);
        walk(*src.scor, ColumnKind::Score);
        copy.Close();

        const Rules rules = ReadRules(o.setupDir, prompts);
        std::vector<std::string> matched;
        bool illogical = false;
        for (const auto& level : rules.levels) {
            auto criteria = CriteriaOf(rules, level.code);
            if (criteria.empty()) continue;
            store::Query q(work);
            q.SetSql(LevelTestText(criteria));
            try {
                q.Open();
            } catch (const store::StoreError&) {
                prompts.Error(IllogicalMessage(level.code));
                illogical = true;
                break;
            }
            if (q.RecordCount() > 0) matched.push_back(level.code);
        }
        if (!illogical)
            appended += WritePlacements(*src.plac, ssn, dates.at(i), HighestPerSequence(matched));
        if (o.progress) o.progress(static_cast<int>(i + 1));
    }
    return appended;
}

std::function<int(const std::vector<std::string>&, const std::vector<Date>&)> TemporaryEvaluation(
    fs::path dataDir, fs::path setupDir, Prompts& prompts, std::function<void(int done)> progress) {
    return [dataDir = std::move(dataDir), setupDir = std::move(setupDir), &prompts,
            progress = std::move(progress)](const std::vector<std::string>& ssns,
                                            const std::vector<Date>& dates) {
        EvaluationOptions eval{dataDir, setupDir, false, true, false, progress};
        return EvaluatePlacements(ssns, dates, eval, prompts);
    };
}

void MarkHighestPlacements(const fs::path& dataDir, Prompts& prompts, std::int64_t afterRecNo) {
    Table plac(dataDir, "PlacMast");
    store::OpenOrGiveUp(plac, prompts);
    plac.BeginTransaction();
    store::MarkHighestInTable(plac, afterRecNo);
    plac.Commit();
}

void Recalculate(const fs::path& dataDir, const fs::path& setupDir, bool master, bool erase,
                 Prompts& prompts, const std::function<void(int done)>& progress) {
    const std::string suffix = master ? "Mast" : "Temp";
    if (erase) {
        Table plac(dataDir, "Plac" + suffix);
        store::OpenOrGiveUp(plac, prompts, true);
        plac.Zap();
    }
    std::vector<std::string> ssns;
    std::vector<Date> dates;
    {
        Table asse(dataDir, "Asse" + suffix);
        store::OpenOrGiveUp(asse, prompts);
        asse.SetActiveTag("SSN");
        asse.BeginRead();  // every assessment, even while another workstation posts
        for (asse.First(); !asse.Eof(); asse.Next()) {
            ssns.push_back(asse.AsString("SSN"));
            dates.push_back(asse.AsDate("DATE"));
        }
    }
    EvaluationOptions o{dataDir, setupDir, master, !master, master, progress};
    EvaluatePlacements(ssns, dates, o, prompts);
    if (master) MarkHighestPlacements(dataDir, prompts);
}

}  // namespace ardmark::placement
