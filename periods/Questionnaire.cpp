/*
 * Edits the questionnaire on a working copy and writes it back to TOLKQUES as a whole. Open copies
 * TOLKQUES to TEMPQUES and reads its rows into m_rows, which every later step works on; Flush
 * rewrites TEMPQUES from them. m_order holds the display order, and Number turns it into Q_NO
 * values. Load gathers a question's rows into a form, Save turns the form back into rows, and
 * Store carries the working copy to TOLKQUES. Open must come first, since flushing and storing
 * need the open working table.
 */
#include "periods/Questionnaire.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "model/DataModel.h"
#include "model/Helpers.h"
#include "store/Errors.h"
#include "store/TextHelpers.h"
#include "store/Transaction.h"

namespace ardmark::periods {

using store::QuestionRow;
using store::Table;
namespace fs = std::filesystem;

namespace {

// Spaces around the word and its case do not matter: " omit " and "OMIT" both match. The cast to
// unsigned char is needed because toupper is undefined for negative char values.
bool IsOmit(const std::string& s) {
    std::string t = store::TrimSpaces(s);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::toupper(c); });
    return t == "OMIT";
}

std::string TypeText(const std::string& t) {
    if (t == "C") return "Code";
    if (t == "S") return "Single Response";
    if (t == "M") return "Muliple Response";
    return "Unknown type";
}

// Rows with response number 0 describe the question itself. A count of zero question lines marks
// the statement; a positive count marks one line of the question's wording.
bool IsStatement(const QuestionRow& r) {
    return r.rNo == 0 && r.noQLines == 0;
}
bool IsQuestionLine(const QuestionRow& r) {
    return r.rNo == 0 && r.noQLines > 0;
}

}  // namespace

void ToggleOmit(QuestionForm& form, bool on) {
    form.includeOmit = on;
    if (on) {
        // An Omit already present is left where it is, so switching on twice adds no second one.
        // Otherwise the first blank slot takes it.
        for (const auto& r : form.responses)
            if (IsOmit(r)) return;
        for (auto& r : form.responses)
            if (store::TrimSpaces(r).empty()) {
                r = "Omit";
                return;
            }
    } else {
        // The search runs from the end, so just the last Omit is cleared.
        for (auto it = form.responses.rbegin(); it != form.responses.rend(); ++it)
            if (IsOmit(*it)) {
                it->clear();
                return;
            }
    }
}

std::vector<std::string> CheckQuestionForm(const QuestionForm& f) {
    std::string statement = store::TrimSpaces(f.statement);
    bool anyLine = false;
    for (const auto& l : f.lines)
        anyLine = anyLine || !store::TrimSpaces(l).empty();
    std::string first = store::TrimSpaces(f.responses[0]);
    // A question with listed responses keeps them in responseList, not in the fixed slots, so its
    // first response is looked for there.
    if (f.listResponses && first.empty() && !f.responseList.empty()) first = f.responseList.front();
    std::vector<std::string> messages;
    if (!f.doNotAsk && (statement.empty() || !anyLine || first.empty()))
        messages.push_back(kAskMessage);
    // Statement and first response must be both present or both absent, even for a question that
    // is not asked. With a statement, no response and doNotAsk set, this message alone appears;
    // with doNotAsk off, kAskMessage comes too.
    if ((!statement.empty() || anyLine || !first.empty()) && statement.empty() != first.empty())
        messages.push_back(kCompleteMessage);
    return messages;
}

QuestionnaireSession::QuestionnaireSession(fs::path testDir, Prompts& prompts)
    : m_dir(std::move(testDir)), m_prompts(prompts) {}

// Closes the working table without storing it. A caller that wants pending changes in TOLKQUES has
// to call Close first.
QuestionnaireSession::~QuestionnaireSession() {
    if (m_temp) m_temp->Close();
}

void QuestionnaireSession::Open() {
    Table tolk(m_dir, "TOLKQUES");
    store::OpenOrGiveUp(tolk, m_prompts);
    tolk.CopyTo(m_dir, "TEMPQUES", store::TableKind::Adt);  // replaces it, index file included
    tolk.Close();
    auto temp = std::make_unique<Table>(m_dir, "TEMPQUES");
    store::OpenOrGiveUp(*temp, m_prompts, true);
    // The member takes the table only after it has opened, so an exception while opening does not
    // leave an unopened table in m_temp.
    m_temp = std::move(temp);
    for (const auto& tag : store::model::WorkingQuestionnaireTags())
        m_temp->CreateTag(tag);
    m_rows.clear();
    for (m_temp->First(); !m_temp->Eof(); m_temp->Next())
        m_rows.push_back(store::ReadQuestionRow(*m_temp));
    EnsureAdditionalQuestions();
    m_order = QuestionIds();
}

bool QuestionnaireSession::Close() {
    bool ok = true;
    if (m_modified) ok = Store();
    // The working table is closed even when Store failed, so a false result is the caller's sign
    // that the changes did not reach TOLKQUES.
    if (m_temp) m_temp->Close();
    m_temp.reset();
    return ok;
}

// A row belongs to a question when its identifier is the question's, or extends it by
// letters ("Q21A" belongs to "Q21"); "Q10" does not belong to "Q1".
bool QuestionnaireSession::BelongsTo(const QuestionRow& row, const std::string& id) const {
    if (row.qId == id) return true;
    if (id.empty() || id[0] != 'Q' || row.qId.rfind(id, 0) != 0) return false;
    // Equal identifiers were handled above and the prefix matches, so qId is longer than id here
    // and the index is in range. Identifiers such as "AQ1" never get this far, which keeps "AQ10"
    // apart from "AQ1".
    return std::isalpha(static_cast<unsigned char>(row.qId[id.size()])) != 0;
}

// The questions that have question lines, in Q_NO then identifier order.
std::vector<std::string> QuestionnaireSession::QuestionIds() const {
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const auto& r : m_rows)
        if (r.rNo == 0 && r.qLineNo == 1)
            keyed.emplace_back(fmt::format("{:2}{:<4}", r.qNo, r.qId), r.qId);
    std::stable_sort(keyed.begin(), keyed.end());
    std::vector<std::string> ids;
    ids.reserve(keyed.size());
    for (auto& [key, id] : keyed)
        ids.push_back(id);
    return ids;
}

std::vector<std::string> QuestionnaireSession::Entries() const {
    std::vector<std::string> entries;
    for (const auto& id : m_order) {
        std::string first;
        bool ask = false;
        // Yes or No comes from the question's last row; Save gives all rows of a question the same
        // ask flag. An entry reads, for example, "AQ1 ", tab, "Additional Question #1", tab, "No".
        for (const auto& r : m_rows) {
            if (r.qId != id) continue;
            if (r.rNo == 0 && r.qLineNo == 1 && first.empty()) first = r.text;
            ask = r.ask;
        }
        entries.push_back(store::PadRight(id, 4) + "\t" + first + "\t" + (ask ? "Yes" : "No"));
    }
    return entries;
}

void QuestionnaireSession::EnsureAdditionalQuestions() {
    for (int n = 1; n <= 15; ++n) {
        std::string id = fmt::format("AQ{}", n);
        // -1 means the question has no rows at all, while 0 means it has rows but no responses. An
        // existing AQ3 with responses 1 to 4 gets noR 4 on its statement and question lines; its
        // texts stay as they are.
        int highest = -1;
        for (const auto& r : m_rows)
            if (r.qId == id) highest = std::max(highest, r.rNo);
        if (highest >= 0) {
            for (auto& r : m_rows)
                if (r.qId == id && r.rNo == 0) r.noR = highest;
            continue;
        }
        QuestionRow p;
        p.qId = id;
        // High numbers place new questions after those with lower ones. The step from 98 to 99
        // keeps AQ10 behind AQ9, since as text "AQ10" would sort before "AQ2".
        p.qNo = n < 10 ? 98 : 99;
        p.noQLines = 1;
        p.qLineNo = 1;
        p.qType = "S";
        p.rLineNo = 1;
        p.text = fmt::format("Additional Question #{}", n);
        p.print = p.display = true;
        p.version = "1";
        m_rows.push_back(p);
    }
    Flush();
}

// m_rows is the authority and the table its mirror: all rows are replaced within one transaction.
// The working table must be open.
void QuestionnaireSession::Flush() {
    m_temp->BeginTransaction();
    m_temp->Zap();
    for (const auto& r : m_rows)
        store::AppendQuestionRow(*m_temp, r);
    m_temp->Commit();
}

// Swaps places in m_order only; the rows keep their old numbers until Number runs. Returns the new
// position, or the old one when the target lies outside the list: moving entry 0 by -1 returns 0
// and marks nothing as modified.
int QuestionnaireSession::Move(int index, int delta) {
    int to = index + delta;
    if (index < 0 || to < 0 || to >= static_cast<int>(m_order.size())) return index;
    std::swap(m_order[static_cast<size_t>(index)], m_order[static_cast<size_t>(to)]);
    m_modified = true;
    return to;
}

void QuestionnaireSession::Number() {
    for (size_t i = 0; i < m_order.size(); ++i)
        for (auto& r : m_rows)
            if (BelongsTo(r, m_order[i])) r.qNo = static_cast<int>(i + 1);
    Flush();
}

QuestionForm QuestionnaireSession::Load(int index) {
    // Set already on loading, because Save does not set it; this is what makes Close store an
    // edited question.
    m_modified = true;
    // Writes the current order into the rows first, so that Save, which rebuilds m_order from
    // those numbers, keeps earlier moves.
    Number();
    QuestionForm f;
    f.id = m_order.at(static_cast<size_t>(index));
    f.primary = f.id[0] == 'Q';
    f.listResponses = f.id.rfind("Q21", 0) == 0;
    f.kindText = f.primary ? "Primary Question (Cannot be modified)"
                           : "Additional Question (Can be modified)";
    bool anyAsk = false;
    for (const auto& r : m_rows) {
        if (!BelongsTo(r, f.id)) continue;
        f.qType = r.qType;
        anyAsk = anyAsk || r.ask;
        if (IsStatement(r)) {
            f.statement = r.text;
        } else if (IsQuestionLine(r)) {
            f.lines.push_back(r.text);
        } else if (f.listResponses) {
            f.responseList.push_back(r.text);
        } else if (r.rNo >= 1 && r.rNo <= 9) {
            // Response numbers count from 1 and slots from 0, so response 9 goes to slot 8.
            f.responses[static_cast<size_t>(r.rNo - 1)] = r.text;
        }
        if (r.rNo > 0 && IsOmit(r.text)) f.includeOmit = true;
    }
    // One asked row is enough for the whole question to count as asked.
    f.doNotAsk = !anyAsk;
    f.typeText = TypeText(f.qType);
    f.omitAllowed = f.qType == "S" && !f.listResponses;
    if (f.qType == "C" && f.responses[0].empty()) f.responses[0] = "Code";
    return f;
}

void QuestionnaireSession::Save(const QuestionForm& f) {
    std::vector<QuestionRow> own;
    for (const auto& r : m_rows)
        if (BelongsTo(r, f.id)) own.push_back(r);
    if (own.empty()) return;
    const QuestionRow base = own.front();
    if (!f.primary) {
        std::vector<std::string> responses;
        // Blank slots are dropped and the rest close up: "Yes", blank, "No" are stored as
        // responses 1 and 2.
        for (const auto& r : f.responses)
            if (!store::TrimSpaces(r).empty()) responses.push_back(store::TrimSpaces(r));
        std::vector<std::string> lines;
        for (const auto& l : f.lines)
            if (lines.size() < 9) lines.push_back(store::TrimSpaces(l));
        // Only trailing blank lines go. "How", blank, "old?", blank becomes three lines, the
        // second still empty, so the spacing within the question survives.
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
        int noR = f.qType == "C" ? 0 : static_cast<int>(std::min<size_t>(responses.size(), 9));
        // The old rows are removed and new ones added at the end of m_rows. The question still
        // keeps its place in the list, because the new rows carry the old qNo.
        std::erase_if(m_rows, [&](const QuestionRow& r) { return BelongsTo(r, f.id); });
        QuestionRow common;
        common.qId = f.id;
        common.qNo = base.qNo;
        common.noQ = base.noQ;
        common.qType = base.qType;
        common.version = base.version;
        common.ask = !f.doNotAsk;
        std::string statement = store::TrimSpaces(f.statement);
        if (!statement.empty()) {
            // noQLines stays 0 here, which is how IsStatement recognises the row on the next Load.
            QuestionRow s = common;
            s.noR = noR;
            s.text = statement;
            m_rows.push_back(s);
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            QuestionRow q = common;
            q.noQLines = static_cast<int>(lines.size());
            q.qLineNo = static_cast<int>(i + 1);
            q.noR = noR;
            q.text = lines[i];
            m_rows.push_back(q);
        }
        for (int j = 0; j < noR; ++j) {
            QuestionRow r = common;
            r.rNo = j + 1;
            r.qLineNo = 1;
            r.noRLines = r.rLineNo = r.noRCols = r.rColNo = 1;
            r.text = responses[static_cast<size_t>(j)];
            r.omit = r.text == "Omit";
            m_rows.push_back(r);
        }
    } else {
        int responses = 0;
        bool hasOmit = false;
        // For a primary question only the ask flag and the Omit response are taken from the form;
        // edited wording is ignored.
        for (auto& r : m_rows) {
            if (!BelongsTo(r, f.id)) continue;
            r.ask = !f.doNotAsk;
            if (r.rNo > 0) {
                responses = std::max(responses, r.rNo);
                hasOmit = hasOmit || IsOmit(r.text);
            }
        }
        bool changed = false;
        if (!f.includeOmit && hasOmit) {
            std::erase_if(m_rows, [&](const QuestionRow& r) {
                return BelongsTo(r, f.id) && r.rNo > 0 && IsOmit(r.text);
            });
            // Counts on a single Omit row with the highest number: with Omit as response 4 of 4,
            // three remain, numbered 1 to 3.
            --responses;
            changed = true;
        } else if (f.includeOmit && !hasOmit && f.omitAllowed) {
            QuestionRow o = base;
            // The copy may come from a statement or question line, so its line counts are reset to
            // those of a response. After three responses the new row is number 4.
            o.rNo = responses + 1;
            o.noR = o.noQLines = 0;
            o.qLineNo = 1;
            o.noRLines = o.rLineNo = o.noRCols = o.rColNo = 1;
            o.text = "Omit";
            o.omit = true;
            o.ask = !f.doNotAsk;
            // The reverse search finds the question's last row, and base() points just past it, so
            // Omit lands directly behind the question's other rows. The search cannot fail, since
            // own was not empty.
            auto last = std::find_if(m_rows.rbegin(), m_rows.rend(),
                                     [&](const QuestionRow& r) { return BelongsTo(r, f.id); });
            m_rows.insert(last.base(), o);
            ++responses;
            changed = true;
        }
        if (changed)
            for (auto& r : m_rows)
                if (BelongsTo(r, f.id) && r.rNo == 0) r.noR = responses;
    }
    Flush();
    m_order = QuestionIds();
}

bool QuestionnaireSession::Store() {
    // Brings the working table up to date with m_rows and m_order before it is copied.
    Number();
    const std::string cancelled = "Cancelled.  The modifications to questions were not stored.";
    // The questionnaire's own question; cancelling keeps TOLKQUES as it was, and the program
    // goes on.
    Table tolk(m_dir, "TOLKQUES");
    tolk.SetExclusive(true);
    if (!store::OpenTableWithRetry(tolk, m_prompts,
                                   {std::string("Unable to store modifications to questions.") +
                                        kLineBreak + "OK to retry?",
                                    cancelled}))
        return false;
    std::optional<BusyCursor> busy(std::in_place, m_prompts);
    try {
        store::Transaction tx(tolk);
        tolk.Zap();
        m_temp->CopyInto(tolk);
        tx.Commit();
        tolk.Close();
    } catch (const store::EngineError& e) {
        // Held exclusively, the table still refused the rows: nothing of them was kept.
        busy.reset();
        m_prompts.Error(e.what());
        m_prompts.Error(cancelled);
        return false;
    }
    // The whole working copy becomes the questionnaire, with its own tags built again.
    m_temp->CopyTo(m_dir, "TOLKQUES", store::TableKind::Adt);
    m_modified = false;
    Table rebuilt(m_dir, "TOLKQUES");
    store::OpenOrGiveUp(rebuilt, m_prompts, true);
    for (const auto& tag : store::model::Questionnaire().tags)
        rebuilt.CreateTag(tag);
    return true;
}

bool QuestionnaireSession::TemplateExists() const {
    return Table::Exists(m_dir, "VOLQUES");
}

std::string QuestionnaireSession::RebuildQuestion(bool appendAdditional) {
    return std::string("This routine will rebuild the primary Questionnaire using: ") +
           "Ardmark Questionnaire" + kLineBreak +
           (appendAdditional ? "It will also add any existing additional questions."
                             : "Any existing additional questions will be lost (overwritten).") +
           kLineBreak + "Are you sure this is what you want to do?";
}

bool QuestionnaireSession::Rebuild(bool appendAdditional) {
    // Pending edits are stored first, because the additional questions are read back from TOLKQUES
    // below. If that fails, nothing is rebuilt.
    if (!Store()) return false;
    std::vector<QuestionRow> rows;
    {
        Table vol(m_dir, "VOLQUES");
        store::OpenOrGiveUp(vol, m_prompts);
        for (vol.First(); !vol.Eof(); vol.Next())
            rows.push_back(store::ReadQuestionRow(vol));
    }
    if (appendAdditional) {
        Table tolk(m_dir, "TOLKQUES");
        store::OpenOrGiveUp(tolk, m_prompts);
        for (tolk.First(); !tolk.Eof(); tolk.Next())
            if (tolk.AsString("Q_ID").rfind("AQ", 0) == 0)
                rows.push_back(store::ReadQuestionRow(tolk));
    }
    m_rows = std::move(rows);
    // Fills in any of AQ1 to AQ15 the collected rows lack, so the list has them even when the
    // existing ones were not carried over.
    EnsureAdditionalQuestions();
    m_order = QuestionIds();
    return Store();
}

}  // namespace ardmark::periods
