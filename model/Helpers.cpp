#include "model/Helpers.h"
#include "model/IniKeys.h"

#include <fmt/format.h>

#include <functional>
#include <optional>

#include "store/Errors.h"
#include "store/Files.h"
#include "store/IniFile.h"
#include "store/TextHelpers.h"

namespace ardmark::store {

namespace fs = std::filesystem;

namespace {

// The retries of every open: eleven silent ones a moment apart, then the question; OK starts
// another series. `question` gives the question's text from the engine's reason.
bool OpenWithRetries(Table& table, Prompts& prompts,
                     const std::function<std::string(const std::string&)>& question,
                     const std::string& cancelled) {
    int retries = 0;
    // On from the first failure until the table opens or the question is asked.
    std::optional<BusyCursor> busy;
    std::string cause;
    for (;;) {
        try {
            table.Close();
            table.Open();
            return true;
        } catch (const EngineError& e) {
            cause = e.what();
            if (!busy) busy.emplace(prompts);
            if (retries < 11) {
                ++retries;
                // A short pause lets another program finish with the table; without it the
                // twelve attempts would all fall within the same instant.
                prompts.Pause(std::chrono::milliseconds(100));
                continue;
            }
            busy.reset();
            if (prompts.Show(BoxKind::Error, question(cause), {Button::OK, Button::Cancel}) ==
                Button::OK) {
                retries = 0;
                continue;
            }
            prompts.Show(BoxKind::Error, cancelled, {Button::OK});
            return false;
        }
    }
}

}  // namespace

bool OpenTableWithRetry(Table& table, Prompts& prompts) {
    // The system's text, with the engine's reason (damaged, not a database, no access, held by
    // another program) on a line of its own.
    auto question = [&table](const std::string& cause) {
        return fmt::format("Unable to open Table: {}{}{}{}{}{}OK to retry?",
                           AddSlash(table.Directory().string()), table.Name(),
                           table.Kind() == TableKind::Adt ? ".ADT." : ".DBF.", kLineBreak, cause,
                           kLineBreak);
    };
    return OpenWithRetries(table, prompts, question, "Cancelled.  The program will be terminated.");
}

bool OpenTableWithRetry(Table& table, Prompts& prompts, const RetryTexts& texts) {
    return OpenWithRetries(
        table, prompts, [&texts](const std::string&) { return texts.question; }, texts.cancelled);
}

std::string TPFilterExpression(const fs::path& dir) {
    IniFile ini(dir / inikeys::TolkTaIni);
    std::string filter;
    auto add = [&](const IniKey& key, int number) {
        if (ini.ReadBool(key)) return;
        std::string term = fmt::format("(TPNUMBER <> {})", number);
        filter = filter.empty() ? term : filter + "and " + term;
    };
    add(inikeys::DisplayPlovOptions, 997);
    add(inikeys::DisplayVolraAtbOptions, 999);
    add(inikeys::DisplayResearchTpOptions, 998);
    return filter;
}

void OpenOrGiveUp(Table& table, Prompts& prompts, bool exclusive) {
    if (exclusive) table.SetExclusive(true);
    if (!OpenTableWithRetry(table, prompts)) throw GaveUpOpening{};
}

TestingPeriodList ListTestingPeriods(const fs::path& iniDir, const fs::path& tableDir,
                                     Prompts& prompts) {
    TestingPeriodList list;
    IniFile tpIni(tableDir / inikeys::TolkTpIni);
    list.currentName = tpIni.ReadString(inikeys::TolkTpCurrentName);
    std::string filter = TPFilterExpression(iniDir);
    // The program keeps TOLKTP as a native table; a dBase TOLKTP (as other programs of the
    // office write it) is read as well.
    TableKind kind = TableKind::Adt;
    if (!Table::Exists(tableDir, "TOLKTP", TableKind::Adt)) {
        if (!Table::Exists(tableDir, "TOLKTP", TableKind::Dbf)) {
            prompts.Show(BoxKind::Plain, "Error in locating TOLKTP.DBF", {Button::OK});
            return list;
        }
        kind = TableKind::Dbf;
    }
    Table tp(tableDir, "TOLKTP", kind);
    if (!OpenTableWithRetry(tp, prompts)) {
        prompts.RequestTerminate();
        return list;
    }
    // A dBase table brings no tags: its order is built in memory as the program's own is.
    if (!tp.HasTag("TPCATEGORY"))
        tp.CreateTag({"TPCATEGORY", "DESCEND(TPSETUP)+DTOS(TPBEGDATE)", "", false, false});
    tp.SetActiveTag("TPCATEGORY");
    if (!filter.empty()) tp.SetFilter(filter);
    for (tp.First(); !tp.Eof(); tp.Next()) {
        list.numbers.push_back(std::to_string(tp.AsInteger("TPNUMBER")));
        list.labels.push_back(tp.AsString("TPLABEL"));
    }
    tp.ClearFilter();
    tp.Close();
    list.ok = true;
    return list;
}

void WipeDirectory(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::error_code ignored;
        if (!entry.is_directory(ignored)) fs::remove(entry.path(), ignored);
    }
    fs::remove(dir);  // throws when the directory is not empty or cannot be removed
}

std::string DefRowsToText(const std::vector<DefRow>& rows) {
    std::string text;
    for (const auto& r : rows)
        text += fmt::format("{},{},{},{};", r[0], r[1], r[2], r[3]);
    return text;
}

void CreateTableFromDefs(const fs::path& dir, const std::string& name, TableKind kind,
                         const std::vector<DefRow>& rows) {
    Table::Create(dir, name, DefRowsToText(rows), kind);
}

}  // namespace ardmark::store
