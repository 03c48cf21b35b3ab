#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/Prompts.h"

namespace ardmark::periods {

// One row of a testing period's Test table, as the test list shows and edits it.
struct TestRow {
    std::string code;          // CODE, the key; never changed here
    std::string test;          // TEST, 20 characters
    std::string form;          // FORM, 1 character
    std::string abbreviation;  // TESTABRV, 7 characters
    bool scan = false;
    bool print = false;

    friend bool operator==(const TestRow&, const TestRow&) = default;
};

// Every function below opens its tables through OpenTableWithRetry and throws
// store::GaveUpOpening when the user gives up opening one: the program is to end, which the
// window or command that called it asks for.

// The rows of Test of period `period` in CODE order.
std::vector<TestRow> ReadTests(const std::filesystem::path& root, int period, Prompts& prompts);

// Writes the name, form, abbreviation, scan and print flags of the row with row.code; texts
// longer than their fields are cut. Throws store::StoreError when no row has that code.
void UpdateTest(const std::filesystem::path& root, int period, const TestRow& row,
                Prompts& prompts);

// One character per row of Test in CODE order: "1" where PRINT is true, "0" where false.
std::string PrintSignature(const std::filesystem::path& root, int period, Prompts& prompts);

// The tables whose IDENTIFY follows the tests' PRINT flags, in the order they are done.
inline constexpr const char* kIdentifyTables[] = {"AsseTemp", "AsseMast", "ScorTemp", "ScorMast"};

// Called after each record of a table is looked at: the table, records done, records in all.
using IdentifyProgress =
    std::function<void(const std::string& table, std::int64_t done, std::int64_t total)>;

// Sets IDENTIFY of every record of the assessment and score tables of the period to the PRINT
// flag of its test; records whose code has no Test row are left alone. Only records whose
// IDENTIFY differs are written (an empty IDENTIFY counts as different).
void SyncIdentify(const std::filesystem::path& root, int period, Prompts& prompts,
                  const IdentifyProgress& progress = {});

// The state of the Test/Scores window: the periods it offers, the one shown and the periods
// whose print flags changed while it was open, which must have IDENTIFY brought in line when
// it closes.
class TestListSession {
public:
    TestListSession(std::filesystem::path root, Prompts& prompts);

    // Reads the periods of TOLKTP in TPNUMBER order.
    void LoadPeriods();
    const std::vector<std::string>& Labels() const { return m_labels; }
    const std::vector<int>& Numbers() const { return m_numbers; }
    // The index of the first period with that label, -1 when there is none.
    int IndexOfLabel(std::string_view label) const;
    // The index of "Current Name" of ARDMARK.ini, -1 when absent or unknown.
    int PreselectedIndex() const;

    // Leaves the period shown (noting it when its print flags changed), then shows the period
    // at `index` and takes its signature.
    void ShowPeriod(int index);
    std::optional<int> ShownPeriod() const { return m_shown; }
    std::string ShownNumber() const;  // "005"; "" when none is shown
    const std::string& ShownSignature() const { return m_signature; }
    // Periods whose print flags changed, in the order they were found.
    const std::vector<int>& ChangedPeriods() const { return m_changed; }

    // Leaves the period shown, then brings IDENTIFY in line for every changed period. Runs
    // once; later calls do nothing. The hourglass is off again whatever ends it.
    void Close(const IdentifyProgress& progress = {});

private:
    void LeaveShown();

    std::filesystem::path m_root;
    Prompts& m_prompts;
    std::vector<std::string> m_labels;
    std::vector<int> m_numbers;
    std::optional<int> m_shown;
    std::string m_signature;
    std::vector<int> m_changed;
    bool m_closed = false;
};

}  // namespace ardmark::periods
