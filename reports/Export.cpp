/*
 * Builds the export table from the student, assessment and score tables and writes it out as a
 * fixed-width or delimited text file. RunExport creates the table from the chosen field
 * definitions, and Filler turns its fields into a plan that says where each value comes from.
 * Filler then looks up each requested SSN and appends the records inside one transaction. After
 * the commit, WriteTextFile walks the same table and produces the text. The plan must exist before
 * the source tables are opened, because it decides which of them are needed.
 */
#include "reports/Export.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "model/Helpers.h"
#include "store/DbfCommon.h"
#include "store/Errors.h"
#include "store/FieldDef.h"
#include "store/Files.h"
#include "store/TextHelpers.h"
#include "store/ValueConvert.h"

namespace ardmark::reports {

namespace fs = std::filesystem;
using store::FieldType;
using store::Table;
using store::Value;

// Counts whole years and takes one off while this year's birthday is still ahead: born 20 June
// 2000, the age on 19 June 2024 is 24 - 1 = 23. An empty date, a negative age or one above 99
// gives 0.
int AgeOn(const store::Date& birthDate, const store::Date& today) {
    if (birthDate.IsEmpty() || today.IsEmpty()) return 0;
    int age = today.Year() - birthDate.Year();
    if (today.Month() < birthDate.Month() ||
        (today.Month() == birthDate.Month() && today.Day() < birthDate.Day()))
        --age;
    return age > 99 || age < 0 ? 0 : age;
}

// Spaces and case do not matter, so " l03 " gives "VOLRA 3". Codes other than L01 to L04 give an
// empty string, which WriteRecord takes as nothing to store.
std::string TestName(std::string_view code) {
    std::string c = store::ToUpper(store::TrimSpaces(code));
    if (c.size() == 3 && c[0] == 'L' && c[1] == '0' && c[2] >= '1' && c[2] <= '4')
        return std::string("VOLRA ") + c[2];
    return {};
}

// ---------------------------------------------------------------------------------------------
// The text-file writer

namespace {

constexpr const char* kCrLf = "\r\n";

// Appends one value without a separator. In the fixed format the columns are told apart by width
// alone, so text is padded on the right and numbers on the left, while the delimited format quotes
// character fields only.
void AppendValue(std::string& line, const store::FieldDef& f, const Value& v, FileFormat format) {
    const bool fixed = format == FileFormat::Fixed;
    // A field definition without a positive length is laid out 80 wide.
    const int length = f.length <= 0 ? 80 : f.length;
    switch (f.type) {
        case FieldType::Character: {
            // Converted before padding, because an accented letter takes two bytes in UTF-8 but
            // one in Latin-1, and the padding has to fit the bytes written.
            std::string text = store::dbfdetail::Utf8ToLatin1(store::ValueToString(f, v));
            if (fixed)
                line += store::PadRight(text, length);
            else
                line += '"' + text + '"';
            break;
        }
        case FieldType::Date: {
            const auto* d = std::get_if<store::Date>(&v);
            if (d && !d->IsEmpty())
                line += d->ToDtos();
            else if (fixed)
                line += std::string(8, ' ');  // an empty date is blank, never the date zero
            break;
        }
        case FieldType::Logical:
            line += store::ValueToBoolean(f, v) ? 'T' : 'F';
            break;
        default: {
            std::string text = store::dbfdetail::Utf8ToLatin1(store::ValueToString(f, v));
            line += fixed ? store::PadLeft(text, length) : text;
            break;
        }
    }
}

}  // namespace

// Collects the whole text in memory first, so a read error leaves an earlier file at that path
// untouched. Returns false only after telling the user why; a table without records counts as
// success.
bool WriteTextFile(Table& table, const fs::path& file, FileFormat format, Prompts& prompts) {
    std::string text;
    std::int64_t lines = 0;
    try {
        const std::vector<store::FieldDef>& fields = table.Fields();
        for (table.First(); !table.Eof(); table.Next()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (i > 0 && format == FileFormat::Delimited) text += ',';
                AppendValue(text, fields[i], table.Get(fields[i].name), format);
            }
            text += kCrLf;
            ++lines;
        }
    } catch (const store::StoreError& e) {
        prompts.Error(fmt::format("Unable to read database file.{}(Message: {})", kCrLf, e.what()));
        return false;
    }
    if (lines == 0) {
        // Nothing to hand over: no file at all, rather than an empty one.
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) fs::remove(file, ec);
        return true;
    }
    // Ctrl-Z, the DOS end-of-file mark, follows the last line once.
    text += '\x1A';
    try {
        store::WriteFileAtomic(file, text);
    } catch (const store::StoreError& e) {
        prompts.Error(
            fmt::format("Unable to write to text file. {}(Message: {})", kCrLf, e.what()));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Filling EXPORT.DBF

namespace {

// Where one field of the export table takes its value from.
enum class Source { Empty, Ssn, Student, Age, Assessment, Test, Score };

// One entry per field of the export table, in table order. `column` indexes m_studentColumns or
// m_assessmentColumns depending on `source`; `code` is set for Source::Score alone. A field that
// matches no rule keeps Source::Empty and is never set.
struct FieldPlan {
    std::string name;  // the export table's field
    Source source = Source::Empty;
    std::size_t column = 0;  // in the student or assessment look-up
    std::string code;        // score code
};

// The fields each group offers; any other field of a group stays empty.
const std::set<std::string>& StudentFields() {
    static const std::set<std::string> s = [] {
        std::set<std::string> names = {"LNAME",     "FNAME",     "BIRTHDATE",
                                       "LANGGROUP", "ETHNICITY", "SEX"};
        for (int i = 1; i <= 15; ++i)
            names.insert(fmt::format("AQ{}", i));
        return names;
    }();
    return s;
}

const std::set<std::string>& AssessmentFields() {
    static const std::set<std::string> s = {"DATE",     "CORRECT",    "ATTEMPT",
                                            "ACCURACY", "TRANSF_SCR", "RESPONSES"};
    return s;
}

bool IsScoreCode(const std::string& name) {
    return name.size() == 3 && name[0] == 'S' && name[1] == '0' && name[2] >= '1' && name[2] <= '5';
}

// Returns the position of the name and appends it when new, so two fields can share one looked-up
// column. With SSN, BIRTHDATE and AGE chosen, the columns are SSN and BIRTHDATE, and AGE uses
// index 1 as well. Positions handed out stay valid because nothing is removed.
std::size_t ColumnOf(std::vector<std::string>& columns, const std::string& name) {
    auto it = std::find(columns.begin(), columns.end(), name);
    if (it != columns.end()) return static_cast<std::size_t>(it - columns.begin());
    columns.push_back(name);
    return columns.size() - 1;
}

// The look-ups one export needs, prepared once: the students by SSN, their assessments in
// date order and their scores by student, code and date.
class Filler {
public:
    // Sorts each export field to its source. SSN and AGE are tested before the groups because they
    // need their own treatment: AGE is computed from BIRTHDATE instead of being read.
    Filler(const ExportParams& params, Table& out, const store::Date& today)
        : m_params(params), m_out(out), m_today(today) {
        for (const auto& f : out.Fields()) {
            FieldPlan plan;
            plan.name = store::ToUpper(f.name);
            const std::string& n = plan.name;
            FieldGroup group = ClassifyField(n);
            if (group == FieldGroup::Assessment) m_hasAssessmentFields = true;
            if (n == "SSN") {
                plan.source = Source::Ssn;
                plan.column = ColumnOf(m_studentColumns, "SSN");
            } else if (n == "AGE") {
                plan.source = Source::Age;
                plan.column = ColumnOf(m_studentColumns, "BIRTHDATE");
            } else if (group == FieldGroup::Student && StudentFields().contains(n)) {
                plan.source = Source::Student;
                plan.column = ColumnOf(m_studentColumns, n);
            } else if (n == "TEST") {
                plan.source = Source::Test;
                plan.column = ColumnOf(m_assessmentColumns, "CODE");
            } else if (group == FieldGroup::Assessment && AssessmentFields().contains(n)) {
                plan.source = Source::Assessment;
                plan.column = ColumnOf(m_assessmentColumns, n);
            } else if (group == FieldGroup::Score && IsScoreCode(n)) {
                plan.source = Source::Score;
                plan.code = n;
            }
            if (plan.source == Source::Score) m_hasScoreFields = true;
            m_plans.push_back(std::move(plan));
        }
        // Score look-ups go by the assessment's date; assessment fields that are never filled
        // still make one record per assessment.
        if (m_hasScoreFields || m_hasAssessmentFields)
            m_dateColumn = ColumnOf(m_assessmentColumns, "DATE");
        // An export with score fields alone asks for no student column, yet WriteStudent still has
        // to find out whether the student exists, so the look-up gets one.
        if (m_studentColumns.empty()) m_studentColumns.push_back("SSN");
    }

    // Also true whenever scores are needed, since the constructor then adds DATE to the assessment
    // columns.
    bool NeedsAssessments() const { return !m_assessmentColumns.empty(); }
    bool NeedsScores() const { return m_hasScoreFields; }

    // Opens the source tables; throws store::GaveUpOpening when the user gave up on one.
    void Open(Prompts& prompts) {
        const bool master = m_params.source == ExportSource::Master;
        const fs::path& dataDir = m_params.state.currentTPDataDir;
        // Only the students can come from another directory or table; assessments and scores are
        // read from the testing period's own directory.
        fs::path studentDir = m_params.studentDir.empty() ? dataDir : m_params.studentDir;
        std::string studentName = !m_params.studentTable.empty() ? m_params.studentTable
                                  : master                       ? "StudMast"
                                                                 : "StudTemp";
        m_students = std::make_unique<Table>(studentDir, studentName);
        store::OpenOrGiveUp(*m_students, prompts);
        // A selection set's copy of the students may come without the SSN tag.
        if (!m_students->HasTag("SSN")) m_students->CreateTag({"SSN", "SSN", "", false, false});
        m_students->SetActiveTag("SSN");
        if (NeedsAssessments()) {
            m_assessments = std::make_unique<Table>(dataDir, master ? "AsseMast" : "AsseTemp");
            store::OpenOrGiveUp(*m_assessments, prompts);
            // This order makes the first row of a student's look-up the earliest assessment, which
            // WriteStudent relies on when it writes a single record.
            m_assessments->SetActiveTag("SSNDATE");
        }
        if (NeedsScores()) {
            m_scores = std::make_unique<Table>(dataDir, master ? "ScorMast" : "ScorTemp");
            store::OpenOrGiveUp(*m_scores, prompts);
            m_scores->SetActiveTag("SSNCODE");
        }
        // The look-ups of one export see one state of the tables (the read ends with the
        // objects).
        for (Table* t : {m_students.get(), m_assessments.get(), m_scores.get()})
            if (t) t->BeginRead();
    }

    // Writes the records of one student; returns how many.
    std::int64_t WriteStudent(const std::string& ssn) {
        const Value key{ssn};
        auto students = m_students->Lookup({key}, m_studentColumns);
        // An SSN missing from the student table adds no record and is not an error.
        if (students.empty()) return 0;
        const std::vector<Value>& student = students.front();
        std::vector<std::vector<Value>> assessments;
        if (NeedsAssessments()) assessments = m_assessments->Lookup({key}, m_assessmentColumns);
        // One record per assessment when the file carries assessment fields on "&Multiple";
        // otherwise one record with the first assessment (by date) for its assessment and
        // score fields.
        if (m_hasAssessmentFields && m_params.page == ExportPage::Multiple) {
            for (const auto& a : assessments)
                WriteRecord(ssn, student, &a);
            // For a student with three assessments this path gives three records and the one below
            // gives one. Without assessments this path gives none, while the one below still
            // writes the student's own fields.
            return static_cast<std::int64_t>(assessments.size());
        }
        WriteRecord(ssn, student, assessments.empty() ? nullptr : &assessments.front());
        return 1;
    }

private:
    void WriteRecord(const std::string& ssn, const std::vector<Value>& student,
                     const std::vector<Value>* assessment) {
        m_out.Append();
        for (const auto& plan : m_plans) {
            Value v;
            switch (plan.source) {
                case Source::Empty:
                    break;
                case Source::Ssn:
                    if (const auto* s = std::get_if<std::string>(&student[plan.column]))
                        v = store::UnformatSSN(*s);
                    break;
                case Source::Student:
                    v = student[plan.column];
                    break;
                case Source::Age: {
                    const auto* born = std::get_if<store::Date>(&student[plan.column]);
                    // A missing birth date becomes an empty date, for which AgeOn returns 0.
                    v = std::int64_t{AgeOn(born ? *born : store::Date(), m_today)};
                    break;
                }
                case Source::Test:
                    if (assessment)
                        if (const auto* code =
                                std::get_if<std::string>(&(*assessment)[plan.column]))
                            if (std::string name = TestName(*code); !name.empty()) v = name;
                    break;
                case Source::Assessment:
                    if (assessment) v = (*assessment)[plan.column];
                    break;
                case Source::Score:
                    v = Score(ssn, plan.code, assessment);
                    break;
            }
            // Null values are skipped, so the field stays as Append left it.
            if (!store::IsNull(v)) m_out.Set(plan.name, v);
        }
        m_out.Post();
    }

    // The score of that code on the assessment's date; empty without an assessment.
    Value Score(const std::string& ssn, const std::string& code,
                const std::vector<Value>* assessment) {
        if (!assessment) return {};
        const Value& date = (*assessment)[m_dateColumn];
        if (store::IsNull(date)) return {};
        // The key goes from student to code to date, in the order of the SSNCODE tag. If several
        // rows match, the first one counts.
        auto rows = m_scores->Lookup({Value{ssn}, Value{code}, date}, {"SCORE"});
        return rows.empty() ? Value{} : rows.front().front();
    }

    // Held by reference, as is the output table: both must outlive the Filler.
    const ExportParams& m_params;
    Table& m_out;
    store::Date m_today;
    std::vector<FieldPlan> m_plans;
    std::vector<std::string> m_studentColumns;
    std::vector<std::string> m_assessmentColumns;
    // An index into m_assessmentColumns that has meaning only when score or assessment fields were
    // chosen.
    std::size_t m_dateColumn = 0;
    bool m_hasAssessmentFields = false;
    bool m_hasScoreFields = false;
    // A table that the plan does not need stays null.
    std::unique_ptr<Table> m_students, m_assessments, m_scores;
};

}  // namespace

ExportResult RunExport(const ExportParams& params, Prompts& prompts, const Clock& clock,
                       const ExportProgress& progress) {
    ExportResult result;
    // Without a field there is nothing to rebuild EXPORT.DBF from; refusing is better than
    // writing out whatever an earlier export left in it.
    if (params.definitions.empty()) {
        prompts.Error(kNoFieldsChosen);
        return result;
    }
    std::string defs;
    for (const auto& d : params.definitions)
        defs += d + ";";
    const fs::path& dataDir = params.state.dataDir;
    try {
        // Runs before the check for an empty selection, so that case leaves a newly created table
        // without records.
        Table::Create(dataDir, kExportTable, defs, store::TableKind::Dbf);
    } catch (const store::StoreError& e) {
        prompts.Error(e.what());
        return result;
    }
    Table out(dataDir, kExportTable, store::TableKind::Dbf);
    store::OpenOrGiveUp(out, prompts);
    if (params.ssns.empty()) {
        prompts.Error(params.page == ExportPage::Multiple ? kNoRecordsSelected
                                                          : kNoRecordsAvailable);
        return result;
    }
    try {
        // Needs the output table open, as the plan is made from its fields. The date is taken
        // once, so all ages in an export refer to the same day.
        Filler filler(params, out, clock.Today());
        filler.Open(prompts);
        // One transaction covers all students, so a failure halfway leaves none of their records
        // behind.
        out.BeginTransaction();
        for (std::size_t i = 0; i < params.ssns.size(); ++i) {
            result.records += filler.WriteStudent(params.ssns[i]);
            if (progress) progress(i + 1, params.ssns.size());
        }
        // Committed before the text is written: a text file that fails leaves the filled export
        // table in place.
        out.Commit();
        if (result.records > 0 && WriteTextFile(out, params.output, params.format, prompts)) {
            result.fileWritten = true;
            if (params.announce)
                prompts.Information(fmt::format("{}  file: {}{}was created containing: {} records.",
                                                ModeWord(params.mode), params.output.string(),
                                                kLineBreak, out.RecordCount()));
        }
        out.Close();
    } catch (const store::StoreError& e) {
        // Nothing is pending when the failure came from opening the source tables or from a step
        // after the commit, hence the test. The Filler is already destroyed here, and its reads
        // have ended with it.
        if (out.IsOpen() && out.InTransaction()) out.Rollback();
        prompts.Error(e.what());
        // Closing the table can still fail after the file was reported as written, so the flag is
        // taken back.
        result.fileWritten = false;
    }
    return result;
}

}  // namespace ardmark::reports
