/*
 * Copies the chosen students, addresses and assessments from one program's dBase tables into the
 * temporary tables of a target period. A single Sender object holds the seven tables and the
 * running result for one run. It opens and counts the targets, opens the sources, goes through the
 * request entry by entry in batched transactions, closes its tables and only then passes the
 * entries on to the placement callback. An append happens only when the source holds a live record
 * and the target has none under the same key. Store failures arrive in Run as exceptions and
 * become an outcome in the result.
 */
#include "intake/SendToTemp.h"

#include <fmt/format.h>

#include <algorithm>

#include "model/Helpers.h"
#include "model/Paths.h"
#include "store/Errors.h"
#include "store/Files.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::intake {

namespace fs = std::filesystem;
using store::Table;
using store::TableKind;
using store::Value;

// Period 7 gives TOLKDATA/DATA007, because the number is padded to three digits.
fs::path QtaPeriodDataDir(const fs::path& qtaDir, int period) {
    return store::ResolveNoCase(qtaDir / "TOLKDATA" / ("DATA" + store::PadLeftZeros(period, 3)));
}

namespace {

// The fixed names come first, then the numbered ones counted from 1: "AQ" with 15 adds AQ1 to
// AQ15. With the default count of 0 the loop adds nothing.
std::vector<std::string> Names(std::initializer_list<const char*> fixed, const char* numbered = "",
                               int count = 0) {
    std::vector<std::string> names(fixed.begin(), fixed.end());
    for (int i = 1; i <= count; ++i)
        names.push_back(fmt::format("{}{}", numbered, i));
    return names;
}

// CopyFields uses each name for both source and target, so these lists hold only fields called the
// same on both sides. Q1, Q2 and the fields filled from the request or the program state are set
// separately in AddStudent.
const std::vector<std::string> kStudentFields =
    Names({"LNAME", "FNAME", "MNAME", "SSN", "IDNUMBER", "BIRTHDATE", "TESTDATE", "DUPLICATE",
           "IDENTIFY"});
const std::vector<std::string> kQuestionFields = Names({}, "AQ", 15);
const std::vector<std::string> kAddressFields =
    Names({"SSN", "STREET", "CITY", "STATE", "ZIP", "PHONE", "FORMDATE", "DUPLICATE", "IDENTIFY"});
// Names can put numbered fields only at the end, so the four that follow SS1 to SS10 are appended
// here.
const std::vector<std::string> kAssessmentFields = [] {
    auto names = Names({"SSN", "GRPNUMBER", "CODE", "DATE", "CORRECT", "PERCENTILE", "ATTEMPT",
                        "ACCURACY", "WRONG", "OMIT", "LAST_ATMPT", "TRANSF_SCR"},
                       "SS", 10);
    for (const char* f : {"RESPONSES", "RETEST", "DUPLICATE", "IDENTIFY"})
        names.emplace_back(f);
    return names;
}();

// Only blanks at the end go; leading ones stay part of the key. The trimmed text is used for
// seeking and for the equality tests on the records found.
std::string TrimRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return std::string(s);
}

// The program's sex codes run the other way round: its "1" is our "2".
std::string SexFromQta(const std::string& q2) {
    // Anything but "1" or "2" gives "0", including the empty text passed in when the source has no
    // Q2 field.
    std::string code = store::TrimSpaces(q2);
    if (code == "1") return "2";
    if (code == "2") return "1";
    return "0";
}

// "L03" gives "3"; "L05", "l03" and an empty code give "0".
std::string FormFromCode(const std::string& code) {
    if (code.size() == 3 && code[0] == 'L' && code[1] == '0' && code[2] >= '1' && code[2] <= '4')
        return std::string(1, code[2]);
    return "0";
}

class Sender {
public:
    Sender(const ProgramState& state, const fs::path& qtaDir, const SendRequest& request,
           const SendOptions& options, Prompts& prompts)
        : m_state(state),
          m_req(request),
          m_opt(options),
          m_prompts(prompts),
          m_targetData(store::PeriodDataDir(state.appDir, request.targetPeriod)),
          m_stud(m_targetData, "STUDTEMP"),
          m_addr(m_targetData, "ADDRTEMP"),
          m_asse(m_targetData, "ASSETEMP"),
          m_srcStud(QtaPeriodDataDir(qtaDir, request.sourcePeriod), "STUDMAST", TableKind::Dbf),
          m_srcQues(m_srcStud.Directory(), "QUESMAST", TableKind::Dbf),
          m_srcAddr(m_srcStud.Directory(), "ADDRMAST", TableKind::Dbf),
          m_srcAsse(m_srcStud.Directory(), "ASSEMAST", TableKind::Dbf) {
        m_result.placementRowShown = PeriodGetsPlacements(request.targetPeriod);
    }

    SendResult Run();

private:
    void Open(Table& table, std::string_view tag = {});
    void OpenSource(Table& table, const store::TagDef& tag);
    void CountBefore();
    void Transfer();
    void Handle(std::size_t i);
    void AddStudent(const std::string& ssn, const std::string& code);
    void AddAddress(const std::string& ssn);
    void AddAssessment(const std::string& ssn, const std::string& code, const store::Date& date);
    void Added(SendRow row);
    void Evaluate();
    void SaveWhatWasAdded();
    void CloseAll();

    const ProgramState& m_state;
    const SendRequest& m_req;
    const SendOptions& m_opt;
    Prompts& m_prompts;
    // Members are initialised in the order declared here, whatever the constructor's list says.
    // The target directory must stay ahead of the tables built on it, and m_srcStud ahead of the
    // three source tables that ask it for its directory.
    fs::path m_targetData;
    Table m_stud, m_addr, m_asse;
    Table m_srcStud, m_srcQues, m_srcAddr, m_srcAsse;
    SendResult m_result;
};

void Sender::Open(Table& table, std::string_view tag) {
    store::OpenOrGiveUp(table, m_prompts);
    if (!tag.empty()) table.SetActiveTag(tag);
}

// The program's index files are not ours to read; the tag is built in memory on open.
void Sender::OpenSource(Table& table, const store::TagDef& tag) {
    Open(table);
    table.CreateTag(tag);
    table.SetActiveTag(tag.name);
}

// The first record of the key that is not marked deleted: the program still lists a
// deleted record until its tables are packed, but it no longer holds it.
bool SeekLive(Table& t, const std::vector<Value>& key, const std::function<bool()>& sameKey) {
    // The active tag must sort by the key, so that records with equal keys lie together and the
    // walk can stop at the first different one. With a deleted and then a live record for one SSN,
    // the first is passed over and true is returned. The table is then left on the live record,
    // which is what CopyFields reads afterwards.
    if (!t.FindKey(key)) return false;
    for (; !t.Eof() && sameKey(); t.Next())
        if (!t.IsDeleted()) return true;
    return false;
}

bool HoldsStudent(Table& t, const std::string& ssn) {
    return SeekLive(t, {Value{ssn}}, [&] { return t.AsString("SSN") == ssn; });
}

// A field the source lacks is skipped, and the target keeps what Append gave it.
void CopyFields(const Table& from, Table& to, const std::vector<std::string>& names) {
    for (const auto& name : names)
        if (from.FieldIndex(name) >= 0) to.Set(name, from.Get(name));
}

// The targets are counted before the sources are opened, so the counts reach the window even if a
// source then fails to open. CloseAll comes before Evaluate because the callback works on the same
// temporary tables. A StoreError thrown by the callback is caught here as well.
SendResult Sender::Run() {
    BusyCursor busy(m_prompts);
    try {
        Open(m_stud, "SSN");
        Open(m_addr, "SSN");
        Open(m_asse, "SSNCODE");
        CountBefore();
        OpenSource(m_srcStud, {"SSN", "SSN", "", false, false});
        OpenSource(m_srcQues, {"SSN", "SSN", "", false, false});
        OpenSource(m_srcAddr, {"SSN", "SSN", "", false, false});
        // The tag's three parts match, in number and order, the key that AddAssessment seeks.
        OpenSource(m_srcAsse, {"SSNCODE", "SSN;CODE;DATE", "", false, false});
        Transfer();
        CloseAll();
        Evaluate();
    } catch (const store::GaveUpOpening&) {
        SaveWhatWasAdded();
        m_prompts.RequestTerminate();
        m_result.outcome = SendOutcome::GaveUp;
    } catch (const store::StoreError& e) {
        // Pending work is settled before the message box, so no commit waits for the user to
        // answer it.
        SaveWhatWasAdded();
        m_result.outcome = SendOutcome::EngineError;
        m_result.error = e.what();
        m_prompts.SetBusy(false);
        m_prompts.Error(m_result.error);
        m_prompts.SetBusy(true);
    }
    try {
        CloseAll();
    } catch (const store::StoreError&) {
        // Only a stopped transfer leaves work to close, and its message was shown.
    }
    return m_result;
}

void Sender::CountBefore() {
    auto& c = m_result.counts;
    c[static_cast<std::size_t>(SendRow::Names)].before = m_stud.RecordCount();
    c[static_cast<std::size_t>(SendRow::Addresses)].before = m_addr.RecordCount();
    c[static_cast<std::size_t>(SendRow::Assessments)].before = m_asse.RecordCount();
    // Scores are not imported and placements are appended by the evaluation: only counted.
    Table scores(m_targetData, "SCORTEMP");
    Open(scores);
    c[static_cast<std::size_t>(SendRow::Scores)].before = scores.RecordCount();
    if (m_result.placementRowShown) {
        Table placements(m_targetData, "PLACTEMP");
        Open(placements);
        c[static_cast<std::size_t>(SendRow::Placements)].before = placements.RecordCount();
    }
    if (m_opt.countsChanged) m_opt.countsChanged(m_result);
}

void Sender::Transfer() {
    const std::size_t total = m_req.ssns.size();
    // A batch size of 0 or less becomes 1, which also keeps the modulo below from dividing by
    // zero.
    const std::size_t batch = static_cast<std::size_t>(std::max(1, m_opt.batchSize));
    for (std::size_t i = 0; i < total; ++i) {
        // With 1200 entries and batches of 500, transactions begin at i = 0, 500 and 1000 and are
        // committed after i = 499, 999 and 1199. The test against total closes the last, shorter
        // batch.
        if (i % batch == 0)
            for (Table* t : {&m_stud, &m_addr, &m_asse})
                t->BeginTransaction();
        Handle(i);
        // Set only after Handle returns, so an entry that throws is not counted as handled.
        m_result.handled = i + 1;
        if ((i + 1) % batch == 0 || i + 1 == total) {
            for (Table* t : {&m_stud, &m_addr, &m_asse})
                t->Commit();
            // Window events run only here, after the commits, when the batch's transactions are
            // finished.
            m_prompts.ProcessEvents();
        }
        if (m_opt.progress) m_opt.progress(i + 1, total);
    }
}

// The dates and codes lists may be shorter than the SSNs; a missing entry counts as empty. Student
// and address are still copied then, and only the assessment is left out.
void Sender::Handle(std::size_t i) {
    std::string ssn = TrimRight(m_req.ssns[i]);
    std::string code = i < m_req.codes.size() ? TrimRight(m_req.codes[i]) : std::string();
    std::string dateText = i < m_req.dates.size() ? m_req.dates[i] : std::string();
    AddStudent(ssn, code);
    AddAddress(ssn);
    auto date = store::Date::TryParse(dateText);
    // A row that came from a score record has no code, and a date that does not convert
    // names no assessment.
    if (!code.empty() && date && !date->IsEmpty()) AddAssessment(ssn, code, *date);
}

void Sender::AddStudent(const std::string& ssn, const std::string& code) {
    // HoldsStudent leaves the source on the record to copy. A student chosen for several
    // assessments is added once, with FORM from the first entry: "L02" followed by "L04" keeps
    // "2".
    if (!HoldsStudent(m_srcStud, ssn) || m_stud.FindKey({Value{ssn}})) return;
    Table& t = m_stud;
    t.Append();
    CopyFields(m_srcStud, t, kStudentFields);
    if (m_srcStud.FieldIndex("Q1") >= 0) t.Set("ETHNICITY", m_srcStud.Get("Q1"));
    t.SetString("SEX", SexFromQta(m_srcStud.FieldIndex("Q2") >= 0 ? m_srcStud.AsString("Q2") : ""));
    t.SetString("FORM", FormFromCode(code));
    t.SetInteger("TP", m_req.targetPeriod);
    t.SetString("INSTID", m_state.institutionCode);
    // Answers are optional: without a live QUESMAST record the student is posted with the AQ
    // fields unset.
    if (HoldsStudent(m_srcQues, ssn)) CopyFields(m_srcQues, t, kQuestionFields);
    t.Post();
    Added(SendRow::Names);
}

void Sender::AddAddress(const std::string& ssn) {
    // Tested apart from the student, so someone already in STUDTEMP can still receive a missing
    // address.
    if (!HoldsStudent(m_srcAddr, ssn) || m_addr.FindKey({Value{ssn}})) return;
    m_addr.Append();
    CopyFields(m_srcAddr, m_addr, kAddressFields);
    m_addr.SetInteger("TP", m_req.targetPeriod);
    m_addr.Post();
    Added(SendRow::Addresses);
}

void Sender::AddAssessment(const std::string& ssn, const std::string& code,
                           const store::Date& date) {
    Table& src = m_srcAsse;
    // Code and date belong to the key, so the same test taken on another date is a separate
    // assessment.
    bool found = SeekLive(src, {Value{ssn}, Value{code}, Value{date}}, [&] {
        return src.AsString("SSN") == ssn && src.AsString("CODE") == code &&
               src.AsDate("DATE") == date;
    });
    if (!found || m_asse.FindKey({Value{ssn}, Value{code}, Value{date}})) return;
    // The program's results are taken as they are: nothing is scored again.
    m_asse.Append();
    CopyFields(src, m_asse, kAssessmentFields);
    m_asse.SetInteger("TP", m_req.targetPeriod);
    m_asse.Post();
    Added(SendRow::Assessments);
}

// Called after Post, so the window is told only of records that were accepted.
void Sender::Added(SendRow row) {
    ++m_result.counts[static_cast<std::size_t>(row)].added;
    if (m_opt.countsChanged) m_opt.countsChanged(m_result);
}

void Sender::Evaluate() {
    if (!m_result.placementRowShown || !m_opt.evaluatePlacements) return;
    // Entries whose date does not convert would give placements without a date.
    std::vector<std::string> ssns;
    std::vector<store::Date> dates;
    for (std::size_t i = 0; i < m_req.ssns.size(); ++i) {
        auto date = store::Date::TryParse(i < m_req.dates.size() ? m_req.dates[i] : "");
        if (!date || date->IsEmpty()) continue;
        // Both lists grow together or not at all, because the callback pairs SSN and date by
        // position.
        ssns.push_back(TrimRight(m_req.ssns[i]));
        dates.push_back(*date);
    }
    auto added = m_opt.evaluatePlacements(ssns, dates);
    // This tests for a missing result, not for zero: an evaluation that adds 0 placements still
    // completes.
    if (!added) {
        m_prompts.RequestTerminate();
        m_result.outcome = SendOutcome::PlacementsStopped;
        return;
    }
    m_result.counts[static_cast<std::size_t>(SendRow::Placements)].added = *added;
    if (m_opt.countsChanged) m_opt.countsChanged(m_result);
}

// A stop keeps every record posted before it: open transactions are committed, and only one
// that cannot be committed is rolled back.
void Sender::SaveWhatWasAdded() {
    // Each table is settled by itself, so a failed commit on one does not stop the others from
    // keeping their records.
    for (Table* t : {&m_stud, &m_addr, &m_asse}) {
        if (!t->IsOpen()) continue;
        try {
            // A record still being filled was never posted; it is dropped first so that the commit
            // covers finished records only.
            if (t->State() != store::EditState::Browse) t->Cancel();
            while (t->InTransaction())
                t->Commit();
        } catch (const store::StoreError&) {
            try {
                t->Rollback();
            } catch (const store::StoreError&) {
                // Closing the table drops the transaction as well.
            }
        }
    }
}

// Run may call this twice, and also after a failed open, so Close has to accept a table that is
// not open.
void Sender::CloseAll() {
    for (Table* t : {&m_stud, &m_addr, &m_asse, &m_srcStud, &m_srcQues, &m_srcAddr, &m_srcAsse})
        t->Close();
}

}  // namespace

SendResult SendToTemporary(const ProgramState& state, const fs::path& qtaDir,
                           const SendRequest& request, const SendOptions& options,
                           Prompts& prompts) {
    // The Sender keeps references to the arguments and therefore must not outlive this call.
    Sender sender(state, qtaDir, request, options, prompts);
    return sender.Run();
}

}  // namespace ardmark::intake
