#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>

namespace ardmark::cli {

// Runs "ardmark [--root DIR] COMMAND ...": results to `out`, messages to `err`.
// Without a command the main window opens through `gui` (when given). Returns the process
// exit code.
using GuiRunner = std::function<int(const std::filesystem::path& root)>;
int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err, const GuiRunner& gui = {});

}  // namespace ardmark::cli
