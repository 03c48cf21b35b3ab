#include "intake/Posting.h"

#include <fmt/format.h>

#include <set>

#include "model/DatabaseBuild.h"
#include "model/Helpers.h"
#include "store/Database.h"
#include "store/Errors.h"
#include "store/FieldDef.h"
#include "store/Table.h"
#include "store/Transfer.h"

namespace ardmark::intake {

namespace fs = std::filesystem;
using store::Table;

namespace {

struct Pair {
    const char* temp;
    const char* master;
    std::vector<std::string> key;
};

const std::array<Pair, 5>& Pairs() {
    static const std::array<Pair, 5> pairs = {{
        {"StudTemp", "StudMast", {"SSN"}},
        {"AddrTemp", "AddrMast", {"SSN"}},
        {"AsseTemp", "AsseMast", {"SSN", "CODE", "DATE"}},
        {"ScorTemp", "ScorMast", {"SSN", "CODE", "DATE"}},
        {"PlacTemp", "PlacMast", {"SSN", "CODE", "DATE"}},
    }};
    return pairs;
}

constexpr int kFullAccess = 100;
constexpr int kAtbPeriod = 999;

// Units used and left per institution from every test in AsseMast; the lines of those
// whose balance is used up. Throws store::GaveUpOpening when the user gave up opening a table.
void AccountTestUnits(const ProgramState& state, Prompts& prompts,
                      std::vector<std::string>& zeroBalance) {
    Table inst(state.setupDir, "INSTID");
    store::OpenOrGiveUp(inst, prompts);
    inst.SetActiveTag("CODE");
    Table asse(state.currentTPDataDir, "AsseMast");
    store::OpenOrGiveUp(asse, prompts);
    asse.SetActiveTag("INSTID");
    asse.First();
    while (!asse.Eof()) {
        std::string group = asse.AsString("GRPNUMBER");
        std::int64_t used = 0;
        for (; !asse.Eof() && asse.AsString("GRPNUMBER") == group; asse.Next())
            ++used;
        if (!inst.FindKey({store::Value{group}})) continue;
        std::int64_t remain = inst.AsInteger("No_Ordered") - used;
        inst.Edit();
        inst.SetInteger("No_Used", used);
        inst.SetInteger("No_Remain", remain);
        inst.Post();
        if (remain <= 0)
            zeroBalance.push_back(fmt::format("{}   {}    Balance: {}", inst.AsString("CODE"),
                                              inst.AsString("COLLEGE"), remain));
    }
}

// After an engine error the counts are the tables': what each temporary table holds remains,
// and what its master table gained was added (a commit cut off by a lost server may or may
// not have been written). They are counted on connections of their own, the posting's may
// have gone; a table that cannot be reached keeps its count, each pair moving whole or not
// at all.
void CountAfterFailure(const fs::path& dir, std::array<PostingCounts, 5>& counts) {
    for (size_t i = 0; i < Pairs().size(); ++i) {
        try {
            Table temp(dir, Pairs()[i].temp);
            temp.Open();
            counts[i].remaining = temp.RecordCount();
            Table master(dir, Pairs()[i].master);
            master.Open();
            counts[i].added = master.RecordCount() - counts[i].master;
        } catch (const store::StoreError&) {
        }
    }
}

}  // namespace

PostingResult PostTemporaryToMaster(const ProgramState& state, Prompts& prompts,
                                    const PostingProgress& progress) {
    PostingResult r;
    const int steps = static_cast<int>(Pairs().size()) + 2;
    int done = 0;
    bool goOn = true;
    auto step = [&] {
        ++done;
        if (progress && !progress(done, steps)) goOn = false;
    };
    const fs::path& dir = state.currentTPDataDir;
    auto gaveUp = [&] {
        prompts.SetBusy(false);
        if (!prompts.TerminateRequested()) prompts.RequestTerminate();
        r.outcome = PostingOutcome::GaveUp;
        return r;
    };
    bool counted = false;  // the counts before posting were taken
    prompts.SetBusy(true);
    try {
        // No other workstation reads into this period's temporary tables or posts them
        // meanwhile: a reading's students would otherwise be posted before its placements.
        store::NameHold intake(dir, kIntakeHold, true, kIntakeBusy);
        for (size_t i = 0; i < Pairs().size(); ++i) {
            Table master(dir, Pairs()[i].master);
            store::OpenOrGiveUp(master, prompts);
            r.counts[i].master = master.RecordCount();
        }
        for (size_t i = 0; i < Pairs().size(); ++i) {
            Table temp(dir, Pairs()[i].temp);
            store::OpenOrGiveUp(temp, prompts);
            r.counts[i].remaining = temp.RecordCount();
        }
        counted = true;
        Table::Create(state.dataDir, kConflictTable, kConflictFields);
        Table conflicts(state.dataDir, kConflictTable);
        conflicts.SetExclusive(true);
        store::OpenOrGiveUp(conflicts, prompts);
        conflicts.CreateTag({kConflictTable, "SSN", "", false, false});

        for (const auto& p : Pairs())
            store::SetFlagAll(dir, p.temp, "DUPLICATE", false);

        std::vector<std::string> held;
        std::set<std::string> seen;
        store::ForEachKeyMatch(
            dir, "StudTemp", "StudMast", "SSN", {"SSN", "LNAME", "FNAME"},
            [&](const std::vector<std::string>& t, const std::vector<std::string>& m) {
                if (store::ToUpper(t[1]) == store::ToUpper(m[1])) return;
                // A student entered twice in the temporary table is listed once.
                if (!seen.insert(t[0]).second) return;
                held.push_back(t[0]);
                r.conflicts.push_back({t[0], t[1], t[2], m[1], m[2]});
                conflicts.Append();
                conflicts.SetString("SSN", t[0]);
                conflicts.SetString("LNAMET", t[1]);
                conflicts.SetString("FNAMET", t[2]);
                conflicts.SetString("LNAMEM", m[1]);
                conflicts.SetString("FNAMEM", m[2]);
                conflicts.Post();
            });
        conflicts.Close();
        for (const auto& p : Pairs())
            store::SetFlagWhere(dir, p.temp, "DUPLICATE", true, "SSN", held);
        step();

        // Each pair moves in one transaction: a record is in the temporary table or in the
        // master table whatever stops the program.
        for (size_t i = 0; i < Pairs().size(); ++i) {
            const auto& p = Pairs()[i];
            if (!goOn) {
                Table temp(dir, p.temp);
                store::OpenOrGiveUp(temp, prompts);
                r.counts[i].remaining = temp.RecordCount();
                continue;
            }
            // The highest placements of the students posted are marked in the same
            // transaction as their placements move, so a posting that stops (a lost
            // connection, a killed program) never leaves posted placements unmarked.
            std::function<std::string(std::int64_t)> mark;
            if (std::string_view(p.master) == "PlacMast" && state.currentTPNumber != kAtbPeriod)
                mark = [](std::int64_t last) { return store::MarkHighestStatement(last); };
            store::MoveResult m = store::MoveTable(dir, p.temp, p.master, p.key, "DUPLICATE", mark);
            r.counts[i].added = m.added;
            r.counts[i].remaining = m.remaining;
            step();
        }
        if (!goOn) r.outcome = PostingOutcome::Stopped;

        if (state.accessLevel == kFullAccess && state.currentTPNumber == kAtbPeriod)
            AccountTestUnits(state, prompts, r.zeroBalance);
        if (progress && goOn) progress(steps, steps);
    } catch (const store::GaveUpOpening&) {
        return gaveUp();
    } catch (const store::StoreError& e) {
        r.outcome = PostingOutcome::EngineError;
        r.error = e.what();
        if (counted) CountAfterFailure(dir, r.counts);
        prompts.SetBusy(false);
        prompts.Error(r.error);
        return r;
    }
    prompts.SetBusy(false);
    return r;
}

}  // namespace ardmark::intake
