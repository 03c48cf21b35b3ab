/*
 * Builds a complete data root in a temporary directory and offers helpers that each append one row
 * to a table in it. The constructor creates the tables and loads the program state from the root;
 * the helpers then take their directories from that state at the time of the call. Select
 * therefore comes before the rows meant for a period. Rows for one person are tied together by
 * passing the same SSN to each helper.
 */
#pragma once

#include <stdexcept>
#include <string>

#include "model/Clock.h"
#include "model/DatabaseBuild.h"
#include "model/ProgramState.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

namespace ardmark::test {

// A built data root whose master tables a test fills with a few students, their results and
// the levels of their placements. Period 999 is the ATB period, 998 a period with placements.
class LetterData {
public:
    // BuildAtStart must run before ForRoot, since the state is read from the root that the build
    // fills. The context holds a pointer to the local accounts, which live until the constructor
    // ends.
    LetterData() {
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        state = ProgramState::ForRoot(root.path());
    }

    // Any period other than 999 is named "Research", so 998 and an arbitrary number differ only by
    // number.
    void Select(int period) {
        state.SelectPeriod(period, period == 999 ? "Ability to Benefit" : "Research");
    }

    // Every student gets the same birth date. Another table name sends the row to a different
    // table in the same data directory.
    void Student(const char* ssn, const char* last, const char* first, const char* inst = "ABCD",
                 const char* table = "StudMast") {
        store::Table t(state.currentTPDataDir, table);
        t.Open();
        t.Append();
        t.SetString("SSN", ssn);
        t.SetString("LNAME", last);
        t.SetString("FNAME", first);
        t.SetString("INSTID", inst);
        t.SetDate("BIRTHDATE", store::Date(1980, 3, 20));
        t.Post();
    }

    void Assessment(const char* ssn, const char* code, store::Date date, int scaled,
                    int correct = 20, const char* table = "AsseMast") {
        store::Table t(state.currentTPDataDir, table);
        t.Open();
        t.Append();
        t.SetString("SSN", ssn);
        t.SetString("CODE", code);
        t.SetDate("DATE", date);
        t.SetInteger("TRANSF_SCR", scaled);
        t.SetInteger("CORRECT", correct);
        t.SetBoolean("IDENTIFY", true);
        t.Post();
    }

    // The highest flag is stored in the DUPLICATE column, so passing false writes DUPLICATE as
    // false.
    void Placement(const char* ssn, const char* code, bool highest = true,
                   const char* table = "PlacMast") {
        store::Table t(state.currentTPDataDir, table);
        t.Open();
        t.Append();
        t.SetString("SSN", ssn);
        t.SetString("CODE", code);
        t.SetDate("DATE", store::Date(2026, 9, 1));
        t.SetBoolean("P_STATUS", true);
        t.SetBoolean("DUPLICATE", highest);
        t.SetBoolean("IDENTIFY", true);
        t.Post();
    }

    // Levels go to the setup directory, not the data directory. The placement text and comment are
    // the same for every level; only code, sequence name and message vary.
    void Level(const char* code, const char* sequenceName, const char* message) {
        store::Table t(state.currentTPSetupDir, "PlacLevl");
        t.Open();
        t.Append();
        t.SetString("CODE", code);
        t.SetString("SUBJECTNA", sequenceName);
        t.SetString("PLACEMENT", "ENGL 101");
        t.SetString("COMMENT", "Take with lab");
        t.SetString("PLACEMSG", message);
        t.Post();
    }

    TempDir root;
    ScriptedPrompts prompts;
    // Today is fixed at December 15, 2026, which puts the September 1 placements 105 days in the
    // past on every run.
    FixedClock clock{store::Date(2026, 12, 15)};
    ProgramState state;
};

}  // namespace ardmark::test
