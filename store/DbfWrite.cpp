// Writing dBase tables.

#include "store/Dbf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>

#include "store/DbfCommon.h"
#include "store/Errors.h"

namespace ardmark::store {

namespace fs = std::filesystem;
using namespace dbfdetail;

namespace {

// ---------------------------------------------------------------------------------------------
// Writing

struct OutField {
    // The planned form of one field, used for both the header entry and the record values. The
    // limits in PlanFields keep length within the single header byte it is stored in.
    std::string name;  // as written: at most 10 characters, upper case
    // Points into the caller's field list, which has to outlive the plan. AppendValue switches on
    // this type and not on letter, because an Integer is planned as N yet still needs its 32-bit
    // range check.
    const FieldDef* def;
    char letter;
    int length;
    int decimals;
};

[[noreturn]] void BadDefinition(const std::string& name, std::string_view what) {
    throw DefinitionError(fmt::format("Cannot write table {}: {}", name, what));
}

std::vector<OutField> PlanFields(const std::vector<FieldDef>& fields, const std::string& name) {
    if (fields.empty()) BadDefinition(name, "it has no fields");
    // The header length is a 16-bit number: 32 + 32 * 2046 + 1 = 65505 still fits, one more field
    // would make 65537.
    if (fields.size() > 2046) BadDefinition(name, "it has more fields than a header can hold");
    std::vector<OutField> out;
    // Starts at 1 for the deletion mark in front of the values.
    std::size_t recordLength = 1;
    for (const auto& f : fields) {
        // The whole name is tested, not just the ten characters kept, and it must be ASCII, so the
        // substr below cannot cut a character in half.
        bool nameOk = !f.name.empty() && std::all_of(f.name.begin(), f.name.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            return u < 0x80 && (std::isalnum(u) || c == '_' || c == '-');
        });
        if (!nameOk) BadDefinition(name, fmt::format("\"{}\" is not a dBase field name", f.name));
        OutField o{ToUpper(f.name.substr(0, 10)), &f, TypeLetter(f.type), f.length, 0};
        auto badLength = [&](std::string_view limit) {
            BadDefinition(name, fmt::format("field {} has the length {},{}; {}", f.name, f.length,
                                            f.decimals, limit));
        };
        switch (f.type) {
            case FieldType::Character:
                if (f.length < 1 || f.length > 254) badLength("C takes 1 to 254");
                break;
            case FieldType::Numeric:
                if (f.length < 1 || f.length > 20) badLength("N takes 1 to 20");
                // Decimals need room for the point and one digit before it: N 5.3 can hold 9.999,
                // while N 5.4 is refused.
                if (f.decimals < 0 || (f.decimals > 0 && f.decimals > f.length - 2))
                    badLength("the decimals do not fit");
                o.decimals = f.decimals;
                break;
            default:  // fixed lengths; an Integer is N 11.0, as dBase III has no I
                o.length = f.type == FieldType::Date || f.type == FieldType::DateTime ? 8
                           : f.type == FieldType::Logical                             ? 1
                           : f.type == FieldType::Memo                                ? 10
                                                                                      : 11;
                if (f.type == FieldType::Integer) o.letter = 'N';
        }
        // Names are compared after shortening: CUSTOMER_NAME and CUSTOMER_NOTE both become
        // CUSTOMER_N and are refused.
        for (const auto& prev : out)
            if (prev.name == o.name)
                BadDefinition(name, fmt::format("fields {} and {} both become {} (a dBase field "
                                                "name keeps 10 characters)",
                                                prev.def->name, f.name, o.name));
        recordLength += static_cast<std::size_t>(o.length);
        out.push_back(std::move(o));
    }
    if (recordLength > 0xFFFF) BadDefinition(name, "its records are longer than 65535 bytes");
    return out;
}

// `d` with exactly `decimals` decimals, rounded half away from zero as dBase does. The rounding
// works on the shortest text that reads back as `d`, so 1.005 gives 1.01 as the user typed it.
std::string FixedDecimals(double d, int decimals) {
    // The caller has ruled out infinities and NaN, whose text has no digits to round. Tiny values
    // are long as well: 5e-324 takes 326 characters in fixed notation.
    char buffer[400];  // the longest double in fixed notation has 309 digits before the point
    auto end =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(d), std::chars_format::fixed).ptr;
    std::string s(buffer, end);
    auto places = static_cast<std::size_t>(decimals);
    // The point and spare zeros make sure there is a digit after the last kept place to round by:
    // with 2 places, 7 becomes "7.000".
    if (s.find('.') == std::string::npos) s += '.';
    s.append(places + 1, '0');
    std::size_t point = s.find('.');
    bool up = s[point + places + 1] >= '5';
    s.resize(point + places + 1);
    s.insert(0, "0");  // room for the carry
    // Carries leftwards until a digit below 9 absorbs it. With 2 places, 1.005 is cut to 01.00 and
    // ends as 01.01; 9.995 goes from 09.99 through 00.00 to 10.00, which needs the added zero.
    for (std::size_t i = s.size(); up && i-- > 0;) {
        if (s[i] == '.') continue;
        up = s[i] == '9';
        s[i] = up ? '0' : static_cast<char>(s[i] + 1);
    }
    if (s[1] != '.' && s[0] == '0') s.erase(0, 1);
    if (places == 0) s.pop_back();  // the point
    // A value that rounds to zero is written without a sign.
    if (std::signbit(d) && s.find_first_not_of("0.") != std::string::npos) s.insert(0, "-");
    return s;
}

std::string Describe(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return fmt::format("\"{}\"", *s);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return fmt::format("{}", *i);
    if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const auto* d = std::get_if<Date>(&v); d && !d->IsEmpty()) return d->ToText();
    if (const auto* d = std::get_if<DateTime>(&v); d && !d->IsEmpty()) return d->ToText();
    return "empty";
}

// Builds the .DBT: block 0 holds the next free block, each memo starts on a 512-byte block and
// ends with two 0x1A bytes.
class MemoBuilder {
public:
    // Block 0 exists from the start, so the first memo gets block 1.
    MemoBuilder() : m_bytes(512, '\0') {}

    // Returns the block number that the record will store. The size is rounded up to whole blocks:
    // a first memo of 600 characters gives 512 + 602 = 1114 bytes, padded to 1536, so the next
    // memo is block 3.
    std::uint64_t Add(std::string_view text) {
        std::uint64_t block = m_bytes.size() / 512;
        m_bytes += text;
        m_bytes += "\x1A\x1A";
        m_bytes.resize((m_bytes.size() + 511) / 512 * 512, '\0');
        return block;
    }

    // The next free block is known once the last memo is in. The buffer is moved out, so Add must
    // not be called afterwards.
    std::string Finish() {
        PutUint(m_bytes, 0, static_cast<std::uint32_t>(m_bytes.size() / 512), 4);
        return std::move(m_bytes);
    }

private:
    std::string m_bytes;
};

// Appends one value as exactly f.length bytes. Records have no separators, so any other width
// would shift everything that follows.
void AppendValue(std::string& out, const OutField& f, const Value& v, MemoBuilder& memo,
                 const std::string& name, std::size_t recordNumber) {
    auto fail = [&](std::string_view why) {
        throw ConversionError(fmt::format("Cannot write table {}: record {}, field {}: {} {}", name,
                                          recordNumber, f.def->name, Describe(v), why));
    };
    // get_if yields a null pointer for a value of another type. That is accepted only for a null
    // value, which the cases below write as blanks.
    auto accept = [&](const void* value) {
        if (value == nullptr && !IsNull(v))
            fail(fmt::format("cannot be stored in a {} field", f.letter));
    };
    auto length = static_cast<std::size_t>(f.length);
    const auto* s = std::get_if<std::string>(&v);
    std::string text = s ? Utf8ToLatin1(*s) : std::string();
    switch (f.def->type) {
        case FieldType::Character:
            accept(s);
            text.resize(length, ' ');
            break;
        case FieldType::Date: {
            const auto* d = std::get_if<Date>(&v);
            accept(d);
            text = d ? d->ToDtos() : std::string(8, ' ');
            break;
        }
        case FieldType::Logical: {
            const auto* b = std::get_if<bool>(&v);
            accept(b);
            text = b ? (*b ? "T" : "F") : " ";
            break;
        }
        case FieldType::DateTime: {
            // Visual FoxPro's layout, so that a table read with such a field is written back
            // as it was: the Julian day number and the milliseconds since midnight.
            const auto* d = std::get_if<DateTime>(&v);
            accept(d);
            if (!d || d->IsEmpty()) {
                text = std::string(8, ' ');
                break;
            }
            // 1 January 1970 is day 0 of time_since_epoch and Julian day 2440588. 1 January 2000
            // is 10957 days later, so it becomes 2451545, stored low byte first as 59 68 25 00.
            constexpr std::int64_t kUnixEpochJulianDay = 2440588;
            text = std::string(8, '\0');
            PutUint(text, 0,
                    static_cast<std::uint32_t>(d->DatePart().Days().time_since_epoch().count() +
                                               kUnixEpochJulianDay),
                    4);
            PutUint(text, 4, static_cast<std::uint32_t>(d->TimeOfDay().count()), 4);
            break;
        }
        case FieldType::Memo:
            accept(s);
            // 0x1A ends a dBase III memo, so the text after it would be lost.
            if (text.find('\x1A') != std::string::npos) fail("holds the character 0x1A");
            // An empty text takes no block and leaves the field blank. After the check below a
            // block number has at most ten digits, the length of an M field, so the padding count
            // cannot wrap around.
            if (!text.empty()) {
                std::uint64_t block = memo.Add(text);
                if (block > 0xFFFFFFFFu) fail("does not fit: the memo file is full");
                text = fmt::format("{}", block);
            }
            text.insert(0, length - text.size(), ' ');
            break;
        case FieldType::Numeric:
        case FieldType::Integer: {
            const auto* i = std::get_if<std::int64_t>(&v);
            const auto* d = f.def->type == FieldType::Numeric ? std::get_if<double>(&v) : nullptr;
            accept(i ? static_cast<const void*>(i) : d);
            if (i && f.def->type == FieldType::Integer && (*i < INT32_MIN || *i > INT32_MAX))
                fail("is outside the range of an integer field");
            if (d && !std::isfinite(*d)) fail("is not a number that can be stored");
            // Whole numbers do not pass through double, which would lose digits above 2^53. The
            // decimals are plain zeros: 5 in an N 8.2 field becomes "5.00".
            if (i) text = fmt::format("{}", *i);
            if (i && f.decimals > 0)
                text += "." + std::string(static_cast<std::size_t>(f.decimals), '0');
            if (d) text = FixedDecimals(*d, f.decimals);
            // Must come before the padding, where length - text.size() would wrap around. 100 in N
            // 5.2 needs the 6 characters of "100.00" and is refused.
            if (text.size() > length)
                fail(fmt::format("does not fit N {}.{}", f.length, f.decimals));
            text.insert(0, length - text.size(), ' ');
            break;
        }
    }
    out += text;
}

// A file written under a temporary name in the target's directory and renamed over the
// target on Commit; removed again when not committed.
class ReplacingFile {
public:
    // The temporary lies beside the target because rename works only within one file system. The
    // process id and the counter keep parallel writers on different names.
    explicit ReplacingFile(fs::path target) : m_target(std::move(target)) {
        static std::atomic<unsigned> counter{0};
        fs::path dir = m_target.parent_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_temp = dir / fmt::format(".{}.{}-{}.tmp", m_target.filename().string(), getpid(),
                                       counter++);
            // O_EXCL refuses an existing name, so another writer's temporary is not overwritten.
            // Such a clash moves on to the next counter value; any other error ends the loop at
            // once.
            m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd >= 0 || errno != EEXIST) break;
        }
        if (m_fd < 0) Fail("cannot create a temporary file");
    }
    // After a failed Write the descriptor is still open here, and without a successful Commit the
    // temporary is deleted. When opening fails the constructor throws, and there is no file to
    // remove.
    ~ReplacingFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_committed && !m_temp.empty()) ::unlink(m_temp.c_str());
    }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Takes the complete contents in one call, because it also syncs and closes the file. The loop
    // is needed since write may accept just part of the bytes.
    void Write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail("write failed");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        // A replaced file keeps its permissions; a new one gets those of the umask.
        struct stat st {};
        if (::stat(m_target.c_str(), &st) == 0) ::fchmod(m_fd, st.st_mode & 07777);
        // Comes before the rename, as a crash could otherwise leave the target's name on contents
        // that had not reached the disk.
        if (::fsync(m_fd) != 0) Fail("write failed");
        int fd = m_fd;
        // Cleared before close is checked, so that the destructor does not close the same
        // descriptor number a second time.
        m_fd = -1;
        if (::close(fd) != 0) Fail("write failed");
    }

    // Call it after Write. The flag is set once the rename has succeeded; until then the
    // destructor still deletes the temporary.
    void Commit() {
        if (::rename(m_temp.c_str(), m_target.c_str()) != 0) Fail("cannot replace the file");
        m_committed = true;
    }

private:
    [[noreturn]] void Fail(std::string_view what) {
        int error = errno;
        throw EngineError(
            fmt::format("Cannot write {}: {}: {}", m_target.string(), what, std::strerror(error)));
    }

    fs::path m_target;
    fs::path m_temp;
    int m_fd = -1;
    bool m_committed = false;
};

}  // namespace

namespace detail {

// Builds both files in memory, so a refused field or value is reported before WriteDbf touches the
// disk. The memo image grows while the records are appended and is finished after the last one.
DbfImage FormatDbf(const DbfTable& table, const Date& lastUpdate,
                   const std::string& nameForErrors) {
    const std::string& name = nameForErrors;
    std::vector<OutField> fields = PlanFields(table.fields, name);
    if (table.records.size() > 0xFFFFFFFFu) BadDefinition(name, "it has too many records");
    bool hasMemo = std::any_of(table.fields.begin(), table.fields.end(),
                               [](const FieldDef& f) { return f.type == FieldType::Memo; });
    // 32 fixed bytes, 32 for each field and one terminator: three fields make 129.
    std::size_t headerLength = 32 + 32 * fields.size() + 1;
    std::size_t recordLength = 1;
    for (const auto& f : fields)
        recordLength += static_cast<std::size_t>(f.length);

    std::string out(headerLength, '\0');
    out[0] = static_cast<char>(hasMemo ? 0x83 : 0x03);
    // One byte holds the years since 1900: 2024 is stored as 124, and years outside 1900 to 2155
    // are clamped to the ends.
    out[1] = static_cast<char>(std::clamp(lastUpdate.Year() - 1900, 0, 255));
    out[2] = static_cast<char>(lastUpdate.Month());
    out[3] = static_cast<char>(lastUpdate.Day());
    PutUint(out, 4, static_cast<std::uint32_t>(table.records.size()), 4);
    PutUint(out, 8, static_cast<std::uint32_t>(headerLength), 2);
    PutUint(out, 10, static_cast<std::uint32_t>(recordLength), 2);
    out[29] = 0x03;  // code page: Windows ANSI, so other programs show accented letters right
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::size_t at = 32 + 32 * i;
        // At most 10 characters go into 11 bytes that are already zero, so the name keeps a NUL
        // behind it.
        out.replace(at, fields[i].name.size(), fields[i].name);
        out[at + 11] = fields[i].letter;
        out[at + 16] = static_cast<char>(fields[i].length);
        out[at + 17] = static_cast<char>(fields[i].decimals);
    }
    out[headerLength - 1] = '\r';

    MemoBuilder memo;
    out.reserve(headerLength + recordLength * table.records.size() + 1);
    for (std::size_t r = 0; r < table.records.size(); ++r) {
        const DbfRecord& rec = table.records[r];
        // Values are matched to fields by position, so a missing or extra one would put the rest
        // into the wrong fields.
        if (rec.values.size() != fields.size())
            throw ConversionError(
                fmt::format("Cannot write table {}: record {} has {} values for "
                            "{} fields",
                            name, r + 1, rec.values.size(), fields.size()));
        out += rec.deleted ? '*' : ' ';
        for (std::size_t i = 0; i < fields.size(); ++i)
            AppendValue(out, fields[i], rec.values[i], memo, name, r + 1);
    }
    out += '\x1A';
    // With a memo field the image holds at least block 0, even if no record has a memo text.
    // WriteDbf takes an empty image to mean that no memo file is wanted.
    return DbfImage{std::move(out), hasMemo ? memo.Finish() : std::string()};
}

}  // namespace detail

void WriteDbf(const fs::path& path, const DbfTable& table) {
    // The stamp is the local date. tm counts years from 1900 and months from 0, hence the
    // additions.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    WriteDbf(path, table,
             Date(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                  static_cast<unsigned>(local.tm_mday)));
}

void WriteDbf(const fs::path& path, const DbfTable& table, const Date& lastUpdate) {
    detail::DbfImage image = detail::FormatDbf(table, lastUpdate, path.string());
    std::optional<ReplacingFile> memoFile;
    if (!image.memo.empty()) {
        // Replace a memo file of another case rather than leave two beside the table.
        std::string ext = path.extension().string();
        // A new memo file follows the case of the table's extension: PARTS.DBF gets PARTS.DBT, and
        // parts.dbf gets parts.dbt. A mixed-case extension gets the lower-case form.
        fs::path fresh =
            fs::path(path).replace_extension(!ext.empty() && ext == ToUpper(ext) ? ".DBT" : ".dbt");
        memoFile.emplace(FindSibling(path, ".dbt").value_or(fresh));
        memoFile->Write(image.memo);
    }
    ReplacingFile tableFile(path);
    tableFile.Write(image.table);
    // Two renames cannot be one step; the memo goes first, and both files are complete on
    // disk before either rename.
    if (memoFile) memoFile->Commit();
    tableFile.Commit();
}

}  // namespace ardmark::store
