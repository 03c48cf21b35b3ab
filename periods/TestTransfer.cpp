/*
 * Lists the assessments on either side of a transfer, and copies or moves chosen ones from one
 * testing period to another. A transfer handles the assessment records first, then the student and
 * address records they need, then evaluates placements in the destination, and last clears the
 * source of students left with nothing. That order matters: people are copied from the source
 * before any of them is deleted there. Lookups serve two ends throughout, testing that a record
 * exists and making it the current one for the copy or delete that follows. Giving up on a table
 * ends either operation through a flag in its result.
 */
#include "periods/TestTransfer.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "model/Helpers.h"
#include "model/Paths.h"
#include "placement/Evaluate.h"
#include "store/Files.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::periods {

namespace fs = std::filesystem;
using store::Table;
using store::Value;

namespace {

// The student and address tables, temporary and master.
constexpr std::pair<const char*, const char*> kPeopleTables[] = {{"StudTemp", "StudMast"},
                                                                 {"AddrTemp", "AddrMast"}};

const char* Name(const char* temporary, const char* master, bool isMaster) {
    return isMaster ? master : temporary;
}

// Copies every field of the current record of `from` into a new record of `to`.
void AppendCopy(const Table& from, Table& to) {
    // `from` must already stand on the record to be copied. Fields are matched by name, and those
    // the receiving table lacks are skipped, so the temporary and master tables need not have the
    // same layout.
    to.Append();
    for (const auto& f : from.Fields())
        if (to.FieldIndex(f.name) >= 0) to.Set(f.name, from.Get(f.name));
    to.Post();
}

}  // namespace

std::optional<std::vector<std::string>> TransferCodes(const std::string& kind) {
    // The forms the window knows, by abbreviation and code.
    static const std::pair<const char*, const char*> forms[] = {
        {"VOLRA-1", "L01"}, {"VOLRA-2", "L02"}, {"VOLRA-3", "L03"}, {"VOLRA-4", "L04"}};
    // Takes the first two entries of the table above, so their order matters.
    if (kind == "999") return std::vector<std::string>{forms[0].second, forms[1].second};
    // An empty list is not the same as no list: the listing then drops every row, while nullopt
    // lets all codes through.
    if (kind == "997") return std::vector<std::string>{};  // PLOV is not among them
    return std::nullopt;
}

SideListing ReadTransferSide(const fs::path& root, const TransferSide& side,
                             const std::optional<std::vector<std::string>>& codes,
                             Prompts& prompts) {
    SideListing listing;
    const fs::path data = store::PeriodDataDir(root, side.period);
    const fs::path setup = store::PeriodSetupDir(root, side.period);
    try {
        Table stud(data, Name("StudTemp", "StudMast", side.master));
        store::OpenOrGiveUp(stud, prompts);
        // Looked for before Test is opened, so a period without setup gives the message in the
        // listing instead of an attempt to open a table that is not there.
        if (!store::FindNoCase(setup, "Test.adt")) {
            listing.error = kSideNotSetUp;
            return listing;
        }
        Table test(setup, "Test"), asse(data, Name("AsseTemp", "AsseMast", side.master));
        store::OpenOrGiveUp(test, prompts);
        store::OpenOrGiveUp(asse, prompts);
        test.SetActiveTag("CODE");
        stud.SetActiveTag("SSN");
        // The listing is of one moment, even while another workstation posts.
        asse.BeginRead();
        stud.BeginRead();
        for (asse.First(); !asse.Eof(); asse.Next()) {
            const std::string code = store::TrimSpaces(asse.AsString("CODE"));
            // The first test asks whether a list was given at all, not whether it has entries.
            if (codes && std::find(codes->begin(), codes->end(), code) == codes->end()) continue;
            if (!test.FindKey({Value{code}})) continue;
            // Both lookups leave their tables on the matching record, from which the names and the
            // abbreviation are read below.
            if (!stud.FindKey({Value{asse.AsString("SSN")}})) continue;
            listing.rows.push_back({asse.AsString("SSN"), stud.AsString("LNAME"),
                                    stud.AsString("FNAME"), stud.AsString("MNAME"), code,
                                    test.AsString("TESTABRV"), asse.AsDate("DATE")});
        }
    } catch (const store::GaveUpOpening&) {
        prompts.RequestTerminate();
        listing.gaveUp = true;
        return listing;
    }
    // Each case returns five strings, padded with empty ones, because the lambda must have a
    // single return type. ISO dates sort by time even when compared as text. Id leaves the switch
    // and uses the key after it, which orders by SSN, then date, then test.
    auto key = [&](const TransferRow& r) {
        switch (side.order) {
            case TransferOrder::Name:
                return std::tuple(r.lastName, r.firstName, r.middleName, r.date.ToIso(), r.test);
            case TransferOrder::Test:
                return std::tuple(r.test, r.date.ToIso(), std::string(), std::string(),
                                  std::string());
            case TransferOrder::Date:
                return std::tuple(r.date.ToIso(), r.test, std::string(), std::string(),
                                  std::string());
            case TransferOrder::Id:
                break;
        }
        return std::tuple(r.ssn, r.date.ToIso(), r.test, std::string(), std::string());
    };
    // Rows with equal keys keep the order in which the table gave them.
    std::stable_sort(listing.rows.begin(), listing.rows.end(),
                     [&](const auto& a, const auto& b) { return key(a) < key(b); });
    return listing;
}

TransferResult TransferTests(const fs::path& root, const TransferSide& source,
                             const TransferSide& destination, const std::vector<TransferKey>& keys,
                             bool move, Prompts& prompts) {
    TransferResult result;
    // Only the numbers are compared, so a transfer between the temporary and master tables of one
    // period is refused too, before any table is opened.
    if (source.period == destination.period) {
        result.error = kSamePeriod;
        return result;
    }
    const fs::path src = store::PeriodDataDir(root, source.period);
    const fs::path dst = store::PeriodDataDir(root, destination.period);
    std::vector<TransferKey> movedKeys;
    try {
        {
            Table from(src, Name("AsseTemp", "AsseMast", source.master));
            Table to(dst, Name("AsseTemp", "AsseMast", destination.master));
            store::OpenOrGiveUp(from, prompts);
            store::OpenOrGiveUp(to, prompts);
            from.SetActiveTag("SSNCODE");
            to.SetActiveTag("SSNCODE");
            for (const auto& k : keys) {
                // SSN, code and date together pick out one assessment, so a student's other tests,
                // even of the same form, are not touched.
                std::vector<Value> key = {Value{k.ssn}, Value{k.code}, Value{k.date}};
                if (!from.FindKey(key)) continue;  // no longer there: skipped
                // A record the destination already holds is not copied again, but a move still
                // deletes it from the source. With three keys, one of them already there, a move
                // gives copied 2 and moved 3.
                if (!to.FindKey(key)) {
                    AppendCopy(from, to);
                    ++result.copied;
                }
                if (move) {
                    // Must come after the copy, which reads the source's current record.
                    from.Delete();
                    ++result.moved;
                    movedKeys.push_back(k);
                }
            }
        }
        std::vector<std::string> ssns;
        std::vector<store::Date> dates;
        // The two lists run in step, one entry per key, and include keys that were skipped above.
        for (const auto& k : keys) {
            ssns.push_back(k.ssn);
            dates.push_back(k.date);
        }
        for (auto [temporary, master] : kPeopleTables) {
            Table from(src, Name(temporary, master, source.master));
            Table to(dst, Name(temporary, master, destination.master));
            store::OpenOrGiveUp(from, prompts);
            store::OpenOrGiveUp(to, prompts);
            from.SetActiveTag("SSN");
            to.SetActiveTag("SSN");
            // The set handles each student once, however many tests are chosen. A person already
            // in the destination is left as is. The source is searched last, so it stands on the
            // record to copy.
            for (const auto& ssn : std::set<std::string>(ssns.begin(), ssns.end()))
                if (!to.FindKey({Value{ssn}}) && from.FindKey({Value{ssn}})) AppendCopy(from, to);
        }
        // A destination of 989 is evaluated; 990 and above, such as 999, is not, and `placed`
        // stays false.
        if (destination.period < 990) {
            placement::EvaluationOptions eval{dst,
                                              store::PeriodSetupDir(root, destination.period),
                                              destination.master,
                                              !destination.master,
                                              destination.master,
                                              {}};
            placement::EvaluatePlacements(ssns, dates, eval, prompts);
            if (destination.master) placement::MarkHighestPlacements(dst, prompts);
            result.placed = true;
        }
        if (move) {
            // Students of the source left without any assessment or score go from it.
            Table asse(src, Name("AsseTemp", "AsseMast", source.master));
            Table scor(src, Name("ScorTemp", "ScorMast", source.master));
            store::OpenOrGiveUp(asse, prompts);
            store::OpenOrGiveUp(scor, prompts);
            asse.SetActiveTag("SSN");
            scor.SetActiveTag("SSN");
            std::set<std::string> gone;
            // Only students whose records were really deleted are looked at. One remaining
            // assessment or score is enough to keep a student in the source.
            for (const auto& k : movedKeys)
                if (!asse.FindKey({Value{k.ssn}}) && !scor.FindKey({Value{k.ssn}}))
                    gone.insert(k.ssn);
            // The same students are removed from both the student and the address table, so
            // neither keeps a record the other has lost.
            for (auto [temporary, master] : kPeopleTables) {
                Table t(src, Name(temporary, master, source.master));
                store::OpenOrGiveUp(t, prompts);
                t.SetActiveTag("SSN");
                for (const auto& ssn : gone)
                    if (t.FindKey({Value{ssn}})) t.Delete();
            }
        }
    } catch (const store::GaveUpOpening&) {
        prompts.RequestTerminate();
        // The counts reached before the user gave up stay in the result.
        result.gaveUp = true;
    }
    return result;
}

}  // namespace ardmark::periods
