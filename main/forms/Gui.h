#pragma once

#include <filesystem>

namespace ardmark::forms {

// Opens the main window on the data root; returns the exit code of the program.
int RunGui(int argc, char** argv, const std::filesystem::path& root);

}  // namespace ardmark::forms
