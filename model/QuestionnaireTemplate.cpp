/*
 * Turns the questionnaire text built into the program into table rows and moves such rows in and
 * out of tables. InstallQuestionnaire creates each missing table, fills it from
 * TemplateQuestionRows and writes every row through AppendQuestionRow; ReadQuestionRow is the
 * reverse path. A question is spread over several rows, told apart by their numbers: statement,
 * question lines, then responses.
 */
#include "model/QuestionnaireTemplate.h"

#include <sstream>

#include "model/DataModel.h"
#include "model/Helpers.h"
#include "model/Paths.h"
#include "store/ValueConvert.h"

namespace ardmark::store {

// One question per line, with fields parted by '|' and lists inside a field by '/':
// "Q1|S|Title|Line one/Line two|Yes/No" gives one statement row, two question lines and two
// responses. The fifth field may be absent or empty; with fewer than four, at() throws
// std::out_of_range.
extern const char* const kVolquesText;

namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep))
        out.push_back(part);
    // getline reports no empty part after a final separator, so it is added here: "A/B/" gives
    // "A", "B" and "". An empty string gives no parts at all.
    if (!s.empty() && s.back() == sep) out.emplace_back();
    return out;
}

}  // namespace

QuestionRow ReadQuestionRow(const Table& t) {
    QuestionRow r;
    r.qId = t.AsString("Q_ID");
    r.qNo = static_cast<int>(t.AsInteger("Q_NO"));
    r.noQ = static_cast<int>(t.AsInteger("NO_Q"));
    r.noQLines = static_cast<int>(t.AsInteger("NO_QLINES"));
    r.qLineNo = static_cast<int>(t.AsInteger("QLINE_NO"));
    r.noR = static_cast<int>(t.AsInteger("NO_R"));
    r.qType = t.AsString("Q_TYPE");
    r.rNo = static_cast<int>(t.AsInteger("R_NO"));
    r.noRLines = static_cast<int>(t.AsInteger("NO_RLINES"));
    r.rLineNo = static_cast<int>(t.AsInteger("RLINE_NO"));
    r.noRCols = static_cast<int>(t.AsInteger("NO_RCOLS"));
    r.rColNo = static_cast<int>(t.AsInteger("R_COL_NO"));
    r.text = t.AsString("Q_R_STRING");
    r.omit = t.AsBoolean("OMIT");
    r.ask = t.AsBoolean("ASK");
    r.print = t.AsBoolean("PRINT");
    r.display = t.AsBoolean("DISPLAY");
    r.version = t.AsString("VERSION");
    return r;
}

void AppendQuestionRow(Table& t, const QuestionRow& r) {
    t.Append();
    t.SetString("Q_ID", r.qId);
    t.SetInteger("Q_NO", r.qNo);
    t.SetInteger("NO_Q", r.noQ);
    t.SetInteger("NO_QLINES", r.noQLines);
    t.SetInteger("QLINE_NO", r.qLineNo);
    t.SetInteger("NO_R", r.noR);
    t.SetString("Q_TYPE", r.qType);
    t.SetInteger("R_NO", r.rNo);
    t.SetInteger("NO_RLINES", r.noRLines);
    t.SetInteger("RLINE_NO", r.rLineNo);
    t.SetInteger("NO_RCOLS", r.noRCols);
    t.SetInteger("R_COL_NO", r.rColNo);
    t.SetString("Q_R_STRING", r.text);
    // Derived from the text on each write and not read back by ReadQuestionRow, so a changed text
    // needs no second edit.
    t.SetString("Q_R_SHORT", Utf8Left(r.text, 30));
    t.SetBoolean("OMIT", r.omit);
    t.SetBoolean("ASK", r.ask);
    t.SetBoolean("PRINT", r.print);
    t.SetBoolean("DISPLAY", r.display);
    t.SetString("VERSION", r.version);
    t.Post();
}

std::vector<QuestionRow> TemplateQuestionRows() {
    std::vector<QuestionRow> rows;
    std::istringstream in(kVolquesText);
    std::string line;
    std::vector<std::vector<std::string>> questions;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';') continue;
        questions.push_back(Split(line, '|'));
    }
    int qNo = 0;
    const int count = static_cast<int>(questions.size());
    for (const auto& q : questions) {
        ++qNo;
        QuestionRow base;
        base.qId = q.at(0);
        base.qType = q.at(1);
        base.qNo = qNo;
        base.noQ = count;
        base.ask = base.print = base.display = true;
        base.version = "1";
        std::vector<std::string> qlines = Split(q.at(3), '/');
        std::vector<std::string> responses;
        if (q.size() > 4 && !q[4].empty()) responses = Split(q[4], '/');
        int noR = static_cast<int>(responses.size());
        // The statement row keeps noQLines and qLineNo at 0. That zero is what tells it from a
        // question line, as both have rNo 0.
        QuestionRow statement = base;
        statement.noR = noR;
        statement.text = q.at(2);
        rows.push_back(statement);
        for (size_t i = 0; i < qlines.size(); ++i) {
            QuestionRow ql = base;
            ql.noQLines = static_cast<int>(qlines.size());
            ql.qLineNo = static_cast<int>(i + 1);
            ql.noR = noR;
            ql.text = qlines[i];
            rows.push_back(ql);
        }
        // Responses count from 1 and leave noR at 0; the count stands on the statement and
        // question lines. "Yes/No/Omit" gives rNo 1 to 3, with omit set on the third.
        for (int j = 0; j < noR; ++j) {
            QuestionRow r = base;
            r.qLineNo = 1;
            r.rNo = j + 1;
            r.noRLines = r.rLineNo = r.noRCols = r.rColNo = 1;
            r.text = responses[static_cast<size_t>(j)];
            r.omit = r.text == "Omit";
            rows.push_back(r);
        }
    }
    return rows;
}

void InstallQuestionnaire(BuildContext& ctx) {
    std::filesystem::path dir = TestDir(ctx.appDir);
    const auto& def = model::Questionnaire();
    for (const char* name : {"VOLQUES", "TOLKQUES"}) {
        // An existing table is left as it is, so questions edited by the user survive later runs.
        if (Table::Exists(dir, name)) continue;
        CreateTableFromDefs(dir, name, TableKind::Adt, def.rows);
        Table t(dir, name);
        OpenOrGiveUp(t, ctx.prompts, true);
        t.BeginTransaction();
        for (const auto& r : TemplateQuestionRows())
            AppendQuestionRow(t, r);
        t.Commit();
        if (std::string(name) == "TOLKQUES")
            for (const auto& tag : def.tags)
                t.CreateTag(tag);
    }
}

}  // namespace ardmark::store
