#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace ardmark::cli {

// The manual page ardmark(1), in roff, written from the program's own command definitions so
// that it names exactly what --help and the parser know.
std::string ManPage(const CLI::App& app);

// The bash completion of the commands and options, from the same definitions.
std::string BashCompletion(const CLI::App& app);

// A command with the words that lead to it ("periods add") and its parent's path.
struct CommandPath {
    const CLI::App* command;
    std::string path;  // empty for the program itself
};
// The program and every command below it, depth first, in the order they were defined.
std::vector<CommandPath> AllCommands(const CLI::App& app);
// The options a command documents: its own, without the hidden ones and, below the program,
// without the help flag every command repeats.
std::vector<const CLI::Option*> DocumentedOptions(const CLI::App& command, bool top);

}  // namespace ardmark::cli
