/*
 * Lists and edits the placement rules kept in three tables: sequences in Sequence, their levels in
 * PlacLevl and the levels' criteria in PlacCrit. The tables are tied together by codes: a level's
 * CODE starts with the two characters of its sequence's code, and a criterion carries the CODE of
 * its level. The functions open the tables they need themselves and find the row to change by its
 * record number, which comes from an earlier read, so a row that has gone since then ends the edit
 * with an exception. Deleting works down the codes, and the criteria of a level keep a running
 * ORDER that adding, deleting and moving maintain.
 */
#include "placement/RuleEditing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "model/Paths.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "store/TextHelpers.h"
#include "store/ValueConvert.h"

namespace ardmark::placement {

namespace fs = std::filesystem;
using store::Table;

namespace {

// A row named by its record number; a row another workstation deleted meanwhile is a fault
// of the edit, not of the table.
void GoToRow(Table& table, std::int64_t recNo) {
    if (!table.GoTo(recNo))
        throw std::runtime_error(fmt::format("The row of {} was deleted meanwhile.", table.Name()));
}

// Every field but CODE and ORDER, which the caller sets.
void WriteCriterion(Table& crit, const CriterionRow& c) {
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
}

// The criteria of a level on an open PlacCrit, in CodeOrder order.
std::vector<StoredCriterion> CriteriaOn(Table& crit, const std::string& code) {
    crit.SetActiveTag("CodeOrder");
    std::vector<StoredCriterion> out;
    for (crit.First(); !crit.Eof(); crit.Next())
        if (crit.AsString("CODE") == code) out.push_back({crit.RecNo(), ReadCriterion(crit)});
    return out;
}

// Deletes the rows of an open table whose CODE passes `match`; how many went.
template <typename Match>
int DeleteWhere(Table& table, Match match) {
    // Record numbers are collected first and the rows deleted in a second pass, so deleting does
    // not disturb the scan.
    std::vector<std::int64_t> doomed;
    for (table.First(); !table.Eof(); table.Next())
        if (match(table.AsString("CODE"))) doomed.push_back(table.RecNo());
    if (doomed.empty()) return 0;
    // One transaction for the whole set; with nothing to delete none is opened.
    table.BeginTransaction();
    for (auto recNo : doomed) {
        GoToRow(table, recNo);
        table.Delete();
    }
    table.Commit();
    return static_cast<int>(doomed.size());
}

std::size_t Characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // In UTF-8 the bytes of the form 10xxxxxx continue a character. Leaving them out counts an
        // accented letter stored in two bytes as one.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string Cut(const std::string& text, std::size_t limit) {
    return store::Utf8Left(text, limit);
}

}  // namespace

std::vector<PeriodEntry> PeriodsByNumber(const fs::path& root, Prompts& prompts) {
    Table tp(store::SetupDir(root), "TOLKTP");
    store::OpenOrGiveUp(tp, prompts);
    // The tag sets the order of the list, and CurrentPeriodIndex returns positions in that list.
    tp.SetActiveTag("TPNUMBER");
    std::vector<PeriodEntry> out;
    for (tp.First(); !tp.Eof(); tp.Next())
        out.push_back({static_cast<int>(tp.AsInteger("TPNUMBER")), tp.AsString("TPLABEL")});
    return out;
}

// Gives a position in `periods`, not a period number. The label must equal the configured name
// exactly; the first of several equal labels wins, and -1 means none matched.
int CurrentPeriodIndex(const fs::path& root, const std::vector<PeriodEntry>& periods) {
    std::string name =
        store::IniFile(root / store::inikeys::ArdmarkIni).ReadString(store::inikeys::CurrentName);
    // Without this test a missing name would match a period whose label is blank.
    if (name.empty()) return -1;
    for (std::size_t i = 0; i < periods.size(); ++i)
        if (periods[i].label == name) return static_cast<int>(i);
    return -1;
}

std::vector<StoredSequence> ReadSequences(const fs::path& setupDir, Prompts& prompts) {
    Table seq(setupDir, "Sequence");
    store::OpenOrGiveUp(seq, prompts);
    // The record number goes out with each row, as renaming and deleting ask for it.
    seq.SetActiveTag("SeqCode");
    std::vector<StoredSequence> out;
    for (seq.First(); !seq.Eof(); seq.Next())
        out.push_back({seq.RecNo(),
                       {seq.AsString("Subject"), seq.AsString("Sequence"),
                        seq.AsString("SequenceNa"), seq.AsString("SeqCode")}});
    return out;
}

// Checks the subject and the letter against the offered lists before the table is opened, so a
// refused value leaves it untouched.
void AddSequence(const fs::path& setupDir, const std::string& subject, const std::string& letter,
                 const std::string& name, Prompts& prompts) {
    auto offered = [](const std::string& v, const auto& list) {
        return std::find(std::begin(list), std::end(list), v) != std::end(list);
    };
    if (!offered(subject, kSubjects))
        throw std::runtime_error(fmt::format("No subject \"{}\".", subject));
    if (!offered(letter, kSequenceLetters))
        throw std::runtime_error(fmt::format("No sequence letter \"{}\".", letter));
    Table seq(setupDir, "Sequence");
    store::OpenOrGiveUp(seq, prompts);
    seq.Append();
    seq.SetString("Subject", subject);
    seq.SetString("Sequence", letter);
    seq.SetString("SequenceNa", Cut(name, kSequenceNameLength));
    // The code is the first character of the subject and the letter: a subject beginning with M
    // and the letter A give MA. Subjects with the same initial can thus share a code, which
    // DeleteSequence takes into account.
    seq.SetString("SeqCode", subject.substr(0, 1) + letter);
    seq.Post();
}

// Changes the name alone. The code stays as it is, so the levels remain attached to the sequence.
void RenameSequence(const fs::path& setupDir, std::int64_t recNo, const std::string& name,
                    Prompts& prompts) {
    Table seq(setupDir, "Sequence");
    store::OpenOrGiveUp(seq, prompts);
    GoToRow(seq, recNo);
    seq.Edit();
    seq.SetString("SequenceNa", Cut(name, kSequenceNameLength));
    seq.Post();
}

namespace {

// The code of the row and whether another row has it too.
std::pair<std::string, bool> CodeOfRow(const fs::path& setupDir, std::int64_t recNo,
                                       Prompts& prompts) {
    Table seq(setupDir, "Sequence");
    store::OpenOrGiveUp(seq, prompts);
    GoToRow(seq, recNo);
    // Read before the scan below, which moves the cursor off this row.
    std::string code = seq.AsString("SeqCode");
    bool shared = false;
    for (seq.First(); !seq.Eof(); seq.Next())
        if (seq.RecNo() != recNo && seq.AsString("SeqCode") == code) shared = true;
    return std::make_pair(code, shared);
}

}  // namespace

// Composes the question and deletes nothing; it uses the same test for a shared code as
// DeleteSequence, so the text tells what the deletion will do.
std::string DeleteSequenceQuestion(const fs::path& setupDir, std::int64_t recNo, Prompts& prompts) {
    const auto code = CodeOfRow(setupDir, recNo, prompts);
    std::string question = "Delete Placement Sequence?";
    if (code.second)
        question += fmt::format("{}Another sequence has the code {}: the levels stay with it.",
                                kLineBreak, code.first);
    return question;
}

SequenceDeletion DeleteSequence(const fs::path& setupDir, std::int64_t recNo, Prompts& prompts) {
    // Has to be read while the row still exists, because the code decides below which levels and
    // criteria go.
    const auto code = CodeOfRow(setupDir, recNo, prompts);
    SequenceDeletion done;
    // Every table is open before anything goes: a user who gives up on one keeps the sequence
    // with its levels and criteria, never levels without their sequence.
    Table seq(setupDir, "Sequence"), lev(setupDir, "PlacLevl"), crit(setupDir, "PlacCrit");
    store::OpenOrGiveUp(seq, prompts);
    // With a shared code the levels belong to the other sequence too, so their tables are neither
    // opened nor changed.
    if (!code.second) {
        store::OpenOrGiveUp(lev, prompts);
        store::OpenOrGiveUp(crit, prompts);
    }
    // Throws if the row has gone meanwhile, before a level or a criterion is deleted.
    GoToRow(seq, recNo);
    seq.Delete();
    seq.Close();
    if (!code.second) {
        // An empty code (a row written by hand) begins every code: it removes no levels.
        const std::string prefix = code.first;
        auto ofSequence = [&](const std::string& c) {
            // Level codes and criterion codes both begin with the sequence's code: MA takes MA05
            // and MA10 but not MB05.
            return prefix.size() == 2 && c.compare(0, 2, prefix) == 0;
        };
        done.levels = DeleteWhere(lev, ofSequence);
        lev.Close();
        done.criteria = DeleteWhere(crit, ofSequence);
        crit.Close();
        // Set even when no row matched, so a sequence without levels can be told from one whose
        // levels stayed because the code is shared.
        done.levelsRemoved = true;
    }
    // Runs in both cases, also when the levels stay, and after the tables changed above are
    // closed.
    RebuildCriterionTable(setupDir, prompts);
    return done;
}

std::string LevelShown(const std::string& level) {
    // "05" is shown as "0.5" and "12" as "1.2"; a text shorter than two characters has no place
    // for the point and is returned as it is.
    if (level.size() < 2) return level;
    return std::string(1, level[0]) + "." + level[1];
}

// Goes through the hundred numbers from 00 to 99. They are compared in their stored form, "05",
// but returned as shown, "0.5"; AddLevel takes the stored form, so the point has to go before a
// choice is passed on.
std::vector<std::string> FreeLevels(const std::vector<StoredLevel>& taken) {
    std::vector<std::string> out;
    for (int n = 0; n <= 99; ++n) {
        std::string level = fmt::format("{:02}", n);
        bool used = std::any_of(taken.begin(), taken.end(),
                                [&](const StoredLevel& l) { return l.row.level == level; });
        if (!used) out.push_back(LevelShown(level));
    }
    return out;
}

// The sequence name and the text share one line, so the text gets what the name leaves, counted in
// characters and not in bytes.
std::size_t PlacementLineLimit(const std::string& sequenceName) {
    std::size_t length = Characters(sequenceName);
    // The sizes are unsigned: subtracting a longer name would wrap to a huge limit, so such a name
    // leaves 0.
    return length >= kPlacementLineLength ? 0 : kPlacementLineLength - length;
}

std::vector<StoredLevel> ReadLevels(const fs::path& setupDir, const std::string& seqCode,
                                    Prompts& prompts) {
    Table lev(setupDir, "PlacLevl");
    store::OpenOrGiveUp(lev, prompts);
    lev.SetActiveTag("CODE");
    std::vector<StoredLevel> out;
    for (lev.First(); !lev.Eof(); lev.Next()) {
        std::string code = lev.AsString("CODE");
        // A sequence code that is not two characters long selects nothing, as in DeleteSequence.
        // The code MA selects MA05 and MA10.
        if (seqCode.size() != 2 || code.compare(0, 2, seqCode) != 0) continue;
        out.push_back(
            {lev.RecNo(),
             {lev.AsString("SUBJECT"), lev.AsString("SEQUENCE"), lev.AsString("SUBJECTNA"),
              lev.AsString("LEVEL"), code, lev.AsString("PLACEMSG"), lev.AsString("PLACEMENT"),
              lev.AsString("COMMENT")}});
    }
    return out;
}

void AddLevel(const fs::path& setupDir, const SequenceKey& seq, const std::string& level,
              const LevelText& text, Prompts& prompts) {
    // The level must be in its stored form: "05" passes, while "0.5", "5" and "A1" are refused
    // before the table is opened.
    if (level.size() != 2 || !std::isdigit(static_cast<unsigned char>(level[0])) ||
        !std::isdigit(static_cast<unsigned char>(level[1])))
        throw std::runtime_error(fmt::format("The level \"{}\" is not two digits.", level));
    const std::string code = seq.Code() + level;
    Table lev(setupDir, "PlacLevl");
    store::OpenOrGiveUp(lev, prompts);
    lev.SetActiveTag("CODE");
    // Looks for the code before Append, so a level that exists already leaves no started row
    // behind.
    for (lev.First(); !lev.Eof(); lev.Next())
        if (lev.AsString("CODE") == code)
            throw std::runtime_error(fmt::format("The level {} exists already.", code));
    const std::size_t limit = PlacementLineLimit(seq.name);
    lev.Append();
    lev.SetString("LEVEL", level);
    lev.SetString("CODE", code);
    lev.SetString("SUBJECT", seq.subject);
    lev.SetString("SEQUENCE", seq.letter);
    lev.SetString("SUBJECTNA", seq.name);
    // New levels start with these two values; ModifyLevel does not touch them.
    lev.SetInteger("PRN_PLAC", 50);
    lev.SetInteger("LOOK_PLAC", 50);
    // The limit applies to the placement and to the comment separately; the message is stored
    // uncut.
    lev.SetString("PLACEMENT", Cut(text.placement, limit));
    lev.SetString("COMMENT", Cut(text.comment, limit));
    lev.SetString("PLACEMSG", text.message);
    lev.Post();
}

// The code and the level number are not changed, so the criteria stay attached. The sequence name
// serves just to work out the line limit and is not stored here.
void ModifyLevel(const fs::path& setupDir, std::int64_t recNo, const std::string& sequenceName,
                 const LevelText& text, Prompts& prompts) {
    Table lev(setupDir, "PlacLevl");
    store::OpenOrGiveUp(lev, prompts);
    GoToRow(lev, recNo);
    const std::size_t limit = PlacementLineLimit(sequenceName);
    lev.Edit();
    lev.SetString("PLACEMENT", Cut(text.placement, limit));
    lev.SetString("COMMENT", Cut(text.comment, limit));
    lev.SetString("PLACEMSG", text.message);
    lev.Post();
}

void DeleteLevel(const fs::path& setupDir, std::int64_t recNo, Prompts& prompts) {
    Table lev(setupDir, "PlacLevl");
    store::OpenOrGiveUp(lev, prompts);
    GoToRow(lev, recNo);
    // Read first, since the code is what links the criteria to this row.
    const std::string code = lev.AsString("CODE");
    Table crit(setupDir, "PlacCrit");
    // Opened before anything is deleted, so a user who gives up here keeps the level with its
    // criteria.
    store::OpenOrGiveUp(crit, prompts);
    crit.SetActiveTag("CodeOrder");
    // The full code must match, not just the sequence's part, so the neighbouring levels keep
    // their criteria.
    DeleteWhere(crit, [&](const std::string& c) { return c == code; });
    crit.Close();
    // Goes to the row again after the criteria are deleted; it throws if another workstation has
    // removed the level in the meantime.
    GoToRow(lev, recNo);
    lev.Delete();
}

std::vector<StoredCriterion> ReadCriteria(const fs::path& setupDir, const std::string& code,
                                          Prompts& prompts) {
    Table crit(setupDir, "PlacCrit");
    store::OpenOrGiveUp(crit, prompts);
    return CriteriaOn(crit, code);
}

std::int64_t AddCriterion(const fs::path& setupDir, const std::string& code,
                          const CriterionInput& input, const std::vector<Variable>& catalogue,
                          Prompts& prompts) {
    Table crit(setupDir, "PlacCrit");
    store::OpenOrGiveUp(crit, prompts);
    // The new criterion goes after the highest ORDER: 1, 2 and 4 give 5, and a level without
    // criteria starts at 1.
    int highest = 0;
    for (const auto& c : CriteriaOn(crit, code))
        highest = std::max(highest, c.row.order);
    // Built before Append, so an exception from building the row leaves no started record.
    CriterionRow row = BuildCriterionRow(input, catalogue, code, highest + 1);
    crit.Append();
    crit.SetString("CODE", row.code);
    crit.SetInteger("ORDER", row.order);
    WriteCriterion(crit, row);
    crit.Post();
    // Returned so that the caller can address the new row in later edits.
    return crit.RecNo();
}

void ModifyCriterion(const fs::path& setupDir, std::int64_t recNo, const CriterionInput& input,
                     const std::vector<Variable>& catalogue, Prompts& prompts) {
    Table crit(setupDir, "PlacCrit");
    store::OpenOrGiveUp(crit, prompts);
    GoToRow(crit, recNo);
    // CODE and ORDER are taken from the stored row, so an edit moves the criterion neither to
    // another level nor to another place.
    CriterionRow row = BuildCriterionRow(input, catalogue, crit.AsString("CODE"),
                                         static_cast<int>(crit.AsInteger("ORDER")));
    crit.Edit();
    WriteCriterion(crit, row);
    crit.Post();
}

void DeleteCriterion(const fs::path& setupDir, std::int64_t recNo, Prompts& prompts) {
    Table crit(setupDir, "PlacCrit");
    store::OpenOrGiveUp(crit, prompts);
    GoToRow(crit, recNo);
    // Read before the deletion, after which this row can no longer tell its level.
    const std::string code = crit.AsString("CODE");
    // The deletion and the renumbering form one transaction, so that no gap in the order is
    // committed between them.
    crit.BeginTransaction();
    crit.Delete();
    int order = 0;
    // Closes the gap: after 2 is deleted from 1, 2, 3, 4 the rest keeps 1 and turns 3 into 2 and 4
    // into 3. The list is a copy, so changing ORDER under the active tag does not disturb the
    // loop.
    for (const auto& c : CriteriaOn(crit, code)) {
        ++order;
        if (c.row.order == order) continue;
        GoToRow(crit, c.recNo);
        crit.Edit();
        crit.SetInteger("ORDER", order);
        crit.Post();
    }
    crit.Commit();
}

void MoveCriterion(const fs::path& setupDir, std::int64_t recNo, int direction, Prompts& prompts) {
    Table crit(setupDir, "PlacCrit");
    store::OpenOrGiveUp(crit, prompts);
    GoToRow(crit, recNo);
    // The code is read as an argument, before the scan inside CriteriaOn moves the cursor off the
    // row.
    auto level = CriteriaOn(crit, crit.AsString("CODE"));
    auto it = std::find_if(level.begin(), level.end(),
                           [&](const StoredCriterion& c) { return c.recNo == recNo; });
    auto at = static_cast<std::ptrdiff_t>(it - level.begin());
    // A negative direction moves the criterion up; zero and positive values move it down.
    auto other = at + (direction < 0 ? -1 : 1);
    if (it == level.end() || other < 0 || other >= static_cast<std::ptrdiff_t>(level.size()))
        return;  // the first stays first, the last stays last
    const auto& a = level[static_cast<std::size_t>(at)];
    const auto& b = level[static_cast<std::size_t>(other)];
    // The two rows exchange their ORDER values. Both old values come from the list read above, so
    // writing the first row does not lose the number the second one needs. Between the two posts
    // both rows hold the same ORDER, hence the transaction.
    crit.BeginTransaction();
    GoToRow(crit, a.recNo);
    crit.Edit();
    crit.SetInteger("ORDER", b.row.order);
    crit.Post();
    GoToRow(crit, b.recNo);
    crit.Edit();
    crit.SetInteger("ORDER", a.row.order);
    crit.Post();
    crit.Commit();
}

// Turns a stored row back into the input that ModifyCriterion accepts. CODE, ORDER and the stored
// condition texts are left out, as they are not part of the input.
CriterionInput InputOf(const CriterionRow& row, const std::vector<Variable>& catalogue) {
    CriterionInput in;
    // A field without a parenthesis, an empty one included, becomes the choice "None"; otherwise
    // the stored text is kept with its number of parentheses. The closing side works the same way.
    in.open = row.open.find('(') == std::string::npos ? "None" : row.open;
    in.variable = row.variable;
    in.weight = row.weight;
    in.relation = row.relation;
    in.close = row.close.find(')') == std::string::npos ? "None" : row.close;
    in.connect = row.connect;
    const Variable* v = FindVariable(catalogue, row.variable);
    // Fills one pair of values and leaves the other at its default. A variable that is no longer
    // in the catalogue is treated like one without an answer list.
    if (v && v->answerList) {
        in.valueStr1 = row.valueStr1;
        in.valueStr2 = row.valueStr2;
    } else {
        in.value1 = row.value1;
        in.value2 = row.value2;
    }
    return in;
}

namespace {

// Drops the record numbers and keeps the order of the criteria.
std::vector<CriterionRow> RowsOf(const std::vector<StoredCriterion>& stored) {
    std::vector<CriterionRow> out;
    out.reserve(stored.size());
    for (const auto& c : stored)
        out.push_back(c.row);
    return out;
}

}  // namespace

LogicVerdict CheckLevelLogic(const fs::path& setupDir, const std::string& code, Prompts& prompts) {
    const auto criteria = ReadCriteria(setupDir, code, prompts);
    // A level without criteria is a normal state and not an error, and it returns before the
    // criterion table is rebuilt.
    if (criteria.empty()) return LogicVerdict{BoxKind::Information, "Unconditional."};
    RebuildCriterionTable(setupDir, prompts);
    std::string verdict = CheckLogic(setupDir, RowsOf(criteria));
    // The kind of box depends on this exact sentence from CheckLogic. If its wording changes there
    // and not here, a correct level would be shown as an error.
    return LogicVerdict{verdict == "Criteria are logical." ? BoxKind::Confirmation : BoxKind::Error,
                        verdict};
}

// Composes the text from the stored rows alone, without rebuilding the criterion table or checking
// the logic as CheckLevelLogic does.
LogicVerdict ShowLevelSql(const fs::path& setupDir, const std::string& code, Prompts& prompts) {
    const auto criteria = ReadCriteria(setupDir, code, prompts);
    if (criteria.empty()) return LogicVerdict{BoxKind::Information, "Unconditional."};
    return LogicVerdict{BoxKind::Information, LevelTestText(RowsOf(criteria))};
}

}  // namespace ardmark::placement
