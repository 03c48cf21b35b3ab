#pragma once

#include <string>
#include <vector>

#include "model/DatabaseBuild.h"
#include "store/Table.h"

namespace ardmark::store {

// One row of a questionnaire table (TOLKQUES, VOLQUES, TEMPQUES).
struct QuestionRow {
    std::string qId;
    int qNo = 0, noQ = 0, noQLines = 0, qLineNo = 0, noR = 0;
    std::string qType;
    int rNo = 0, noRLines = 0, rLineNo = 0, noRCols = 0, rColNo = 0;
    std::string text;  // Q_R_STRING; Q_R_SHORT is its first 30 characters
    bool omit = false, ask = false, print = false, display = false;
    std::string version;
};

QuestionRow ReadQuestionRow(const Table& t);
void AppendQuestionRow(Table& t, const QuestionRow& row);

// The rows of the primary questions shipped with the program, all asked.
std::vector<QuestionRow> TemplateQuestionRows();

// Creates VOLQUES and TOLKQUES in TestDir from the shipped questions when they are missing.
// Throws GaveUpOpening when the user gave up opening one.
void InstallQuestionnaire(BuildContext& ctx);

}  // namespace ardmark::store
