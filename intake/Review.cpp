/*
 * Keeps a period's REVIEW table, where doubtful sheets wait for a person's decision. Sheets enter
 * from the held file with their batch's values, are corrected while their state is open, and leave
 * that state by being accepted or discarded. The fixed-position record text is the shared data:
 * one table of field places drives showing, checking and replacing its parts. Accepting turns the
 * record back into a one-line scan file and runs the ordinary reading on it, and the decision is
 * stored only once that reading has completed. Edits and decisions are refused for a sheet that is
 * no longer open.
 */
#include "intake/Review.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <stdexcept>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "frontend/RecordConversion.h"
#include "intake/ReadScan.h"
#include "intake/ScanBatch.h"
#include "intake/ScanRecord.h"
#include "model/DataModel.h"
#include "model/Helpers.h"
#include "store/Files.h"
#include "store/Table.h"
#include "store/TextHelpers.h"
#include "store/Transaction.h"

namespace ardmark::intake {

namespace fs = std::filesystem;
using store::Table;

namespace {

constexpr const char* kReviewTable = "REVIEW";
// The responses start at position 74 and number 75, so the last one is at 74 + 75 - 1 = 148. Batch
// values are appended right after this length.
constexpr std::size_t kSheetLength = 148;  // a record without its batch values

// Copies the row the table stands on, so the caller must have positioned it first. The result is a
// snapshot: later edits to the table do not show in it.
ReviewSheet RowOf(const Table& t) {
    ReviewSheet s;
    s.id = t.AsInteger("ID");
    s.batch = t.AsString("BATCH");
    s.sheet = static_cast<int>(t.AsInteger("SHEET"));
    s.image = t.AsString("IMAGE");
    s.reasons = t.AsString("REASONS");
    s.record = t.AsString("RECORD");
    s.read = t.AsString("READ");
    s.marks = t.AsString("MARKS");
    s.batchValues = t.AsString("BATCHVALS");
    s.changed = t.AsBoolean("CHANGED");
    s.state = t.AsString("STATE");
    s.decidedBy = t.AsString("DECIDEDBY");
    s.decidedAt = t.AsString("DECIDEDAT");
    return s;
}

// Opens the period's review; a data directory built before the review existed gets it now.
void OpenReview(Table& t, Prompts& prompts) {
    if (!Table::Exists(t.Directory(), kReviewTable)) {
        // The table is created, then opened, and only then given its tags. The lookups in this
        // code select the ID and STATE tags, so a new table must get them before it is used.
        store::CreateTableFromDefs(t.Directory(), kReviewTable, store::TableKind::Adt,
                                   store::model::Review().rows);
        store::OpenOrGiveUp(t, prompts);
        for (const auto& tag : store::model::Review().tags)
            t.CreateTag(tag);
        return;
    }
    store::OpenOrGiveUp(t, prompts);
}

// Leaves the table on the found row, which callers then read or edit directly. It also switches
// the active tag to ID, so a walk in another order has to select its tag again.
bool FindId(Table& t, std::int64_t id) {
    t.SetActiveTag("ID");
    return t.FindKey({store::Value(id)});
}

// Local time, cut to whole seconds, as MM/DD/YYYY HH:MM:SS. tm counts months from 0 and years from
// 1900, hence the two additions.
std::string Now(const Clock& clock) {
    auto now = std::chrono::floor<std::chrono::seconds>(clock.Now());
    std::time_t tt = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return fmt::format("{:02d}/{:02d}/{:04d} {:02d}:{:02d}:{:02d}", tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

struct FieldPlace {
    std::size_t position;  // 1-based
    std::size_t length;
};

// Turns a field name, in either case, into its place in the record. Whole fields come from
// ReviewFields; AQ and Q with a number give a single position. Bare AQ or RESPONSES, and unknown
// names, give nullopt.
std::optional<FieldPlace> PlaceOf(const std::string& field) {
    std::string f = store::ToUpper(field);
    // AQ and RESPONSES are set a position at a time (AQ3, Q12).
    for (const auto& r : ReviewFields())
        if (f == r.name && f != "AQ" && f != "RESPONSES") return FieldPlace{r.position, r.length};
    auto numbered = [&](const char* prefix, int most,
                        std::size_t first) -> std::optional<FieldPlace> {
        std::string p(prefix);
        if (!f.starts_with(p) || f.size() == p.size()) return std::nullopt;
        std::string digits = f.substr(p.size());
        // At most two digits are let through, so stoi cannot overflow or throw. A leading zero is
        // accepted: Q05 is Q5.
        if (digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        int n = std::stoi(digits);
        if (n < 1 || n > most) return std::nullopt;
        // The number counts from 1, so 1 is taken off: AQ3 is at 44 + 3 - 1 = 46 and Q12 at 74 +
        // 12 - 1 = 85.
        return FieldPlace{first + static_cast<std::size_t>(n) - 1, 1};
    };
    if (auto aq = numbered("AQ", 15, 44)) return aq;
    return numbered("Q", kResponseCount, 74);
}

}  // namespace

const std::vector<ReviewField>& ReviewFields() {
    // The fields adjoin from position 1 to 64; positions 65 to 73 belong to none of them and are
    // not shown. Because the vector is static, iterators from separate calls belong to the same
    // container, which SetReviewFields needs for its search.
    static const std::vector<ReviewField> fields = {
        {"LNAME", 1, 13},     {"FNAME", 14, 10},
        {"SSN", 24, 9},       {"BIRTHDATE", 33, 6},
        {"LANGGROUP", 39, 2}, {"ETHNICITY", 41, 1},
        {"SEX", 42, 1},       {"FORM", 43, 1},
        {"AQ", 44, 15},       {"LEVEL", 59, 2},
        {"SPECCODE", 61, 4},  {"RESPONSES", 74, static_cast<std::size_t>(kResponseCount)}};
    return fields;
}

// Takes positions 24 to 32. A record too short to hold them gives empty text. Blanks or "?" inside
// the nine characters are kept between the dashes, so an incomplete number shows where it is
// incomplete.
std::string ReviewSheet::Ssn() const {
    std::string digits = record.size() >= 32 ? record.substr(23, 9) : std::string();
    if (digits.size() < 9) return store::TrimSpaces(digits);
    return digits.substr(0, 3) + "-" + digits.substr(3, 2) + "-" + digits.substr(5, 4);
}

// Last name from the first 13 characters, first name from the next 10. The size check before the
// second substr keeps a short record from throwing, and with no first name the comma is dropped.
std::string ReviewSheet::Name() const {
    std::string last =
        store::TrimSpaces(record.substr(0, std::min<std::size_t>(13, record.size())));
    std::string first = record.size() > 13 ? store::TrimSpaces(record.substr(13, 10)) : "";
    return first.empty() ? last : last + ", " + first;
}

std::string BatchValuesText(const std::string& date, int form, const std::string& institution) {
    // The date is padded or cut to exactly 10 characters so the form is always the eleventh.
    // Behind a 148-character record that puts the date at 149 to 158, the form at 159 and the
    // institution from 160 on.
    return store::PadRight(date, 10).substr(0, 10) + std::to_string(form).substr(0, 1) +
           institution;
}

std::size_t TakeHeldSheets(const ProgramState& state, const fs::path& heldFile,
                           std::uintmax_t offset, const std::string& batchValues,
                           Prompts& prompts) {
    std::vector<frontend::HeldSheet> rows = frontend::ReadHeldSheets(heldFile, offset);
    // Returning before the table is opened means a batch that held nothing back does not create a
    // REVIEW table.
    if (rows.empty()) return 0;
    Table t(state.currentTPDataDir, kReviewTable);
    OpenReview(t, prompts);
    // IDs continue from the highest one on the ID tag. In an empty table there is no last row and
    // numbering starts at 1.
    std::int64_t next = 1;
    t.SetActiveTag("ID");
    t.Last();
    if (!t.Eof() && !t.Bof()) next = t.AsInteger("ID") + 1;
    {
        store::Transaction tx(t);
        for (const auto& r : rows) {
            std::string record = r.record;
            // Short records are filled with blanks to the full length, because later steps cut
            // fields out by position and append the batch values directly behind.
            if (record.size() < kSheetLength) record.resize(kSheetLength, ' ');
            t.Append();
            t.SetInteger("ID", next++);
            t.SetString("BATCH", r.batch);
            t.SetInteger("SHEET", r.sheet);
            t.SetString("IMAGE", r.image.string());
            t.SetString("REASONS", r.reasons);
            t.SetString("RECORD", record);
            // READ starts equal to RECORD and is not written again by the corrections, so it
            // remains the measure of whether a sheet was changed.
            t.SetString("READ", record);
            t.SetString("MARKS", r.marks);
            t.SetString("BATCHVALS", batchValues);
            t.SetBoolean("CHANGED", false);
            t.SetString("STATE", kReviewOpen);
            t.Post();
        }
        tx.Commit();
    }
    t.Close();
    // Taken: the held file goes back to where the batch found it.
    std::error_code ec;
    // This must follow the commit: if writing a row throws, the held file is still whole and no
    // sheet is lost. Bytes before `offset` stay, as they were there before this batch.
    fs::resize_file(heldFile, offset, ec);
    if (ec)
        throw std::runtime_error(
            fmt::format("{} cannot be cut back: {}", heldFile.string(), ec.message()));
    return rows.size();
}

std::uintmax_t HeldFileEnd(const fs::path& appDir) {
    std::error_code ec;
    auto size = fs::file_size(appDir / frontend::kHeldFile, ec);
    // A file that does not exist yet counts as ending at 0, so the first sheets held out are taken
    // from its start.
    return ec ? 0 : size;
}

std::optional<std::size_t> CloseScannedBatch(const ProgramState& state, std::uintmax_t heldFrom,
                                             Prompts& prompts) {
    // The date is checked before anything is written, so a batch without a valid one leaves both
    // the scan file and the held file as they were.
    auto date = ParseScanDate(state.scanTestDate);
    if (!date) throw std::runtime_error("The batch has no test date");
    auto records = AddBatchValues(state.appDir, *date, state.scanFormNumber, state.institutionCode);
    // The same three state values go to the held sheets as to the scan file's records, so a sheet
    // accepted later carries its batch's values even if state has moved on. The sheets are taken
    // even when `records` is nullopt.
    TakeHeldSheets(state, state.appDir / frontend::kHeldFile, heldFrom,
                   BatchValuesText(state.scanTestDate, state.scanFormNumber, state.institutionCode),
                   prompts);
    return records;
}

std::vector<ReviewSheet> ListReview(const fs::path& dataDir, bool all, Prompts& prompts) {
    std::vector<ReviewSheet> sheets;
    // A period without a REVIEW table has an empty review; merely listing does not create one.
    if (!Table::Exists(dataDir, kReviewTable)) return sheets;
    Table t(dataDir, kReviewTable);
    store::OpenOrGiveUp(t, prompts);
    t.SetActiveTag("ID");
    for (t.First(); !t.Eof(); t.Next()) {
        if (!all && store::TrimSpaces(t.AsString("STATE")) != kReviewOpen) continue;
        sheets.push_back(RowOf(t));
    }
    return sheets;
}

std::size_t OpenReviewCount(const fs::path& dataDir, Prompts& prompts) {
    if (!Table::Exists(dataDir, kReviewTable)) return 0;
    Table t(dataDir, kReviewTable);
    store::OpenOrGiveUp(t, prompts);
    t.SetActiveTag("STATE");
    std::size_t n = 0;
    // On the STATE tag equal states stand together, so the count starts at the first open row and
    // stops at the first other state, without passing over the decided sheets.
    if (t.FindKey({store::Value(std::string(kReviewOpen))}))
        for (; !t.Eof() && store::TrimSpaces(t.AsString("STATE")) == kReviewOpen; t.Next())
            ++n;
    return n;
}

std::optional<ReviewSheet> FindReviewSheet(const fs::path& dataDir, std::int64_t id,
                                           Prompts& prompts) {
    if (!Table::Exists(dataDir, kReviewTable)) return std::nullopt;
    Table t(dataDir, kReviewTable);
    store::OpenOrGiveUp(t, prompts);
    if (!FindId(t, id)) return std::nullopt;
    return RowOf(t);
}

// Checks one value and returns a changed copy of the record; `record` itself is not touched. The
// value is first brought to its stored form, then measured against the field's length. `why` is
// written only on refusal and must not be null.
std::optional<std::string> WithField(const std::string& record, const std::string& field,
                                     const std::string& value, std::string* why) {
    auto place = PlaceOf(field);
    if (!place) {
        *why = fmt::format("{} is not a field of the sheet", field);
        return std::nullopt;
    }
    std::string f = store::ToUpper(field);
    std::string v = value;
    // The record becomes one line of a scan file when the sheet is accepted, and a line break
    // inside it would split that line.
    if (v.find_first_of("\t\r\n") != std::string::npos) {
        *why = "A value cannot hold a tab or a line break";
        return std::nullopt;
    }
    if (f == "SSN") {
        // Dashes are dropped before counting, so NNN-NN-NNNN and nine bare digits store the same
        // text. An empty value is refused.
        v.erase(std::remove(v.begin(), v.end(), '-'), v.end());
        if (v.size() != 9 || v.find_first_not_of("0123456789") != std::string::npos) {
            *why = "The SSN has nine digits (NNN-NN-NNNN)";
            return std::nullopt;
        }
    } else if (f == "BIRTHDATE") {
        // From MM/DD/YYYY the characters at 0-1, 3-4 and 8-9 are kept, which drops the slashes and
        // the century and leaves MMDDYY.
        if (v.size() == 10 && v[2] == '/' && v[5] == '/')
            v = v.substr(0, 2) + v.substr(3, 2) + v.substr(8, 2);
        // An empty value passes and blanks the field. Otherwise size and digits are tested first,
        // so stoi sees only numbers. The day may be 1 to 31 whatever the month.
        if (!v.empty() &&
            (v.size() != 6 || v.find_first_not_of("0123456789") != std::string::npos ||
             std::stoi(v.substr(0, 2)) < 1 || std::stoi(v.substr(0, 2)) > 12 ||
             std::stoi(v.substr(2, 2)) < 1 || std::stoi(v.substr(2, 2)) > 31)) {
            *why = "The birth date is MM/DD/YYYY or MMDDYY";
            return std::nullopt;
        }
    } else if (f == "FORM") {
        if (v.size() != 1 || v[0] < '1' || v[0] > '4') {
            *why = "The form is 1 to 4";
            return std::nullopt;
        }
    } else if (f == "LNAME" || f == "FNAME") {
        v = store::ToUpper(v);
    }
    // Measured after the conversions above, so the dashes of an SSN or the slashes of a date do
    // not count against the length.
    if (v.size() > place->length) {
        *why = fmt::format("{} holds at most {} characters", f, place->length);
        return std::nullopt;
    }
    // "?" stands for two marks in one place. It may remain in a record as read, but a person's
    // correction has to settle it, not enter it.
    if (v.find('?') != std::string::npos) {
        *why = "A value cannot hold \"?\": choose the mark the student meant";
        return std::nullopt;
    }
    std::string out = record;
    if (out.size() < kSheetLength) out.resize(kSheetLength, ' ');
    // The value is padded to the field's full length, so what it replaces is equally long and the
    // later positions do not shift. Positions count from 1, offsets from 0: Q12 at 85 is replaced
    // at offset 84.
    out.replace(place->position - 1, place->length, store::PadRight(v, place->length));
    return out;
}

std::string ReviewFieldText(const std::string& record, const ReviewField& field) {
    // A record that ends before the field gives empty text; one that ends inside it gives the part
    // that is there.
    if (record.size() < field.position) return {};
    return record.substr(field.position - 1, field.length);
}

// Applies the entries one after another to a local copy of the record, each building on the one
// before. A refusal returns before Edit, so either the whole set is stored or none of it.
ReviewFieldsRefused SetReviewFields(const fs::path& dataDir, std::int64_t id,
                                    const std::vector<std::pair<std::string, std::string>>& shown,
                                    Prompts& prompts) {
    Table t(dataDir, kReviewTable);
    OpenReview(t, prompts);
    if (!FindId(t, id)) return {{}, fmt::format("There is no sheet {} in the review", id)};
    if (store::TrimSpaces(t.AsString("STATE")) != kReviewOpen)
        return {{}, fmt::format("Sheet {} has been decided already", id)};
    const std::string before = t.AsString("RECORD");
    std::string record = before;
    for (const auto& entry : shown) {
        const std::string& name = entry.first;
        const std::string& value = entry.second;
        std::string why;
        // The match is exact, in capitals. Numbered names such as Q12 are not found here and go on
        // to WithField, which resolves them itself.
        auto it = std::find_if(ReviewFields().begin(), ReviewFields().end(),
                               [&](const ReviewField& f) { return name == f.name; });
        // AQ and RESPONSES show a position per character: each one changed is set by its number.
        if (it != ReviewFields().end() && (name == "AQ" || name == "RESPONSES")) {
            // The shown text is brought to the field's length with blanks, so a position missing
            // at its end counts as cleared.
            std::string was = ReviewFieldText(record, *it), now = value;
            now.resize(it->length, ' ');
            for (std::size_t i = 0; i < it->length; ++i) {
                // Skipping equal positions lets an unsettled "?" elsewhere in the field stay,
                // which WithField would refuse. With AQ read as "A?B" and shown as "ACB", only AQ2
                // is set, at position 45.
                if (i < was.size() && now[i] == was[i]) continue;
                std::string position = fmt::format("{}{}", name == "AQ" ? "AQ" : "Q", i + 1);
                auto next = WithField(record, position, std::string(1, now[i]), &why);
                if (!next) return {name, fmt::format("{}: {}", position, why)};
                record = *next;
            }
            continue;
        }
        // A field shown unchanged is left as read (its blanks may differ from the record's).
        if (it != ReviewFields().end() &&
            store::TrimSpaces(value) == store::TrimSpaces(ReviewFieldText(record, *it)))
            continue;
        auto next = WithField(record, name, value, &why);
        if (!next) return {name, why};
        record = *next;
    }
    // Comparing whole records catches entries that differ only in form, such as an SSN shown with
    // its dashes: it passes WithField, gives the same record, and nothing is written.
    if (record == before) return {};
    t.Edit();
    t.SetString("RECORD", record);
    // Compared with READ rather than `before`, so the flag speaks for all corrections since the
    // reading and not just this call. AcceptReviewSheet chooses between corrected and accepted by
    // it.
    t.SetBoolean("CHANGED", record != t.AsString("READ"));
    t.Post();
    return {};
}

std::string SetReviewField(const fs::path& dataDir, std::int64_t id, const std::string& field,
                           const std::string& value, Prompts& prompts) {
    // The name is put in capitals because SetReviewFields compares names exactly. Only the reason
    // is returned, since the caller knows which field it asked for.
    return SetReviewFields(dataDir, id, {{store::ToUpper(field), value}}, prompts).why;
}

// Checks the sheet, reads it through a one-line scan file, then records the decision. A refusal or
// a failed reading returns the reason and leaves the sheet open, so it can be corrected and tried
// again.
std::string AcceptReviewSheet(ProgramState& state, std::int64_t id, const std::string& user,
                              Prompts& prompts, const Clock& clock,
                              const PlacementEvaluator& evaluatePlacements) {
    auto sheet = FindReviewSheet(state.currentTPDataDir, id, prompts);
    if (!sheet) return fmt::format("There is no sheet {} in the review", id);
    if (store::TrimSpaces(sheet->state) != kReviewOpen)
        return fmt::format("Sheet {} has been decided already", id);
    // Offset 23 is position 24. Digits only are let through, so a blank or a "?" among the nine
    // characters stops the sheet here.
    std::string ssn = sheet->record.substr(23, 9);
    if (ssn.find_first_not_of("0123456789") != std::string::npos)
        return "The SSN is not complete: correct it before the sheet is accepted";
    // Positions 1 to 43 run from LNAME through FORM. A "?" further on, in AQ, LEVEL, SPECCODE or
    // RESPONSES, does not hold the sheet back.
    std::string doubles = sheet->record.substr(0, 43);
    if (doubles.find('?') != std::string::npos)
        return "A field holds two marks (\"?\"): choose the mark the student meant";
    // The sheet as a one-line scan file with its batch's values, read as a scanned batch is.
    std::string record = sheet->record;
    // Exactly 148 characters, so the batch values appended below begin at position 149, as
    // BatchValuesText is laid out for.
    record.resize(kSheetLength, ' ');
    // The ID in the name keeps sheets apart: sheet 7 is written as REVIEW7.ASC in the period's
    // data directory.
    fs::path file = state.currentTPDataDir / fmt::format("REVIEW{}.ASC", id);
    store::WriteFileAtomic(file, record + sheet->batchValues + "\r\n");
    ReadOptions options;
    options.scanFile = file;
    options.evaluatePlacements = evaluatePlacements;
    // The reading works on a copy of the state, so the fields it sets there do not replace those
    // of the caller's current batch.
    ProgramState reading = state;
    ReadResult r = ReadScanFile(reading, options, prompts, clock);
    std::error_code ec;
    if (!r.Completed()) {
        // The one-line file is removed after a failed reading; `ec` is ignored, as a failed
        // removal should not hide the reading's own error.
        fs::remove(file, ec);
        return r.error.empty()
                   ? std::string("The sheet could not be read into the temporary tables")
                   : r.error;
    }
    // The reading is done: only now is the decision final.
    Table t(state.currentTPDataDir, kReviewTable);
    OpenReview(t, prompts);
    // This Table object has no position yet, so the row must be looked up again before it is
    // edited.
    if (FindId(t, id)) {
        t.Edit();
        t.SetString("STATE", sheet->changed ? kReviewCorrected : kReviewAccepted);
        t.SetString("DECIDEDBY", user);
        t.SetString("DECIDEDAT", Now(clock));
        t.Post();
    }
    return {};
}

// Needs no complete SSN and reads nothing into the temporary tables; it only marks the row. As the
// row is not deleted, its ID stays taken when TakeHeldSheets numbers new sheets.
std::string DiscardReviewSheet(const fs::path& dataDir, std::int64_t id, const std::string& user,
                               Prompts& prompts, const Clock& clock) {
    Table t(dataDir, kReviewTable);
    OpenReview(t, prompts);
    if (!FindId(t, id)) return fmt::format("There is no sheet {} in the review", id);
    if (store::TrimSpaces(t.AsString("STATE")) != kReviewOpen)
        return fmt::format("Sheet {} has been decided already", id);
    t.Edit();
    t.SetString("STATE", kReviewDiscarded);
    t.SetString("DECIDEDBY", user);
    t.SetString("DECIDEDAT", Now(clock));
    t.Post();
    return {};
}

std::vector<fs::path> KeptScanDirs(const fs::path& root, const fs::path& frontEndDir) {
    return {root / "Scans", frontEndDir / "zpx" / "Data"};
}

// Both paths are resolved first, so links and ".." are followed before they are compared.
bool ImageInKeptPlaces(const fs::path& image, const std::vector<fs::path>& dirs) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(image, ec);
    // weakly_canonical also accepts a path that does not exist, so the file itself is tested here;
    // a directory is refused as well.
    if (ec || !fs::is_regular_file(real, ec)) return false;
    for (const auto& d : dirs) {
        fs::path base = fs::weakly_canonical(d, ec);
        // A kept directory that cannot be resolved is passed over, and the others still count.
        if (ec) continue;
        auto rel = real.lexically_relative(base);
        // The comparison goes by path components, not by leading text. Against /d/Scans,
        // /d/Scans/b/3.png gives b/3.png and is inside, while /d/Scans2/3.png gives
        // ../Scans2/3.png and is not. An empty result means no relative path exists.
        if (!rel.empty() && *rel.begin() != "..") return true;
    }
    return false;
}

std::string UnreviewedQuestion(std::size_t open) {
    // The text is built for whatever count is given, 0 included; whether to ask at all is left to
    // the caller.
    return fmt::format(
        "{} scanned sheets of this period are still to be reviewed. Post the others?", open);
}

}  // namespace ardmark::intake
