/*
 * Hands the arguments to RunCli with a callback that runs the GUI, and returns its result as exit
 * code.
 */
#include <iostream>

#include "main/Cli.h"
#include "main/forms/Gui.h"

int main(int argc, char** argv) {
    return ardmark::cli::RunCli(argc, argv, std::cout, std::cerr,
                                [&](const std::filesystem::path& root) {
                                    return ardmark::forms::RunGui(argc, argv, root);
                                });
}
