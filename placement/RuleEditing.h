// The placement rules as staff edit them in the three nested dialogs: sequences, the levels of
// one sequence and the criteria of one level. Every edit goes straight to the tables of the
// set-up directory; criteria are composed by BuildCriterionRow, as a rules file's are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model/Prompts.h"
#include "placement/Catalogue.h"
#include "placement/Rules.h"

namespace ardmark::placement {

// Every function below opens its tables through OpenTableWithRetry and throws
// store::GaveUpOpening when the user gives up opening one: the program is to end, which the
// window or command that called it asks for.

// A testing period as the sequences dialog offers it.
struct PeriodEntry {
    int number = 0;
    std::string label;
};
// The testing periods of TOLKTP in SetupDir, in TPNUMBER order.
std::vector<PeriodEntry> PeriodsByNumber(const std::filesystem::path& root, Prompts& prompts);
// The index of "Current Name" of ARDMARK.ini among them, -1 when absent or unknown.
int CurrentPeriodIndex(const std::filesystem::path& root, const std::vector<PeriodEntry>& periods);

// A stored row and its record number, which names it while the dialogs are open (two sequence
// rows may share one code).
struct StoredSequence {
    std::int64_t recNo = 0;
    SequenceRow row;
};
struct StoredLevel {
    std::int64_t recNo = 0;
    LevelRow row;
};
struct StoredCriterion {
    std::int64_t recNo = 0;
    CriterionRow row;
};

inline constexpr const char* kSubjects[] = {"English", "Language", "Math", "Reading"};
inline constexpr const char* kSequenceLetters[] = {"A", "B", "C", "D"};
inline constexpr std::size_t kSequenceNameLength = 20;
inline constexpr std::size_t kPlacementLineLength = 55;

// The rows of Sequence in SeqCode order.
std::vector<StoredSequence> ReadSequences(const std::filesystem::path& setupDir, Prompts& prompts);
// Appends a sequence (its SeqCode from the subject's first letter and the letter); a name
// longer than 20 characters is cut. Throws std::runtime_error for a subject or letter that
// is not offered.
void AddSequence(const std::filesystem::path& setupDir, const std::string& subject,
                 const std::string& letter, const std::string& name, Prompts& prompts);
// A new name for the row; the names already copied into its levels stay as they are.
void RenameSequence(const std::filesystem::path& setupDir, std::int64_t recNo,
                    const std::string& name, Prompts& prompts);

// Levels and criteria belong to a sequence code, and two sequence rows may share one.
// Deleting a sequence whose code no other row has deletes its levels and criteria too;
// when another row shares the code, only the row goes and the levels stay with the other.
struct SequenceDeletion {
    bool levelsRemoved = false;
    int levels = 0, criteria = 0;  // how many were removed
};
// The question asked before deleting the sequence row: "Delete Placement Sequence?", with a
// second line saying that the levels stay when another row has the same code.
std::string DeleteSequenceQuestion(const std::filesystem::path& setupDir, std::int64_t recNo,
                                   Prompts& prompts);
// Deletes the row (and, as above, its levels and criteria), then rebuilds PCRITTMP.
SequenceDeletion DeleteSequence(const std::filesystem::path& setupDir, std::int64_t recNo,
                                Prompts& prompts);

// The level "05" shown as "0.5".
std::string LevelShown(const std::string& level);
// "0.0" to "9.9" without the levels taken.
std::vector<std::string> FreeLevels(const std::vector<StoredLevel>& taken);
// The most characters a placement line takes beside the sequence name: 55 minus its length.
std::size_t PlacementLineLimit(const std::string& sequenceName);

// The sequence the levels dialog edits, as its opener gives it.
struct SequenceKey {
    std::string subject, letter, name;
    std::string Code() const { return subject.substr(0, 1) + letter; }
};

// The levels whose code begins with the sequence code, in CODE order.
std::vector<StoredLevel> ReadLevels(const std::filesystem::path& setupDir,
                                    const std::string& seqCode, Prompts& prompts);
// What the level dialog edits.
struct LevelText {
    std::string placement, comment, message;
};
// Appends level `level` ("00" to "99") of the sequence; the placement lines are cut to their
// limit. Throws std::runtime_error when the level is not two digits or the code is taken.
void AddLevel(const std::filesystem::path& setupDir, const SequenceKey& seq,
              const std::string& level, const LevelText& text, Prompts& prompts);
void ModifyLevel(const std::filesystem::path& setupDir, std::int64_t recNo,
                 const std::string& sequenceName, const LevelText& text, Prompts& prompts);
// Deletes the level's criteria, then the level.
void DeleteLevel(const std::filesystem::path& setupDir, std::int64_t recNo, Prompts& prompts);

// The criteria of the level in CodeOrder order.
std::vector<StoredCriterion> ReadCriteria(const std::filesystem::path& setupDir,
                                          const std::string& code, Prompts& prompts);
// Appends the composed criterion with ORDER one above the level's highest (1 for the first);
// the record number of the new row. Throws std::runtime_error as BuildCriterionRow does.
std::int64_t AddCriterion(const std::filesystem::path& setupDir, const std::string& code,
                          const CriterionInput& input, const std::vector<Variable>& catalogue,
                          Prompts& prompts);
// Composes the row again from the input; ORDER and CODE stay.
void ModifyCriterion(const std::filesystem::path& setupDir, std::int64_t recNo,
                     const CriterionInput& input, const std::vector<Variable>& catalogue,
                     Prompts& prompts);
// Deletes the criterion and numbers the level's others 1, 2, 3 ... in CodeOrder order.
void DeleteCriterion(const std::filesystem::path& setupDir, std::int64_t recNo, Prompts& prompts);
// Exchanges ORDER with the previous (-1) or next (+1) criterion of the level; the first does
// not move up nor the last down.
void MoveCriterion(const std::filesystem::path& setupDir, std::int64_t recNo, int direction,
                   Prompts& prompts);
// What the criterion dialog shows for a stored row: answer-list variables keep the chosen
// responses, the others their typed values.
CriterionInput InputOf(const CriterionRow& row, const std::vector<Variable>& catalogue);

// What "C&heck Logic" (rebuilds PCRITTMP first) and "&Show SQL" tell of a level: the text and
// the kind of box.
struct LogicVerdict {
    BoxKind kind = BoxKind::Information;
    std::string text;
};
LogicVerdict CheckLevelLogic(const std::filesystem::path& setupDir, const std::string& code,
                             Prompts& prompts);
LogicVerdict ShowLevelSql(const std::filesystem::path& setupDir, const std::string& code,
                          Prompts& prompts);

}  // namespace ardmark::placement
