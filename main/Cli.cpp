#include "main/Cli.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <iostream>
#include <ostream>

#include <unistd.h>

#include "main/CliPrompts.h"
#include "main/CommandGroup.h"
#include "main/Commands.h"
#include "main/Dump.h"
#include "main/IntakeCommands.h"
#include "main/PlacementCommands.h"
#include "main/PostCommand.h"
#include "main/ReportCommands.h"
#include "store/Errors.h"
#include "store/FieldDef.h"
#include "store/Files.h"
#include "store/Helpers.h"
#include "store/Installation.h"
#include "store/Paths.h"

namespace ardmark::cli {

namespace fs = std::filesystem;
using namespace ardmark::store;

namespace {

struct DumpOptions {
    std::string table;
    int period = -1;
    std::string dir;
    std::string tag;
};

int RunDump(const fs::path& root, const DumpOptions& o, std::ostream& out, std::ostream& err) {
    std::vector<fs::path> dirs;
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

}  // namespace

int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err, GuiRunner gui) {
    CLI::App app{"Ardmark: scoring, placement and records of mark-sense answer sheets", "ardmark"};
    app.require_subcommand(0, 1);
    std::string rootOption;
    app.add_option("--root", rootOption,
                   "Data root (default: $ARDMARK_ROOT, else ~/.local/share/ardmark)");

    DumpOptions dump;
    auto* dumpCmd = app.add_subcommand("dump", "Write a table's records as CSV to standard output");
    dumpCmd->add_option("TABLE", dump.table, "Table name, without extension")->required();
    auto* periodOpt = dumpCmd->add_option(
        "--period", dump.period,
        "Testing period: look in its data directory, then its set-up directory");
    periodOpt->check(CLI::Range(0, 999));
    dumpCmd->add_option("--dir", dump.dir, "Directory of the table")->excludes(periodOpt);
    dumpCmd->add_option("--tag", dump.tag, "Index tag whose order to use (default: stored order)");

    InitOptions init;
    auto* initCmd = app.add_subcommand(
        "init", "Build the tree and tables of the data root and write its installation settings");
    initCmd->add_option("--service-user", init.serviceUser, "Service user name (2 characters)");
    initCmd->add_option("--service-code", init.serviceCode, "Service code (5 digits)");
    initCmd->add_option("--master-password", init.masterPassword,
                        "Initial password of the MASTERPASSWORD account");
    initCmd->add_option("--front-end", init.frontEnd,
                        "Front-end directory (scanner front ends and the scanning server's "
                        "directory zpx); default: the program's directory");
    initCmd->add_option("--volra-password", init.volraPassword,
                        "Initial password of the VOLRA account");

    auto* periodsCmd = app.add_subcommand("periods", "List or add testing periods");
    periodsCmd->require_subcommand(1);
    auto* listCmd = periodsCmd->add_subcommand("list", "List the testing periods");
    AddPeriodOptions add;
    auto* addCmd = periodsCmd->add_subcommand("add", "Add a testing period with its tables");
    addCmd->add_option("NUMBER", add.number, "Number, 1 to 999")->required();
    addCmd->add_option("LABEL", add.label, "Name, up to 20 characters")->required();
    addCmd->add_option("BEGIN", add.begin, "Begin date MM/DD/YYYY")->required();
    addCmd->add_option("END", add.end, "End date MM/DD/YYYY")->required();
    addCmd->add_option("--describe", add.describe, "Description, up to 240 characters");

    auto* testsCmd = app.add_subcommand("tests", "The tests of a testing period");
    testsCmd->require_subcommand(1);
    int showPeriod = 0;
    auto* testsShow =
        testsCmd->add_subcommand("show", "List the tests with their scan and print flags");
    testsShow->add_option("--period", showPeriod, "Testing period")
        ->required()
        ->check(CLI::Range(1, 999));
    TestSetOptions testSet;
    auto* testsSet = testsCmd->add_subcommand("set", "Change a test's scan and print flags");
    testsSet->add_option("--period", testSet.period, "Testing period")
        ->required()
        ->check(CLI::Range(1, 999));
    testsSet->add_option("CODE", testSet.code, "Test code, such as L01")->required();
    testsSet->add_option("--scan", testSet.scan, "yes or no")->check(CLI::IsMember({"yes", "no"}));
    testsSet->add_option("--print", testSet.print, "yes or no")
        ->check(CLI::IsMember({"yes", "no"}));

    auto* rulesCmd =
        app.add_subcommand("rules", "Placement rules of a testing period as JSON files");
    rulesCmd->require_subcommand(1);
    int rulesPeriod = 0;
    std::string rulesFile;
    auto* rulesLoad = rulesCmd->add_subcommand("load", "Replace the rules with those of a file");
    auto* rulesSave = rulesCmd->add_subcommand("save", "Write the rules to a file");
    auto* rulesCheck =
        rulesCmd->add_subcommand("check", "Report each level's test as logical or not");
    for (auto* c : {rulesLoad, rulesSave, rulesCheck})
        c->add_option("--period", rulesPeriod, "Testing period")
            ->required()
            ->check(CLI::Range(1, 999));
    rulesLoad->add_option("FILE", rulesFile, "JSON rules file")->required();
    rulesSave->add_option("FILE", rulesFile, "JSON rules file")->required();

    int recalcPeriod = 0;
    bool recalcMaster = false, recalcTemporary = false, recalcErase = false;
    auto* recalcCmd = app.add_subcommand("recalc", "Recalculate the course placements of a period");
    recalcCmd->add_option("--period", recalcPeriod, "Testing period")
        ->required()
        ->check(CLI::Range(1, 999));
    auto* masterFlag = recalcCmd->add_flag("--master", recalcMaster, "The master tables");
    auto* tempFlag = recalcCmd->add_flag("--temporary", recalcTemporary, "The temporary tables");
    masterFlag->excludes(tempFlag);
    recalcCmd->add_flag("--erase", recalcErase, "Erase all prior placement records first");

    int scoreForm = 0;
    std::string responses;
    auto* scoreCmd = app.add_subcommand("score", "Score one sheet's responses");
    scoreCmd->add_option("--form", scoreForm, "Form 1 to 4")->required()->check(CLI::Range(1, 4));
    scoreCmd->add_option("RESPONSES", responses, "The marks, one per item")->required();

    auto* formsCmd = app.add_subcommand("forms", "The VOLRA forms the program carries");
    formsCmd->require_subcommand(1);
    int showForm = 0;
    auto* formsShow = formsCmd->add_subcommand("show", "A form's name, key, map and scale");
    formsShow->add_option("FORM", showForm, "Form 1 to 4")->required();

    ReadCommandOptions read;
    std::string readFile, readDate, readInst;
    int readForm = 0;
    auto* readCmd = app.add_subcommand("read", "Read a scan file into a period's temporary tables");
    readCmd->add_option("--period", read.period, "Testing period")
        ->required()
        ->check(CLI::Range(1, 999));
    auto* fileOpt = readCmd->add_option("--file", readFile,
                                        "Scan file (default: ARDMARK.ASC in the data root)");
    auto* dateOpt = readCmd->add_option("--date", readDate, "Batch test date MM/DD/YYYY");
    auto* formOpt = readCmd->add_option("--form", readForm, "Batch form 1 to 4");
    auto* instOpt = readCmd->add_option("--inst", readInst, "Batch institution code");

    int postPeriod = 0;
    std::string postUser;
    auto* postCmd =
        app.add_subcommand("post", "Post a period's temporary tables to its master tables");
    postCmd->add_option("--period", postPeriod, "Testing period")
        ->required()
        ->check(CLI::Range(1, 999));
    auto* userOpt = postCmd->add_option(
        "--user", postUser, "Log in as this user (password from ARDMARK_PASSWORD or asked)");

    auto* questCmd = app.add_subcommand("questionnaire", "The background questionnaire");
    questCmd->require_subcommand(1);
    std::string questPdf;
    auto* questPrint = questCmd->add_subcommand("print", "Write the printed questionnaire");
    questPrint->add_option("--pdf", questPdf, "PDF file to write")->required();

    CommandGroups groups;
    // Command families that live in files of their own register here.
    groups.push_back(AddExportCommands(app));
    groups.push_back(AddLetterCommands(app));
    groups.push_back(AddMaintenanceCommands(app));
    groups.push_back(AddUtilizationCommands(app));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e, out, err);
    }
    fs::path root =
        ResolveDataRoot(rootOption.empty() ? std::nullopt : std::optional<std::string>(rootOption));
    // Students' numbers and birth dates: what the program creates is its user's alone, or its
    // staff group's when the installation names one.
    RestrictNewFiles(root);
    try {
        if (*dumpCmd) return RunDump(root, dump, out, err);
        if (*initCmd) return RunInit(root, init, out, err);
        if (*listCmd) return RunPeriodsList(root, out, err);
        if (*addCmd) return RunPeriodsAdd(root, add, out, err);
        if (*questPrint) return RunQuestionnairePrint(root, questPdf, out, err);
        if (*testsShow) return RunTestsShow(root, showPeriod, out, err);
        if (*postCmd)
            return RunPost(root, postPeriod,
                           *userOpt ? std::optional<std::string>(postUser) : std::nullopt, out,
                           err);
        if (*scoreCmd) return RunScore(scoreForm, responses, out, err);
        if (*formsShow) return RunFormsShow(showForm, out, err);
        if (*readCmd) {
            if (*fileOpt) read.file = readFile;
            if (*dateOpt) read.date = readDate;
            if (*formOpt) read.form = readForm;
            if (*instOpt) read.inst = readInst;
            return RunRead(root, read, out, err);
        }
        if (*rulesLoad) return RunRulesLoad(root, rulesPeriod, rulesFile, out, err);
        if (*rulesSave) return RunRulesSave(root, rulesPeriod, rulesFile, out, err);
        if (*rulesCheck) return RunRulesCheck(root, rulesPeriod, out, err);
        if (*recalcCmd) {
            if (!recalcMaster && !recalcTemporary) {
                err << "ardmark: recalc needs --master or --temporary\n";
                return 2;
            }
            return RunRecalc(root, recalcPeriod, recalcMaster, recalcErase, out, err);
        }
        if (*testsSet) return RunTestsSet(root, testSet, out, err);
        for (auto& group : groups)
            if (auto rc = group->RunIfChosen(root, out, err)) return *rc;
    } catch (const StoreError& e) {
        err << "ardmark: " << e.what() << '\n';
        return 1;
    }
    if (gui) return gui(root);
    out << app.help();
    return 0;
}

}  // namespace ardmark::cli
