/*
 * Reads, changes and lists the institutions kept in the table INSTID. Callers hold InstitutionRow
 * snapshots rather than an open table: each function that touches INSTID opens it for that one
 * call. The record number in a snapshot leads back to its record, so changes and deletions move
 * there first. The writing functions refill the caller's row from the table after posting, while
 * the printed list is built from snapshots alone.
 */
#include "admin/Institutions.h"

#include <charconv>

#include "model/Helpers.h"
#include "store/Errors.h"
#include "store/Table.h"
#include "store/TextHelpers.h"

namespace ardmark::admin {

namespace fs = std::filesystem;
using store::Table;
using store::Value;

// Built on the first call and shared from then on, so the returned reference stays good for later
// use.
const std::vector<InstitutionColumn>& InstitutionColumns() {
    static const std::vector<InstitutionColumn> columns = {{"COLLEGE", 34, "Institution"},
                                                           {"CODE", 4, "Code"},
                                                           {"TESTADMIN", 18, "Test Administrator"},
                                                           {"TA-EMAIL", 35, "Test Admin Email"},
                                                           {"INSTCONT", 19, "Institution Contact"},
                                                           {"IC-EMAIL", 35, "Inst Contact Email"},
                                                           {"ADDRESS", 34, "Street Address"},
                                                           {"CITY", 13, "City"},
                                                           {"STATE", 5, "State"},
                                                           {"ZIP", 10, "Zip"},
                                                           {"PHONE", 12, "Telephone"},
                                                           {"No_Ordered", 10, "No_Ordered"},
                                                           {"No_Remain", 10, "No_Remain"},
                                                           {"No_Used", 10, "No_Used"}};
    return columns;
}

const std::vector<const char*>& InstitutionFlags() {
    static const std::vector<const char*> flags = {"MAIL_IN", "AC_VER",    "TA_CERT",   "APPROVAL",
                                                   "LOCAL",   "ORDER_REC", "ORDER_SENT"};
    return flags;
}

// Looks through the fields in turn and returns the first whose name NamesEqual accepts. The result
// refers into the row, so it must not be kept once the row is refilled or gone. An unknown field
// gives a static empty value, so the reference is still good to use.
const Value& InstitutionRow::Get(std::string_view field) const {
    static const Value empty;
    for (const auto& [name, value] : values)
        if (store::NamesEqual(name, field)) return value;
    return empty;
}

// Turns a value into display text by its stored kind: the integer 25 gives "25" and true gives
// "T". A kind not tested here gives an empty text.
std::string InstitutionRow::Text(std::string_view field) const {
    const Value& v = Get(field);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (auto* b = std::get_if<bool>(&v)) return *b ? "T" : "F";
    return {};
}

namespace {

// Copies the record the table stands on, so the caller must have positioned it first.
InstitutionRow ReadRow(const Table& t) {
    InstitutionRow row;
    row.recNo = t.RecNo();
    for (const auto& f : t.Fields())
        row.values.emplace_back(f.name, t.Get(f.name));
    return row;
}

// The snapshot may be older than the table. Throwing when the record number is not found stops the
// caller before it edits or deletes whatever record is current.
void OpenAt(Table& t, const InstitutionRow& row, Prompts& prompts) {
    store::OpenOrGiveUp(t, prompts);
    if (!t.GoTo(row.recNo))
        throw store::StoreError("The institution's record is no longer in the table");
}

}  // namespace

std::vector<InstitutionRow> ReadInstitutions(const fs::path& setupDir, InstitutionOrder order,
                                             Prompts& prompts) {
    Table t(setupDir, "INSTID");
    store::OpenOrGiveUp(t, prompts);
    // The tag is set before First, because it decides which record comes first and the order of
    // the walk.
    t.SetActiveTag(order == InstitutionOrder::Institution ? "COLLEGE" : "CODE");
    std::vector<InstitutionRow> rows;
    for (t.First(); !t.Eof(); t.Next())
        rows.push_back(ReadRow(t));
    return rows;
}

void WriteInstitutionField(const fs::path& setupDir, InstitutionRow& row, const std::string& field,
                           const Value& value, Prompts& prompts) {
    Table t(setupDir, "INSTID");
    // Record number 0 marks a row not stored yet, which is appended instead of looked up.
    if (row.recNo == 0) {
        store::OpenOrGiveUp(t, prompts);
        t.Append();
    } else {
        OpenAt(t, row, prompts);
        t.Edit();
    }
    t.Set(field, value);
    t.Post();
    // Reading back after the post gives a new row its record number, so the next field written to
    // it edits that record and does not append a second one.
    row = ReadRow(t);
}

void DeleteInstitution(const fs::path& setupDir, const InstitutionRow& row, Prompts& prompts) {
    // A row that was never stored has no record to remove, so the table is not even opened.
    if (row.recNo == 0) return;
    Table t(setupDir, "INSTID");
    OpenAt(t, row, prompts);
    t.Delete();
}

std::optional<std::int64_t> ParseUnits(const std::string& text) {
    std::string s = store::TrimSpaces(text);
    // from_chars accepts a minus but no plus, so a leading plus is dropped first: "+25" gives 25
    // and "-5" gives -5.
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The number must fill the whole text: for "12a" the parse stops at the letter and the answer
    // is refused. A number too large for 64 bits is refused through ec.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

std::string UnitsError(const std::string& text) {
    return "'" + text + "' is not a valid integer value";
}

void AddUnits(const fs::path& setupDir, InstitutionRow& row, std::int64_t units, Prompts& prompts) {
    Table t(setupDir, "INSTID");
    OpenAt(t, row, prompts);
    t.Edit();
    // The units are added to the count now in the table, not to the one in the snapshot. If the
    // row shows 100 but the table holds 120, adding 30 stores 150. Negative units lower the count.
    t.SetInteger("No_Ordered", t.AsInteger("No_Ordered") + units);
    t.Post();
    row = ReadRow(t);
}

reports::ReportContent BuildInstitutionList(const std::vector<InstitutionRow>& rows) {
    using namespace reports;
    ReportContent report;
    report.title = "List of ARDMARK Users";
    const double l = report.page.margins.left, w = report.page.RightEdge() - l;
    // Left edges shared by the headings and the rows, so both line up. Each column's width must
    // end before the next edge: the institution starts at 0.6 and is 2.9 wide, ending at 3.5, just
    // before the contact at 3.6.
    const double code = l, college = l + 0.6, contact = l + 3.6, email = l + 5.3;
    report.header.lines.push_back(LineOf({TextSpan(report.title, l, w, Align::Center, true)}));
    report.header.lines.push_back(Line{});
    report.header.lines.push_back(LineOf({TextSpan("Code", code, 0.55, Align::Left, true),
                                          TextSpan("Institution", college, 2.9, Align::Left, true),
                                          TextSpan("Contact", contact, 1.6, Align::Left, true),
                                          TextSpan("Email", email, 0, Align::Left, true)}));
    report.footer.lines.push_back(LineOf({TextSpan("Page {page} of {pages}", l, w, Align::Right)}));
    Section& section = report.AddSection();
    for (const auto& r : rows)
        section.AddLine(
            {TextSpan(r.Text("CODE"), code, 0.55), TextSpan(r.Text("COLLEGE"), college, 2.9),
             TextSpan(r.Text("TESTADMIN"), contact, 1.6), TextSpan(r.Text("TA-EMAIL"), email)});
    return report;
}

}  // namespace ardmark::admin
