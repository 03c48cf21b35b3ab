// Reading a few fields of many keys: Lookup, and LookupEach for a long list of keys at once.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "store/Errors.h"
#include "store/Table.h"
#include "tests/StoreBackends.h"
#include "tests/TestUtil.h"

using namespace ardmark::store;
using ardmark::test::TempDir;

namespace {

using Rows = std::vector<std::vector<Value>>;

class TableLookupTest : public ardmark::test::OnBackend {
protected:
    void SetUp() override {
        OnBackend::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Table::Create(dir.path(), "AsseTemp", "SSN,C,11;CODE,C,3;DATE,D;CORRECT,N,3,0;");
        t.Open();
        t.CreateTag({"SSNCODE", "SSN;CODE;DATE", "", false, false});
        t.CreateTag({"SSN", "SSN", "", false, false});
        t.CreateTag({"CORRECT", "CORRECT", "", true, false});
        t.BeginTransaction();
        // 300 students (more than one statement's worth of keys), in no particular order,
        // with zero to three records each.
        for (int i = 0; i < 300; ++i) {
            int s = (i * 7) % 300;
            for (int k = 0; k < s % 4; ++k) {
                t.Append();
                t.SetString("SSN", fmt::format("{:03}", s));
                t.SetString("CODE", k == 1 ? "L01" : "L02");
                t.SetDate("DATE", Date(2026, 3, static_cast<unsigned>(3 - k)));
                t.SetInteger("CORRECT", s + k);
                t.Post();
            }
        }
        t.Commit();
    }

    TempDir dir;
    Table t{dir.path(), "AsseTemp"};
};
ARDMARK_ON_BOTH_BACKENDS(TableLookupTest);

TEST_P(TableLookupTest, RowsOfAKeyInTagOrderWithoutMovingTheCursor) {
    t.SetActiveTag("SSNCODE");
    t.First();
    const std::int64_t at = t.RecNo();
    // Student 003 has L02 on 03/03, L01 on 03/02 and L02 on 03/01: L01 first, then by date.
    EXPECT_EQ(t.Lookup({Value{std::string("003  ")}}, {"CODE", "CORRECT"}),
              (Rows{{Value{std::string("L01")}, Value{std::int64_t{4}}},
                    {Value{std::string("L02")}, Value{std::int64_t{5}}},
                    {Value{std::string("L02")}, Value{std::int64_t{3}}}}));
    EXPECT_EQ(t.Lookup({Value{std::string("003")}, Value{std::string("L02")}}, {"CORRECT"}),
              (Rows{{Value{std::int64_t{5}}}, {Value{std::int64_t{3}}}}));
    EXPECT_TRUE(t.Lookup({Value{std::string("004")}}, {"CODE"}).empty());
    EXPECT_EQ(t.RecNo(), at);
    EXPECT_THROW(t.Lookup({Value{std::string("003")}}, {"NOSUCH"}), StoreError);
    // A descending numeric tag.
    t.SetActiveTag("CORRECT");
    EXPECT_EQ(t.Lookup({Value{std::int64_t{5}}}, {"SSN", "CODE"}),
              (Rows{{Value{std::string("005")}, Value{std::string("L02")}},
                    {Value{std::string("003")}, Value{std::string("L02")}}}));
}

TEST_P(TableLookupTest, LookupEachGivesWhatLookupGivesForEveryKey) {
    std::vector<std::string> texts;
    for (int s = 299; s >= 0; --s)
        texts.push_back(fmt::format("{:03}", s));
    // The same key again with a trailing blank, a key without records, an empty key.
    for (const char* extra : {"007 ", "999", ""})
        texts.emplace_back(extra);
    const std::vector<Value> keys(texts.begin(), texts.end());
    for (const char* tag : {"SSNCODE", "SSN", "CORRECT"}) {
        t.SetActiveTag(tag);
        std::vector<Value> search = keys;
        if (std::string(tag) == "CORRECT") {  // a number key: searched one by one
            search = {Value{std::int64_t{5}}, Value{std::int64_t{301}}, Value{std::int64_t{5}}};
        }
        auto each = t.LookupEach(search, {"CODE", "DATE", "CORRECT"});
        ASSERT_EQ(each.size(), search.size()) << tag;
        size_t rows = 0;
        for (size_t i = 0; i < search.size(); ++i) {
            EXPECT_EQ(each[i], t.Lookup({search[i]}, {"CODE", "DATE", "CORRECT"}))
                << tag << " key " << i;
            rows += each[i].size();
        }
        EXPECT_GT(rows, 0u) << tag;
    }
    // The filter holds for both.
    t.SetActiveTag("SSN");
    t.SetFilter("CODE = 'L01'");
    auto each = t.LookupEach({Value{std::string("003")}, Value{std::string("002")}}, {"CODE"});
    EXPECT_EQ(each[0], (Rows{{Value{std::string("L01")}}}));
    EXPECT_EQ(each[1], (Rows{{Value{std::string("L01")}}}));
    EXPECT_TRUE(t.LookupEach({}, {"CODE"}).empty());
    t.SetActiveTag("");
    EXPECT_THROW(t.LookupEach({Value{std::string("003")}}, {"CODE"}), StoreError);
}

}  // namespace
