#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "model/ProgramState.h"
#include "reports/DataSource.h"
#include "reports/Filters.h"
#include "reports/LetterData.h"

// Selection sets of the letter window: criteria on students, assessments, scores or
// placements turn into a set of students (`TmpStud1` in the station directory), combined
// with the set before by AND, OR or (OR); every step is logged in `TEMPFILT`.
namespace ardmark::reports {

enum class Connector { And, Or, OrP };

// One row of the selection-set log.
struct FilterLogRow {
    int selectSet = 0;
    std::string table;       // "Student", "Assess", "Score" or "Place"
    std::string connection;  // "AND", "OR" or "ORP"
    bool filtered = false;   // the criteria narrow the printed detail rows too
    std::string sql;         // the condition lines joined by CR LF
    std::string desc;        // the description lines joined by CR LF
};

// The definition of `TEMPFILT`.
inline constexpr const char* kTempFiltDefinition =
    "SelectSet,Numeric,3,0;Table,Char,20,0;Connection,Char,4,0;Filtered,Logical,1,0;"
    "SQL,Char,1024,0;DESC,Char,1024,0;";

class SelectionSets {
public:
    SelectionSets(const ProgramState& state, DataSource source);

    // Recreates `TEMPFILT` empty and forgets any set: the next is number 1, built with AND on
    // the whole student table. Throws store errors when the station directory is unusable.
    void Reset();

    // The number the next set gets (1 after a reset).
    int Counter() const { return m_counter; }
    bool Built() const { return m_built; }

    // Builds the next set from the criteria; returns the number of students added. Nothing
    // changes when the criteria do not make a condition (CriterionError) or are empty (0 is
    // returned, no log row). `filterDetail` marks the log row for narrowing the printed rows
    // (kinds other than students only). `counted` hears the running count.
    std::int64_t Apply(CriterionKind kind, const std::vector<Criterion>& criteria,
                       Connector connector, bool filterDetail,
                       const std::function<void(std::int64_t)>& counted = {});

    // The students of the set in an order; only once a set was built.
    std::vector<StudentInfo> Students(StudentOrder order) const;
    std::int64_t Count() const;

    std::vector<FilterLogRow> Log() const;
    // The text View Filter shows: an empty line, each row's condition, three empty lines and
    // each row's description.
    std::string ViewText() const;

    // The printed detail rows the logged criteria keep (assessments, scores, placements
    // marked for narrowing): applied to a student's results before they are printed.
    class DetailFilter {
    public:
        void Apply(StudentResults& results) const;
        bool Active() const { return m_assess || m_score || m_place; }

    private:
        friend class SelectionSets;
        bool m_assess = false, m_score = false, m_place = false;
        std::set<std::string> m_assessKeys, m_scoreKeys, m_placeKeys;
    };
    DetailFilter ReadDetailFilter() const;

private:
    std::string StudentTable() const;

    ProgramState m_state;
    DataSource m_source;
    int m_counter = 1;
    bool m_built = false;
};

}  // namespace ardmark::reports
