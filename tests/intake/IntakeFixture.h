/*
 * Lays out fixed-width scan records and gives tests a temporary database to read them into. Sheet
 * fills a SheetLine, Lines joins the records, and WriteScan saves them where ReadScanFile looks,
 * under the fixture's root. Read then runs the reading with the fixture's state, prompts and
 * clock, and Count or Seek looks at the resulting tables. A scan must be written before Read, and
 * FromScanning changes the state that later calls share.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "intake/ReadScan.h"
#include "model/Clock.h"
#include "model/DatabaseBuild.h"
#include "model/FormResources.h"
#include "model/Paths.h"
#include "model/ProgramState.h"
#include "store/Table.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

namespace ardmark::test {

// One scan record laid out by 1-based position, blanks elsewhere.
class SheetLine {
public:
    SheetLine() : m_text(163, ' ') {}
    // Position 1 is offset 0, and later calls overwrite earlier ones. A text running past column
    // 163 lengthens the record.
    SheetLine& At(int position, std::string_view text) {
        m_text.replace(static_cast<size_t>(position - 1), text.size(), text);
        return *this;
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

inline std::string FormKey(int form) {
    return *store::FormResource(store::FormResourceBase(form) + 11);
}

// A sheet of `form` with a student's marks, every answer correct unless `responses` is given,
// and the batch values 09/15/2025, form 1, institution ABCD.
inline SheetLine Sheet(std::string_view ssnDigits, char form = '1',
                       std::string_view last = "GARCIA", std::string_view first = "MARIA") {
    SheetLine s;
    // The fields touch: a last name over 13 letters loses its end to the first name at 14, and
    // nine SSN digits fill 24 to 32.
    s.At(1, last).At(14, first).At(24, ssnDigits).At(33, "031585").At(39, "12");
    s.At(41, "3").At(42, "2").At(43, std::string(1, form));
    // A form outside 1 to 4 leaves the answers blank. A key of 75 answers fills 74 to 148, just
    // before the date.
    if (form >= '1' && form <= '4') s.At(74, FormKey(form - '0'));
    s.At(149, "09/15/2025").At(159, "1").At(160, "ABCD");
    return s;
}

inline std::string Lines(const std::vector<SheetLine>& sheets) {
    std::string text;
    for (const auto& s : sheets)
        text += s.Text() + "\r\n";
    return text;
}

// A data root with its tables built, period 999 selected.
class IntakeFixture : public ::testing::Test {
protected:
    IntakeFixture() {
        store::InitialAccounts accounts{"m", "v"};
        // The context points at the local accounts, so they must live until the build returns.
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        // ForRoot replaces the whole state, so the period is selected after it.
        state = ProgramState::ForRoot(root.path());
        state.SelectPeriod(999, "Ability to Benefit");
    }

    std::filesystem::path ScanFile() const { return root / "ARDMARK.ASC"; }
    void WriteScan(const std::string& text) const { WriteFile(ScanFile(), text); }

    intake::ReadResult Read(intake::ReadOptions options = {}) {
        if (!options.readAddress) options.readAddress = false;
        if (!options.evaluatePlacements)
            options.evaluatePlacements = [this](const std::vector<std::string>& ssns,
                                                const std::vector<store::Date>& dates) {
                evaluated.push_back({ssns, dates});
                return std::optional<int>(0);
            };
        return intake::ReadScanFile(state, options, prompts, clock);
    }

    // The scanning loop's batch values.
    intake::ReadOptions FromScanning(const std::string& date, int form, const std::string& inst) {
        // These values go into the shared state and stay there for later reads.
        state.scanTestDate = date;
        state.scanFormNumber = form;
        state.institutionCode = inst;
        intake::ReadOptions o;
        o.fromScanning = true;
        return o;
    }

    std::int64_t Count(const std::string& table) const {
        store::Table t(table == "TEMPREAD" || table == "ARDMARK" ? intake::ReadingWorkDir(state)
                                                                 : state.currentTPDataDir,
                       table);
        t.Open();
        return t.RecordCount();
    }

    void SetFlags(const std::string& code, bool scan, bool print) const {
        store::Table t(state.currentTPSetupDir, "Test");
        t.Open();
        t.SetActiveTag("CODE");
        // An existing code is edited in place, so repeated calls add no second record.
        if (!t.FindKey({store::Value{code}})) {
            t.Append();
            t.SetString("CODE", code);
        } else {
            t.Edit();
        }
        t.SetBoolean("SCAN", scan);
        t.SetBoolean("PRINT", print);
        t.Post();
    }

    struct Evaluation {
        std::vector<std::string> ssns;
        std::vector<store::Date> dates;
    };

    TempDir root;
    ScriptedPrompts prompts;
    FixedClock clock{store::Date(2026, 1, 10)};
    ProgramState state;
    std::vector<Evaluation> evaluated;
};

// The table open on its tag, positioned on the record of `key`; fails the test when absent.
inline bool Seek(store::Table& t, const std::string& tag, const std::vector<store::Value>& key) {
    t.Open();
    // The key is matched on the active tag, so the tag comes first.
    t.SetActiveTag(tag);
    return t.FindKey(key);
}

}  // namespace ardmark::test
