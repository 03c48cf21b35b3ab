#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace ardmark::cli {

// Prints the sixteen results of scoring the responses on the form, then the accuracy, on
// one line separated by blanks.
int RunScore(int form, const std::string& responses, std::ostream& out, std::ostream& err);

// Prints the form's resources as name=, form=, abbreviation=, items=, key=, map= and scale=
// lines; fails for a form the program carries nothing for.
int RunFormsShow(int form, std::ostream& out, std::ostream& err);

struct ReadCommandOptions {
    int period = 0;
    std::optional<std::filesystem::path> file;  // default: ARDMARK.ASC in the data root
    // Batch values as the scanning loop gives them; without them each record's own are used.
    std::optional<std::string> date;  // MM/DD/YYYY
    std::optional<int> form;
    std::optional<std::string> inst;  // default: ARDMARK.ini [Institution] Code
};
// Reads a scan file into the testing period's temporary tables; prints the counts before
// and added per table and the rejected sheets. Non-zero when the reading stopped.
int RunRead(const std::filesystem::path& root, const ReadCommandOptions& options, std::ostream& out,
            std::ostream& err);

}  // namespace ardmark::cli
