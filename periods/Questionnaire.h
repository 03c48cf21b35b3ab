#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/Prompts.h"
#include "model/QuestionnaireTemplate.h"
#include "store/Table.h"

namespace ardmark::periods {

inline constexpr const char* kAskMessage =
    "If asking question, you must complete the Statement, Question and at least one Response.";
inline constexpr const char* kCompleteMessage =
    "You must complete the Statement, Question and at least one Response.";

// What the question dialog shows and returns.
struct QuestionForm {
    std::string id;
    bool primary = false;        // "Q..." questions: only asking and the Omit response change
    bool listResponses = false;  // Q21: its responses are shown as a list
    std::string kindText, typeText, qType;
    std::string statement;
    std::vector<std::string> lines;
    std::array<std::string, 9> responses;
    std::vector<std::string> responseList;
    bool doNotAsk = false;
    bool includeOmit = false;
    bool omitAllowed = false;  // single-response primary questions
};

// Ticking "Include Omit" fills the first empty response with "Omit" unless one already reads
// OMIT; unticking empties the last response reading OMIT.
void ToggleOmit(QuestionForm& form, bool on);
// The checks on OK, in their order (none, one or both messages).
std::vector<std::string> CheckQuestionForm(const QuestionForm& form);

// The questionnaire dialog's working copy: TOLKQUES copied to TEMPQUES, edited there, and
// stored back into TOLKQUES when the dialog closes after a change.
class QuestionnaireSession {
public:
    QuestionnaireSession(std::filesystem::path testDir, Prompts& prompts);
    ~QuestionnaireSession();

    // Copies TOLKQUES to TEMPQUES, builds its tags and makes sure the fifteen additional
    // questions exist. Open, Close, Store and Rebuild throw store::GaveUpOpening when the user
    // gave up opening a table (the program is to end).
    void Open();
    // Stores when modified, then closes the working copy; false as Store.
    bool Close();

    // "ID  <tab>first question line<tab>Yes|No", one per question in QnoQid order.
    std::vector<std::string> Entries() const;
    bool Modified() const { return m_modified; }
    // Moves entry `index` by `delta` places (-1 up, +1 down); returns its new index.
    int Move(int index, int delta);
    // Q_NO of every question from its place in the list.
    void Number();

    QuestionForm Load(int index);
    void Save(const QuestionForm& form);

    // Copies the working copy into TOLKQUES with retries and the questions of its failure
    // handling; false when the user cancelled or the engine refused the rows (nothing stored).
    bool Store();
    // Rebuilds the primary questions from VOLQUES. False when the template is missing
    // (after its message) or a store was cancelled.
    bool TemplateExists() const;
    static std::string RebuildQuestion(bool appendAdditional);
    bool Rebuild(bool appendAdditional);

    const std::vector<store::QuestionRow>& Rows() const { return m_rows; }

private:
    std::vector<std::string> QuestionIds() const;
    bool BelongsTo(const store::QuestionRow& row, const std::string& id) const;
    void EnsureAdditionalQuestions();
    void Flush();

    std::filesystem::path m_dir;
    Prompts& m_prompts;
    std::unique_ptr<store::Table> m_temp;
    std::vector<store::QuestionRow> m_rows;
    std::vector<std::string> m_order;  // question ids in list order
    bool m_modified = false;
};

}  // namespace ardmark::periods
