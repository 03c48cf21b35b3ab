#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "model/Installation.h"
#include "model/Prompts.h"

namespace ardmark::cli {

// Posts the testing period's temporary tables to its master tables; prints per table the
// records in master before, added and remaining, then the held-back students and the
// institutions without test units. Without a user it runs at the complete access level (90);
// with one, the password comes from ARDMARK_PASSWORD or is asked without echo, and the login
// decides the level. Non-zero when the login fails or the posting stops.
// Refused, posting nothing, while scanned sheets of the period wait for review, unless
// `leaveUnreviewed`.
int RunPost(const std::filesystem::path& root, int period, const std::optional<std::string>& user,
            std::ostream& out, std::ostream& err, bool leaveUnreviewed = false);

// The access level of a user's login (password from ARDMARK_PASSWORD, else asked without
// echo), or nullopt with the reason on `err`.
std::optional<int> LoginLevel(const std::filesystem::path& root, const std::string& user,
                              const store::Installation& install, Prompts& prompts,
                              std::ostream& err);

}  // namespace ardmark::cli
