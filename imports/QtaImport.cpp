/*
 * Leads from the tables of TOLK_CPT to the request for the transfer. The number of a loaded period
 * selects the data directory; BuildDateImport gathers the test dates there, and the dates chosen
 * from them go to BuildTestImport, which makes one row for each student and date. MakeSendRequest
 * then turns the chosen rows into lists. Records of the source tables are only read, while
 * DATEIMPT and TESTIMPT in appDir are dropped and filled anew by each build, so two builds on one
 * appDir must not overlap. The settings functions open ARDMARK.ini anew on each call and keep
 * nothing between calls.
 */
#include "imports/QtaImport.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "model/Helpers.h"
#include "model/IniKeys.h"
#include "model/Paths.h"
#include "store/Errors.h"
#include "store/Files.h"
#include "store/IniFile.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::imports {

namespace fs = std::filesystem;
using store::Date;
using store::IniFile;
using store::Table;
using store::TableKind;
using store::Value;
namespace inikeys = store::inikeys;

namespace {

constexpr const char* kDateImport = "DATEIMPT";
constexpr const char* kTestImport = "TESTIMPT";
constexpr const char* kDateImportFields = "DATE, D;";
constexpr const char* kTestImportFields =
    "SSN,       C, 11,0;NAME,      C, 40,0;CODE,      C, 3,0;TEST,      C, 100,0;DATE, D;";
// These two widths must equal those of NAME and TEST in kTestImportFields: rows are cut to them in
// memory, so the returned rows and the work table hold the same text.
constexpr std::size_t kNameWidth = 40;
constexpr std::size_t kTestWidth = 100;

fs::path WithSlash(const std::string& text) {
    return fs::path(store::AddSlash(text));
}

std::string TrimRight(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Each period has a setup directory of its own, named with the number padded to three digits:
// period 7 leads to SETUP007.
fs::path QtaSetupDir(const fs::path& qtaDir, int period) {
    return store::ResolveNoCase(qtaDir / "TOLKSET" / ("SETUP" + store::PadLeftZeros(period, 3)));
}

// A table of the program, opened with its tag built in memory (its own index files are not
// ours to read).
void OpenSource(Table& t, Prompts& prompts, const store::TagDef& tag = {}) {
    store::OpenOrGiveUp(t, prompts);
    // A source that is only walked from first to last needs no tag; one that SeekLive searches
    // must be given a tag on the key field.
    if (tag.name.empty()) return;
    t.CreateTag(tag);
    t.SetActiveTag(tag.name);
}

// The first live record of the key: the program lists a deleted record until its tables
// are packed, but no longer holds it.
bool SeekLive(Table& t, const std::string& field, const std::string& key) {
    // FindKey searches the active tag, so that tag must be on `field`. It stops at the first
    // record of the key, which may be a deleted one; the loop goes on through the equal keys that
    // follow it in tag order. On success the table is left on the live record, ready for the
    // caller to read its other fields.
    if (!t.FindKey({Value{key}})) return false;
    for (; !t.Eof() && t.AsString(field) == key; t.Next())
        if (!t.IsDeleted()) return true;
    return false;
}

// Recreates a work table in appDir, its old index file removed with it.
void Recreate(const fs::path& appDir, const char* name, const char* fields) {
    // Dropping first means that no rows of an earlier import, perhaps of another period, survive
    // into the new table.
    Table::Drop(appDir, name, TableKind::Dbf);
    Table::Create(appDir, name, fields, TableKind::Dbf);
}

// Reads the record the table stands on; passing over deleted records is left to the caller.
PeriodEntry Entry(const Table& tp) {
    return {static_cast<int>(tp.AsInteger("TPNUMBER")), tp.AsString("TPLABEL"),
            tp.AsDate("TPBEGDATE"), tp.AsDate("TPENDDATE")};
}

}  // namespace

QtaImportSettings ReadQtaImportSettings(const fs::path& appDir) {
    IniFile ini(appDir / inikeys::ArdmarkIni);
    ini.SetAppDir(appDir.string());
    QtaImportSettings s;
    s.tempDir = WithSlash(ini.ReadString(inikeys::StationPath));
    s.qtaDir = WithSlash(ini.ReadString(inikeys::TolkCptPath));
    s.options.placementMethod = ini.ReadInteger(inikeys::PlacementMethod);
    s.options.searchTemporary = ini.ReadBool(inikeys::SearchTemporary);
    s.options.searchMaster = ini.ReadBool(inikeys::SearchMaster);
    s.options.postUpdatesFromDuplicateAddress =
        ini.ReadBool(inikeys::PostUpdatesFromDuplicateAddress);
    s.options.postUpdatesFromDuplicateQuestionnaire =
        ini.ReadBool(inikeys::PostUpdatesFromDuplicateQuestionnaire);
    s.lastQtaPeriod = ini.ReadString(inikeys::TpTolkCpt);
    s.lastArdmarkPeriod = ini.ReadString(inikeys::TpArdmark);
    return s;
}

void WriteQtaSettings(const fs::path& appDir, const fs::path& qtaDir, const QtaOptions& o) {
    IniFile ini(appDir / inikeys::ArdmarkIni);
    ini.WriteString(inikeys::TolkCptPath, store::AddSlash(qtaDir.string()));
    ini.WriteInteger(inikeys::PlacementMethod, o.placementMethod);
    ini.WriteBool(inikeys::SearchTemporary, o.searchTemporary);
    ini.WriteBool(inikeys::SearchMaster, o.searchMaster);
    ini.WriteBool(inikeys::PostUpdatesFromDuplicateAddress, o.postUpdatesFromDuplicateAddress);
    ini.WriteBool(inikeys::PostUpdatesFromDuplicateQuestionnaire,
                  o.postUpdatesFromDuplicateQuestionnaire);
    ini.Save();
}

void WriteChosenPeriods(const fs::path& appDir, const std::string& qtaPeriod,
                        const std::string& ardmarkPeriod) {
    // With nothing to store, the file is neither opened nor saved.
    if (qtaPeriod.empty() && ardmarkPeriod.empty()) return;
    IniFile ini(appDir / inikeys::ArdmarkIni);
    if (!qtaPeriod.empty()) ini.WriteString(inikeys::TpTolkCpt, qtaPeriod);
    if (!ardmarkPeriod.empty()) ini.WriteString(inikeys::TpArdmark, ardmarkPeriod);
    ini.Save();
}

bool IsQtaDirectory(const fs::path& dir) {
    std::error_code ec;
    // The error_code forms give false for a path that cannot be examined, where the plain forms
    // would throw.
    if (dir.empty() || !fs::is_directory(dir, ec)) return false;
    auto exe = store::FindNoCase(dir, "TOLK_CPT.EXE");
    // A directory that happens to bear the program's name does not count.
    return exe && fs::is_regular_file(*exe, ec);
}

std::string PeriodListLine(const PeriodEntry& p) {
    // Cut first, then padded, so that the label fills exactly 22 characters whatever its length
    // and the dates line up.
    std::string label = p.label.substr(0, 22);
    label.resize(22, ' ');
    return fmt::format("{}.  \t{}\t({} - {})", p.number, label, p.begin.ToText(), p.end.ToText());
}

std::string PeriodChoiceText(const PeriodEntry& p) {
    return fmt::format("{}. {}", p.number, p.label);
}

std::optional<std::vector<PeriodEntry>> LoadQtaPeriods(const fs::path& qtaDir, Prompts& prompts) {
    fs::path setDir = store::ResolveNoCase(qtaDir / "TOLKSET");
    // Tested before opening, so that a wrong path gets its own message and nullopt. A table that
    // exists but has no periods gives an empty list instead.
    if (!Table::Exists(setDir, "TOLKTP", TableKind::Dbf)) {
        prompts.Error(kQtaPathNotSet);
        return std::nullopt;
    }
    Table tp(setDir, "TOLKTP", TableKind::Dbf);
    store::OpenOrGiveUp(tp, prompts);
    // Its category order, built in memory as ListTestingPeriods builds it for a dBase TOLKTP.
    tp.CreateTag(
        {"TPCATEGORY",
         tp.FieldIndex("TPSETUP") >= 0 ? "DESCEND(TPSETUP)+DTOS(TPBEGDATE)" : "DTOS(TPBEGDATE)", "",
         false, false});
    tp.SetActiveTag("TPCATEGORY");
    if (std::string filter = store::TPFilterExpression(qtaDir); !filter.empty())
        tp.SetFilter(filter);
    std::vector<PeriodEntry> out;
    for (tp.First(); !tp.Eof(); tp.Next())
        if (!tp.IsDeleted()) out.push_back(Entry(tp));
    return out;
}

std::optional<std::vector<PeriodEntry>> LoadArdmarkPeriods(const fs::path& appDir,
                                                           Prompts& prompts) {
    fs::path setupDir = store::SetupDir(appDir);
    if (!Table::Exists(setupDir, "TOLKTP", TableKind::Adt)) {
        prompts.Error(kArdmarkPeriodsMissing);
        return std::nullopt;
    }
    Table tp(setupDir, "TOLKTP");
    store::OpenOrGiveUp(tp, prompts);
    // Unlike LoadQtaPeriods, this relies on a TPCATEGORY tag that comes with the table and builds
    // none.
    tp.SetActiveTag("TPCATEGORY");
    std::vector<PeriodEntry> out;
    for (tp.First(); !tp.Eof(); tp.Next())
        out.push_back(Entry(tp));
    return out;
}

std::string ImportQuestion(const PeriodEntry& qta, const PeriodEntry& ours) {
    return "This routine sends the data from the TOLK_CPT Testing Period:\n\n" +
           PeriodChoiceText(qta) + "\n\nto the ARDMARK Testing Period: \n\n" +
           PeriodChoiceText(ours) + "\n\nIs this what you want to do?";
}

std::vector<Date> BuildDateImport(const fs::path& appDir, const fs::path& qtaDir, int qtaPeriod,
                                  Prompts& prompts) {
    const fs::path dataDir = intake::QtaPeriodDataDir(qtaDir, qtaPeriod);
    Recreate(appDir, kDateImport, kDateImportFields);
    Table work(appDir, kDateImport, TableKind::Dbf);
    // Exclusive use is asked for before the open, which is when it takes effect.
    work.SetExclusive(true);
    store::OpenOrGiveUp(work, prompts, true);
    // Each source's dates once, as its DATEUNIQUE tag lists them.
    std::set<Date> seen;
    for (auto [name, field] : {std::pair{"ASSEMAST", "DATE"}, std::pair{"SCORMAST", "DATE"},
                               std::pair{"STUDMAST", "TESTDATE"}}) {
        Table src(dataDir, name, TableKind::Dbf);
        OpenSource(src, prompts);
        // The set removes repeats within one source only. A date found in both ASSEMAST and
        // STUDMAST is still appended twice; the DATE tag below takes care of that.
        std::set<Date> dates;
        for (src.First(); !src.Eof(); src.Next())
            if (!src.IsDeleted() && !src.IsNull(field)) dates.insert(src.AsDate(field));
        src.Close();
        // One transaction for each source, begun only after the source has been read and closed.
        work.BeginTransaction();
        for (const Date& d : dates) {
            work.Append();
            work.SetDate("DATE", d);
            work.Post();
        }
        work.Commit();
    }
    // Built after the filling. Walking the table by this tag gives each date once, newest first,
    // so the result is read back from the table and not from the sets.
    work.CreateTag({"DATE", "DATE", "", true, true});
    work.SetActiveTag("DATE");
    std::vector<Date> out;
    for (work.First(); !work.Eof(); work.Next())
        out.push_back(work.AsDate("DATE"));
    work.Close();
    return out;
}

void SortRows(std::vector<ImportRow>& rows, RowOrder order) {
    auto key = [order](const ImportRow& r) {
        // Both parts are padded to their field widths so that the date is compared only between
        // equal names or numbers. Unpadded, "Lee, A" followed by "2026..." would sort after "Lee,
        // A B", because "2" is greater than a blank; padded, it comes first, as in the NAME tag of
        // TESTIMPT.
        std::string name = r.name, ssn = r.ssn;
        name.resize(kNameWidth, ' ');
        ssn.resize(11, ' ');
        switch (order) {
            case RowOrder::Name:
                return name + r.date.ToDtos();
            case RowOrder::Id:
                return ssn + r.date.ToDtos();
            case RowOrder::TestDate:
                return r.date.ToDtos();
        }
        // Reached only by a value outside the enum; all keys are then equal and the stable sort
        // leaves the rows as they are.
        return std::string();
    };
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const ImportRow& a, const ImportRow& b) { return key(a) < key(b); });
}

std::vector<ImportRow> BuildTestImport(const fs::path& appDir, const fs::path& qtaDir,
                                       int qtaPeriod, const std::vector<Date>& dates,
                                       Prompts& prompts, RowOrder order) {
    const fs::path dataDir = intake::QtaPeriodDataDir(qtaDir, qtaPeriod);
    Recreate(appDir, kTestImport, kTestImportFields);

    // Students and tests stay open across both sources below, because each record taken may look
    // up its test and its student by the tags built here.
    Table students(dataDir, "STUDMAST", TableKind::Dbf);
    OpenSource(students, prompts, {"SSN", "SSN", "", false, false});
    IniFile taIni(qtaDir / inikeys::TolkTaIni);
    // The setting of TOLK_CPT itself decides which table holds its test names.
    const char* testTable = taIni.ReadBool(inikeys::UseNuvaSetup) ? "TEST" : "TESTS";
    Table tests(QtaSetupDir(qtaDir, qtaPeriod), testTable, TableKind::Dbf);
    OpenSource(tests, prompts, {"CODE", "CODE", "", false, false});

    // A set for quick look-up; an empty `dates` matches no record and gives no rows.
    const std::set<Date> chosen(dates.begin(), dates.end());
    std::vector<ImportRow> rows;
    // Holds the index of a row, not a pointer to it, because `rows` may move its elements as it
    // grows.
    std::map<std::pair<std::string, Date>, std::size_t> bySsnDate;
    // The order matters: a row takes its code from the record that creates it. With SCORMAST
    // first, a student with both kinds of record on one date would get a row with an empty code.
    for (const char* name : {"ASSEMAST", "SCORMAST"}) {
        const bool assessments = std::string_view(name) == "ASSEMAST";
        Table src(dataDir, name, TableKind::Dbf);
        OpenSource(src, prompts);
        for (src.First(); !src.Eof(); src.Next()) {
            if (src.IsDeleted() || src.IsNull("DATE")) continue;
            const Date date = src.AsDate("DATE");
            if (!chosen.count(date)) continue;
            const std::string ssn = src.AsString("SSN");
            const std::string code = src.AsString("CODE");
            std::string test = SeekLive(tests, "CODE", code) ? tests.AsString("TESTABRV") : "";
            // Covers both a code without a live test record and a test whose abbreviation is
            // empty.
            if (test.empty()) test = kUnknown;
            // rows.size() is the index the new row will get from the push_back below; nothing may
            // be added to `rows` in between. If the pair is already known, the map is unchanged
            // and `it` leads to the earlier row.
            auto [it, added] = bySsnDate.try_emplace({ssn, date}, rows.size());
            if (!added) {
                // Later records of the same student and date only lengthen the list: "READ" and
                // then "MATH" give "READ,MATH". The code and name of the first record stay, and a
                // test met twice is listed twice. Beyond 100 characters the text is cut, even in
                // the middle of an abbreviation.
                std::string& joined = rows[it->second].test;
                joined.append(",").append(test);
                if (joined.size() > kTestWidth) joined.resize(kTestWidth);
                continue;
            }
            // Stays when the number has no live student record, so the test is still offered for
            // import.
            std::string fullName = kUnknown;
            if (SeekLive(students, "SSN", ssn))
                fullName = TrimRight(students.AsString("LNAME") + ", " +
                                     students.AsString("FNAME") + " " + students.AsString("MNAME"))
                               .substr(0, kNameWidth);
            // A row begun by a score record has an empty code, even though the code was used to
            // find its test.
            rows.push_back({ssn, fullName, assessments ? code : "", test, date});
        }
        src.Close();
    }
    students.Close();
    tests.Close();

    Table work(appDir, kTestImport, TableKind::Dbf);
    work.SetExclusive(true);
    store::OpenOrGiveUp(work, prompts, true);
    work.BeginTransaction();
    // Written in the order the records were met; `order` affects only the returned rows, which
    // come from memory and are not read back.
    for (const ImportRow& r : rows) {
        work.Append();
        work.SetString("SSN", r.ssn);
        work.SetString("NAME", r.name);
        work.SetString("CODE", r.code);
        work.SetString("TEST", r.test);
        work.SetDate("DATE", r.date);
        work.Post();
    }
    work.Commit();
    // The tags are built once the rows are committed. SSN and NAME carry the date as second key,
    // the same orders that SortRows makes in memory.
    work.CreateTag({"SSN", "SSN+DTOS(DATE)", "", false, false});
    work.CreateTag({"NAME", "NAME+DTOS(DATE)", "", false, false});
    work.CreateTag({"DATE", "DATE", "", false, false});
    work.SetActiveTag("SSN");
    work.Close();

    SortRows(rows, order);
    return rows;
}

intake::SendRequest MakeSendRequest(int qtaPeriod, int ardmarkPeriod,
                                    const std::vector<ImportRow>& chosen) {
    intake::SendRequest request;
    request.sourcePeriod = qtaPeriod;
    request.targetPeriod = ardmarkPeriod;
    // The three lists run in parallel: the same index in each belongs to one row, so every row
    // must add to all of them, even an empty code.
    for (const ImportRow& r : chosen) {
        request.ssns.push_back(r.ssn);
        request.dates.push_back(r.date.ToText());
        request.codes.push_back(r.code);
    }
    return request;
}

}  // namespace ardmark::imports
