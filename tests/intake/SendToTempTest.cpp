// Sending records of the test-administration program's dBase tables to the temporary tables.
// The source tables are written by our dBase writer and, independently, by python-dbf (as
// dBase III and as Visual FoxPro), under directory and file names in other letter cases.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <map>
#include <optional>

#include "intake/SendToTemp.h"
#include "model/DatabaseBuild.h"
#include "periods/TestingPeriods.h"
#include "store/Dbf.h"
#include "tests/FixedClock.h"
#include "tests/intake/IntakeFixture.h"

using namespace ardmark;
using namespace ardmark::intake;
using ardmark::store::Date;
using ardmark::store::FieldDef;
using ardmark::store::FieldType;
using ardmark::store::Table;
using ardmark::store::Value;
using ardmark::test::Seek;
namespace fs = std::filesystem;

namespace {

// The path is fixed when the tests are compiled, so they can run from any working directory.
const fs::path kPeer = fs::path(ARDMARK_TESTS_DIR) / "tools" / "dbf_peer.py";

enum class Writer { Ours, PythonDb3, PythonVfp };

// One source record by field name; fields left out get a plain non-empty default, so every
// writer (Visual FoxPro without null support too) writes the same table.
using Rec = std::map<std::string, Value>;

// A table held in memory until one of the writers puts it on disk. Rows are written in the order
// they were added, and a deleted row is written too, with its flag set, since the tests depend on
// where it lies among the others.
struct SourceTable {
    std::string name;
    std::vector<FieldDef> fields;
    std::vector<std::pair<bool, Rec>> rows;  // deleted, values

    SourceTable& Add(Rec r, bool deleted = false) {
        rows.emplace_back(deleted, std::move(r));
        return *this;
    }
    Value At(const Rec& r, const FieldDef& f) const {
        // Only names from the field list are looked up. A misspelled name in a row is therefore
        // not reported; the field just gets its default.
        if (auto it = r.find(f.name); it != r.end()) return it->second;
        switch (f.type) {
            case FieldType::Numeric:
                return std::int64_t{0};
            case FieldType::Date:
                return Date(2000, 1, 1);
            case FieldType::Logical:
                return false;
            default:
                return std::string();
        }
    }
};

// Short forms for the field lists below. Dates take 8 bytes (year, month, day as digits) and
// logicals 1, as dBase stores them, so only character and numeric fields are given a length.
FieldDef C(const char* name, int length) {
    return {name, FieldType::Character, length, 0};
}
FieldDef N(const char* name, int length) {
    return {name, FieldType::Numeric, length, 0};
}
FieldDef D(const char* name) {
    return {name, FieldType::Date, 8, 0};
}
FieldDef L(const char* name) {
    return {name, FieldType::Logical, 1, 0};
}

// The four tables as the program keeps them, with a field of its own that is not carried.
struct QtaSource {
    SourceTable stud{"STUDMAST",
                     {C("LNAME", 20), C("FNAME", 15), C("MNAME", 1), C("SSN", 11),
                      C("IDNUMBER", 13), D("BIRTHDATE"), C("Q1", 1), C("Q2", 1), D("TESTDATE"),
                      L("DUPLICATE"), L("IDENTIFY"), C("EMAIL", 30)},
                     {}};
    SourceTable ques{"QUESMAST", {C("SSN", 11)}, {}};
    // STREET and ZIP are wider here than in the temporary table, which makes the copy cut them to
    // 25 and 5 characters.
    SourceTable addr{"ADDRMAST",
                     {C("SSN", 11), C("STREET", 30), C("CITY", 20), C("STATE", 2), C("ZIP", 10),
                      C("PHONE", 13), D("FORMDATE"), L("DUPLICATE"), L("IDENTIFY")},
                     {}};
    SourceTable asse{"ASSEMAST",
                     {C("SSN", 11), C("GRPNUMBER", 7), C("CODE", 3), D("DATE"), N("CORRECT", 3),
                      N("PERCENTILE", 3), N("ATTEMPT", 3), N("ACCURACY", 3), N("WRONG", 3),
                      N("OMIT", 3), N("LAST_ATMPT", 3), N("TRANSF_SCR", 3)},
                     {}};

    QtaSource() {
        // The numbered fields are added here, after the fixed ones. Places in the lists matter to
        // one test, which replaces the assessment field at index 4, CORRECT.
        for (int i = 1; i <= 15; ++i)
            ques.fields.push_back({fmt::format("AQ{}", i), FieldType::Character, 1, 0});
        for (int i = 1; i <= 10; ++i)
            asse.fields.push_back({fmt::format("SS{}", i), FieldType::Numeric, 2, 0});
        for (const auto& f : {C("RESPONSES", 100), C("RETEST", 1), L("DUPLICATE"), L("IDENTIFY")})
            asse.fields.push_back(f);
    }
};

// Builds the field description python-dbf takes, for example "SSN C(11); CORRECT N(3,0); DATE D".
// Numbers get no decimals.
std::string PeerFieldList(const std::vector<FieldDef>& fields) {
    std::string text;
    for (const auto& f : fields) {
        text += text.empty() ? "" : "; ";
        if (f.type == FieldType::Character)
            text += fmt::format("{} C({})", f.name, f.length);
        else if (f.type == FieldType::Numeric)
            text += fmt::format("{} N({},0)", f.name, f.length);
        else
            text += fmt::format("{} {}", f.name, store::TypeLetter(f.type));
    }
    return text;
}

nlohmann::json PeerValue(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto* b = std::get_if<bool>(&v)) return *b;
    // JSON has no date type, so a date travels as an object such as {"date": "2026-03-02"} and
    // cannot be mistaken for text.
    if (auto* d = std::get_if<Date>(&v)) return {{"date", d->ToIso()}};
    return nullptr;
}

// Our writer gets the records directly, under an upper-case file name. For the Python writers the
// table goes through a JSON request file to a separate process, which writes the .dbf itself, so
// an error in our own dBase code cannot hide by appearing on both sides.
void WriteSource(const fs::path& dir, const SourceTable& t, Writer writer) {
    if (writer == Writer::Ours) {
        store::DbfTable out{t.fields, {}};
        for (const auto& [deleted, rec] : t.rows) {
            store::DbfRecord r{deleted, {}};
            for (const auto& f : t.fields)
                r.values.push_back(t.At(rec, f));
            out.records.push_back(std::move(r));
        }
        store::WriteDbf(dir / (t.name + ".DBF"), out);
        return;
    }
    nlohmann::json request{{"fields", PeerFieldList(t.fields)},
                           {"records", nlohmann::json::array()}};
    for (const auto& [deleted, rec] : t.rows) {
        nlohmann::json values = nlohmann::json::array();
        // Values are sent without names, so they must follow the order of the field list above.
        for (const auto& f : t.fields)
            values.push_back(PeerValue(t.At(rec, f)));
        request["records"].push_back({{"deleted", deleted}, {"values", values}});
    }
    fs::path requestFile = dir / (t.name + ".json");
    test::WriteFile(requestFile, request.dump());
    // Lower-case file names, as the program's tables may lie on disk.
    std::string lower = t.name;
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Error output is joined to the normal output, so a Python traceback appears in the failure
    // message below.
    std::string command = fmt::format("/usr/bin/python3 '{}' write {} '{}' '{}' 2>&1",
                                      kPeer.string(), writer == Writer::PythonVfp ? "vfp" : "db3",
                                      requestFile.string(), (dir / (lower + ".dbf")).string());
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[1024];
    // The pipe is read to its end before pclose. Otherwise a script with much to say could block
    // on a full pipe or be cut off while writing.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << output;
    // Removed so that only tables lie in the source directory when the records are sent.
    fs::remove(requestFile);
}

const Date kMar2(2026, 3, 2);
const Date kMar9(2026, 3, 9);
constexpr const char* kA = "111-11-1111";
constexpr const char* kB = "222-22-2222";
constexpr const char* kC = "333-33-3333";
constexpr const char* kMissing = "444-44-4444";

// DUPLICATE and IDENTIFY differ here, so a copy that mixed up the two would be noticed.
const Rec kStudentA{{"LNAME", "Nguyen"},  {"FNAME", "Minh"},     {"MNAME", "T"},
                    {"SSN", kA},          {"IDNUMBER", "S1001"}, {"BIRTHDATE", Date(1990, 4, 12)},
                    {"Q1", "4"},          {"Q2", "1"},           {"TESTDATE", kMar2},
                    {"DUPLICATE", false}, {"IDENTIFY", true},    {"EMAIL", "minh@example.org"}};
// The street has 27 characters. Cut to 25 it ends in a blank, which is not there when read back,
// so the test expects the 24 characters "12 Long Street Apartment".
const Rec kAddressA{{"SSN", kA},
                    {"STREET", "12 Long Street Apartment 4B"},
                    {"CITY", "Springfield"},
                    {"STATE", "IL"},
                    {"ZIP", "62701-1234"},
                    {"PHONE", "(217)555-0101"},
                    {"FORMDATE", kMar2},
                    {"DUPLICATE", true},
                    {"IDENTIFY", true}};

// The figures fit 45 correct: 75 - 45 = 30 wrong, 75 - 70 = 5 omitted and 45/70 = 64 percent. They
// stay the same for other values of `correct`, so with 50 a recalculated accuracy would be 71 and
// show that the record was not simply copied. SS1 to SS10 hold 1 to 10, which reveals swapped
// fields.
Rec Assessment(const char* ssn, const char* code, Date date, std::int64_t correct) {
    Rec r{{"SSN", ssn},
          {"GRPNUMBER", "QTA7"},
          {"CODE", code},
          {"DATE", date},
          {"CORRECT", correct},
          {"PERCENTILE", std::int64_t{61}},
          {"ATTEMPT", std::int64_t{70}},
          {"ACCURACY", std::int64_t{64}},
          {"WRONG", std::int64_t{30}},
          {"OMIT", std::int64_t{5}},
          {"LAST_ATMPT", std::int64_t{75}},
          {"TRANSF_SCR", std::int64_t{102}},
          {"RESPONSES", "ABCDABCD?  DCBA"},
          {"RETEST", "Y"},
          {"DUPLICATE", true},
          {"IDENTIFY", true}};
    for (int i = 1; i <= 10; ++i)
        r[fmt::format("SS{}", i)] = std::int64_t{i};
    return r;
}

// Student A with two tests and a deleted third, B without questionnaire and address (a
// deleted older record of B lies before the live one), C with an address and no test.
QtaSource Standard() {
    QtaSource q;
    q.stud.Add(kStudentA);
    // A lookup that did not pass over deleted records would find "Old" first and take that name
    // for B.
    q.stud.Add({{"SSN", kB}, {"LNAME", "Old"}, {"Q2", "1"}}, true);
    q.stud.Add({{"SSN", kB}, {"LNAME", "Ortiz"}, {"FNAME", "Rosa"}, {"Q1", "2"}, {"Q2", "2"}});
    // Q2 is "7", a code with no meaning for the sex field; it has to arrive as "0".
    q.stud.Add({{"SSN", kC}, {"LNAME", "Chen"}, {"Q2", "7"}});
    Rec answers{{"SSN", kA}};
    for (int i = 1; i <= 15; ++i)
        answers[fmt::format("AQ{}", i)] = std::to_string(i % 10);
    q.ques.Add(answers);
    q.addr.Add(kAddressA);
    q.addr.Add({{"SSN", kC}, {"CITY", "Peoria"}});
    q.asse.Add(Assessment(kA, "L01", kMar2, 45));
    q.asse.Add(Assessment(kA, "L02", kMar9, 50));
    q.asse.Add(Assessment(kA, "L03", kMar2, 20), true);
    q.asse.Add(Assessment(kB, "L02", kMar2, 33));
    return q;
}

// Two tests of A, A's deleted test, B, C from a score record (no code), and a student the
// source does not hold.
SendRequest StandardRequest(int target) {
    // The first number is the source period, found in DATA003, the second the target. The three
    // lists run in parallel: the same index in each makes one chosen row, so A appears three times
    // with different tests.
    return {3,
            target,
            {kA, kA, kA, kB, kC, kMissing},
            {"03/02/2026", "03/09/2026", "03/02/2026", "03/02/2026", "03/02/2026", "03/02/2026"},
            {"L01", "L02", "L03", "L02", "", "L01"}};
}

class SendToTemp : public ::testing::Test {
protected:
    // The order matters: the build creates the database under the root, the state is then read
    // from that root, and period 5 is added last as the usual target. The institution code set
    // here comes back as INSTID in the copied student records.
    SendToTemp() {
        store::InitialAccounts accounts{"m", "v"};
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, &accounts};
        store::BuildAtStart(ctx);
        state = ProgramState::ForRoot(root.path());
        state.institutionCode = "AB12";
        AddPeriod(5);
    }

    // A separate void function is needed for ASSERT_EQ, which cannot be used directly in a
    // constructor. The period spans all of 2026 and so holds both test dates.
    void AddPeriod(int number) {
        store::BuildContext ctx{root.path(), {}, prompts, clock, nullptr, nullptr};
        std::string msg = periods::AddPeriod(
            ctx, {number, fmt::format("Period {}", number), "01/01/2026", "12/31/2026", ""});
        ASSERT_EQ(msg, "");
    }

    fs::path Target(int period) const { return store::PeriodDataDir(root.path(), period); }

    // The directory names differ between the writers as well as the file names, so the source has
    // to be found whatever the letter case.
    void WriteQta(const QtaSource& q, Writer writer = Writer::Ours) {
        // The program's own spelling of its directories differs from ours.
        fs::path dir = writer == Writer::Ours ? qtaDir / "TOLKDATA" / "DATA003"
                                              : qtaDir / "TolkData" / "Data003";
        fs::create_directories(dir);
        for (const SourceTable* t : {&q.stud, &q.ques, &q.addr, &q.asse})
            WriteSource(dir, *t, writer);
    }

    // Sends with both callbacks replaced by recorders. Each change of the counts is stored as a
    // copy in `snapshots`. The placement step only notes the students and dates it was given and
    // reports `placementsAdded`, so no placement is worked out and a count of 7 proves just that
    // the number was passed on.
    SendResult Send(const SendRequest& request, int placementsAdded = 7) {
        SendOptions o;
        o.countsChanged = [this](const SendResult& r) { snapshots.push_back(r); };
        o.evaluatePlacements = [this, placementsAdded](const std::vector<std::string>& ssns,
                                                       const std::vector<Date>& dates) {
            evaluated.push_back({ssns, dates});
            return std::optional<int>(placementsAdded);
        };
        return SendToTemporary(state, qtaDir, request, o, prompts);
    }

    std::int64_t Count(int period, const char* table) const {
        Table t(Target(period), table);
        t.Open();
        return t.RecordCount();
    }

    struct Evaluation {
        std::vector<std::string> ssns;
        std::vector<Date> dates;
    };

    test::TempDir root;
    // Built from `root`, so it must stay declared after it: members are initialized in the order
    // of their declaration.
    fs::path qtaDir = root / "qta";
    test::ScriptedPrompts prompts;
    FixedClock clock{Date(2026, 3, 20)};
    ProgramState state;
    std::vector<SendResult> snapshots;
    std::vector<Evaluation> evaluated;
};

// Every field of `fields` holds the source's value (an empty text reads back as empty).
void ExpectCopied(const Table& t, const Rec& source, std::initializer_list<const char*> fields) {
    for (const char* f : fields) {
        // at() throws for a field the source record does not name, so a misspelled field cannot
        // pass unnoticed.
        Value want = source.at(f);
        if (auto* s = std::get_if<std::string>(&want); s && s->empty()) want = Value{};
        EXPECT_EQ(t.Get(f), want) << f;
    }
}

// Runs the same checks once per writer. The results must not depend on who wrote the source tables
// or in which dBase dialect.
class SendToTempWriters : public SendToTemp, public ::testing::WithParamInterface<Writer> {};

TEST_P(SendToTempWriters, CopiesChosenRecordsAndCountsThem) {
    WriteQta(Standard(), GetParam());
    // Records of other students already there are counted as "before".
    {
        Table s(Target(5), "StudTemp"), sc(Target(5), "ScorTemp"), p(Target(5), "PlacTemp");
        // One record each in three of the tables gives the "before" counts of 1 below; addresses
        // and assessments start at 0.
        for (Table* t : {&s, &sc, &p}) {
            t->Open();
            t->Append();
            t->SetString("SSN", "999-99-9999");
            t->Post();
        }
    }
    SendResult r = Send(StandardRequest(5));

    ASSERT_EQ(r.outcome, SendOutcome::Completed) << r.error;
    EXPECT_TRUE(prompts.shown.empty()) << "records missing in the source pass without a word";
    // Six rows are chosen, but A counts once as a name and the unknown student not at all, which
    // leaves A, B and C. Addresses exist for A and C. The assessments are A's L01 and L02 and B's
    // L02; A's L03 is deleted and C's row has no code. Scores are never added here.
    const std::pair<SendRow, SendCount> counts[] = {{SendRow::Names, {1, 3}},
                                                    {SendRow::Addresses, {0, 2}},
                                                    {SendRow::Assessments, {0, 3}},
                                                    {SendRow::Scores, {1, 0}},
                                                    {SendRow::Placements, {1, 7}}};
    for (const auto& [row, want] : counts) {
        EXPECT_EQ(r.Count(row).before, want.before) << kSendRowLabels[static_cast<int>(row)];
        EXPECT_EQ(r.Count(row).added, want.added) << kSendRowLabels[static_cast<int>(row)];
    }
    EXPECT_TRUE(r.placementRowShown);
    EXPECT_EQ(Count(5, "StudTemp"), 4);
    EXPECT_EQ(Count(5, "AddrTemp"), 2);
    EXPECT_EQ(Count(5, "AsseTemp"), 3);
    EXPECT_EQ(Count(5, "ScorTemp"), 1);

    // The window's counts move with every append, placements last.
    ASSERT_EQ(snapshots.size(), 1u + 8u + 1u);
    for (std::size_t i = 1; i < snapshots.size(); ++i) {
        std::int64_t before = 0, now = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            before += snapshots[i - 1].counts[k].added;
            now += snapshots[i].counts[k].added;
        }
        EXPECT_EQ(now - before, i + 1 < snapshots.size() ? 1 : 0) << i;
    }
    EXPECT_EQ(snapshots.back().counts[4].added, 7);

    // Everyone chosen is placed on the target's temporary tables, in list order.
    ASSERT_EQ(evaluated.size(), 1u);
    // The whole request is handed on, with A's repeats and the student missing from the source,
    // and not just the records that were added.
    EXPECT_EQ(evaluated[0].ssns, StandardRequest(5).ssns);
    EXPECT_EQ(evaluated[0].dates, (std::vector<Date>{kMar2, kMar9, kMar2, kMar2, kMar2, kMar2}));

    Table stud(Target(5), "StudTemp");
    ASSERT_TRUE(Seek(stud, "SSN", {Value{kA}}));
    ExpectCopied(stud, kStudentA,
                 {"LNAME", "FNAME", "MNAME", "SSN", "IDNUMBER", "BIRTHDATE", "TESTDATE",
                  "DUPLICATE", "IDENTIFY"});
    // Q1 is taken over as it is, but the codes of Q2 are exchanged: A's "1" becomes "2" and B's
    // "2" becomes "1".
    EXPECT_EQ(stud.AsString("ETHNICITY"), "4");
    EXPECT_EQ(stud.AsString("SEX"), "2");
    EXPECT_EQ(stud.AsString("FORM"), "1") << "the first chosen test names the form";
    EXPECT_EQ(stud.AsInteger("TP"), 5);
    EXPECT_EQ(stud.AsString("INSTID"), "AB12");
    std::string answers;
    for (int i = 1; i <= 15; ++i)
        answers += stud.AsString(fmt::format("AQ{}", i));
    EXPECT_EQ(answers, "123456789012345");
    // The source has no such field, so it stays null and is not filled with a default.
    EXPECT_TRUE(stud.IsNull("LANGGROUP"));

    ASSERT_TRUE(stud.FindKey({Value{kB}}));
    EXPECT_EQ(stud.AsString("LNAME"), "Ortiz") << "the deleted record is not the student";
    EXPECT_EQ(stud.AsString("SEX"), "1");
    EXPECT_EQ(stud.AsString("FORM"), "2");
    EXPECT_TRUE(stud.IsNull("AQ1")) << "no questionnaire in the source";
    // C was chosen with an empty test code and is still copied as a student; only the assessment
    // is left out.
    ASSERT_TRUE(stud.FindKey({Value{kC}}));
    EXPECT_EQ(stud.AsString("SEX"), "0");
    EXPECT_EQ(stud.AsString("FORM"), "0") << "a row from a score record has no code";

    Table addr(Target(5), "AddrTemp");
    ASSERT_TRUE(Seek(addr, "SSN", {Value{kA}}));
    ExpectCopied(addr, kAddressA,
                 {"SSN", "CITY", "STATE", "PHONE", "FORMDATE", "DUPLICATE", "IDENTIFY"});
    EXPECT_EQ(addr.AsString("STREET"), "12 Long Street Apartment") << "cut to our 25 characters";
    EXPECT_EQ(addr.AsString("ZIP"), "62701");
    EXPECT_EQ(addr.AsInteger("TP"), 5);
    EXPECT_FALSE(addr.FindKey({Value{kB}}));

    Table asse(Target(5), "AsseTemp");
    // The key is made of SSN, code and date, since a student may take the same test on several
    // days.
    ASSERT_TRUE(Seek(asse, "SSNCODE", {Value{kA}, Value{"L02"}, Value{kMar9}}));
    ExpectCopied(
        asse, Assessment(kA, "L02", kMar9, 50),
        {"SSN",      "GRPNUMBER", "CODE",   "DATE",       "CORRECT",    "PERCENTILE", "ATTEMPT",
         "ACCURACY", "WRONG",     "OMIT",   "LAST_ATMPT", "TRANSF_SCR", "SS1",        "SS2",
         "SS3",      "SS4",       "SS5",    "SS6",        "SS7",        "SS8",        "SS9",
         "SS10",     "RESPONSES", "RETEST", "DUPLICATE",  "IDENTIFY"});
    EXPECT_EQ(asse.AsInteger("TP"), 5);
    EXPECT_TRUE(asse.IsNull("S01")) << "nothing is scored or filled in";
    EXPECT_TRUE(asse.FindKey({Value{kA}, Value{"L01"}, Value{kMar2}}));
    EXPECT_EQ(asse.AsInteger("CORRECT"), 45);
    // Leaving out the date searches by the first two parts of the key, so no L03 of A may exist
    // under any date.
    EXPECT_FALSE(asse.FindKey({Value{kA}, Value{"L03"}})) << "deleted in the source";
    EXPECT_TRUE(asse.FindKey({Value{kB}, Value{"L02"}, Value{kMar2}}));
}

INSTANTIATE_TEST_SUITE_P(Writers, SendToTempWriters,
                         ::testing::Values(Writer::Ours, Writer::PythonDb3, Writer::PythonVfp),
                         [](const auto& info) -> std::string {
                             // These texts become the last part of the test names. googletest
                             // allows only letters, digits and underscores there.
                             switch (info.param) {
                                 case Writer::Ours:
                                     return "OurDbf";
                                 case Writer::PythonDb3:
                                     return "PythonDbfDbase3";
                                 default:
                                     return "PythonDbfFoxPro";
                             }
                         });

TEST_F(SendToTemp, SexCodesTurnAroundAndTheCodeNamesTheForm) {
    struct Case {
        const char* q2;
        const char* code;
        const char* sex;
        const char* form;
    };
    // Each row tests two separate rules. For Q2, "1" and "2" change places and the other values
    // give "0". For the code, L01 to L04 give their digit as the form, while L05 and S01 give "0".
    const Case cases[] = {{"1", "L01", "2", "1"}, {"2", "L02", "1", "2"}, {"0", "L03", "0", "3"},
                          {"3", "L04", "0", "4"}, {"", "S01", "0", "0"},  {"X", "L05", "0", "0"}};
    QtaSource q;
    SendRequest request{3, 5, {}, {}, {}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The index supplies the third digit, "500-00-0000" to "505-00-0000". This keeps the
        // number at its normal length for up to ten cases.
        std::string ssn = fmt::format("50{}-00-0000", i);
        q.stud.Add({{"SSN", ssn}, {"Q2", cases[i].q2}});
        request.ssns.push_back(ssn);
        request.dates.push_back("03/02/2026");
        request.codes.push_back(cases[i].code);
    }
    WriteQta(q);
    ASSERT_TRUE(Send(request).Completed());
    Table stud(Target(5), "StudTemp");
    stud.Open();
    // FindKey searches by the active tag, so the tag has to be set before the first lookup.
    stud.SetActiveTag("SSN");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(stud.FindKey({Value{request.ssns[i]}}));
        EXPECT_EQ(stud.AsString("SEX"), cases[i].sex) << "Q2 '" << cases[i].q2 << "'";
        EXPECT_EQ(stud.AsString("FORM"), cases[i].form) << "code '" << cases[i].code << "'";
    }
}

TEST_F(SendToTemp, RecordsAlreadyThereStayAndARepeatAddsNothing) {
    WriteQta(Standard());
    {
        // A's student record and the L01 assessment exist beforehand with other contents than the
        // source. SSN, code and date all match, so the assessment counts as the same one although
        // its CORRECT differs.
        Table s(Target(5), "StudTemp"), a(Target(5), "AsseTemp");
        s.Open();
        s.Append();
        s.SetString("SSN", kA);
        s.SetString("LNAME", "Scanned");
        s.Post();
        a.Open();
        a.Append();
        a.SetString("SSN", kA);
        a.SetString("CODE", "L01");
        a.SetDate("DATE", kMar2);
        a.SetInteger("CORRECT", 12);
        a.Post();
    }
    SendResult first = Send(StandardRequest(5));
    ASSERT_TRUE(first.Completed()) << first.error;
    EXPECT_EQ(first.Count(SendRow::Names).added, 2);        // B and C
    EXPECT_EQ(first.Count(SendRow::Addresses).added, 2);    // A's address is still new
    EXPECT_EQ(first.Count(SendRow::Assessments).added, 2);  // A's L02 and B's L02

    Table stud(Target(5), "StudTemp");
    ASSERT_TRUE(Seek(stud, "SSN", {Value{kA}}));
    EXPECT_EQ(stud.AsString("LNAME"), "Scanned");
    // The existing record is left entirely alone: even its empty fields are not filled from the
    // source.
    EXPECT_TRUE(stud.IsNull("SEX"));
    stud.Close();
    Table asse(Target(5), "AsseTemp");
    ASSERT_TRUE(Seek(asse, "SSNCODE", {Value{kA}, Value{"L01"}, Value{kMar2}}));
    EXPECT_EQ(asse.AsInteger("CORRECT"), 12);
    asse.Close();

    SendResult second = Send(StandardRequest(5));
    ASSERT_TRUE(second.Completed()) << second.error;
    // Placements are left out because their count comes from the recorder, which reports 7 on each
    // run. For names, the second run starts at 1 + 2 = 3 and adds none.
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(second.counts[k].added, 0) << kSendRowLabels[k];
        EXPECT_EQ(second.counts[k].before, first.counts[k].before + first.counts[k].added)
            << kSendRowLabels[k];
    }
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(SendToTemp, PlacementsOnlyBelow990) {
    WriteQta(Standard());
    // 989 and 990 lie on the two sides of the limit. Beyond it the records are still copied, but
    // the placement step is not called and its row is not shown.
    const std::pair<int, bool> cases[] = {{5, true}, {989, true}, {990, false}, {995, false}};
    for (const auto& [period, placed] : cases) {
        // Period 5 was already added by the fixture.
        if (period != 5) AddPeriod(period);
        // The recorder collects across sends, so it is emptied to count only the call of this
        // round.
        evaluated.clear();
        SendResult r = Send({3, period, {kA}, {"03/02/2026"}, {"L01"}});
        ASSERT_TRUE(r.Completed()) << period << ": " << r.error;
        EXPECT_EQ(r.placementRowShown, placed) << period;
        EXPECT_EQ(evaluated.size(), placed ? 1u : 0u) << period;
        EXPECT_EQ(r.Count(SendRow::Placements).added, placed ? 7 : 0) << period;
        EXPECT_EQ(r.Count(SendRow::Assessments).added, 1) << period;
        Table stud(Target(period), "StudTemp");
        ASSERT_TRUE(Seek(stud, "SSN", {Value{kA}})) << period;
        EXPECT_EQ(stud.AsInteger("TP"), period);
    }
}

TEST_F(SendToTemp, GivingUpOnAMissingSourceTableEndsTheProgramWithNothingWritten) {
    QtaSource q = Standard();
    q.ques.rows.clear();
    WriteQta(q);
    // The path must match the spelling our writer used, because fs::remove reports no error for a
    // file that is not there and the test would then run with the table in place.
    fs::remove(qtaDir / "TOLKDATA" / "DATA003" / "QUESMAST.DBF");
    // One answer is enough: Cancel replies to the question about the missing table, and the second
    // box only announces the end.
    prompts.answers = {Button::Cancel};
    SendResult r = Send(StandardRequest(5));

    EXPECT_EQ(r.outcome, SendOutcome::GaveUp);
    EXPECT_TRUE(prompts.TerminateRequested());
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_NE(prompts.shown[0].text.find("QUESMAST.DBF.\n\rThe table file "), std::string::npos)
        << prompts.shown[0].text;
    EXPECT_EQ(prompts.shown[1].text, "Cancelled.  The program will be terminated.");
    EXPECT_TRUE(evaluated.empty());
    // STUDMAST was present and had matching students, so an empty StudTemp shows that the missing
    // table was noticed before anything was copied.
    EXPECT_EQ(Count(5, "StudTemp"), 0);
}

TEST_F(SendToTemp, AnEngineFailureKeepsWhatWasAddedBeforeIt) {
    QtaSource q = Standard();
    // With four digits the source can hold 1234, which the three-digit target field cannot take.
    // The first assessment, with 45, still fits, so the failure comes after one good record.
    q.asse.fields[4] = N("CORRECT", 4);  // wider than ours
    q.asse.rows.clear();
    q.asse.Add(Assessment(kA, "L01", kMar2, 45));
    q.asse.Add(Assessment(kB, "L02", kMar2, 1234));
    WriteQta(q);
    SendResult r = Send({3, 5, {kA, kB}, {"03/02/2026", "03/02/2026"}, {"L01", "L02"}});

    EXPECT_EQ(r.outcome, SendOutcome::EngineError);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, BoxKind::Error);
    EXPECT_EQ(prompts.shown[0].text, r.error);
    EXPECT_NE(r.error.find("CORRECT"), std::string::npos) << r.error;
    // An engine error skips the placement step but, unlike giving up on a missing table, does not
    // ask for the program to end.
    EXPECT_TRUE(evaluated.empty());
    EXPECT_FALSE(prompts.TerminateRequested());
    // Both students were added before the second assessment failed, and they are not taken back.
    EXPECT_EQ(Count(5, "StudTemp"), 2);
    EXPECT_EQ(Count(5, "AsseTemp"), 1) << "the half-made record is dropped, the first kept";
}

}  // namespace
