#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/Installation.h"
#include "model/ProgramState.h"
#include "reports/AtbFiles.h"
#include "reports/Report.h"

class QGuiApplication;

namespace ardmark::cli {

// Fonts and PDF writing need a GUI application object: one is made when none exists (without
// a display it runs offscreen). Keep the result alive while reports are written.
std::unique_ptr<QGuiApplication> GuiForReports();

// Writes `content` as the PDF file `path` (whole or not at all); false, with the reason on
// err, when it cannot be written.
bool WritePdfForCommand(const reports::ReportContent& content, const std::string& path,
                        std::ostream& err);

// "questionnaire print --pdf FILE": the printed questionnaire as a PDF.
int RunQuestionnairePrint(const std::filesystem::path& root, const std::string& pdf,
                          std::ostream& out, std::ostream& err);

// The ATB results e-mail's files for students of one institution in period 999's master
// tables ("atbfiles", "mail atb"): written into the data root and named on out. nullopt, with
// the reason on err, when a student is missing or of another institution (the files written
// stay).
struct AtbFilesRun {
    ProgramState state;
    store::Installation install;
    reports::AtbEmailData data;
    int count = 0;  // students chosen
};
std::optional<AtbFilesRun> WriteAtbFilesForCommand(const std::filesystem::path& root,
                                                   const std::string& inst,
                                                   const std::vector<std::string>& ssns,
                                                   std::ostream& out, std::ostream& err);

}  // namespace ardmark::cli
