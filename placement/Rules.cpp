#include "placement/Rules.h"

#include <algorithm>
#include <set>

#include "store/DataModel.h"
#include "store/Errors.h"
#include "store/Helpers.h"
#include "store/LocalSql.h"
#include "store/Table.h"

namespace ardmark::placement {

namespace fs = std::filesystem;
using store::Table;

std::optional<Rules> ReadRules(const fs::path& setupDir, Prompts& prompts) {
    Rules rules;
    Table seq(setupDir, "Sequence");
    if (!store::OpenTableWithRetry(seq, prompts)) return std::nullopt;
    seq.SetActiveTag("SeqCode");
    for (seq.First(); !seq.Eof(); seq.Next())
        rules.sequences.push_back({seq.AsString("Subject"), seq.AsString("Sequence"),
                                   seq.AsString("SequenceNa"), seq.AsString("SeqCode")});
    Table lev(setupDir, "PlacLevl");
    if (!store::OpenTableWithRetry(lev, prompts)) return std::nullopt;
    for (lev.First(); !lev.Eof(); lev.Next())
        rules.levels.push_back({lev.AsString("SUBJECT"), lev.AsString("SEQUENCE"),
                                lev.AsString("SUBJECTNA"), lev.AsString("LEVEL"),
                                lev.AsString("CODE"), lev.AsString("PLACEMSG"),
                                lev.AsString("PLACEMENT"), lev.AsString("COMMENT")});
    Table crit(setupDir, "PlacCrit");
    if (!store::OpenTableWithRetry(crit, prompts)) return std::nullopt;
    crit.SetActiveTag("CodeOrder");
    for (crit.First(); !crit.Eof(); crit.Next()) {
        CriterionRow c;
        c.code = crit.AsString("CODE");
        c.order = static_cast<int>(crit.AsInteger("ORDER"));
        c.open = crit.AsString("OPEN");
        c.weight = crit.AsFloat("WEIGHT");
        c.variable = crit.AsString("VARIABLE");
        c.relation = crit.AsString("RELATION");
        c.value1 = crit.AsString("VALUE1");
        c.value2 = crit.AsString("VALUE2");
        c.valueStr1 = crit.AsString("VALUESTR1");
        c.valueStr2 = crit.AsString("VALUESTR2");
        c.close = crit.AsString("CLOSE");
        c.connect = crit.AsString("CONNECT");
        c.condition = crit.AsString("CONDITION");
        c.sqlCond = crit.AsString("SQLCOND");
        c.varField = crit.AsString("VARFIELD");
        rules.criteria.push_back(std::move(c));
    }
    return rules;
}

bool WriteRules(const fs::path& setupDir, const Rules& rules, Prompts& prompts) {
    Table seq(setupDir, "Sequence"), lev(setupDir, "PlacLevl"), crit(setupDir, "PlacCrit");
    for (Table* t : {&seq, &lev, &crit}) {
        t->SetExclusive(true);
        if (!store::OpenTableWithRetry(*t, prompts)) return false;
        t->BeginTransaction();
        t->Zap();
    }
    for (const auto& s : rules.sequences) {
        seq.Append();
        seq.SetString("Subject", s.subject);
        seq.SetString("Sequence", s.sequence);
        seq.SetString("SequenceNa", s.name);
        seq.SetString("SeqCode", s.seqCode);
        seq.Post();
    }
    for (const auto& l : rules.levels) {
        lev.Append();
        lev.SetString("SUBJECT", l.subject);
        lev.SetString("SEQUENCE", l.sequence);
        lev.SetString("SUBJECTNA", l.subjectName);
        lev.SetString("LEVEL", l.level);
        lev.SetString("CODE", l.code);
        lev.SetString("PLACEMSG", l.message);
        lev.SetString("PLACEMENT", l.placement);
        lev.SetString("COMMENT", l.comment);
        lev.SetInteger("PRN_PLAC", 50);
        lev.SetInteger("LOOK_PLAC", 50);
        lev.Post();
    }
    for (const auto& c : rules.criteria) {
        crit.Append();
        crit.SetString("CODE", c.code);
        crit.SetInteger("ORDER", c.order);
        crit.SetString("OPEN", c.open);
        crit.SetFloat("WEIGHT", c.weight);
        crit.SetString("VARIABLE", c.variable);
        crit.SetString("RELATION", c.relation);
        crit.SetString("VALUE1", c.value1);
        crit.SetString("VALUE2", c.value2);
        crit.SetString("VALUESTR1", c.valueStr1);
        crit.SetString("VALUESTR2", c.valueStr2);
        crit.SetString("CLOSE", c.close);
        crit.SetString("CONNECT", c.connect);
        crit.SetString("CONDITION", c.condition);
        crit.SetString("SQLCOND", c.sqlCond);
        crit.SetString("VARFIELD", c.varField);
        crit.Post();
    }
    for (Table* t : {&seq, &lev, &crit})
        t->Commit();
    return true;
}

std::vector<CriterionRow> CriteriaOf(const Rules& rules, const std::string& levelCode) {
    std::vector<CriterionRow> out;
    for (const auto& c : rules.criteria)
        if (c.code == levelCode) out.push_back(c);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
    return out;
}

std::string LevelTestText(const std::vector<CriterionRow>& levelCriteria) {
    std::string text = "SELECT * FROM PCRITTMP\nWHERE";
    for (const auto& c : levelCriteria)
        text += "\n" + store::ToUpper(c.sqlCond);
    return text;
}

bool RebuildCriterionTable(const fs::path& setupDir, Prompts& prompts) {
    Table crit(setupDir, "PlacCrit");
    if (!store::OpenTableWithRetry(crit, prompts)) return false;
    crit.SetActiveTag("CodeOrder");
    std::vector<std::string> defs;
    std::set<std::string> seen;
    for (crit.First(); !crit.Eof(); crit.Next()) {
        std::string f = crit.AsString("VARFIELD");
        if (!f.empty() && seen.insert(f).second) defs.push_back(f);
    }
    crit.Close();
    if (defs.empty()) {
        try {
            Table::Drop(setupDir, "PCRITTMP");
        } catch (const store::StoreError&) {  // in use: the evaluation reads what is there
        }
        return true;
    }
    std::string text;
    for (const auto& d : defs)
        text += d + ";";
    try {
        Table::Create(setupDir, "PCRITTMP", text);
    } catch (const store::StoreError&) {
        prompts.Show(BoxKind::Plain, "Unable to create Placement Criterion Table", {Button::OK});
    }
    return true;
}

std::string CheckLogic(const fs::path& setupDir, const std::vector<CriterionRow>& levelCriteria) {
    store::Query q(setupDir);
    q.SetSql(LevelTestText(levelCriteria));
    try {
        q.Open();
        return "Criteria are logical.";
    } catch (const store::StoreError&) {
        return "Criteria are illogical.";
    }
}

}  // namespace ardmark::placement
