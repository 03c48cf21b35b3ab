#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace ardmark::cli {

// Posts the testing period's temporary tables to its master tables; prints per table the
// records in master before, added and remaining, then the held-back students and the
// institutions without test units. Without a user it runs at the complete access level (90);
// with one, the password comes from ARDMARK_PASSWORD or is asked without echo, and the login
// decides the level. Non-zero when the login fails or the posting stops.
int RunPost(const std::filesystem::path& root, int period, const std::optional<std::string>& user,
            std::ostream& out, std::ostream& err);

}  // namespace ardmark::cli
