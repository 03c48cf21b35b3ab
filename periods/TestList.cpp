/*
 * Lists and edits the tests of a testing period and carries their PRINT flags into IDENTIFY of the
 * period's assessment and score records. UpdateTest writes the Test table alone; the records
 * follow later, through the session. The session takes a signature of the flags when a period is
 * shown, compares it with a fresh one when the period is left, and on closing runs SyncIdentify
 * for the periods where the two differed.
 */
#include "periods/TestList.h"
#include "model/IniKeys.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "model/Helpers.h"
#include "model/Paths.h"
#include "store/Errors.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "store/TextHelpers.h"
#include "store/Transaction.h"

namespace ardmark::periods {

namespace fs = std::filesystem;
using store::Table;

namespace {

// The store keeps text without trailing blanks; codes from other programs may carry them.
std::string KeyText(std::string text) {
    // Blanks go from the end only: "L01  " becomes "L01", a leading blank stays, and a text of
    // blanks alone becomes empty.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

}  // namespace

std::vector<TestRow> ReadTests(const fs::path& root, int period, Prompts& prompts) {
    Table test(store::PeriodSetupDir(root, period), "Test");
    store::OpenOrGiveUp(test, prompts);
    test.SetActiveTag("CODE");
    std::vector<TestRow> rows;
    for (test.First(); !test.Eof(); test.Next())
        rows.push_back({test.AsString("CODE"), test.AsString("TEST"), test.AsString("FORM"),
                        test.AsString("TESTABRV"), test.AsBoolean("SCAN"),
                        test.AsBoolean("PRINT")});
    test.Close();
    return rows;
}

void UpdateTest(const fs::path& root, int period, const TestRow& row, Prompts& prompts) {
    Table test(store::PeriodSetupDir(root, period), "Test");
    store::OpenOrGiveUp(test, prompts);
    test.SetActiveTag("CODE");
    // The search goes by CODE, so that tag is made active first. An unknown code throws before
    // anything is edited.
    if (!test.FindKey({KeyText(row.code)}))
        throw store::StoreError(
            fmt::format("Test {} is not in testing period {}", row.code, period));
    test.Edit();
    test.SetString("TEST", row.test);
    test.SetString("FORM", row.form);
    test.SetString("TESTABRV", row.abbreviation);
    test.SetBoolean("SCAN", row.scan);
    test.SetBoolean("PRINT", row.print);
    test.Post();
    test.Close();
}

std::string PrintSignature(const fs::path& root, int period, Prompts& prompts) {
    Table test(store::PeriodSetupDir(root, period), "Test");
    store::OpenOrGiveUp(test, prompts);
    test.SetActiveTag("CODE");
    std::string signature;
    // A flag's place is its row's place in CODE order. Set, clear, set gives "101"; setting the
    // second gives "111", while a flag switched and switched back gives "101" again and counts as
    // unchanged.
    for (test.First(); !test.Eof(); test.Next())
        signature += test.AsBoolean("PRINT") ? '1' : '0';
    test.Close();
    return signature;
}

void SyncIdentify(const fs::path& root, int period, Prompts& prompts,
                  const IdentifyProgress& progress) {
    // Of two codes that KeyText makes equal, emplace keeps the first one's flag.
    std::map<std::string, bool> printOf;
    {
        Table test(store::PeriodSetupDir(root, period), "Test");
        store::OpenOrGiveUp(test, prompts);
        test.SetActiveTag("CODE");
        for (test.First(); !test.Eof(); test.Next())
            printOf.emplace(KeyText(test.AsString("CODE")), test.AsBoolean("PRINT"));
        test.Close();
    }
    const fs::path dataDir = store::PeriodDataDir(root, period);
    for (const char* name : kIdentifyTables) {
        Table t(dataDir, name);
        store::OpenOrGiveUp(t, prompts);
        const std::int64_t total = progress ? t.RecordCount() : 0;
        std::int64_t done = 0;
        // One transaction per table: a record at a time would commit each post on its own.
        store::Transaction tx(t);
        for (t.First(); !t.Eof(); t.Next()) {
            auto it = printOf.find(KeyText(t.AsString("CODE")));
            if (it != printOf.end() &&
                (t.IsNull("IDENTIFY") || t.AsBoolean("IDENTIFY") != it->second)) {
                t.Edit();
                t.SetBoolean("IDENTIFY", it->second);
                t.Post();
            }
            if (progress) progress(name, ++done, total);
        }
        // Each table commits on its own, so tables already done keep their flags if a later one
        // cannot be opened; a repeated run writes only what still differs.
        tx.Commit();
        t.Close();
    }
}

TestListSession::TestListSession(fs::path root, Prompts& prompts)
    : m_root(std::move(root)), m_prompts(prompts) {}

void TestListSession::LoadPeriods() {
    Table tp(store::SetupDir(m_root), "TOLKTP");
    store::OpenOrGiveUp(tp, m_prompts);
    tp.SetActiveTag("TPNUMBER");
    // Cleared only once the table is open, then filled in step: index i means the same period in
    // both lists, which ShowPeriod relies on.
    m_labels.clear();
    m_numbers.clear();
    for (tp.First(); !tp.Eof(); tp.Next()) {
        m_labels.push_back(tp.AsString("TPLABEL"));
        m_numbers.push_back(static_cast<int>(tp.AsInteger("TPNUMBER")));
    }
    tp.Close();
}

int TestListSession::IndexOfLabel(std::string_view label) const {
    for (size_t i = 0; i < m_labels.size(); ++i)
        if (m_labels[i] == label) return static_cast<int>(i);
    return -1;
}

int TestListSession::PreselectedIndex() const {
    store::IniFile ini(m_root / store::inikeys::ArdmarkIni);
    std::string name = ini.ReadString(store::inikeys::CurrentName);
    return name.empty() ? -1 : IndexOfLabel(name);
}

std::string TestListSession::ShownNumber() const {
    return m_shown ? store::PadLeftZeros(*m_shown, 3) : std::string();
}

void TestListSession::LeaveShown() {
    if (!m_shown) return;
    // The flags are read from the table again, so edits stored since the period was shown are
    // seen. The search keeps a period left twice from being listed twice.
    if (PrintSignature(m_root, *m_shown, m_prompts) != m_signature &&
        std::find(m_changed.begin(), m_changed.end(), *m_shown) == m_changed.end())
        m_changed.push_back(*m_shown);
}

void TestListSession::ShowPeriod(int index) {
    LeaveShown();
    // Reset before the new signature is read and set again only after it: if that read throws, no
    // period counts as shown. An index out of range, such as the -1 of PreselectedIndex, also
    // leaves none shown.
    m_shown.reset();
    m_signature.clear();
    if (index < 0 || index >= static_cast<int>(m_numbers.size())) return;
    int number = m_numbers[static_cast<size_t>(index)];
    m_signature = PrintSignature(m_root, number, m_prompts);
    m_shown = number;
}

void TestListSession::Close(const IdentifyProgress& progress) {
    if (m_closed) return;
    // Set before the work, so a close that ended in an exception is not run again.
    m_closed = true;
    LeaveShown();
    m_shown.reset();
    if (m_changed.empty()) return;
    BusyCursor busy(m_prompts);
    for (int period : m_changed)
        SyncIdentify(m_root, period, m_prompts, progress);
}

}  // namespace ardmark::periods
