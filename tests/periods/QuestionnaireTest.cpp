/*
 * Drives QuestionnaireSession and the form functions on a freshly built root and compares the
 * session with what the TOLKQUES table holds. A session is opened first, then questions are
 * loaded, saved or moved in memory, and Store, or Close after a change, writes them. Rows and
 * Entries show the session's state, while Stored reads the table itself. A question spans several
 * rows with one qId: a heading, its lines and its responses.
 */
#include <gtest/gtest.h>

#include <map>

#include "model/DatabaseBuild.h"
#include "model/Paths.h"
#include "periods/Questionnaire.h"
#include "store/Table.h"
#include "store/TextHelpers.h"
#include "tests/FixedClock.h"
#include "tests/ScriptedPrompts.h"
#include "tests/TestUtil.h"

using namespace ardmark;
using namespace ardmark::periods;
using ardmark::test::ScriptedPrompts;
namespace fs = std::filesystem;

namespace {

class QuestionnaireTest : public ::testing::Test {
protected:
    // Runs for each test, so every one starts from the questionnaire BuildAtStart writes and from
    // an empty prompt log.
    void SetUp() override {
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        dir = store::TestDir(root.path());
    }

    // The stored questionnaire, row by row.
    std::vector<store::QuestionRow> Stored() {
        // No index is chosen, so rows come in the table's own order. The checks on AQ3 rely on a
        // heading coming before its lines, and those before the responses.
        store::Table t(dir, "TOLKQUES");
        t.Open();
        std::vector<store::QuestionRow> rows;
        for (t.First(); !t.Eof(); t.Next())
            rows.push_back(store::ReadQuestionRow(t));
        return rows;
    }

    // The last row of a question wins, which is right while all its rows carry the same qNo.
    // Reading a missing id with [] gives 0, so a lost question shows up as a wrong number.
    static std::map<std::string, int> QuestionNumbers(const std::vector<store::QuestionRow>& rows) {
        std::map<std::string, int> n;
        for (const auto& r : rows)
            n[r.qId] = r.qNo;
        return n;
    }

    // An entry is the id padded to four characters, a tab, the statement, a tab and Yes or No.
    // Including the padding and the tab in the match keeps Q1 from finding Q10. Gives -1 if the id
    // is not listed.
    static int IndexOf(const QuestionnaireSession& s, const std::string& id) {
        auto e = s.Entries();
        for (size_t i = 0; i < e.size(); ++i)
            if (e[i].rfind(store::PadRight(id, 4) + "\t", 0) == 0) return static_cast<int>(i);
        return -1;
    }

    test::TempDir root;
    ScriptedPrompts prompts;
    FixedClock clock{store::Date(2026, 12, 15)};
    fs::path dir;
};

TEST_F(QuestionnaireTest, OpeningAddsPlaceholdersThatTheNextStoreKeeps) {
    QuestionnaireSession s(dir, prompts);
    s.Open();
    auto entries = s.Entries();
    ASSERT_EQ(entries.size(), 36u);  // 21 primary questions and 15 placeholders
    EXPECT_EQ(entries[0], "Q1  \tHow many years of school did you complete\tYes");
    int aq7 = IndexOf(s, "AQ7");
    ASSERT_GE(aq7, 0);
    EXPECT_EQ(entries[static_cast<size_t>(aq7)], "AQ7 \tAdditional Question #7\tNo");
    for (const auto& r : s.Rows())
        if (r.qId == "AQ7") {
            EXPECT_EQ(r.qNo, 98);
        }
    // Placeholders added by Open do not count as a change, so Close has nothing to write and still
    // returns true.
    EXPECT_FALSE(s.Modified());
    ASSERT_TRUE(s.Close());
    for (const auto& r : Stored())
        EXPECT_NE(r.qId, "AQ7");  // not stored without a change

    QuestionnaireSession again(dir, prompts);
    again.Open();
    // Store writes the session's rows even when nothing was modified, which Close does not do.
    ASSERT_TRUE(again.Store());
    auto numbers = QuestionNumbers(Stored());
    EXPECT_EQ(numbers.count("AQ7"), 1u);
}

TEST_F(QuestionnaireTest, MovingRenumbersByListPositionWithoutTouchingSimilarIds) {
    QuestionnaireSession s(dir, prompts);
    s.Open();
    int q1 = IndexOf(s, "Q1");
    // Q1 goes down past Q10: numbering Q1 must not renumber Q10 to Q19.
    int at = q1;
    // Move returns the new index, and the next call needs it. Twelve steps from index 0 end at 12.
    for (int i = 0; i < 12; ++i)
        at = s.Move(at, +1);
    EXPECT_EQ(at, 12);
    EXPECT_TRUE(s.Modified());
    ASSERT_TRUE(s.Close());
    auto numbers = QuestionNumbers(Stored());
    // A question's number is its list position plus one. Q1 at index 12 gets 13, the questions it
    // passed go up by one (Q10 to 9, Q13 to 12), and Q14 below them keeps its number.
    EXPECT_EQ(numbers["Q1"], 13);
    EXPECT_EQ(numbers["Q2"], 1);
    EXPECT_EQ(numbers["Q10"], 9);
    EXPECT_EQ(numbers["Q13"], 12);
    EXPECT_EQ(numbers["Q14"], 14);
}

TEST_F(QuestionnaireTest, AdditionalQuestionIsWrittenAgainFromTheDialog) {
    QuestionnaireSession s(dir, prompts);
    s.Open();
    QuestionForm f = s.Load(IndexOf(s, "AQ3"));
    EXPECT_FALSE(f.primary);
    EXPECT_EQ(f.kindText, "Additional Question (Can be modified)");
    EXPECT_EQ(f.typeText, "Single Response");
    EXPECT_TRUE(f.doNotAsk);
    f.doNotAsk = false;
    f.statement = "Computer use";
    f.lines = {"Do you use a computer", "at home?"};
    // The gap in the third box is closed on saving: Yes, No and Omit become responses 1, 2 and 3.
    f.responses = {"Yes", "No", "", "Omit", "", "", "", "", ""};
    EXPECT_TRUE(CheckQuestionForm(f).empty());
    s.Save(f);
    ASSERT_TRUE(s.Close());
    std::vector<store::QuestionRow> aq3;
    for (const auto& r : Stored())
        if (r.qId == "AQ3") aq3.push_back(r);
    // One heading, two lines and three responses make six rows. The counts are repeated on the
    // line rows, noQLines on the first and noR on the second.
    ASSERT_EQ(aq3.size(), 6u);
    EXPECT_EQ(aq3[0].text, "Computer use");
    EXPECT_EQ(aq3[0].noR, 3);
    EXPECT_EQ(aq3[1].noQLines, 2);
    EXPECT_EQ(aq3[2].noR, 3);
    EXPECT_EQ(aq3[5].rNo, 3);
    EXPECT_TRUE(aq3[5].omit);
    // The ask flag sits on every row, so clearing doNotAsk has to reach all six.
    for (const auto& r : aq3) {
        EXPECT_TRUE(r.ask);
        EXPECT_FALSE(r.print);
    }
}

TEST_F(QuestionnaireTest, DialogChecksAndOmitToggling) {
    QuestionForm f;
    f.statement = "S";
    f.lines = {"Line"};
    // A statement and a line without any response are reported whether or not the question is
    // asked. The first message goes away once doNotAsk is set, and a form with only blanks then
    // passes.
    EXPECT_EQ(CheckQuestionForm(f), (std::vector<std::string>{kAskMessage, kCompleteMessage}));
    f.doNotAsk = true;
    EXPECT_EQ(CheckQuestionForm(f), (std::vector<std::string>{kCompleteMessage}));
    f.statement.clear();
    f.lines = {" "};
    EXPECT_TRUE(CheckQuestionForm(f).empty());

    f.responses = {"Yes", "No", "", "", "", "", "", "", ""};
    // Switching on fills the first empty box, index 2 here, unless some box already reads Omit.
    ToggleOmit(f, true);
    EXPECT_EQ(f.responses[2], "Omit");
    ToggleOmit(f, true);  // one already reads OMIT
    EXPECT_EQ(f.responses[3], "");
    // Letter case does not matter. With boxes 2 and 5 both reading Omit, switching off clears only
    // the later one.
    f.responses[5] = "omit";
    ToggleOmit(f, false);
    EXPECT_EQ(f.responses[5], "");
    EXPECT_EQ(f.responses[2], "Omit");
}

TEST_F(QuestionnaireTest, PrimaryQuestionGainsAndLosesItsOmitResponse) {
    QuestionnaireSession s(dir, prompts);
    s.Open();
    QuestionForm f = s.Load(IndexOf(s, "Q6"));
    EXPECT_TRUE(f.primary);
    EXPECT_TRUE(f.omitAllowed);
    f.includeOmit = true;
    s.Save(f);
    // Counts the response rows of Q6 and takes noR from its other rows; the two have to agree. noR
    // starts at -1 so that a missing heading cannot pass for a count of zero.
    auto count = [&] {
        int responses = 0, noR = -1;
        for (const auto& r : s.Rows())
            if (r.qId == "Q6") {
                if (r.rNo > 0)
                    ++responses;
                else
                    noR = r.noR;
            }
        return std::pair{responses, noR};
    };
    // Q6 has two responses of its own and Omit makes the third. Taking it away again has to lower
    // both numbers to 2.
    EXPECT_EQ(count(), (std::pair{3, 3}));
    f = s.Load(IndexOf(s, "Q6"));
    EXPECT_TRUE(f.includeOmit);
    f.includeOmit = false;
    f.doNotAsk = true;
    s.Save(f);
    EXPECT_EQ(count(), (std::pair{2, 2}));
    // Five characters are skipped: the id padded to four and the tab.
    EXPECT_EQ(s.Entries()[static_cast<size_t>(IndexOf(s, "Q6"))].substr(5), "Mark your sex.\tNo");
    EXPECT_TRUE(s.Load(IndexOf(s, "Q21")).listResponses);
    EXPECT_EQ(s.Load(IndexOf(s, "Q4")).responses[0], "Code");
}

TEST_F(QuestionnaireTest, RebuildWithoutAppendingLeavesPlaceholders) {
    QuestionnaireSession s(dir, prompts);
    s.Open();
    QuestionForm f = s.Load(IndexOf(s, "AQ1"));
    f.doNotAsk = false;
    f.statement = "Bus";
    f.lines = {"Do you take the bus?"};
    f.responses = {"Yes", "No", "", "", "", "", "", "", ""};
    s.Save(f);
    // Puts the edited AQ1 into the table, so that the rebuilds have something to keep or to lose.
    ASSERT_TRUE(s.Store());
    EXPECT_NE(QuestionnaireSession::RebuildQuestion(false).find("will be lost (overwritten)."),
              std::string::npos);
    ASSERT_TRUE(s.Rebuild(true));
    int kept = 0;
    for (const auto& r : Stored())
        kept += r.qId == "AQ1" && r.text == "Bus";
    EXPECT_EQ(kept, 1);
    ASSERT_TRUE(s.Rebuild(false));
    // Every AQ1 row has to read as the placeholder, so a single line or response left from the bus
    // question fails.
    for (const auto& r : Stored())
        if (r.qId == "AQ1") {
            EXPECT_EQ(r.text, "Additional Question #1");
        }
}

TEST_F(QuestionnaireTest, StoreThatCannotOpenTheQuestionnaireAsksThenGivesUp) {
    QuestionnaireSession s(dir, prompts);
    s.Open();
    // Puts Q1 second in the session only, so a successful store would give it number 2.
    s.Move(1, -1);
    // Opened without exclusive use, yet enough to stop Store, which therefore needs the table to
    // itself.
    store::Table holder(dir, "TOLKQUES");
    holder.Open();  // another workstation reading it
    prompts.answers = {Button::OK, Button::Cancel};
    EXPECT_FALSE(s.Store());
    ASSERT_GE(prompts.shown.size(), 3u);
    EXPECT_EQ(prompts.shown[0].text, "Unable to store modifications to questions.\n\rOK to retry?");
    EXPECT_EQ(prompts.shown[2].text, "Cancelled.  The modifications to questions were not stored.");
    // Pauses add up over both rounds, the first and the one after OK, so this number depends on
    // how many attempts a round makes.
    EXPECT_EQ(prompts.pauses, 22);
    holder.Close();
    EXPECT_EQ(QuestionNumbers(Stored())["Q1"], 1);  // unchanged
}

}  // namespace
