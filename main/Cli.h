#pragma once

#include <iosfwd>

namespace ardmark::cli {

// Runs "ardmark [--root DIR] COMMAND ...": results to `out`, messages to `err`.
// Returns the process exit code.
int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace ardmark::cli
