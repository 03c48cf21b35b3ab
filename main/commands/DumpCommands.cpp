/*
 * Finds one table in a set-up, period or named directory and writes its records to an output
 * stream as CSV. AddDumpCommands registers the options, which the parser stores in the group
 * object; RunIfChosen then hands them to RunDump, which locates and opens the table, sets the
 * order and starts a read. DumpCsv walks the open table within that read, turning each value into
 * text by its field type, escaping it if asked, and quoting it last.
 */
#include "main/commands/DumpCommands.h"

#include <unistd.h>
#include <CLI/CLI.hpp>
#include <iostream>
#include "main/CliPrompts.h"
#include "main/commands/CommandGroup.h"
#include "model/Helpers.h"
#include "model/Paths.h"
#include "store/FieldDef.h"
#include "store/Files.h"

#include <fmt/format.h>

#include <ostream>

#include "store/TextHelpers.h"

namespace ardmark::cli {

namespace fs = std::filesystem;
using namespace ardmark::store;

std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        // A quote inside the field is doubled, so a"b comes out as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

// The null test comes first, so an empty value gives an empty cell whatever its type. After it the
// declared field type picks the alternative to read, and std::get throws if the value holds
// another one.
std::string CellText(const FieldDef& f, const Value& v) {
    if (IsNull(v)) return {};
    switch (f.type) {
        case FieldType::Logical:
            return std::get<bool>(v) ? "T" : "F";
        case FieldType::Date:
            return std::get<Date>(v).ToText();
        case FieldType::DateTime:
            return std::get<store::DateTime>(v).ToText();
        case FieldType::Numeric:
            // A field with decimals may hold a double or a whole number; both print with the
            // declared places, so 5 with two decimals becomes 5.00.
            if (f.decimals > 0) {
                double x = std::holds_alternative<double>(v)
                               ? std::get<double>(v)
                               : static_cast<double>(std::get<std::int64_t>(v));
                return fmt::format("{:.{}f}", x, f.decimals);
            }
            return std::to_string(std::get<std::int64_t>(v));
        case FieldType::Integer:
            return std::to_string(std::get<std::int64_t>(v));
        case FieldType::Character: {
            std::string s = std::get<std::string>(v);
            // Only trailing blanks go; a text of nothing but blanks ends up empty.
            while (!s.empty() && s.back() == ' ')
                s.pop_back();
            return s;
        }
        case FieldType::Memo:
            return std::get<std::string>(v);
    }
    return {};
}

}  // namespace

// Needs an open table, with its tag already set if an order is wanted; the walk moves the table's
// position and leaves it at the end.
void DumpCsv(Table& table, std::ostream& out, const std::vector<std::string>& hidden,
             bool escapeControls) {
    std::vector<const FieldDef*> fields;
    for (const auto& f : table.Fields()) {
        bool hide = false;
        for (const auto& h : hidden)
            hide = hide || NamesEqual(f.name, h);
        if (!hide) fields.push_back(&f);
    }
    for (size_t i = 0; i < fields.size(); ++i)
        out << (i ? "," : "") << CsvField(fields[i]->name);
    out << "\r\n";
    for (table.First(); !table.Eof(); table.Next()) {
        for (size_t i = 0; i < fields.size(); ++i) {
            std::string cell = CellText(*fields[i], table.Get(fields[i]->name));
            // Escaping comes before quoting, so that CsvField judges the text as it will be
            // printed.
            if (escapeControls) cell = EscapeControls(cell);
            out << (i ? "," : "") << CsvField(cell);
        }
        out << "\r\n";
    }
}

namespace {

struct DumpOptions {
    std::string table;
    // -1 means no period was given, since 0 is a period the option accepts.
    int period = -1;
    std::string dir;
    std::string tag;
};

int RunDump(const fs::path& root, const DumpOptions& o, std::ostream& out, std::ostream& err) {
    std::vector<fs::path> dirs;
    // A named directory wins over a period, and with neither the set-up directory of the root is
    // searched.
    if (!o.dir.empty()) {
        dirs.push_back(ResolveNoCase(o.dir));
    } else if (o.period >= 0) {
        dirs.push_back(PeriodDataDir(root, o.period));
        dirs.push_back(PeriodSetupDir(root, o.period));
    } else {
        dirs.push_back(SetupDir(root));
    }
    for (const auto& dir : dirs) {
        for (TableKind kind : {TableKind::Adt, TableKind::Dbf}) {
            // In each directory the Adt kind is tried before Dbf, and the first table that exists
            // is the one dumped; later matches are not looked at.
            if (!Table::Exists(dir, o.table, kind)) continue;
            Table table(dir, o.table, kind);
            CliPrompts prompts(err);
            if (!OpenTableWithRetry(table, prompts)) return 1;
            if (!o.tag.empty()) table.SetActiveTag(o.tag);
            // The user table's password hashes are never printed.
            std::vector<std::string> hidden;
            if (NamesEqual(o.table, "TOLKINFO")) hidden.push_back("PASSWORD");
            // One snapshot from the first record to the last: a posting meanwhile cannot cut
            // the walk short.
            table.BeginRead();
            // Escaping applies only when the output is std::cout itself and standard output is a
            // terminal; a redirected dump keeps its characters unchanged.
            DumpCsv(table, out, hidden, &out == &std::cout && ::isatty(STDOUT_FILENO) != 0);
            table.Commit();
            return 0;
        }
    }
    std::string where;
    for (const auto& d : dirs)
        where += (where.empty() ? "" : " or ") + d.string();
    err << fmt::format("ardmark: table {} not found in {}\n", o.table, where);
    return 1;
}

class DumpCommands final : public CommandGroup {
public:
    explicit DumpCommands(CLI::App& app) {
        m_cmd = app.add_subcommand("dump", "Write a table's records as CSV to standard output");
        m_cmd->add_option("TABLE", m_o.table, "Table name, without extension")->required();
        auto* period = m_cmd->add_option(
            "--period", m_o.period,
            "Testing period: look in its data directory, then its set-up directory");
        period->check(CLI::Range(0, 999));
        m_cmd->add_option("--dir", m_o.dir, "Directory of the table")->excludes(period);
        m_cmd->add_option("--tag", m_o.tag, "Index tag whose order to use (default: stored order)");
    }

    std::optional<int> RunIfChosen(const fs::path& root, std::ostream& out,
                                   std::ostream& err) override {
        if (*m_cmd) return RunDump(root, m_o, out, err);
        return std::nullopt;
    }

private:
    // Owned by the application, which must outlive this group.
    CLI::App* m_cmd;
    DumpOptions m_o;
};

}  // namespace

std::unique_ptr<CommandGroup> AddDumpCommands(CLI::App& app) {
    return std::make_unique<DumpCommands>(app);
}

}  // namespace ardmark::cli
