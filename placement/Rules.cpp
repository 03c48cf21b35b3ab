/*
 * Loads the placement rules from the tables Sequence, PlacLevl and PlacCrit into plain rows,
 * writes such rows back, and tries a level's criteria as SQL. Rows are tied by code text alone: a
 * criterion carries the code of its level. The logic test takes two steps that share the table
 * PCRITTMP on disk: RebuildCriterionTable makes it from the VARFIELD definitions, then CheckLogic
 * opens a query on it. After criteria change, the rebuild has to come first, or the query meets
 * the old columns.
 */
#include "placement/Rules.h"

#include <algorithm>
#include <set>

#include "model/DataModel.h"
#include "model/Helpers.h"
#include "store/Errors.h"
#include "store/LocalSql.h"
#include "store/Table.h"
#include "store/Transfer.h"

namespace ardmark::placement {

namespace fs = std::filesystem;
using store::Table;

// Reads whatever record the cursor stands on and does not move it, so the caller positions the
// table and checks Eof first, as the loop in ReadRules does.
CriterionRow ReadCriterion(const store::Table& crit) {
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
    return c;
}

Rules ReadRules(const fs::path& setupDir, Prompts& prompts) {
    Rules rules;
    Table seq(setupDir, "Sequence");
    store::OpenOrGiveUp(seq, prompts);
    seq.SetActiveTag("SeqCode");
    for (seq.First(); !seq.Eof(); seq.Next())
        rules.sequences.push_back({seq.AsString("Subject"), seq.AsString("Sequence"),
                                   seq.AsString("SequenceNa"), seq.AsString("SeqCode")});
    Table lev(setupDir, "PlacLevl");
    store::OpenOrGiveUp(lev, prompts);
    // No tag is set here, unlike for the other two tables; WriteRules later writes the levels in
    // the order this loop found them.
    for (lev.First(); !lev.Eof(); lev.Next())
        rules.levels.push_back({lev.AsString("SUBJECT"), lev.AsString("SEQUENCE"),
                                lev.AsString("SUBJECTNA"), lev.AsString("LEVEL"),
                                lev.AsString("CODE"), lev.AsString("PLACEMSG"),
                                lev.AsString("PLACEMENT"), lev.AsString("COMMENT")});
    Table crit(setupDir, "PlacCrit");
    store::OpenOrGiveUp(crit, prompts);
    crit.SetActiveTag("CodeOrder");
    for (crit.First(); !crit.Eof(); crit.Next()) {
        rules.criteria.push_back(ReadCriterion(crit));
    }
    return rules;
}

// Composes the full contents of the three tables in memory and hands them over in one call, so no
// table is touched while rows are still being built.
void WriteRules(const fs::path& setupDir, const Rules& rules, Prompts& prompts) {
    using store::Value;
    auto text = [](const std::string& s) { return Value{s}; };
    store::TableContents seq{"Sequence", {"Subject", "Sequence", "SequenceNa", "SeqCode"}, {}};
    for (const auto& s : rules.sequences)
        seq.rows.push_back({text(s.subject), text(s.sequence), text(s.name), text(s.seqCode)});
    // Cells match these column names by position, so a column added here needs its cell at the
    // same place in the rows below. LevelRow does not carry PRN_PLAC and LOOK_PLAC, so each level
    // is written with 50 in both.
    store::TableContents lev{"PlacLevl",
                             {"SUBJECT", "SEQUENCE", "SUBJECTNA", "LEVEL", "CODE", "PLACEMSG",
                              "PLACEMENT", "COMMENT", "PRN_PLAC", "LOOK_PLAC"},
                             {}};
    for (const auto& l : rules.levels)
        lev.rows.push_back({text(l.subject), text(l.sequence), text(l.subjectName), text(l.level),
                            text(l.code), text(l.message), text(l.placement), text(l.comment),
                            Value{std::int64_t{50}}, Value{std::int64_t{50}}});
    store::TableContents crit{
        "PlacCrit",
        {"CODE", "ORDER", "OPEN", "WEIGHT", "VARIABLE", "RELATION", "VALUE1", "VALUE2", "VALUESTR1",
         "VALUESTR2", "CLOSE", "CONNECT", "CONDITION", "SQLCOND", "VARFIELD"},
        {}};
    for (const auto& c : rules.criteria)
        crit.rows.push_back({text(c.code), Value{std::int64_t{c.order}}, text(c.open),
                             Value{c.weight}, text(c.variable), text(c.relation), text(c.value1),
                             text(c.value2), text(c.valueStr1), text(c.valueStr2), text(c.close),
                             text(c.connect), text(c.condition), text(c.sqlCond),
                             text(c.varField)});
    // The three tables change together or not at all: no kill or error leaves new sequences
    // beside old criteria.
    store::ReplaceContents(setupDir, {seq, lev, crit},
                           [&](Table& t) { store::OpenOrGiveUp(t, prompts, true); });
}

std::vector<CriterionRow> CriteriaOf(const Rules& rules, const std::string& levelCode) {
    std::vector<CriterionRow> out;
    for (const auto& c : rules.criteria)
        if (c.code == levelCode) out.push_back(c);
    // Stable, so criteria with equal ORDER keep their sequence from the rules: orders 2, 1, 2 come
    // out as the 1, the first 2, then the second 2.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
    return out;
}

// Only line breaks go between the conditions, so each SQLCOND has to bring its own parentheses and
// its AND or OR. Upper-casing covers the whole condition, quoted values included. An empty list
// would end in a bare WHERE, which is why CheckLogic answers before calling this.
std::string LevelTestText(const std::vector<CriterionRow>& levelCriteria) {
    std::string text = "SELECT * FROM PCRITTMP\nWHERE";
    for (const auto& c : levelCriteria)
        text += "\n" + store::ToUpper(c.sqlCond);
    return text;
}

void RebuildCriterionTable(const fs::path& setupDir, Prompts& prompts) {
    Table crit(setupDir, "PlacCrit");
    store::OpenOrGiveUp(crit, prompts);
    crit.SetActiveTag("CodeOrder");
    std::vector<std::string> defs;
    // The set only detects repeats, while the vector keeps the order of first use. VARFIELDs X, Y,
    // X become the definition text "X;Y;".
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
        return;
    }
    std::string text;
    for (const auto& d : defs)
        text += d + ";";
    // A failure is shown to the user but not thrown, so the caller carries on as after a success.
    try {
        Table::Create(setupDir, "PCRITTMP", text);
    } catch (const store::StoreError&) {
        prompts.Show(BoxKind::Plain, "Unable to create Placement Criterion Table", {Button::OK});
    }
}

// The verdict rests on whether the query opens; its rows are not looked at. A StoreError while
// opening counts as illogical whatever its cause, so PCRITTMP must already hold the columns these
// criteria use.
std::string CheckLogic(const fs::path& setupDir, const std::vector<CriterionRow>& levelCriteria) {
    if (levelCriteria.empty()) return "Unconditional.";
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
