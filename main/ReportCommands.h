#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace ardmark::cli {

// "questionnaire print --pdf FILE": the printed questionnaire as a PDF.
int RunQuestionnairePrint(const std::filesystem::path& root, const std::string& pdf,
                          std::ostream& out, std::ostream& err);

}  // namespace ardmark::cli
