#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "reports/AtbFiles.h"

// The ATB results e-mail as the letter window fills the e-mail dialog: recipients from the
// institution's row of INSTID, the subject, the three files and the message text.
namespace ardmark::reports {

struct AtbMail {
    std::string college, code;
    std::string to, cc;  // the institution's contact; its test administrator unless the same
    std::string subject;
    std::vector<std::filesystem::path> attachments;
    std::vector<std::string> body;
};

// nullopt when INSTID has no institution with the code. Throws store errors when INSTID
// cannot be opened.
std::optional<AtbMail> ComposeAtbMail(const std::filesystem::path& appDir,
                                      const std::filesystem::path& setupDir,
                                      const std::string& instCode, const AtbEmailData& data,
                                      int count, const std::string& contactEmail);

// The three files in the data root, as the e-mail attaches them: "atblettr.txt",
// "atbfile.csv", "atbfile.txt", found without regard to case.
std::vector<std::filesystem::path> AtbAttachments(const std::filesystem::path& appDir);

}  // namespace ardmark::reports
