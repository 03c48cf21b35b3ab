/*
 * Turns the CLI11 command tree into two texts, a roff manual page and a bash completion script.
 * Both start from AllCommands(), which flattens the tree into pairs of command and path, and take
 * each command's options from DocumentedOptions(), so hidden options appear in neither. The manual
 * page escapes its texts with Roff() and names with RoffName(); the completion writes lookup
 * functions keyed by path, which a fixed shell function then queries. Nothing here changes the
 * tree, but the collected pointers are valid only while the app lives.
 */
#include "main/CliDocs.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <sstream>

#include "main/Cli.h"
#include "main/Version.h"

namespace ardmark::cli {

namespace {

// roff text: backslashes and the minus of an option kept literal, a leading dot or quote
// taken as text rather than a request.
std::string Roff(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The start of the text counts as following a blank, so a leading minus is escaped too.
        // "--root" becomes "\-\-root", while the hyphen inside "mark-sense" stays an ordinary one
        // that roff may break at.
        const char before = i == 0 ? ' ' : text[i - 1];
        if (c == '\\')
            out += "\\e";
        else if (c == '-' && (before == ' ' || before == '-' || before == '(' || before == '"' ||
                              before == '['))
            out += "\\-";
        else
            out += c;
    }
    // "\&" prints nothing but moves the dot or quote off the start of the line, where roff would
    // read a request and drop the text.
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
    return out;
}

// A name the user types (a command, an option): every minus kept literal.
std::string RoffName(const std::string& name) {
    // Unlike Roff(), this also escapes a minus between letters: "--dry-run" becomes
    // "\-\-dry\-run", so it can be copied from the page and typed.
    std::string out;
    for (char c : name)
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// A flag has a maximum of zero and takes no word after it. The manual page then shows no
// placeholder, and the completion offers no file names.
bool TakesValue(const CLI::Option& option) {
    return option.get_type_size_max() > 0 && option.get_expected_max() > 0;
}

// The parent is added before its children, which gives the depth-first order. The program's own
// path is empty, so its children get no leading blank: "periods", then "periods add".
void AddCommands(const CLI::App& command, const std::string& path, std::vector<CommandPath>& all) {
    all.push_back({&command, path});
    // The filter that accepts everything is needed: without one, get_subcommands() returns only
    // the commands found on the parsed command line.
    for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; }))
        AddCommands(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), all);
}

// "INT:INT in [1 - 999]": the value's kind and what is said of it.
std::pair<std::string, std::string> SplitType(const std::string& type) {
    // Split at the first colon only. "INT:INT in [1 - 999]" has it at 3 and gives "INT" and "INT
    // in [1 - 999]"; a type without a colon is all kind and has no detail.
    auto colon = type.find(':');
    if (colon == std::string::npos) return {type, {}};
    return {type.substr(0, colon), type.substr(colon + 1)};
}

void WriteOption(std::ostream& man, const CLI::Option& option) {
    auto [kind, detail] = SplitType(option.get_type_name());
    // After .TP roff takes the next line as the tag and what follows as its indented text, so the
    // name and its placeholder must stay on one line.
    man << ".TP\n";
    if (option.nonpositional()) {
        // The second argument asks for all names of the option, short and long, not just one.
        man << "\\fB" << RoffName(option.get_name(false, true)) << "\\fR";
        if (TakesValue(option)) man << " \\fI" << Roff(kind.empty() ? "VALUE" : kind) << "\\fR";
    } else {
        man << "\\fI" << Roff(option.get_name(true)) << "\\fR";
    }
    man << '\n' << Roff(option.get_description());
    // The remarks are gathered first so that the brackets appear only when there is something in
    // them. A required option with the range above ends in "(required; INT in [1 \- 999])".
    std::vector<std::string> notes;
    if (option.get_required() && option.nonpositional()) notes.emplace_back("required");
    if (!detail.empty()) notes.push_back(detail);
    if (option.get_expected_max() > 1) notes.emplace_back("may be given more than once");
    if (!notes.empty()) {
        std::string joined;
        for (const auto& n : notes)
            joined += (joined.empty() ? "" : "; ") + n;
        man << " (" << Roff(joined) << ")";
    }
    man << '\n';
}

// The command in bold, then COMMAND if it has subcommands, in brackets when it can do without one,
// then its positionals in order. Other options are not listed singly but stand as one [OPTIONS] at
// the end.
std::string Synopsis(const CLI::App& command, const std::string& path) {
    std::string text = "\\fBardmark " + RoffName(path) + "\\fR";
    if (!command.get_subcommands([](const CLI::App*) { return true; }).empty())
        text +=
            command.get_require_subcommand_min() > 0 ? " \\fICOMMAND\\fR" : " [\\fICOMMAND\\fR]";
    bool options = false;
    for (const CLI::Option* o : DocumentedOptions(command, false)) {
        if (o->get_positional())
            text += " \\fI" + Roff(o->get_name(true)) + "\\fR";
        else
            options = true;
    }
    if (options) text += " [\\fIOPTIONS\\fR]";
    return text;
}

}  // namespace

std::vector<CommandPath> AllCommands(const CLI::App& app) {
    std::vector<CommandPath> all;
    AddCommands(app, "", all);
    return all;
}

// An option with an empty group is hidden, as BuildCli() does for --man. With top set the help
// flag is kept.
std::vector<const CLI::Option*> DocumentedOptions(const CLI::App& command, bool top) {
    const CLI::Option* help = command.get_help_ptr();
    return command.get_options(
        [&](const CLI::Option* o) { return !o->get_group().empty() && (top || o != help); });
}

std::string ManPage(const CLI::App& app) {
    std::ostringstream man;
    man << ".TH ARDMARK 1 \"\" \"ardmark " << ARDMARK_VERSION << "\" \"User Commands\"\n"
        << ".SH NAME\n"
        << "ardmark \\- scoring, placement and records of mark\\-sense answer sheets\n"
        << ".SH SYNOPSIS\n"
        << "\\fBardmark\\fR [\\fB\\-\\-root\\fR \\fIDIR\\fR]\n.br\n"
        << "\\fBardmark\\fR [\\fB\\-\\-root\\fR \\fIDIR\\fR] \\fICOMMAND\\fR "
           "[\\fIOPTIONS\\fR]\n"
        << ".SH DESCRIPTION\n"
        << Roff(app.get_description()) << ".\n.PP\n"
        << "Without a command, ardmark opens its main window on the data root (a set\\-up "
           "window first when the data root is not set up yet, then the login). With a "
           "command it does that one thing on the data root and ends: results go to standard "
           "output, messages to standard error.\n.PP\n"
        << "The global options may be given before or after the command.\n"
        << ".SH OPTIONS\n";
    const auto commands = AllCommands(app);
    for (const CLI::Option* o : DocumentedOptions(app, true))
        WriteOption(man, *o);
    man << ".SH COMMANDS\n";
    for (const auto& [command, path] : commands) {
        // The program itself is the entry with the empty path; its options are already under
        // OPTIONS.
        if (path.empty()) continue;
        // The quotes make a path of several words a single argument of .SS.
        man << ".SS \"" << RoffName(path) << "\"\n"
            << Synopsis(*command, path) << "\n.PP\n"
            << Roff(command->get_description()) << ".\n";
        for (const CLI::Option* o : DocumentedOptions(*command, false))
            WriteOption(man, *o);
    }
    man << ".SH EXIT STATUS\n";
    // The same table feeds the footer of --help, so the two cannot disagree.
    for (const auto& c : kExitCodes)
        man << ".TP\n.B " << c.code << '\n' << Roff(c.meaning) << '\n';
    man << ".SH ENVIRONMENT\n"
        << ".TP\n.B ARDMARK_ROOT\n"
        << "The data root when \\fB\\-\\-root\\fR is not given.\n"
        << ".SH FILES\n"
        << ".TP\n.I ~/.local/share/ardmark\n"
        << "The data root when neither \\fB\\-\\-root\\fR nor \\fBARDMARK_ROOT\\fR names "
           "one: the installation settings (ardmark\\-install.ini), the tables and the "
           "testing periods' data.\n";
    return man.str();
}

std::string BashCompletion(const CLI::App& app) {
    const auto commands = AllCommands(app);
    // Writes one shell function that maps a command path to a list of words. The program is the
    // case "", and an unknown path prints nothing. The doubled braces are fmt's way of writing a
    // single one.
    auto caseOf = [&](const char* function, const auto& words) {
        std::string text = fmt::format("_ardmark_{}() {{\n    case \"$1\" in\n", function);
        for (const auto& c : commands)
            text += fmt::format("    \"{}\") echo \"{}\" ;;\n", c.path, words(*c.command));
        return text + "    esac\n}\n";
    };
    // Words are separated by single blanks, because the script finds a word by looking for it
    // between blanks. DocumentedOptions() is called with top set, so here, unlike on the manual
    // page, every command offers its help flag.
    auto names = [](const CLI::App& command, bool valuesOnly) {
        std::string words;
        for (const CLI::Option* o : DocumentedOptions(command, true)) {
            if (!o->nonpositional() || (valuesOnly && !TakesValue(*o))) continue;
            for (const auto& s : o->get_snames())
                words += (words.empty() ? "-" : " -") + s;
            for (const auto& l : o->get_lnames())
                words += (words.empty() ? "--" : " --") + l;
        }
        return words;
    };
    std::string script = "# bash completion of ardmark, written by \"ardmark --bash-completion\"\n";
    // _ardmark follows the typed words with this list: after "ardmark periods add" the path has
    // grown from "" to "periods" to "periods add", and scopes holds all three. A word that is no
    // subcommand of the current path is passed over.
    script += caseOf("commands", [](const CLI::App& command) {
        std::string words;
        for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; }))
            words += (words.empty() ? "" : " ") + sub->get_name();
        return words;
    });
    script += caseOf("options", [&](const CLI::App& c) { return names(c, false); });
    // The subset of the options that take a value. When the word before the cursor is one of them,
    // the script completes file names instead of options or commands.
    script += caseOf("valued", [&](const CLI::App& c) { return names(c, true); });
    // The options of a command's parents count too: they may follow the command.
    script += R"sh(_ardmark() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local path="" scope="" i w
    local -a scopes=("")
    for ((i = 1; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        if [[ " $(_ardmark_commands "$path") " == *" $w "* ]]; then
            path="${path:+$path }$w"
            scopes+=("$path")
        fi
    done
    local options="" valued=""
    for scope in "${scopes[@]}"; do
        options+=" $(_ardmark_options "$scope")"
        valued+=" $(_ardmark_valued "$scope")"
    done
    if [[ $prev == -* && "$valued " == *" $prev "* ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$(_ardmark_commands "$path")" -- "$cur"))
    fi
}
complete -F _ardmark ardmark
)sh";
    return script;
}

}  // namespace ardmark::cli
