#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "reports/LetterData.h"
#include "store/Date.h"

// The files the ATB results e-mail carries: the plain-text letters "atblettr.txt" and the
// comma-delimited data files "ATBFile.csv" (with a header line) and "ATBFile.txt" (without),
// plus the summary lines and note of the message.
namespace ardmark::reports {

// The header line of "ATBFile.csv". Its fifth column names the test, as the data lines
// carry it there (they carry no birth date).
inline constexpr const char* kAtbCsvHeader =
    "\"ID\",\"LAST NAME\",\"FIRST NAME\",\"M.I.\",\"TEST\",\"TEST DATE\",\"RAW\",\"SCALED\","
    "\"OUTCOME\"";

struct AtbEmailData {
    std::vector<std::string> summary;  // the message's lines about the students
    std::vector<std::string> dataLines;
    int passMark = 0;       // of the last assessment processed
    bool mismatch = false;  // a student of another institution stopped the run
    int students = 0;       // students added before any mismatch
};

// Walks the selected students in order, stopping at the first whose institution differs
// from `instCode`.
AtbEmailData CollectAtbEmailData(const LetterTables& tables,
                                 const std::vector<StudentResults>& selected,
                                 const std::string& instCode);

// Writes "ATBFile.csv" and "ATBFile.txt" into `dir` (lines ended by CR LF). Throws
// ReportError when a file cannot be written.
void WriteAtbDataFiles(const std::filesystem::path& dir, const AtbEmailData& data);

// Everything the e-mail command writes into `dir`: "atblettr.txt" for every selected student,
// then the two data files up to the first student of another institution. Throws when a file
// cannot be written.
AtbEmailData WriteAtbEmailFiles(const std::filesystem::path& dir, const LetterTables& tables,
                                const std::vector<StudentResults>& selected,
                                const std::string& instCode,
                                const std::array<std::string, 3>& organisation,
                                const store::Date& today);

// The e-mail's message text (lines), for `count` selected students.
std::vector<std::string> AtbEmailMessage(const AtbEmailData& data, int count,
                                         const std::string& contactEmail);

// "The Institutional Codes of the selected records do not match " + code.
std::string AtbMismatchMessage(const std::string& instCode);

}  // namespace ardmark::reports
