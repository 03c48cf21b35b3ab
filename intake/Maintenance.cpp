/*
 * Counts, rebuilds and purges the tables of one testing period. Both purges take the temporary
 * tables before the master ones and, within each kind, the results before the student and address
 * tables, because PurgeDates decides from the remaining results which students go. The date check
 * and the questions only return texts; the purges neither validate dates nor ask. When the user
 * gives up opening a table, the purges request the program's end and return what was done so far,
 * while CountRecords lets the exception pass.
 */
#include "intake/Maintenance.h"

#include <fmt/format.h>

#include "model/Helpers.h"
#include "model/Paths.h"
#include "periods/TestList.h"
#include "store/Table.h"

namespace ardmark::intake {

namespace fs = std::filesystem;
using store::Date;
using store::Table;
using store::Value;

namespace {

// The results tables of one kind (assessment, score, placement), then its student and address
// tables.
struct Kind {
    std::array<const char*, 3> results;
    std::array<const char*, 2> people;
};
// Five tables per kind and two kinds make the total of 10 that the purges report to their progress
// callback.
constexpr Kind kTemporary{{"AsseTemp", "ScorTemp", "PlacTemp"}, {"StudTemp", "AddrTemp"}};
constexpr Kind kMaster{{"AsseMast", "ScorMast", "PlacMast"}, {"StudMast", "AddrMast"}};

}  // namespace

// Each pair joins a table name with a pointer to its counter, so entry i of the result belongs to
// entry i of the name arrays. A table is closed before the next is opened.
RecordCounts CountRecords(const fs::path& dataDir, Prompts& prompts) {
    RecordCounts counts;
    for (std::size_t i = 0; i < kTemporaryTables.size(); ++i) {
        for (auto [name, out] : {std::pair{kTemporaryTables[i], &counts.temporary[i]},
                                 std::pair{kMasterTables[i], &counts.master[i]}}) {
            Table t(dataDir, name);
            store::OpenOrGiveUp(t, prompts);
            *out = t.RecordCount();
            t.Close();
        }
    }
    return counts;
}

// Both choices give 20 + 8 = 28 steps, data files alone 20, setup files alone 8, and no choice 0.
int ReindexSteps(const ReindexChoice& choice) {
    return (choice.dataFiles ? 2 * 10 : 0) + (choice.setupFiles ? 2 * 4 : 0);
}

void ReindexPeriod(store::BuildContext& ctx, const ReindexChoice& choice) {
    // A period whose tables went missing (its directories deleted by hand, or an older add cut
    // short after it was listed) gets them again before its records are touched.
    const fs::path setupDir = store::PeriodSetupDir(ctx.appDir, choice.period);
    const fs::path dataDir = store::PeriodDataDir(ctx.appDir, choice.period);
    // One setup table and four data tables are looked at. The first one found missing settles the
    // matter, and the rest are not looked up.
    bool missing = !Table::Exists(setupDir, "Test");
    for (const char* name : {"AsseTemp", "AsseMast", "ScorTemp", "ScorMast"})
        missing = missing || !Table::Exists(dataDir, name);
    // Both sets are built even when one table is missing or only one kind was chosen. With neither
    // chosen the period is left as it is.
    if (missing && (choice.dataFiles || choice.setupFiles)) {
        store::BuildTPSetupTables(ctx, setupDir, false);
        store::BuildTPDataTables(ctx, dataDir, false);
    }
    if (choice.dataFiles) {
        // Comes after the missing tables are created, so that they exist, and before the data
        // tables are built again with `true`.
        periods::SyncIdentify(ctx.appDir, choice.period, ctx.prompts);
        store::BuildTPDataTables(ctx, store::PeriodDataDir(ctx.appDir, choice.period), true);
    }
    if (choice.setupFiles)
        store::BuildTPSetupTables(ctx, store::PeriodSetupDir(ctx.appDir, choice.period), true);
}

// Returns the text of the first check that fails, or an empty string when the dates can be used.
// Both ends count as inside: for a period from 1 to 31 March, those two dates pass, while a FROM
// DATE of 28 February does not.
std::string CheckPurgeDates(std::string_view fromText, std::string_view toText, const Date& begin,
                            const Date& end) {
    auto from = Date::TryParse(fromText);
    // A parsed date can still be empty, so both are tested before anything is compared.
    if (!from || from->IsEmpty()) return "You entered an invalid FROM DATE for the Date interval";
    auto to = Date::TryParse(toText);
    if (!to || to->IsEmpty()) return "You entered an invalid TO DATE for the Date interval";
    if (*from > *to) return "The FROM DATE is later than the TO DATE for the Date interval";
    // FROM is already known not to be later than TO, so one test at each end places both dates
    // within the period.
    if (*from < begin) return "The FROM DATE is not in the Date interval for the testing period";
    if (*to > end) return "The TO DATE is not in the Date interval for the testing period";
    return {};
}

std::string PurgePeriodQuestion(const std::string& periodLabel) {
    return fmt::format(
        "This procedure will delete all records in the testing period:\n\n    {}\n\n"
        "Are you sure that this is what you want to do?",
        periodLabel);
}

std::string PurgeDatesQuestion(const Date& from, const Date& to) {
    return fmt::format(
        "This procedure will delete all records in the date interval\n\n    {}  to {}\n\n"
        "Are you sure that this is what you want to do?",
        from.ToText(), to.ToText());
}

// Each table is emptied on its own, without a common transaction. After giving up, the tables
// already done stay empty and `deleted` counts their records.
PurgeResult PurgePeriod(const fs::path& dataDir, Prompts& prompts, const PurgeProgress& progress) {
    PurgeResult result;
    int done = 0;
    try {
        for (const Kind& kind : {kTemporary, kMaster}) {
            std::vector<const char*> names(kind.results.begin(), kind.results.end());
            names.insert(names.end(), kind.people.begin(), kind.people.end());
            for (const char* name : names) {
                Table t(dataDir, name);
                store::OpenOrGiveUp(t, prompts, true);
                // Counted before Zap, after which there would be nothing left to count.
                result.deleted += t.RecordCount();
                t.Zap();
                t.Close();
                if (progress) progress(++done, 10);
            }
        }
    } catch (const store::GaveUpOpening&) {
        prompts.RequestTerminate();
        result.gaveUp = true;
    }
    return result;
}

namespace {

// Deletes the records of `t` for which `match` holds, in one transaction; packs the table
// when something went. Returns how many went.
template <typename Match>
std::int64_t DeleteWhere(Table& t, Match match) {
    std::int64_t deleted = 0;
    t.BeginTransaction();
    t.First();
    while (!t.Eof()) {
        if (match(t)) {
            // No Next here: the loop relies on Delete leaving the table at the following record,
            // and a further step would skip it. With A and B matching out of A, B, C, it deletes
            // twice, then steps past C.
            t.Delete();
            ++deleted;
        } else {
            t.Next();
        }
    }
    t.Commit();
    // Runs after the commit, outside the transaction, and is skipped when no record went.
    if (deleted > 0) t.Pack();
    return deleted;
}

}  // namespace

// Each pass deletes results by date, collects their students, strikes out those who still have a
// result, and removes the rest from the student and address tables. Take a student with results of
// 5 March and 2 April and a purge of March: the first goes, the second is found, and the student's
// records stay.
PurgeResult PurgeDates(const fs::path& dataDir, const Date& from, const Date& to, Prompts& prompts,
                       const PurgeProgress& progress) {
    PurgeResult result;
    int done = 0;
    // The students whose results were deleted, over both passes.
    std::set<std::string> ssns;
    try {
        for (const Kind& kind : {kTemporary, kMaster}) {
            // The results tables stay open from their deletions to the check below.
            std::vector<std::unique_ptr<Table>> results;
            for (const char* name : kind.results) {
                results.push_back(std::make_unique<Table>(dataDir, name));
                Table& t = *results.back();
                store::OpenOrGiveUp(t, prompts, true);
                result.deleted += DeleteWhere(t, [&](const Table& r) {
                    Date d = r.AsDate("DATE");
                    // Both bounds are included. A result without a date is never deleted, and so
                    // keeps its student in the tables.
                    if (d.IsEmpty() || d < from || d > to) return false;
                    ssns.insert(r.AsString("SSN"));
                    return true;
                });
                // Set once the deletions are done, so that FindKey below searches by SSN.
                t.SetActiveTag("SSN");
                if (progress) progress(++done, 10);
            }
            // A student who keeps any result of this kind leaves the list for good: the
            // master pass must not take the master records of a student who still has a
            // temporary result.
            std::erase_if(ssns, [&](const std::string& ssn) {
                // One hit in any of the three results tables is enough to keep the student.
                for (auto& t : results)
                    if (t->FindKey({Value{ssn}})) return true;
                return false;
            });
            results.clear();
            for (const char* name : kind.people) {
                Table t(dataDir, name);
                store::OpenOrGiveUp(t, prompts, true);
                // In the master pass the set also holds students from the temporary pass who have
                // no result left in either kind.
                result.deleted += DeleteWhere(
                    t, [&](const Table& r) { return ssns.count(r.AsString("SSN")) > 0; });
                t.Close();
                if (progress) progress(++done, 10);
            }
        }
    } catch (const store::GaveUpOpening&) {
        // Deletions committed before this point stay, and `deleted` reports them.
        prompts.RequestTerminate();
        result.gaveUp = true;
    }
    return result;
}

}  // namespace ardmark::intake
