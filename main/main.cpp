#include <iostream>

#include "main/Cli.h"

int main(int argc, char** argv) {
    return ardmark::cli::RunCli(argc, argv, std::cout, std::cerr);
}
