/*
 * Creates the directories and tables a data root lacks, fills new tables with their first records
 * and builds the index tags. BuildAtStart runs the whole: directories, set-up tables, then the
 * set-up and data tables of each testing period listed in TOLKTP. A table with tags goes through
 * CreateIfMissing and then BuildTags or, for results, BuildResultTags, which also removes repeated
 * records. Tables whose tags already stand are passed over unless a rebuild is asked. BuildContext
 * carries the root, the prompts, the clock and an optional observer through all the steps.
 */
#include "model/DatabaseBuild.h"

#include <fmt/format.h>

#include "model/DataModel.h"
#include "model/FormResources.h"
#include "model/Helpers.h"
#include "model/Installation.h"
#include "model/Paths.h"
#include "model/QuestionnaireTemplate.h"
#include "store/Errors.h"
#include "store/Files.h"
#include "store/TextHelpers.h"

namespace ardmark::store {

namespace fs = std::filesystem;

namespace {

void Say(BuildContext& ctx, const std::string& text) {
    if (ctx.observer) ctx.observer->Message(text);
}

// One step of 2 for a table, whether its tags are built or already stand, so the progress adds up
// the same either way.
void Advance(BuildContext& ctx) {
    if (ctx.observer) ctx.observer->Advance(2);
}

// A table that exists is left as it is, even with other fields. The created flag tells the caller
// whether first records are due.
void CreateIfMissing(const fs::path& dir, const model::TableDefinition& def,
                     const std::string& name, bool* created = nullptr) {
    bool missing = !Table::Exists(dir, name);
    if (missing) CreateTableFromDefs(dir, name, TableKind::Adt, def.rows);
    if (created) *created = missing;
}

std::string Where(const fs::path& dir, const std::string& name) {
    return AddSlash(dir.string()) + name;
}

enum class OnFailure { PassOver, Raise };

// Opens the table exclusively for building its index tags; false (after advancing the
// progress) when its index file stands and no rebuild was asked. Throws GaveUpOpening when
// the user gave up opening it.
bool OpenForTags(BuildContext& ctx, Table& t, bool rebuild) {
    if (rebuild) t.ForgetTags();
    if (t.TagsStand()) {
        Advance(ctx);
        return false;
    }
    OpenOrGiveUp(t, ctx.prompts, true);
    return true;
}

// Builds the tags of a table when its index file is missing (or a rebuild was asked): open it
// exclusively, pack it, create its tags in order.
void BuildTags(BuildContext& ctx, const fs::path& dir, const std::string& name,
               const std::vector<TagDef>& tags, bool rebuild, OnFailure onFailure,
               bool* built = nullptr) {
    if (built) *built = false;
    Table t(dir, name);
    // The table is opened here, outside the try: GaveUpOpening reaches the caller even with
    // PassOver, which covers just packing and tagging.
    if (!OpenForTags(ctx, t, rebuild)) return;
    try {
        Say(ctx, "Packing " + Where(dir, name) + " . . .");
        t.First();
        t.Pack();
        Say(ctx, "Reindexing " + Where(dir, name) + " . . .");
        for (const auto& tag : tags)
            t.CreateTag(tag);
        if (built) *built = true;
    } catch (const StoreError&) {
        // With PassOver the table is still closed and its progress counted below; built stays
        // false, so the caller can tell that the tags were not finished.
        if (onFailure == OnFailure::Raise) throw;
    }
    t.Close();
    Advance(ctx);
}

}  // namespace

namespace {

// Assessments, scores and placements: SSNCODE first, then later records of the same SSN,
// CODE and DATE are removed before the other tags are built.
void BuildResultTags(BuildContext& ctx, const fs::path& dir, const model::TableDefinition& def,
                     const std::string& name, bool rebuild) {
    Table t(dir, name);
    if (!OpenForTags(ctx, t, rebuild)) return;
    Say(ctx, "Packing " + Where(dir, name) + " . . .");
    t.Pack();
    Say(ctx, "Reindexing " + Where(dir, name) + " . . .");
    std::vector<TagDef> tags = def.TagsOf(name);
    // The walk below needs this tag alone: it puts records with the same SSN, CODE and DATE next
    // to each other, so comparing each with the one before is enough.
    t.CreateTag(tags.front());
    t.SetActiveTag(tags.front().name);
    bool deleted = false;
    std::string prev;
    bool havePrev = false;
    t.BeginTransaction();
    t.First();
    while (!t.Eof()) {
        // The separator keeps the fields apart: without it "12" and "3" would make the same key as
        // "1" and "23".
        std::string key =
            t.AsString("SSN") + '\x1f' + t.AsString("CODE") + '\x1f' + t.AsDate("DATE").ToIso();
        // prev stays on the record that was kept, so of the keys A, A, A, B the first A and B
        // remain. There is no Next() on this path: the loop counts on Delete() leaving the cursor
        // on the record that follows.
        if (havePrev && key == prev) {
            t.Delete();
            deleted = true;
            continue;
        }
        prev = key;
        havePrev = true;
        t.Next();
    }
    t.Commit();
    // Packed again before the other tags are built, so these index just the records that remain.
    if (deleted) t.Pack();
    for (size_t i = 1; i < tags.size(); ++i)
        t.CreateTag(tags[i]);
    // Comes after the tags, as the marking can find records by the SSN index. PlacTemp is not
    // marked here.
    if (NamesEqual(name, "PlacMast")) {
        t.BeginTransaction();
        MarkHighestInTable(t);
        t.Commit();
    }
    t.Close();
    Advance(ctx);
}

// Adds the records L01, L02 and S01 to S04 where they are missing. A code already there is skipped
// whole, so changed texts and settings survive a rebuild. The table must be open and have its CODE
// tag, by which FindKey searches.
void AddTestDefaults(Table& test) {
    test.SetActiveTag("CODE");
    for (int form : {1, 2}) {
        std::string code = fmt::format("L0{}", form);
        if (test.FindKey({code})) continue;
        int base = FormResourceBase(form);
        auto res = [&](int n) { return FormResource(base + n).value_or(""); };
        test.Append();
        test.SetString("CODE", code);
        test.SetString("TEST", res(1));
        test.SetString("FORM", res(2));
        test.SetString("TESTABRV", res(3));
        test.SetString("NO_ITEMS", res(4));
        test.SetString("SUBJECT", "LANGUAGE");
        test.SetString("T_TEST", res(1));
        test.SetString("T_FORM", res(2));
        test.SetString("T_TESTABRV", res(3));
        test.SetInteger("PRN_CORR", 50);
        test.SetInteger("PRN_TRAN", 0);
        test.SetInteger("LOOK_CORR", 50);
        test.SetInteger("LOOK_TRAN", 0);
        test.SetBoolean("SCAN", true);
        test.SetBoolean("PRINT", true);
        test.SetBoolean("LOOKUP", true);
        test.Post();
    }
    for (int k = 1; k <= 4; ++k) {
        std::string code = fmt::format("S0{}", k);
        if (test.FindKey({code})) continue;
        test.Append();
        test.SetString("CODE", code);
        test.SetString("TEST", fmt::format("Score {}", k));
        test.SetString("TESTABRV", fmt::format("Scr {}", k));
        test.SetString("SUBJECT", "SCORE");
        for (const char* f : {"PRN_CORR", "PRN_TRAN", "LOOK_CORR", "LOOK_TRAN"})
            test.SetInteger(f, 0);
        for (const char* f : {"SCAN", "PRINT", "LOOKUP"})
            test.SetBoolean(f, false);
        test.Post();
    }
}

// Works character by character, so the ampersand of an entity it has just written is not escaped
// again. The text must be plain: markup passed in would show as typed characters.
std::string RichBlock(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return "<p style=\"font-family:'Courier New'; font-size:11pt\">" + escaped + "</p>";
}

}  // namespace

std::string DefaultLetterBlock(int tpNumber, int block) {
    if (tpNumber == 999) {
        return RichBlock(
            block == 1
                ? "You recently took an \"ability to benefit\" test required by the U.S. "
                  "Department of Education for students who apply for federal financial aid and "
                  "do not have a high school diploma or equivalent.  The test you took is for ESL "
                  "students who subsequently enroll in an ESL class or vocational program with an "
                  "ESL component."
                : "A Minimum scaled score of a 90 is required.");
    }
    return RichBlock(block == 1
                         ? "Here are the results of the placement test(s) you recently took. "
                           "The purpose of these tests is to help ensure your success by "
                           "placing you the most appropriate courses."
                         : "We wish you every success in your studies.");
}

void BuildDirectories(const BuildContext& ctx) {
    const fs::path& root = ctx.appDir;
    for (const char* sub :
         {"", "EXPORT", "UPLOAD", "SETUP", "DATA", "TEST", "SETUP/SETUP999", "SETUP/SETUP998",
          "DATA/DATA999", "DATA/DATA998", "REMOTE", "REMOTE/DATA", "REMOTE/BACKUP"}) {
        fs::path dir = ResolveNoCase(root / sub);
        if (!fs::is_directory(dir)) fs::create_directories(dir);
    }
    if (!ctx.tempDir.empty() && !fs::is_directory(ctx.tempDir)) fs::create_directories(ctx.tempDir);
    CreateDefaultDriveDirectories(root);
}

void EnsureLetterBlocks(BuildContext& ctx, int tpNumber) {
    Table rpt(SetupDir(ctx.appDir), "RPTSETUP");
    OpenOrGiveUp(rpt, ctx.prompts);
    rpt.SetActiveTag("TPNUMBER");
    // Only a period without a record gets the default texts; a record that stands, edited or not,
    // is left alone. The search needs the TPNUMBER tag, so RPTSETUP must have been created and
    // tagged before.
    if (!rpt.FindKey({std::int64_t{tpNumber}})) {
        rpt.Append();
        rpt.SetInteger("TPNUMBER", tpNumber);
        rpt.SetString("BLOCK1", DefaultLetterBlock(tpNumber, 1));
        rpt.SetString("BLOCK2", DefaultLetterBlock(tpNumber, 2));
        rpt.Post();
    }
    rpt.Close();
}

// The order matters: RPTSETUP and TOLKTP must stand with their tags before the loop near the end
// writes letter blocks. In a new root, periods 998 and 999 are in TOLKTP by then, so they get
// theirs too.
void BuildSetupTables(BuildContext& ctx, bool rebuild) {
    fs::path dir = SetupDir(ctx.appDir);
    // Users: the master record and the first user, their passwords as hashes.
    if (!Table::Exists(dir, "TOLKINFO")) {
        // Checked before the table is created: otherwise a failed run would leave an empty user
        // table, and the next run would find it standing and add no accounts.
        if (!ctx.accounts)
            throw StoreError(
                fmt::format("The user table {} is missing and no initial passwords are set; run "
                            "\"ardmark init\"",
                            Where(dir, "TOLKINFO")));
        CreateIfMissing(dir, model::TolkInfo(), "TOLKINFO");
        Table users(dir, "TOLKINFO");
        OpenOrGiveUp(users, ctx.prompts, true);
        for (auto [name, hash, level] :
             {std::tuple{"MASTERPASSWORD", ctx.accounts->masterPasswordHash, 99},
              std::tuple{"VOLRA", ctx.accounts->volraPasswordHash, 90}}) {
            users.Append();
            users.SetString("NAME", name);
            users.SetString("PASSWORD", hash);
            users.SetInteger("SECURITY", level);
            users.Post();
        }
        users.Close();
    }
    bool created = false;
    CreateIfMissing(dir, model::InstId(), "INSTID", &created);
    BuildTags(ctx, dir, "INSTID", model::InstId().tags, rebuild, OnFailure::Raise);
    // A new table starts with one blank record, as LETTERHD does below; a table that already stood
    // gets none, even when it is empty.
    if (created) {
        Table inst(dir, "INSTID");
        OpenOrGiveUp(inst, ctx.prompts);
        inst.Append();
        inst.Post();
    }
    CreateIfMissing(dir, model::RptSetup(), "RPTSETUP");
    BuildTags(ctx, dir, "RPTSETUP", model::RptSetup().tags, rebuild, OnFailure::Raise);
    CreateIfMissing(dir, model::LetterHd(), "LETTERHD", &created);
    if (created) {
        Table head(dir, "LETTERHD");
        OpenOrGiveUp(head, ctx.prompts);
        head.Append();
        head.Post();
    }
    CreateIfMissing(dir, model::TolkTp(), "TOLKTP", &created);
    // The two fixed periods are written before the tags are built, so the build indexes them with
    // the rest. Both begin and end today and carry 'Aux', which keeps them out of the TPBEGDATE
    // tag.
    if (created) {
        Table tp(dir, "TOLKTP");
        OpenOrGiveUp(tp, ctx.prompts);
        for (auto [n, label] : {std::pair{998, "Research"}, std::pair{999, "Ability to Benefit"}}) {
            tp.Append();
            tp.SetInteger("TPNUMBER", n);
            tp.SetString("TPLABEL", label);
            tp.SetDate("TPBEGDATE", ctx.clock.Today());
            tp.SetDate("TPENDDATE", ctx.clock.Today());
            tp.SetString("TPSETUP", "Aux");
            tp.Post();
        }
    }
    BuildTags(ctx, dir, "TOLKTP", model::TolkTp().tags, rebuild, OnFailure::Raise);
    for (int n : {999, 998})
        BuildTPDataTables(ctx, PeriodDataDir(ctx.appDir, n), rebuild);
    Table tp(dir, "TOLKTP");
    OpenOrGiveUp(tp, ctx.prompts);
    std::vector<int> numbers;
    for (tp.First(); !tp.Eof(); tp.Next())
        numbers.push_back(static_cast<int>(tp.AsInteger("TPNUMBER")));
    tp.Close();
    for (int n : numbers)
        EnsureLetterBlocks(ctx, n);
    // The questionnaire and its template, shipped with the program.
    InstallQuestionnaire(ctx);
}

void BuildTPSetupTables(BuildContext& ctx, const fs::path& dir, bool rebuild) {
    if (!fs::is_directory(dir)) fs::create_directories(dir);
    const auto& testDef = model::Test();
    if (Table::Exists(dir, testDef.name)) {
        Table probe(dir, testDef.name);
        bool wrong = false;
        try {
            probe.Open();
            // 17 is the number of rows in model::Test(). A table with another count is dropped
            // with its records and made anew below; the drop waits until the probe has closed the
            // table.
            wrong = probe.Fields().size() != 17;
            probe.Close();
        } catch (const EngineError&) {  // in use or unreadable: left for the open below to report
        }
        if (wrong) Table::Drop(dir, testDef.name);
    }
    CreateIfMissing(dir, testDef, testDef.name);
    bool built = false;
    BuildTags(ctx, dir, testDef.name, testDef.tags, rebuild, OnFailure::PassOver, &built);
    // The defaults come with a fresh build of the tags. When the tags already stood nothing is
    // added, so a default record someone deleted is not put back at the next start.
    if (built) {
        Table test(dir, testDef.name);
        OpenOrGiveUp(test, ctx.prompts);
        AddTestDefaults(test);
        test.Close();
    }
    for (const auto* def : {&model::Sequence(), &model::PlacLevl(), &model::PlacCrit()}) {
        CreateIfMissing(dir, *def, def->name);
        BuildTags(ctx, dir, def->name, def->tags, rebuild, OnFailure::PassOver);
    }
}

void BuildTPDataTables(BuildContext& ctx, const fs::path& dir, bool rebuild) {
    if (!fs::is_directory(dir)) fs::create_directories(dir);
    // The sheets waiting for review.
    CreateIfMissing(dir, model::Review(), model::Review().name);
    BuildTags(ctx, dir, model::Review().name, model::Review().tags, rebuild, OnFailure::PassOver);
    for (const auto* def : model::DataPairs()) {
        // Compares addresses, which works because each definition is a single static object.
        // Students and Addresses have no CODE field, so the search for repeated records in
        // BuildResultTags can't serve them.
        bool results = def != &model::Students() && def != &model::Addresses();
        for (const std::string& name : {def->name, def->masterName}) {
            CreateIfMissing(dir, *def, name);
            if (!results) {
                BuildTags(ctx, dir, name, def->TagsOf(name), rebuild, OnFailure::PassOver);
                continue;
            }
            try {
                BuildResultTags(ctx, dir, *def, name, rebuild);
            } catch (const GaveUpOpening&) {
                // Results must not be used without their keys: the program ends now, whatever
                // the command that built them does next.
                ctx.prompts.RequestTerminate();
                throw;
            }
        }
    }
}

void EmptyTemporaryTables(const fs::path& dataDir, Prompts& prompts) {
    bool gaveUp = false;
    for (const char* name : {"STUDTEMP", "ADDRTEMP", "ASSETEMP", "SCORTEMP", "PLACTEMP"}) {
        Table t(dataDir, name);
        // A table given up stays as it is; the others are emptied all the same.
        try {
            OpenOrGiveUp(t, prompts, true);
        } catch (const GaveUpOpening&) {
            gaveUp = true;
            continue;
        }
        try {
            t.Zap();
        } catch (const StoreError&) {  // the table is closed and released all the same
        }
        t.Close();
    }
    // Raised after the loop, so the caller learns of a table given up once the others have had
    // their turn.
    if (gaveUp) throw GaveUpOpening{};
}

void BuildAtStart(BuildContext& ctx) {
    BuildDirectories(ctx);
    BuildSetupTables(ctx, false);
    Table tp(SetupDir(ctx.appDir), "TOLKTP");
    OpenOrGiveUp(tp, ctx.prompts);
    // In a new root this includes 998 and 999, whose data tables BuildSetupTables has built
    // already; where their tags stand, the second visit just advances the progress.
    std::vector<int> numbers;
    for (tp.First(); !tp.Eof(); tp.Next())
        numbers.push_back(static_cast<int>(tp.AsInteger("TPNUMBER")));
    tp.Close();
    for (int n : numbers) {
        BuildTPSetupTables(ctx, PeriodSetupDir(ctx.appDir, n), false);
        BuildTPDataTables(ctx, PeriodDataDir(ctx.appDir, n), false);
    }
}

// The highest valid placement of each student and sequence: on SSNCODED (SSN and CODE
// descending, valid placements only) the first record of each run of the same SSN and the
// same first two characters of CODE. One statement numbers each run once and writes only the
// records whose mark changes.
std::string MarkHighestStatement(std::int64_t afterRecNo) {
    // NULL counts as empty and trailing blanks are dropped, so a code padded to its field width
    // equals the bare one.
    const std::string ssn = "rtrim(coalesce(\"SSN\",''))", code = "rtrim(coalesce(\"CODE\",''))";
    // A NULL P_STATUS counts as not valid. Records that are not valid stay outside the statement,
    // and their DUPLICATE keeps its value.
    std::string valid = "coalesce(\"P_STATUS\",0) <> 0";
    // Only the students of the records after `afterRecNo` can change rank: the others keep
    // their marks (the SSN tag's index finds their records).
    if (afterRecNo > 0)
        valid +=
            fmt::format(" AND {0} IN (SELECT {0} FROM data WHERE rowid > {1})", ssn, afterRecNo);
    // For one student with the valid codes AB01, AB03 and CD02, the run AB gives 1 to AB03 and 0
    // to AB01, and the run CD gives 1 to CD02. Of two equal codes the higher rowid wins. NULL is
    // tested apart because in SQL a comparison with NULL is not true, which would leave an
    // unmarked record unmarked.
    return fmt::format(
        "UPDATE data SET \"DUPLICATE\" = m.first FROM (SELECT rowid AS rid, CASE WHEN "
        "row_number() OVER (PARTITION BY {0}, substr({1},1,2) ORDER BY {1} DESC, rowid DESC) = 1 "
        "THEN 1 ELSE 0 END AS first FROM data WHERE {2}) AS m WHERE data.rowid = m.rid AND "
        "(data.\"DUPLICATE\" IS NULL OR data.\"DUPLICATE\" <> m.first)",
        ssn, code, valid);
}

// An afterRecNo of 0 or less ranks the whole table. No transaction is opened here; BuildResultTags
// puts its own around the call.
void MarkHighestInTable(Table& plac, std::int64_t afterRecNo) {
    plac.ExecuteUpdate(MarkHighestStatement(afterRecNo));
}

}  // namespace ardmark::store
