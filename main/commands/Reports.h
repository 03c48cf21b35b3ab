#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>

class QGuiApplication;

namespace ardmark::cli {

// Fonts and PDF writing need a GUI application object: one is made when none exists (without
// a display it runs offscreen). Keep the result alive while reports are written.
std::unique_ptr<QGuiApplication> GuiForReports();

// "questionnaire print --pdf FILE": the printed questionnaire as a PDF.
int RunQuestionnairePrint(const std::filesystem::path& root, const std::string& pdf,
                          std::ostream& out, std::ostream& err);

}  // namespace ardmark::cli
