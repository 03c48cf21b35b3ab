// "db check" and "db migrate": where the native tables live, and moving them to a server.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <ostream>

#include "main/commands/CommandGroup.h"
#include "store/Database.h"
#include "store/Errors.h"
#include "store/Migrate.h"

namespace ardmark::cli {

namespace fs = std::filesystem;

namespace {

// The constructor registers the commands, parsing fills in m_to and marks the chosen subcommand,
// and RunIfChosen then acts on it. The App pointers are not owned: the application they come from
// must outlive this object.
class DbCommands final : public CommandGroup {
public:
    explicit DbCommands(CLI::App& app) {
        m_db = app.add_subcommand("db", "The database the tables live in");
        // "db" alone is thus a parse error and never reaches RunIfChosen.
        m_db->require_subcommand(1);
        m_check = m_db->add_subcommand(
            "check",
            "Show the backend, the server's connection and version and each schema's "
            "tables with their record counts");
        m_migrate = m_db->add_subcommand(
            "migrate", "Copy the data root's table files into a PostgreSQL database");
        // The option is bound to m_to by reference, so this object must stay at its address until
        // parsing is over; the unique_ptr that holds it sees to that.
        m_migrate
            ->add_option("--to", m_to,
                         "libpq connection string of the database (a password is best kept in "
                         "~/.pgpass)")
            ->required();
    }

    std::optional<int> RunIfChosen(const fs::path& root, std::ostream& out,
                                   std::ostream& err) override {
        try {
            // A CLI::App converts to true once its subcommand was given on the command line.
            if (*m_check) return Check(out);
            if (*m_migrate) return Migrate(root, out, err);
        } catch (const store::StoreError& e) {
            err << "ardmark: " << e.what() << '\n';
            return 1;
        }
        // Neither command was chosen, so RunCli goes on to the next group.
        return std::nullopt;
    }

private:
    static int Check(std::ostream& out) {
        const store::DatabaseSettings& settings = store::CurrentDatabase();
        // With table files there is no server to ask, so the answer ends here.
        if (settings.backend == store::BackendKind::Sqlite) {
            out << "Backend: sqlite (table files in the directories of " << settings.root.string()
                << ")\n";
            return 0;
        }
        store::ServerReport r = store::CheckServer(settings);
        out << "Backend: postgresql\nConnection: " << r.connection << "\nServer: " << r.version
            << '\n';
        std::string schema;
        for (const auto& t : r.tables) {
            // A heading is printed whenever the schema differs from the previous row's, so the
            // report's tables need to be grouped by schema: a, a, b gives two headings, a, b, a
            // gives three.
            if (t.schema != schema) out << "Schema " << (schema = t.schema) << '\n';
            // A negative count marks a missing table, while 0 is a real count of an empty one.
            if (t.records < 0)
                out << fmt::format("  {:<12} (its table is missing)\n", t.table);
            else
                out << fmt::format("  {:<12} {:>9} records\n", t.table, t.records);
        }
        return 0;
    }

    int Migrate(const fs::path& root, std::ostream& out, std::ostream& err) const {
        // The callback writes each table's line as the copy reports it, so lines already printed
        // remain if a later table throws.
        auto done = store::MigrateRoot(root, m_to, [&](const store::TableCount& t) {
            out << fmt::format("{}.{}  {} records\n", t.schema, t.table, t.records);
        });
        // The summary goes to err, leaving out with table lines only. The connection string may
        // contain a password, hence the masking before it is shown.
        err << fmt::format(
            "{} tables copied to {}. The table files are unchanged; the program uses the "
            "database once ardmark-install.ini says [Database] Backend=postgresql with this "
            "Connection.\n",
            done.size(), store::MaskPassword(m_to));
        return 0;
    }

    CLI::App* m_db = nullptr;
    CLI::App* m_check = nullptr;
    CLI::App* m_migrate = nullptr;
    std::string m_to;
};

}  // namespace

std::unique_ptr<CommandGroup> AddDbCommands(CLI::App& app) {
    return std::make_unique<DbCommands>(app);
}

}  // namespace ardmark::cli
