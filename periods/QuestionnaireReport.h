#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/Prompts.h"
#include "model/QuestionnaireTemplate.h"
#include "reports/Report.h"

namespace ardmark::periods {

// The printed questionnaire of the asked questions (rows of TOLKQUES), in question order.
// `date` is the header's date ("MM/DD/YYYY"). A question of an unknown type is reported
// through `prompts` ("Question type missing.  Contact TOLK").
reports::ReportContent QuestionnaireReport(const std::vector<store::QuestionRow>& rows,
                                           const std::string& date, Prompts& prompts);

// Reads the asked questions of TOLKQUES in TestDir. Throws store::GaveUpOpening when the user
// gave up opening it.
std::vector<store::QuestionRow> ReadAskedQuestions(const std::filesystem::path& testDir,
                                                   Prompts& prompts);

}  // namespace ardmark::periods
