/*
 * Unpacks the zip archive of a remote test, adds its records to the two temporary tables, or
 * builds a one-line preview of its student. UnpackArchive checks the whole archive and then writes
 * the wanted tables into tempDir; MergeArchive and PreviewArchive read them back from there with
 * ReadDbf and delete them afterwards. MergeArchive goes through UnpackWithRetries and talks to the
 * user, while PreviewArchive unpacks once and hands any error text back. Each unpacking starts by
 * deleting the two tables from tempDir, so two runs must not use the same directory at the same
 * time.
 */
#include "imports/RemoteArchive.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "imports/FtpListing.h"
#include "model/Helpers.h"
#include "store/Dbf.h"
#include "store/Errors.h"
#include "store/Table.h"
#include "store/TextHelpers.h"
#include "store/ValueConvert.h"

namespace ardmark::imports {

namespace fs = std::filesystem;
using store::Table;
using store::Value;

namespace {

// Number of failed attempts between two questions to the user: they come after failures 10, 20, 30
// and so on.
constexpr int kQuestionEvery = 10;

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 can be.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// zip_discard closes the archive without writing anything back, which suits archives opened
// read-only.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

UnpackResult Fail(UnpackStatus status, std::string message) {
    return {status, std::move(message)};
}

// Decides what is worth another try, since Retryable() is true for Unreadable alone. A failed
// open, a failed read and a lack of memory may pass; any code not named here counts as damage and
// is final.
UnpackStatus StatusOfZipError(int code) {
    switch (code) {
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_NOPASSWD:
            return UnpackStatus::WrongPassword;
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_MEMORY:
            return UnpackStatus::Unreadable;
        default:
            return UnpackStatus::Damaged;
    }
}

// The text returned by zip_error_strerror belongs to the error object, so it is copied into a
// string before zip_error_fini releases it.
std::string ZipErrorText(int code) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return text;
}

// Reads one entry whole, never more than the limit.
UnpackResult ReadEntry(zip_t* archive, zip_uint64_t index, const std::string& name,
                       std::string& bytes) {
    // Opening an encrypted entry is where a missing or wrong password normally shows, so the error
    // is taken from the archive here; read errors further down come from the file handle instead.
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) {
        int code = zip_error_code_zip(zip_get_error(archive));
        UnpackStatus status = StatusOfZipError(code);
        if (status == UnpackStatus::WrongPassword)
            return Fail(status, "The archive password does not open " + name + ".");
        return Fail(status, fmt::format("{}: {}", name, ZipErrorText(code)));
    }
    bytes.clear();
    char buffer[16384];
    for (;;) {
        zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            int code = zip_error_code_zip(zip_file_get_error(file.get()));
            // A wrong password passes the one-byte check of the old encryption now and then;
            // the check sum then fails.
            if (code == ZIP_ER_CRC)
                return Fail(UnpackStatus::Damaged,
                            name +
                                " does not check out: the archive is damaged or the archive "
                                "password is wrong.");
            return Fail(StatusOfZipError(code), fmt::format("{}: {}", name, ZipErrorText(code)));
        }
        if (n == 0) break;
        // The size is counted on the unpacked bytes because the size the archive states may be
        // absent or untrue. The test comes before the append, so bytes never grows past
        // kMaxEntrySize, 4194304 bytes.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxEntrySize)
            return Fail(UnpackStatus::TooLarge,
                        name + " is larger than an archive's table can be.");
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return {};
}

// The bytes go to a neighbour of the target first, "STUDENT.DBF.part" for "STUDENT.DBF". Staying
// in the same directory keeps the rename within one file system.
bool WriteWhole(const fs::path& target, const std::string& bytes) {
    fs::path part = target;
    part += ".part";
    {
        // The inner block ends the stream's life, so the file is flushed and closed before it is
        // renamed.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(part, target, ec);
    if (ec) fs::remove(part, ec);
    return !ec;
}

// The field's value as text, trimmed; "" when the table has no such field.
std::string Text(const store::DbfTable& t, const store::DbfRecord& r, std::string_view field) {
    for (std::size_t i = 0; i < t.fields.size(); ++i)
        if (Upper(t.fields[i].name) == Upper(field))
            return store::TrimSpaces(store::ValueToString(t.fields[i], r.values[i]));
    return {};
}

// Unlike Text, this keeps the value's type and tells a field the table lacks (nullopt) from one
// that is there but blank. Names match in any letter case, and the first match wins.
std::optional<Value> Field(const store::DbfTable& t, const store::DbfRecord& r,
                           std::string_view field) {
    for (std::size_t i = 0; i < t.fields.size(); ++i)
        if (Upper(t.fields[i].name) == Upper(field)) return r.values[i];
    return std::nullopt;
}

// An empty string is not a number here, so callers may pass the result to stoi or stoll without a
// check of their own, as long as they limit the length.
bool AllDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "7" -> "0007"; a number written with decimals ("7.00") counts by its whole part.
std::string FourDigits(std::string text) {
    if (auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
    // The limit of four digits also keeps stoll in range. "12345" and "AB1" come back as they are,
    // without padding.
    if (AllDigits(text) && text.size() <= 4) return store::PadLeftZeros(std::stoll(text), 4);
    return text;
}

// Records marked as deleted are still in t.records and have to be passed over. The pointer refers
// into the table, so it is good only while the table lives and its records are not changed.
const store::DbfRecord* FirstLive(const store::DbfTable& t) {
    for (const auto& r : t.records)
        if (!r.deleted) return &r;
    return nullptr;
}

// When the source has no such field the target field is not touched, so archives with fewer
// columns can still be merged.
void CopyField(Table& to, const std::string& target, const store::DbfTable& t,
               const store::DbfRecord& r, const std::string& source) {
    if (auto v = Field(t, r, source)) to.Set(target, *v);
}

// The fields that carry the same name in ASSESS.DBF and ASSETEMP and are copied unchanged, SS1 to
// SS10 among them. SSN, CODE and DATE are not listed because MergeArchive sets them itself as the
// record's key.
std::vector<std::string> AssessmentFields() {
    std::vector<std::string> names = {"GRPNUMBER", "CORRECT", "PERCENTILE", "ATTEMPT",   "ACCURACY",
                                      "WRONG",     "OMIT",    "LAST_ATMPT", "TRANSF_SCR"};
    for (int i = 1; i <= 10; ++i)
        names.push_back(fmt::format("SS{}", i));
    for (const char* f : {"RESPONSES", "RETEST", "DUPLICATE", "IDENTIFY"})
        names.emplace_back(f);
    return names;
}

// The first name two entries of the archive share, read with no consistency check.
std::optional<std::string> TwiceNamed(const fs::path& archivePath) {
    int err = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &err));
    if (!archive) return std::nullopt;
    std::map<std::string, int> seen;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        // Names are compared exactly, so "student.dbf" beside "STUDENT.DBF" is not found here;
        // UnpackArchive catches that pair with its upper-case keys. The count reaches 2 at the
        // second occurrence, which ends the search.
        if (name && ++seen[name] == 2) return std::string(name);
    }
    return std::nullopt;
}

}  // namespace

UnpackResult UnpackArchive(const fs::path& archivePath, const fs::path& tempDir,
                           const std::string& password, const std::vector<std::string>& wanted) {
    std::error_code ec;
    // Done before the archive is even opened, so that after a failure the caller cannot read the
    // tables of an earlier archive as if they were this one's. A file that is not there is no
    // error for fs::remove.
    for (const char* name : {kStudentEntry, kAssessEntry})
        fs::remove(tempDir / name, ec);
    int err = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
    if (!archive && err == ZIP_ER_EXISTS) {
        // The consistency check refuses two entries of one name; the archive opened without
        // it tells which name.
        if (auto twice = TwiceNamed(archivePath))
            return Fail(UnpackStatus::Refused,
                        fmt::format("The archive holds \"{}\" twice; it is not taken.",
                                    store::EscapeControls(*twice)));
    }
    if (!archive)
        return Fail(StatusOfZipError(err),
                    fmt::format("{}: {}", archivePath.filename().string(), ZipErrorText(err)));
    // The default password applies to entries opened later, so it has to be set before ReadEntry.
    // With an empty password an encrypted entry fails as WrongPassword, while an unencrypted one
    // still opens.
    if (!password.empty()) zip_set_default_password(archive.get(), password.c_str());

    // Every entry is checked before anything is written.
    std::map<std::string, zip_uint64_t> entries;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), index, 0, &st) != 0 || !st.name)
            return Fail(UnpackStatus::Damaged, "An entry of the archive cannot be read.");
        const std::string name = st.name;
        const std::string upper = Upper(name);
        // The key is the upper-case name, because both spellings would be written to the same
        // target file.
        if (entries.count(upper))
            return Fail(UnpackStatus::Refused,
                        fmt::format("The archive holds \"{}\" twice; it is not taken.",
                                    store::EscapeControls(name)));
        // The whole name is compared, so an entry with a directory part, such as "x/STUDENT.DBF",
        // is refused too.
        if (upper != kStudentEntry && upper != kAssessEntry)
            return Fail(UnpackStatus::Refused,
                        fmt::format("The archive holds \"{}\", which is not one of its two "
                                    "tables; it is not taken.",
                                    store::EscapeControls(name)));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // For entries made on Unix the upper 16 bits of the attributes hold the file mode. A link
        // with attributes 0xA1FF0000 gives mode 0xA1FF, octal 120777, which S_ISLNK recognises.
        if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16))
            return Fail(UnpackStatus::Refused,
                        fmt::format("The archive's \"{}\" is a link; it is not taken.", name));
        // An early refusal by the stated size, before anything is unpacked. Where no size is
        // stated, the count in ReadEntry is what holds the limit.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxEntrySize)
            return Fail(UnpackStatus::TooLarge,
                        name + " is larger than an archive's table can be.");
        entries[upper] = index;
    }
    // Both tables are required even if only one is wanted, so a preview refuses an incomplete
    // archive just as a merge does.
    for (const char* name : {kStudentEntry, kAssessEntry})
        if (!entries.count(name))
            return Fail(UnpackStatus::Refused,
                        fmt::format("The archive does not hold {}.", store::TrimSpaces(name)));

    for (const auto& name : wanted) {
        std::string bytes;
        // The loop above guarantees that both keys exist; a wanted name other than the two tables
        // would make at() throw.
        if (auto r = ReadEntry(archive.get(), entries.at(Upper(name)), name, bytes); !r.Ok())
            return r;
        if (!WriteWhole(tempDir / Upper(name), bytes))
            return Fail(UnpackStatus::Unreadable,
                        fmt::format("Cannot write {}", (tempDir / Upper(name)).string()));
    }
    return {};
}

UnpackResult UnpackWithRetries(const fs::path& archive, const fs::path& tempDir,
                               const std::string& password, const std::vector<std::string>& wanted,
                               Prompts& prompts) {
    // Each round unpacks from the start, without a pause. The loop has no upper limit: it ends on
    // success, on a failure that is not retryable, or when the user declines.
    for (int failures = 0;;) {
        UnpackResult r = UnpackArchive(archive, tempDir, password, wanted);
        if (r.Ok()) return r;
        if (!r.Retryable()) {
            prompts.Error("Unable to process file: " + archive.string() + kLineBreak + r.message);
            return r;
        }
        // Failures 1 to 9 go straight back to the next attempt; the tenth falls through to the
        // question, and Yes leads to ten more.
        if (++failures % kQuestionEvery != 0) continue;
        if (prompts.Show(BoxKind::Error,
                         "Unable to process file: " + archive.string() + kLineBreak +
                             "Do you want to try again.",
                         {Button::Yes, Button::Cancel}) != Button::Yes) {
            prompts.Error("Processing File: " + archive.string() + " ... Aborted.  ");
            return r;
        }
    }
}

MergeResult MergeArchive(const fs::path& archive, const fs::path& atbDataDir,
                         const fs::path& tempDir, const std::string& password, Prompts& prompts) {
    MergeResult result;
    std::error_code ec;
    // A path that is not a regular file counts as skipped, just like an unsuitable name: no
    // message is shown and result.error stays empty.
    if (!fs::is_regular_file(archive, ec) || !MergeableName(archive.filename().string())) {
        result.skipped = true;
        return result;
    }
    fs::create_directories(tempDir, ec);
    UnpackResult unpacked =
        UnpackWithRetries(archive, tempDir, password, {kStudentEntry, kAssessEntry}, prompts);
    // UnpackWithRetries has already told the user, so the message is only passed on here and not
    // shown a second time.
    if (!unpacked.Ok()) {
        result.error = unpacked.message;
        return result;
    }

    Table students(atbDataDir, "STUDTEMP"), assessments(atbDataDir, "ASSETEMP");
    try {
        const store::DbfTable student = store::ReadDbf(tempDir / kStudentEntry);
        const store::DbfTable assess = store::ReadDbf(tempDir / kAssessEntry);
        const store::DbfRecord* s = FirstLive(student);
        if (!s) throw store::StoreError("STUDENT.DBF holds no student record.");
        const std::string ssn = Text(student, *s, "SSN");
        const std::string special3 = Text(student, *s, "SPECIAL3");
        if (ssn.empty() || special3.empty())
            throw store::StoreError("The student record has no SSN or no SPECIAL3.");
        // SPECIAL3 holds the form in its first character and the assessment code in the next
        // three: "A123" gives form "A", test code "L0A" and assessment code "123".
        const std::string form = special3.substr(0, 1);
        const std::string testCode = "L0" + form;
        const std::string assessCode = special3.substr(1, 3);

        store::OpenOrGiveUp(students, prompts);
        store::OpenOrGiveUp(assessments, prompts);
        // The active tag decides which key FindKey searches: the SSN alone for students; SSN, test
        // code and date for assessments. The values passed below must follow that order.
        students.SetActiveTag("SSN");
        assessments.SetActiveTag("SSNCODE");
        students.BeginTransaction();
        assessments.BeginTransaction();

        // A student who is already there is left exactly as stored; only the assessments are then
        // looked at.
        if (!students.FindKey({Value{ssn}})) {
            students.Append();
            students.SetString("SSN", ssn);
            for (const char* f : {"LNAME", "FNAME", "MNAME", "BIRTHDATE", "MAJOR", "TESTDATE"})
                CopyField(students, f, student, *s, f);
            students.SetString("INSTID", FourDigits(Text(student, *s, "SPECIAL4")));
            students.SetString("FORM", form);
            // Two digits for each score: "456712" gives SCORE1 45, SCORE2 67 and SCORE3 12. With
            // "4567" the third pair would need six characters, so it is empty and SCORE3 is not
            // set. A pair that is not all digits is passed over in the same way.
            const std::string scores = Text(student, *s, "SPECIAL6");
            for (std::size_t i = 0; i < 3; ++i) {
                std::string pair = scores.size() >= 2 * i + 2 ? scores.substr(2 * i, 2) : "";
                if (AllDigits(pair))
                    students.SetInteger(fmt::format("SCORE{}", i + 1), std::stoi(pair));
            }
            students.SetString("SPECCODE", FourDigits(Text(student, *s, "SPECIAL8")));
            students.SetString("ETHNICITY", Text(student, *s, "Q1"));
            students.SetString("SEX", Text(student, *s, "Q2"));
            students.SetBoolean("DUPLICATE", false);
            students.SetBoolean("IDENTIFY", true);
            students.SetInteger("TP", 999);
            // SPECIAL4 means different things on the two sides: the archive's value went into
            // INSTID above, and the field of that name in STUDTEMP takes the mark instead.
            students.SetInteger("SPECIAL4", 2);  // a remote test
            students.Post();
            result.studentAdded = true;
        }

        static const std::vector<std::string> kCopied = AssessmentFields();
        for (const auto& r : assess.records) {
            // The archive's CODE is compared with the code from SPECIAL3, but the new record is
            // stored under testCode, which is also what the search for an existing record uses.
            if (r.deleted || Text(assess, r, "CODE") != assessCode) continue;
            const std::string assessSsn = Text(assess, r, "SSN");
            // A table without a DATE field gives a default Value, and the same value serves for
            // both the search and the new record.
            const Value date = Field(assess, r, "DATE").value_or(Value{});
            if (assessments.FindKey({Value{assessSsn}, Value{testCode}, date})) continue;
            assessments.Append();
            assessments.SetString("SSN", assessSsn);
            assessments.SetString("CODE", testCode);
            assessments.Set("DATE", date);
            for (const auto& f : kCopied)
                CopyField(assessments, f, assess, r, f);
            assessments.SetInteger("TP", 999);
            assessments.SetInteger("S04", 2);  // a remote test
            assessments.Post();
            ++result.assessmentsAdded;
        }
        students.Commit();
        assessments.Commit();
        // Set only after both commits have returned, since callers move the archive on once they
        // see merged.
        result.merged = true;
    } catch (const store::StoreError& e) {
        // The exception may come before the tables are open or a transaction has begun, for
        // instance from ReadDbf, so each table is asked first. A failing rollback of one table
        // must not keep the other from its own.
        for (Table* t : {&students, &assessments}) {
            try {
                if (t->IsOpen() && t->InTransaction()) t->Rollback();
            } catch (const store::StoreError&) {
                // Closing drops the transaction as well.
            }
        }
        // Clears studentAdded and the assessment count, which may have been raised for records
        // that were then rolled back.
        result = {};
        result.error = e.what();
        prompts.Error("Unable to process file: " + archive.string() + kLineBreak + e.what());
    }
    students.Close();
    assessments.Close();
    // Reached after success and after a StoreError alike, so the student's data does not stay
    // behind in tempDir.
    for (const char* name : {kStudentEntry, kAssessEntry})
        fs::remove(tempDir / name, ec);
    return result;
}

std::string PreviewArchive(const fs::path& archive, const fs::path& tempDir,
                           const std::string& password, bool withInstitution, std::string& error) {
    std::error_code ec;
    fs::create_directories(tempDir, ec);
    // Called without retries, so even a failure that might pass is reported at once. Success
    // always gives a line beginning "Selected: ", so an empty result means failure; error is
    // written only then.
    UnpackResult r = UnpackArchive(archive, tempDir, password, {kStudentEntry});
    if (!r.Ok()) {
        error = r.message;
        return {};
    }
    std::string line;
    try {
        const store::DbfTable student = store::ReadDbf(tempDir / kStudentEntry);
        const store::DbfRecord* s = FirstLive(student);
        if (!s) throw store::StoreError("STUDENT.DBF holds no student record.");
        std::string testDate;
        // Only a real date is formatted, 7 March 2024 as "03-07-2024". If the field is missing or
        // holds another type, the date part stays empty and the slash before it remains.
        if (auto v = Field(student, *s, "TESTDATE"); v && std::holds_alternative<store::Date>(*v)) {
            const auto& d = std::get<store::Date>(*v);
            testDate = fmt::format("{:02}-{:02}-{:04}", d.Month(), d.Day(), d.Year());
        }
        line = "Selected: " + Text(student, *s, "SSN") + "/" + Text(student, *s, "LNAME") + ", " +
               Text(student, *s, "FNAME") + " " + Text(student, *s, "MNAME") + "/" + testDate;
        if (withInstitution) line += "/" + Text(student, *s, "SPECIAL4");
    } catch (const store::StoreError& e) {
        error = e.what();
        line.clear();
    }
    fs::remove(tempDir / kStudentEntry, ec);
    return line;
}

}  // namespace ardmark::imports
