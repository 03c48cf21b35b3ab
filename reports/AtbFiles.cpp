/*
 * Turns the selected students' results into the files and the message text of the results e-mail.
 * WriteAtbEmailFiles drives the work: it writes the letters, has CollectAtbEmailData judge the
 * assessments and build the lines, and passes those to WriteAtbDataFiles. The AtbEmailData it
 * returns then supplies AtbEmailMessage with the summary and pass mark, so collecting has to come
 * before composing.
 */
#include "reports/AtbFiles.h"

#include <fmt/format.h>

#include "reports/Letters.h"
#include "reports/Report.h"
#include "store/Files.h"
#include "store/TextHelpers.h"

namespace ardmark::reports {

namespace {

using store::TrimSpaces;

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

// One pass builds both the readable summary and the comma-delimited lines, so the two cannot
// differ in outcome or order.
AtbEmailData CollectAtbEmailData(const LetterTables& tables,
                                 const std::vector<StudentResults>& selected,
                                 const std::string& instCode) {
    AtbEmailData data;
    for (const auto& r : selected) {
        if (TrimSpaces(r.student.instid) != TrimSpaces(instCode)) {
            // Students already added stay in `data`; a caller has to test `mismatch` to know that
            // the list is cut short.
            data.mismatch = true;
            break;
        }
        const auto& s = r.student;
        data.summary.push_back("Name: " + AddressName(s));
        data.summary.push_back("ID: " + s.ssn);
        // A student gives one line however many assessments there are: four fields for the person,
        // then five for each assessment, so two assessments make 14 fields.
        std::string line = Quoted(store::UnformatSSN(s.ssn)) + "," + Quoted(TrimSpaces(s.lname)) +
                           "," + Quoted(TrimSpaces(s.fname)) + "," + Quoted(TrimSpaces(s.mname));
        for (const auto& a : r.assessments) {
            AtbOutcome outcome = EmailOutcome(a, r.history);
            // Stays 0 when no assessment is met, and AtbEmailMessage prints whatever value is left
            // here.
            data.passMark = outcome.passMark;
            const TestInfo* t = tables.Test(a.code);
            // A code the test tables do not hold still gets its line, under the name "Unknown".
            std::string name =
                t ? TrimSpaces(t->test) + " " + TrimSpaces(t->form) : std::string("Unknown");
            // The score is right-aligned to three places, so 97 and 100 end in the same column.
            data.summary.push_back(fmt::format("Test: {}  Date: {}  Score: {:>3}  Outcome: {}",
                                               name, a.date.ToText(), a.scaled, outcome.text));
            line += fmt::format(",{},{},{},{},{}", Quoted(name), a.date.ToDtos(), a.correct,
                                a.scaled, Quoted(outcome.text));
        }
        data.summary.emplace_back();
        data.summary.emplace_back();
        data.dataLines.push_back(std::move(line));
        ++data.students;
    }
    return data;
}

void WriteAtbDataFiles(const std::filesystem::path& dir, const AtbEmailData& data) {
    std::string lines;
    for (const auto& line : data.dataLines)
        lines += line + "\r\n";
    try {
        // Both files share the same lines and differ by the header alone. If the second write
        // fails, the new csv file is already in place.
        store::WriteFileAtomic(dir / "ATBFile.csv", std::string(kAtbCsvHeader) + "\r\n" + lines);
        store::WriteFileAtomic(dir / "ATBFile.txt", lines);
    } catch (const std::exception& e) {
        // Whatever went wrong reaches the caller as the one error type the reports use, with its
        // message kept.
        throw ReportError(e.what());
    }
}

AtbEmailData WriteAtbEmailFiles(const std::filesystem::path& dir, const LetterTables& tables,
                                const std::vector<StudentResults>& selected,
                                const std::string& instCode,
                                const std::array<std::string, 3>& organisation,
                                const store::Date& today) {
    // Written before the institutions are compared, and outside the conversion to ReportError in
    // WriteAtbDataFiles, so a failure here keeps its own type.
    store::WriteFileAtomic(dir / "atblettr.txt", PlainTextLettersFile(BuildPlainTextLetters(
                                                     selected, organisation, today)));
    AtbEmailData data = CollectAtbEmailData(tables, selected, instCode);
    WriteAtbDataFiles(dir, data);
    return data;
}

// `count` is the caller's figure and is not checked against `data.students`, which is lower after
// a mismatch.
std::vector<std::string> AtbEmailMessage(const AtbEmailData& data, int count,
                                         const std::string& contactEmail) {
    std::vector<std::string> m = {
        "The following are the official results from the VOLRA tests submitted to",
        "us for ability to benefit scoring.  If you are using the mail-in option,",
        "individual results have been mailed to the students in the self-addressed",
        "envelope they provided.",
        "",
        fmt::format("Note: A minimum scaled score of {} is required for passing.", data.passMark),
        "",
        "Please reply with the word \"received\" to confirm that you have received",
        "this email.  For questions contact " + contactEmail,
        "",
        fmt::format("The tests results, for {} students, are: ", count),
        ""};
    m.insert(m.end(), data.summary.begin(), data.summary.end());
    for (const char* line :
         {"", "Please see the attached \"atblettr.txt\" for individual letters with each",
          "student's results.  Save this text file and then open with MS Word to",
          "correct spacing so that each letter prints individually.  Also attached are",
          "two comma delimited files with VOLRA ATB data: \"atbfile.csv\" has a field",
          "header and can be opened with Excel; \"atbfile.txt\" can be used for uploading."})
        m.emplace_back(line);
    return m;
}

std::string AtbMismatchMessage(const std::string& instCode) {
    return "The Institutional Codes of the selected records do not match " + instCode;
}

}  // namespace ardmark::reports
