#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ProgramState.h"
#include "model/Prompts.h"
#include "store/Table.h"

namespace ardmark::intake {

// The editor works on the temporary or on the master tables of the current testing period.
enum class EditorMode { Temporary, Master };
// The three result tables shown for the current student, in the order of their pages.
enum class ResultKind { Test, Score, Placement };

struct EditorTableNames {
    const char* student;
    const char* address;
    const char* test;
    const char* score;
    const char* placement;
};
const EditorTableNames& EditorTables(EditorMode mode);

// "Test", "Score" or "Placement".
std::string ResultWord(ResultKind kind);

// Calculated columns of the placement grid, from the placement code: "E" gives "Engl", "R"
// "Read", "M" "Math", "L" "Lang" (other letters unchanged); the sequence letter; the level
// digits as "2.5"; and the status of the record.
std::string PlacementSubject(std::string_view code);
std::string PlacementSequence(std::string_view code);
std::string PlacementLevel(std::string_view code);
std::string PlacementStatus(bool valid, bool highest);

// What the search box looks for on a student tag: on "SSN", digits typed without dashes get
// them ("12345" looks for "123-45"); on "NAME", upper case, and "LAST,FIRST" puts the first
// name behind the full width of the last name, as the key holds them.
std::string SearchKey(std::string_view tag, std::string_view typed);

// The messages of the editor.
inline constexpr const char* kScoreDateMissing = "A score date must be entered.";
inline constexpr const char* kScoreCodeMissing = "A score code must be selected.";
inline constexpr const char* kPlacementDateMissing = "A placement date must be entered.";
inline constexpr const char* kPlacementCodeMissing = "A placement code must be selected.";

// The student table read by position in the order of a tag, a block of records at a time, so
// that a grid over a period of any size opens at once and scrolls without reading the table:
// a position is reached by walking from the nearest position already known, and the
// position of a key by counting the keys before it.
class StudentRows {
public:
    struct Row {
        std::int64_t recNo = 0;
        std::vector<store::Value> values;
    };
    static constexpr std::int64_t kBlock = 128;

    // `table` is the student table whose cursor the walks move; `seek` another open of the
    // same file, used for counting (opened again now and then through OpenTableWithRetry,
    // which asks through `prompts`).
    StudentRows(store::Table& table, store::Table& seek, Prompts& prompts);

    // "NAME" or "SSN"; sets the tag on both tables and forgets every position.
    void SetOrder(const std::string& tag);
    const std::string& Order() const { return m_order; }
    // After a write: counts again and forgets every position.
    void Reset();

    std::int64_t Count();
    // The record at a position; nullptr beyond the end.
    const Row* At(std::int64_t pos);
    std::int64_t RecNoAt(std::int64_t pos) {
        const Row* r = At(pos);
        return r ? r->recNo : 0;
    }
    // The position of a record; -1 when there is no such record.
    std::int64_t PositionOf(std::int64_t recNo);
    // The position of the first record whose key is the search key or after it; the last
    // position when every key is before it; -1 when the table is empty.
    std::int64_t Seek(std::string_view typed);
    // Puts an edited record in the blocks read (its key unchanged).
    void Replace(std::int64_t pos, const Row& row);
    // Positions further than this from every known one are found by the engine skipping
    // index entries rather than by walking records.
    void SetLongWalk(std::int64_t rows) { m_longWalk = rows; }
    // The record at a position as the engine finds it skipping index entries; 0 when it
    // cannot.
    std::int64_t RecNoByOffset(std::int64_t pos);

    // The key of the current order for a record's values, as the tag computes it.
    std::string KeyOf(const std::vector<store::Value>& values) const;
    // Field indexes of the fields the current order reads.
    std::vector<int> KeyFields() const;

private:
    using Block = std::vector<Row>;
    Block& LoadBlock(std::int64_t block);
    void Walk(std::int64_t& pos, std::int64_t to);
    Row ReadCurrent() const;
    std::int64_t CountBefore(const std::string& key);
    void FilterSeek(const std::string& op, const std::string& key);

    store::Table& m_table;
    store::Table& m_seek;
    Prompts& m_prompts;
    std::string m_order;
    std::string m_keyExpr;
    std::int64_t m_count = -1;
    std::map<std::int64_t, std::int64_t> m_anchors;  // position -> record number
    std::map<std::int64_t, Block> m_blocks;
    std::list<std::int64_t> m_recent;  // blocks, most recently used first
    int m_filters = 0;
    std::int64_t m_longWalk = 2048;
    std::string m_orderSql;  // the tag's order as the engine's index holds it
};

// The record editor's tables and rules: the bookkeeping of result records before they are
// posted, the highest placement, changing a student's SSN in every table and deleting a
// student or one result. Windows call it with the record under their cursor.
class RecordEditor {
public:
    struct TestInfo {
        std::string test, form;
        bool print = false;
    };
    struct LevelInfo {
        std::string subjectName, placement, comment;
    };

    RecordEditor(const ProgramState& state, Prompts& prompts, EditorMode mode);

    // Opens the student table on its tag NAME, Test, the three result tables on their tag SSN
    // and PlacLevl. The editor's work throws store::GaveUpOpening when the user gave up opening
    // a table (the program is to end).
    void Open();
    void Close();

    EditorMode Mode() const { return m_mode; }
    bool Master() const { return m_mode == EditorMode::Master; }
    const ProgramState& State() const { return m_state; }
    Prompts& Messages() { return m_prompts; }

    store::Table& Students() { return m_stud; }
    store::Table& Results(ResultKind kind) { return m_results[static_cast<size_t>(kind)]; }
    StudentRows& Rows() { return m_rows; }

    // Look-ups by code: "" when the code is unknown.
    std::string TestName(const std::string& code) const;  // TEST, a blank and FORM
    std::string ScoreName(const std::string& code) const;
    std::string PlacementText(const std::string& code) const;
    // The codes of Test and of PlacLevl in code order, for the drop-down lists.
    const std::vector<std::string>& TestCodes() const { return m_testCodes; }
    const std::vector<std::string>& PlacementCodes() const { return m_levelCodes; }

    // The values of a new placement record (the table in insert state).
    static void StartPlacement(store::Table& placements);
    // Posts the record being edited or inserted in a result table, after its checks and
    // bookkeeping. A refused score or placement is shown and its edit cancelled in the
    // table: false, with the field at fault in RefusedField().
    bool PostResult(ResultKind kind);
    // "DATE" or "CODE" after a refused post; "" after any other.
    const std::string& RefusedField() const { return m_refusedField; }

    const std::string& LastPlacementSSN() const { return m_lastPlacementSSN; }
    // "&Update Status" is enabled once a placement record was posted.
    bool UpdateStatusEnabled() const { return m_updateStatus; }
    // Marks the highest valid placement of each sequence of LastPlacementSSN (master tables
    // only; nothing happens on the temporary tables) and disables "&Update Status". The
    // placement table is left on its tag SSNCODE at the record it was on.
    void UpdateStatus();

    // Sets the SSN of the student record `recNo` and moves every address, placement, score
    // and test record of the old SSN to the new one. When another student has the new SSN
    // the user is asked first, that student named, No the default: both students' records
    // would end up under one SSN. False when nothing was changed (the same SSN, no such
    // record, the user said No).
    bool ChangeSSN(std::int64_t recNo, const std::string& newSsn);
    // The question asked before an SSN is changed to that of another student.
    static std::string SsnTakenQuestion(const std::string& ssn, const std::string& lastName,
                                        const std::string& firstName);
    // Asks, then deletes the student record `recNo` with every record of its SSN. False when
    // the user said No.
    bool DeleteStudent(std::int64_t recNo);
    // Asks, then deletes the result record `recNo`; a placement's student has his highest
    // placement marked again at once. False when the user said No.
    bool DeleteResult(ResultKind kind, std::int64_t recNo, const std::string& studentSsn);

private:
    void LoadLookups();
    void OpenAddresses();
    // Applies `step` to every record of `ssn` in the table, found on its tag SSN and with its
    // own tag restored afterwards.
    template <typename Step>
    void ForEachOfSsn(store::Table& t, const std::string& ssn, Step step);

    const ProgramState& m_state;
    Prompts& m_prompts;
    EditorMode m_mode;
    store::Table m_stud, m_studSeek, m_addr, m_test, m_levels;
    std::array<store::Table, 3> m_results;
    StudentRows m_rows;
    std::map<std::string, TestInfo> m_tests;
    std::map<std::string, LevelInfo> m_levelInfo;
    std::vector<std::string> m_testCodes, m_levelCodes;
    std::string m_lastPlacementSSN;
    std::string m_refusedField;
    bool m_updateStatus = false;
};

}  // namespace ardmark::intake
