#include "intake/ReadScan.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <unordered_map>

#include "intake/Posting.h"
#include "intake/ScanBatch.h"
#include "intake/ScanRecord.h"
#include "intake/Scoring.h"
#include "model/DataModel.h"
#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "store/Database.h"
#include "store/EngineMemory.h"
#include "store/Errors.h"
#include "store/Files.h"
#include "store/IniFile.h"
#include "store/Table.h"

namespace ardmark::intake {

namespace fs = std::filesystem;
using store::Table;
using store::Value;

std::optional<fs::path> FindScanFile(const fs::path& appDir) {
    return store::FindNoCase(appDir, kScanFileName);
}

namespace {

constexpr const char* kWorkDirPrefix = "READ-";

// This host's name as a directory name may carry it.
std::string HostName() {
    std::array<char, 256> buf{};
    if (gethostname(buf.data(), buf.size() - 1) != 0) return "host";
    std::string host(buf.data());
    for (char& c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    return host.empty() ? "host" : host;
}

// The reading directories other programs of this host left when they ended without a word
// (killed, crashed): a process that is gone reads them no more. Another host's are left be,
// as this one cannot tell whether their programs run.
void RemoveLeftWorkDirs(const fs::path& stationDir, const fs::path& own) {
    const std::string ours = fmt::format("{}{}-", kWorkDirPrefix, HostName());
    std::error_code ec;
    for (fs::directory_iterator it(stationDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->path() == own || name.rfind(ours, 0) != 0) continue;
        const std::string pid = name.substr(ours.size());
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
        if (kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) continue;
        std::error_code removeEc;
        fs::remove_all(it->path(), removeEc);
    }
}

}  // namespace

fs::path ReadingWorkDir(const ProgramState& state) {
    fs::path dir = state.tempDir / fmt::format("{}{}-{}", kWorkDirPrefix, HostName(), getpid());
    store::KeepOnFiles(dir);
    return dir;
}

namespace {

struct Cancelled {};

const char* const kTempReadDefs =
    "SSN,Char,11;LNAME,Char,13;FNAME,Char,10;BIRTHDATE,Date;FORM,Char,1;DUPLICATE,Logical;";

struct TestFlags {
    bool scan = false;
    bool print = false;
};

// Field names built once: the reading writes them for every sheet.
struct FieldNames {
    std::array<std::string, 16> aq, s, score;
    FieldNames() {
        for (std::size_t i = 1; i <= 15; ++i)
            aq[i] = fmt::format("AQ{}", i);
        for (std::size_t i = 1; i <= 5; ++i)
            s[i] = fmt::format("S0{}", i);
        for (std::size_t i = 1; i <= 3; ++i)
            score[i] = fmt::format("SCORE{}", i);
    }
};

const std::array<std::string, 11>& SubSkillFields() {
    static const std::array<std::string, 11> names = [] {
        std::array<std::string, 11> n;
        for (std::size_t i = 1; i <= 10; ++i)
            n[i] = fmt::format("SS{}", i);
        return n;
    }();
    return names;
}

// The keys the student, assessment and score tables hold for the students of a batch: read
// when the batch starts (inside its transactions, so nobody else adds any meanwhile) and kept
// up to date as the batch adds records. While the tables hold only what this reading added
// (they were empty when it began and nobody else has written to them since) the keys it added
// are all there is, and nothing is read. A key is present exactly when the table's tag would
// find it: text parts without trailing blanks, dates as stored, an empty text or date as "".
// Past `mostHeld` students the keys added are no longer all kept: each batch reads its own,
// so a long file does not fill the memory with them.
class PresentKeys {
public:
    explicit PresentKeys(std::size_t mostHeld) : m_mostHeld(mostHeld) {}

    void Prepare(Table& stud, Table& asse, Table& scor, const std::vector<Value>& ssns) {
        std::array<std::int64_t, 3> versions = {stud.DataVersion(), asse.DataVersion(),
                                                scor.DataVersion()};
        if (!m_started)
            m_onlyOurs = stud.IsEmpty() && asse.IsEmpty() && scor.IsEmpty();
        else if (versions != m_versions || m_bySsn.size() > m_mostHeld)
            m_onlyOurs = false;
        m_started = true;
        m_versions = versions;
        if (!m_onlyOurs) Load(stud, asse, scor, ssns);
    }

    bool HasStudent(std::string_view ssn) { return Of(ssn).student; }
    bool HasRecord(bool score, std::string_view ssn, std::string_view code,
                   const store::Date& date) {
        code = TrimRight(code);
        for (const auto& r : Of(ssn).records)
            if (r.score == score && r.code == code && r.date == date) return true;
        return false;
    }
    // A record just posted, under the key its stored values give.
    void AddStudent(const Table& t) { Of(t.AsString("SSN")).student = true; }
    void AddRecord(bool score, const Table& t) {
        Of(t.AsString("SSN"))
            .records.push_back(
                {score, std::string(TrimRight(t.AsString("CODE"))), t.AsDate("DATE")});
    }

private:
    struct Record {
        bool score = false;
        std::string code;  // without trailing blanks
        store::Date date;
    };
    struct Held {
        bool student = false;
        std::vector<Record> records;
    };

    void Load(Table& stud, Table& asse, Table& scor, const std::vector<Value>& ssns) {
        m_bySsn.clear();
        m_last = nullptr;
        auto students = stud.LookupEach(ssns, {"SSN"});
        auto assessments = asse.LookupEach(ssns, {"CODE", "DATE"});
        auto scores = scor.LookupEach(ssns, {"CODE", "DATE"});
        for (size_t i = 0; i < ssns.size(); ++i) {
            Held& held = Of(std::get<std::string>(ssns[i]));
            if (held.student || !held.records.empty()) continue;  // the same key again
            held.student = !students[i].empty();
            for (const auto* rows : {&assessments[i], &scores[i]}) {
                for (const auto& row : *rows) {
                    const auto* code = std::get_if<std::string>(&row[0]);
                    const auto* date = std::get_if<store::Date>(&row[1]);
                    held.records.push_back({rows == &scores[i],
                                            std::string(code ? TrimRight(*code) : ""),
                                            date ? *date : store::Date{}});
                }
            }
        }
    }

    // The entry of a student, by his key; the last one is at hand for the next question.
    Held& Of(std::string_view ssn) {
        ssn = TrimRight(ssn);
        if (m_last && m_last->first == ssn) return m_last->second;
        auto it = m_bySsn.find(ssn);
        if (it == m_bySsn.end()) it = m_bySsn.emplace(std::string(ssn), Held{}).first;
        m_last = &*it;
        return it->second;
    }

    static std::string_view TrimRight(std::string_view s) {
        while (!s.empty() && s.back() == ' ')
            s.remove_suffix(1);
        return s;
    }

    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::size_t m_mostHeld;
    bool m_started = false;
    bool m_onlyOurs = false;
    std::array<std::int64_t, 3> m_versions{};
    std::unordered_map<std::string, Held, Hash, std::equal_to<>> m_bySsn;
    std::pair<const std::string, Held>* m_last = nullptr;
};

class Reader {
public:
    Reader(ProgramState& state, const ReadOptions& options, Prompts& prompts, const Clock& clock)
        : m_state(state),
          m_opt(options),
          m_prompts(prompts),
          m_clock(clock),
          m_workDir(ReadingWorkDir(state)),
          m_test(state.currentTPSetupDir, "Test"),
          m_work(m_workDir, "ARDMARK"),
          m_stud(state.currentTPDataDir, "StudTemp"),
          m_addr(state.currentTPDataDir, "AddrTemp"),
          m_asse(state.currentTPDataDir, "AsseTemp"),
          m_scor(state.currentTPDataDir, "ScorTemp"),
          m_plac(state.currentTPDataDir, "PlacTemp"),
          m_rejects(m_workDir, "TEMPREAD"),
          m_present(static_cast<std::size_t>(std::max(0, options.mostKeysHeld))) {}

    ReadResult Run();

private:
    void Open(Table& table, std::string_view tag = {});
    void LoadWorkTable(const fs::path& scanFile);
    void OpenTempTables();
    void CreateRejectList();
    void ReadRecords();
    void Handle(const ScanRecord& rec);
    void TakeBatchValues(const ScanRecord& rec);
    void SetBatchDate(std::optional<store::Date> date);
    void Reject(const ScanRecord& rec, const std::string& ssn);
    void AddStudent(const ScanRecord& rec, const std::string& ssn);
    void AddAddress(const std::string& ssn);
    void AddAssessment(const ScanRecord& rec, const std::string& ssn);
    void AddScores(const ScanRecord& rec, const std::string& ssn);
    TestFlags Flags(const std::string& code);
    store::Date BirthDate(const ScanRecord& rec) const;
    void BeginBatch();
    void CommitBatch();
    void EndBatches(bool keep);
    void Count(std::array<TableCount, 5>& counts, bool before);
    void CountAfterFailure(std::array<TableCount, 5>& counts);

    ProgramState& m_state;
    const ReadOptions& m_opt;
    Prompts& m_prompts;
    const Clock& m_clock;
    fs::path m_workDir;
    Table m_test, m_work, m_stud, m_addr, m_asse, m_scor, m_plac, m_rejects;
    bool m_readAddress = false;
    bool m_counted = false;  // the "before" counts were taken
    // Records this reading appended to the student, address, assessment and score tables:
    // in the open transaction, and committed.
    std::array<std::int64_t, 4> m_appended{};
    std::array<std::int64_t, 4> m_committed{};
    std::optional<std::int64_t> m_placed;  // placement records the evaluation appended
    std::map<std::string, TestFlags, std::less<>> m_flags;
    FieldNames m_names;
    PresentKeys m_present;
    // The batch values in force for the current record.
    store::Date m_testDate;
    std::string m_formText;
    // Positions 149 to 163 of the last record whose batch values were taken.
    std::optional<std::string> m_lastBatch;
    // Everyone read, for the placement evaluation.
    std::vector<std::string> m_ssns;
    std::vector<store::Date> m_dates;
    ReadResult m_result;
};

void Reader::Open(Table& table, std::string_view tag) {
    store::OpenOrGiveUp(table, m_prompts);
    if (!tag.empty()) table.SetActiveTag(tag);
}

ReadResult Reader::Run() {
    fs::path scanFile;
    if (m_opt.scanFile) {
        scanFile = store::ResolveNoCase(*m_opt.scanFile);
    } else if (auto found = FindScanFile(m_state.appDir)) {
        scanFile = *found;
    }
    std::error_code ec;
    if (scanFile.empty() || !fs::is_regular_file(scanFile, ec)) return m_result;

    m_readAddress =
        m_opt.readAddress.value_or(store::IniFile(m_state.appDir / store::inikeys::ArdmarkIni)
                                       .ReadBool(store::inikeys::ScanFormReadAddress));
    if (m_opt.fromScanning) {
        SetBatchDate(ParseBatchDate(m_state.scanTestDate));
        m_formText = std::to_string(m_state.scanFormNumber);
    }

    m_prompts.SetBusy(true);
    try {
        // Held until the placements of everyone read are made: a posting on another
        // workstation waits for them.
        store::NameHold intake(m_state.currentTPDataDir, kIntakeHold, false, kIntakeBusy);
        Open(m_test, "CODE");
        LoadWorkTable(scanFile);
        OpenTempTables();
        CreateRejectList();
        ReadRecords();
        m_result.outcome = ReadOutcome::Completed;
        if (m_opt.evaluatePlacements) {
            auto placed = m_opt.evaluatePlacements(m_ssns, m_dates);
            if (placed)
                m_placed = *placed;
            else
                m_result.outcome = ReadOutcome::PlacementsStopped;
        }
    } catch (const store::GaveUpOpening&) {
        m_prompts.RequestTerminate();
        m_result.outcome = ReadOutcome::GaveUp;
        EndBatches(true);
    } catch (const Cancelled&) {
        // A cancel comes between batches: the open transaction holds whole ones.
        EndBatches(true);
        m_result.outcome = ReadOutcome::Cancelled;
    } catch (const store::StoreError& e) {
        // The batch the error stopped is not kept in part.
        EndBatches(false);
        m_result.outcome = ReadOutcome::EngineError;
        m_result.error = e.what();
        m_prompts.SetBusy(false);
        m_prompts.Error(m_result.error);
        m_prompts.SetBusy(true);
    }

    try {
        if (m_counted && m_result.outcome != ReadOutcome::EngineError)
            Count(m_result.counts, false);
        if (m_rejects.IsOpen()) m_result.rejects = m_rejects.RecordCount();
        // The scan's raw lines (with their SSNs) are of no use once every one was read.
        if (m_result.Completed() && m_work.IsOpen()) m_work.Zap();
    } catch (const store::StoreError&) {
        // The counts are only shown; a failing engine has already been reported.
    }
    for (Table* t : {&m_test, &m_work, &m_stud, &m_addr, &m_asse, &m_scor, &m_plac, &m_rejects}) {
        try {
            t->Close();
        } catch (const store::StoreError&) {
            // Only a stopped reading leaves work to close, and its message was shown.
        }
    }
    // After an engine error the tables' own connections may be gone with the server: what the
    // tables hold is counted on new ones.
    if (m_counted && m_result.outcome == ReadOutcome::EngineError)
        CountAfterFailure(m_result.counts);
    m_prompts.SetBusy(false);

    if (m_result.Completed()) {
        fs::remove(scanFile, ec);
    }
    return m_result;
}

void Reader::LoadWorkTable(const fs::path& scanFile) {
    std::error_code ec;
    fs::create_directories(m_workDir, ec);
    RemoveLeftWorkDirs(m_workDir.parent_path(), m_workDir);
    Table::Create(m_workDir, "ARDMARK", store::model::ArdmarkWork().FieldText());
    Open(m_work);
    std::ifstream in(scanFile, std::ios::binary);
    if (!in) throw store::EngineError(fmt::format("Cannot read {}", scanFile.string()));
    ScanLineReader reader(in);
    std::string line;
    m_work.BeginTransaction();
    while (reader.Next(line)) {
        m_work.Append();
        m_work.SetString("Data", line);
        m_work.Post();
    }
    m_work.Commit();
    m_result.lines = m_work.RecordCount();
}

void Reader::OpenTempTables() {
    Open(m_stud, "SSN");
    Open(m_addr, "SSN");
    Open(m_asse, "SSNCODE");
    Open(m_scor, "SSNCODE");
    Open(m_plac, "SSNCODE");
    // A batch's students, addresses, assessments and scores are committed together or not at
    // all, whatever stops the reading.
    std::vector<Table*> joined{&m_stud, &m_asse, &m_scor};
    if (m_readAddress) joined.push_back(&m_addr);
    Table::JoinTransactions(joined);
    Count(m_result.counts, true);
    m_counted = true;
}

void Reader::CreateRejectList() {
    Table::Create(m_workDir, "TEMPREAD", kTempReadDefs);
    std::error_code ec;
    fs::remove(m_rejects.IndexPath(), ec);
    m_rejects.SetExclusive(true);
    Open(m_rejects);
    m_rejects.CreateTag({"TEMPREAD", "SSN", "", false, false});
    m_rejects.SetActiveTag("TEMPREAD");
}

void Reader::Count(std::array<TableCount, 5>& counts, bool before) {
    Table* tables[] = {&m_stud, &m_addr, &m_asse, &m_scor, &m_plac};
    for (std::size_t i = 0; i < counts.size(); ++i) {
        std::int64_t n = tables[i]->RecordCount();
        if (before) {
            counts[i].before = n;
        } else if (i < m_committed.size() || m_placed) {
            // Another reading of another file may add records beside this one: the records
            // added are the ones this reading committed, and "before" what the table holds
            // besides them.
            counts[i].added = i < m_committed.size() ? m_committed[i] : *m_placed;
            counts[i].before = n - counts[i].added;
        } else {
            counts[i].added = n - counts[i].before;
        }
    }
}

// A commit the error interrupted may or may not have been written: what each table holds now,
// beside what it held before, is what was added.
void Reader::CountAfterFailure(std::array<TableCount, 5>& counts) {
    Table* tables[] = {&m_stud, &m_addr, &m_asse, &m_scor, &m_plac};
    for (std::size_t i = 0; i < counts.size(); ++i) {
        Table t(tables[i]->Directory(), tables[i]->Name());
        try {
            t.Open();
            counts[i].added = t.RecordCount() - counts[i].before;
        } catch (const store::StoreError&) {
            // The table cannot be reached: what is known to be committed.
            counts[i].added = i < m_committed.size() ? m_committed[i] : 0;
        }
    }
}

// The joined tables share one transaction, begun and committed through the students'; the
// reject list of the reading has its own.
void Reader::BeginBatch() {
    // Other readings of the period commit their batches meanwhile: this one waits its turn,
    // as long as the user lets it.
    m_stud.BeginTransactionInTurn(m_opt.longestTurn, [this] {
        m_prompts.ProcessEvents();
        if (m_opt.progress && !m_opt.progress({m_result.handled, m_result.lines}))
            throw Cancelled{};
    });
    m_rejects.BeginTransaction();
}

void Reader::CommitBatch() {
    m_stud.Commit();
    m_committed = m_appended;
    m_rejects.Commit();
}

// A stop either keeps the whole batches read (a cancel between batches) or drops the open
// transaction (an error in the middle of a batch).
void Reader::EndBatches(bool keep) {
    for (Table* t : {&m_stud, &m_rejects}) {
        if (!t->IsOpen() || !t->InTransaction()) continue;
        try {
            if (t->State() != store::EditState::Browse) t->Cancel();
            if (keep) {
                t->Commit();
                if (t == &m_stud) m_committed = m_appended;
            }
        } catch (const store::StoreError&) {
            // What was not committed is rolled back.
        }
        try {
            t->Rollback();
        } catch (const store::StoreError&) {
            // Closing the table drops the transaction as well.
        }
    }
}

void Reader::ReadRecords() {
    const int batchSize = std::max(1, m_opt.batchSize);
    m_ssns.reserve(static_cast<std::size_t>(m_result.lines));
    m_dates.reserve(static_cast<std::size_t>(m_result.lines));
    std::vector<std::string> lines;
    std::vector<Value> ssns;
    // A transaction takes in batches until it holds as many records as were committed before
    // it: each commit rewrites the index pages the batch touched all over the tables, so a
    // long file is written in a few growing transactions rather than many equal ones.
    std::int64_t committed = 0;
    std::int64_t pending = 0;
    m_work.First();
    while (!m_work.Eof()) {
        // A batch: its lines, then what the tables hold for its students, then its records.
        lines.clear();
        for (; !m_work.Eof() && static_cast<int>(lines.size()) < batchSize; m_work.Next())
            lines.push_back(m_work.AsString("Data"));
        if (pending == 0) BeginBatch();
        ssns.clear();
        for (const auto& line : lines) {
            ScanRecord rec(line);
            if (!rec.SsnBlank()) ssns.emplace_back(rec.Ssn());
        }
        m_present.Prepare(m_stud, m_asse, m_scor, ssns);
        for (const auto& line : lines) {
            Handle(ScanRecord(line));
            ++m_result.handled;
        }
        pending += static_cast<std::int64_t>(lines.size());
        if (m_work.Eof() || pending >= std::max<std::int64_t>(batchSize, committed)) {
            CommitBatch();
            committed += pending;
            pending = 0;
        }
        if (static_cast<int>(lines.size()) == batchSize) m_prompts.ProcessEvents();
        if (m_opt.progress && !m_opt.progress({m_result.handled, m_result.lines}))
            throw Cancelled{};
    }
}

void Reader::SetBatchDate(std::optional<store::Date> date) {
    m_testDate = date ? *date : m_clock.Today();
}

void Reader::TakeBatchValues(const ScanRecord& rec) {
    // A batch's sheets carry the same values (positions 149 to 163) one after the other.
    const std::string_view fields = std::string_view(rec.Text()).substr(148, 15);
    if (m_lastBatch && *m_lastBatch == fields) return;
    m_lastBatch = std::string(fields);
    std::string_view date = rec.BatchDate(), inst = rec.BatchInstitution();
    SetBatchDate(ParseBatchDate(date));
    m_state.scanTestDate = m_testDate.ToText();
    m_state.scanFormNumber = ParseBatchForm(rec.BatchForm());
    m_formText = std::to_string(m_state.scanFormNumber);
    while (!inst.empty() && inst.back() == ' ')
        inst.remove_suffix(1);
    m_state.institutionCode = std::string(inst);
}

void Reader::Handle(const ScanRecord& rec) {
    if (!m_opt.fromScanning) TakeBatchValues(rec);
    if (rec.SsnBlank()) {
        m_ssns.emplace_back(rec.SsnDigits());
        m_dates.push_back(m_testDate);
        return;
    }
    std::string ssn = rec.Ssn();
    if (m_formText.size() != 1 || rec.FormDigit() != m_formText[0]) {
        Reject(rec, ssn);
    } else {
        AddStudent(rec, ssn);
        if (m_readAddress) AddAddress(ssn);
        AddAssessment(rec, ssn);
        AddScores(rec, ssn);
    }
    m_ssns.push_back(std::move(ssn));
    m_dates.push_back(m_testDate);
}

store::Date Reader::BirthDate(const ScanRecord& rec) const {
    const store::Date today = m_clock.Today();
    auto d = rec.BirthDate(today);
    return d ? *d : today;
}

void Reader::Reject(const ScanRecord& rec, const std::string& ssn) {
    if (m_rejects.FindKey({Value{ssn}})) return;
    m_rejects.Append();
    m_rejects.SetString("SSN", ssn);
    m_rejects.SetString("LNAME", rec.LastName());
    m_rejects.SetString("FNAME", rec.FirstName());
    m_rejects.SetDate("BIRTHDATE", BirthDate(rec));
    m_rejects.SetString("FORM", std::string(1, rec.FormDigit()));
    m_rejects.SetBoolean("DUPLICATE", false);
    m_rejects.Post();
}

void Reader::AddStudent(const ScanRecord& rec, const std::string& ssn) {
    if (m_present.HasStudent(ssn)) return;  // a student already read stays as he is
    Table& t = m_stud;
    t.Append();
    t.SetString("SSN", ssn);
    t.SetString("LNAME", MixedCase(rec.LastName()));
    t.SetString("FNAME", MixedCase(rec.FirstName()));
    t.SetDate("BIRTHDATE", BirthDate(rec));
    t.SetString("LANGGROUP", rec.LanguageGroup());
    t.SetString("ETHNICITY", rec.Ethnicity());
    t.SetString("SEX", rec.Sex());
    t.SetString("FORM", std::string(1, rec.FormDigit()));
    t.SetString("LEVEL", rec.Level());
    t.SetString("INSTID", m_state.institutionCode);
    for (int q = 1; q <= 15; ++q)
        t.SetString(m_names.aq[static_cast<std::size_t>(q)], rec.AdditionalAnswer(q));
    t.SetString("SPECCODE", rec.SpecialCode());
    for (int k = 1; k <= 3; ++k)
        if (auto v = rec.StudentScore(k))
            t.SetInteger(m_names.score[static_cast<std::size_t>(k)], *v);
    t.SetDate("TESTDATE", m_testDate);
    t.SetInteger("TP", m_state.currentTPNumber);
    t.Post();
    ++m_appended[0];
    m_present.AddStudent(t);
}

void Reader::AddAddress(const std::string& ssn) {
    if (m_addr.FindKey({Value{ssn}})) return;
    m_addr.Append();
    m_addr.SetString("SSN", ssn);
    m_addr.SetDate("FORMDATE", m_testDate);
    m_addr.SetInteger("TP", m_state.currentTPNumber);
    m_addr.Post();
    ++m_appended[1];
}

TestFlags Reader::Flags(const std::string& code) {
    auto it = m_flags.find(code);
    if (it != m_flags.end()) return it->second;
    TestFlags f;
    if (m_test.FindKey({Value{code}})) {
        f.scan = m_test.AsBoolean("SCAN");
        f.print = m_test.AsBoolean("PRINT");
    }
    m_flags.emplace(code, f);
    return f;
}

void Reader::AddAssessment(const ScanRecord& rec, const std::string& ssn) {
    std::string code = std::string("L0") + rec.FormDigit();
    TestFlags flags = Flags(code);
    ScoreResult score = ScoreResponses(ParseBatchForm(rec.FormDigit()), rec.Responses());
    if (!flags.scan || m_present.HasRecord(false, ssn, code, m_testDate)) return;
    Table& t = m_asse;
    t.Append();
    t.SetString("SSN", ssn);
    t.SetDate("DATE", m_testDate);
    t.SetString("CODE", code);
    t.SetString("GRPNUMBER", m_state.institutionCode);
    t.SetString("RESPONSES", rec.Responses());
    t.SetInteger("CORRECT", score.correct);
    t.SetInteger("ATTEMPT", score.attempted);
    t.SetInteger("WRONG", score.wrong);
    t.SetInteger("OMIT", score.omitted);
    t.SetInteger("LAST_ATMPT", score.lastAttempted);
    t.SetInteger("TRANSF_SCR", score.transformed);
    t.SetInteger("ACCURACY", Accuracy(score.correct, score.attempted));
    t.SetInteger("PERCENTILE", 0);
    for (std::size_t i = 0; i < score.subSkills.size(); ++i)
        t.SetInteger(SubSkillFields()[i + 1], score.subSkills[i]);
    t.SetBoolean("DUPLICATE", false);
    t.SetBoolean("IDENTIFY", flags.print);
    t.SetInteger("TP", m_state.currentTPNumber);
    // The sheet's other scores: S01 to S03 from 65-73, S04 from 59-60, S05 from 61-64.
    for (int k = 1; k <= 5; ++k)
        if (auto v = rec.StudentScore(k)) t.SetInteger(m_names.s[static_cast<std::size_t>(k)], *v);
    t.Post();
    ++m_appended[2];
    m_present.AddRecord(false, t);
}

void Reader::AddScores(const ScanRecord& rec, const std::string& ssn) {
    for (int k = 1; k <= 5; ++k) {
        auto value = rec.SheetScore(k);
        if (!value) continue;
        const std::string& code = m_names.s[static_cast<std::size_t>(k)];
        TestFlags flags = Flags(code);
        if (!flags.scan || m_present.HasRecord(true, ssn, code, m_testDate)) continue;
        Table& t = m_scor;
        t.Append();
        t.SetString("SSN", ssn);
        t.SetDate("DATE", m_testDate);
        t.SetString("CODE", code);
        t.SetString("GRPNUMBER", m_state.institutionCode);
        t.SetInteger("SCORE", *value);
        t.SetBoolean("DUPLICATE", false);
        t.SetBoolean("IDENTIFY", flags.print);
        t.SetInteger("TP", m_state.currentTPNumber);
        t.Post();
        ++m_appended[3];
        m_present.AddRecord(true, t);
    }
}

}  // namespace

ReadResult ReadScanFile(ProgramState& state, const ReadOptions& options, Prompts& prompts,
                        const Clock& clock) {
    // The temporary tables grow with the scan file, and each open table's page cache with
    // them: one budget for all of them keeps a long file's reading (and its placements) within
    // bounds on an office PC.
    constexpr std::int64_t kCacheBudget = 48LL << 20;
    store::EngineMemoryBudget budget(kCacheBudget);
    // A batch being scanned on the data root still appends to its scan file: reading that
    // file now would delete sheets that came in meanwhile. Other files (another workstation's
    // batch) are read side by side as before.
    std::string holder;
    std::optional<ScanLock> lock;
    if (!options.scanFile) lock = ScanLock::Take(state.appDir, &holder);
    if (!options.scanFile && !lock) {
        ReadResult busy;
        busy.outcome = ReadOutcome::EngineError;
        busy.error = fmt::format(
            "Another scanning batch is being scanned or read on this data root ({}).  Read the "
            "scanned data when it has been read.",
            holder.empty() ? std::string("another program") : holder);
        prompts.Error(busy.error);
        return busy;
    }
    Reader reader(state, options, prompts, clock);
    return reader.Run();
}

std::vector<RejectRow> ReadRejects(const fs::path& workDir, Prompts& prompts) {
    std::vector<RejectRow> rows;
    if (!Table::Exists(workDir, "TEMPREAD")) return rows;
    Table t(workDir, "TEMPREAD");
    store::OpenOrGiveUp(t, prompts);
    if (t.HasTag("TEMPREAD")) t.SetActiveTag("TEMPREAD");
    for (t.First(); !t.Eof(); t.Next())
        rows.push_back({t.AsString("SSN"), t.AsString("LNAME"), t.AsString("FNAME"),
                        t.AsDate("BIRTHDATE"), t.AsString("FORM")});
    return rows;
}

}  // namespace ardmark::intake
