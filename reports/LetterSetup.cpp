/*
 * Edits the letter texts stored in set-up tables and the heading options of the ini file. Open
 * must come before the calls that use the tables. SelectPeriod copies a row's two blocks into
 * memory, SetBlock changes that copy, and StorePending writes it back on the next selection or at
 * Close; the letter head bypasses this and is posted directly. CreateSampleTable is independent of
 * the class.
 */
#include "reports/LetterSetup.h"

#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "store/IniFile.h"
#include "store/TextHelpers.h"

namespace ardmark::reports {

namespace fs = std::filesystem;

HeadingOptions ReadHeadingOptions(const fs::path& appDir) {
    store::IniFile ini(appDir / store::inikeys::ArdmarkIni);
    return {ini.ReadInteger(store::inikeys::LetterHead) != 0,
            ini.ReadBool(store::inikeys::LetterDate)};
}

void WriteHeadingOptions(const fs::path& appDir, const HeadingOptions& options) {
    store::IniFile ini(appDir / store::inikeys::ArdmarkIni);
    ini.WriteInteger(store::inikeys::LetterHead, options.letterHead ? 1 : 0);
    ini.WriteBool(store::inikeys::LetterDate, options.printDate);
    ini.Save();
}

LetterSetup::LetterSetup(fs::path setupDir, Prompts& prompts)
    : m_setupDir(std::move(setupDir)), m_prompts(prompts) {}

LetterSetup::~LetterSetup() {
    // m_rpt is null if Open never ran, and already closed after an explicit Close.
    if (m_rpt && m_rpt->IsOpen()) Close();
}

void LetterSetup::Open() {
    {
        store::Table tp(m_setupDir, "TOLKTP");
        store::OpenOrGiveUp(tp, m_prompts);
        for (tp.First(); !tp.Eof(); tp.Next())
            m_periods.push_back({store::TrimSpaces(tp.AsString("TPLABEL")),
                                 std::to_string(tp.AsInteger("TPNUMBER"))});
    }
    m_rpt = std::make_unique<store::Table>(m_setupDir, "RPTSETUP");
    m_head = std::make_unique<store::Table>(m_setupDir, "LETTERHD");
    store::OpenOrGiveUp(*m_rpt, m_prompts);
    store::OpenOrGiveUp(*m_head, m_prompts);
    m_rpt->SetActiveTag("TPNUMBER");
}

// Looks the row up again by m_selected and writes just the changed blocks. The flags are cleared
// after Post, so an edit stays pending if posting throws.
void LetterSetup::StorePending() {
    if (!m_onRow || !HasPendingEdit()) return;
    m_rpt->SetActiveTag("TPNUMBER");
    if (!m_rpt->FindKey({store::Value{std::int64_t{m_selected}}})) return;
    m_rpt->Edit();
    if (m_pending[0]) m_rpt->SetString("BLOCK1", m_blocks[0]);
    if (m_pending[1]) m_rpt->SetString("BLOCK2", m_blocks[1]);
    m_rpt->Post();
    m_pending[0] = m_pending[1] = false;
}

bool LetterSetup::SelectPeriod(int number) {
    if (number < 0) return m_onRow;
    // Must run while m_selected still names the old period, because the edit is stored under that
    // number.
    StorePending();
    m_selected = number;
    m_onRow = m_rpt->FindKey({store::Value{std::int64_t{number}}});
    // A period without a row shows empty blocks, and SetBlock then ignores edits.
    m_blocks[0] = m_onRow ? m_rpt->AsString("BLOCK1") : std::string();
    m_blocks[1] = m_onRow ? m_rpt->AsString("BLOCK2") : std::string();
    return m_onRow;
}

std::string LetterSetup::Block(int which) const {
    // Any number other than 1 means the lower block, here and in SetBlock.
    return m_blocks[which == 1 ? 0 : 1];
}

void LetterSetup::SetBlock(int which, const std::string& text) {
    if (!m_onRow) return;
    int i = which == 1 ? 0 : 1;
    // Setting the same text again leaves nothing to store.
    if (m_blocks[i] == text) return;
    m_blocks[i] = text;
    m_pending[i] = true;
}

std::string LetterSetup::LetterHead() const {
    m_head->First();
    return m_head->Eof() ? std::string() : m_head->AsString("LETTERHEAD");
}

void LetterSetup::SetLetterHead(const std::string& text) {
    // The first record is the one used: it is edited when present and appended when the table is
    // empty.
    m_head->First();
    if (m_head->Eof())
        m_head->Append();
    else
        m_head->Edit();
    m_head->SetString("LETTERHEAD", text);
    m_head->Post();
}

void LetterSetup::Close() {
    if (m_head) m_head->Close();
    if (m_rpt && m_rpt->IsOpen()) {
        // The pending edit needs the table open, so it is stored before closing.
        StorePending();
        m_rpt->Close();
    }
}

void CreateSampleTable(const fs::path& setupDir, const store::Date& today, Prompts& prompts) {
    store::Table::Create(setupDir, "SAMPLE",
                         "SSN,Char,11;LNAME,Char,15;FNAME,Char,15;BIRTHDATE,Date;DATE,Date;"
                         "CORRECT,Numeric,3,0;TRANSF_SCR,Numeric,3,0;");
    store::Table sample(setupDir, "SAMPLE");
    store::OpenOrGiveUp(sample, prompts);
    sample.Append();
    // Fills the 11-character SSN field exactly, dashes included.
    sample.SetString("SSN", "999-99-9999");
    sample.SetString("LNAME", "Name");
    sample.SetString("FNAME", "Student");
    sample.SetDate("BIRTHDATE", today);
    sample.SetDate("DATE", today);
    sample.SetInteger("CORRECT", 49);
    sample.SetInteger("TRANSF_SCR", 99);
    sample.Post();
}

}  // namespace ardmark::reports
