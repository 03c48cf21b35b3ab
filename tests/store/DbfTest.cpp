/*
 * Checks the reading and writing of dBASE and FoxPro tables from three sides. The writer's bytes
 * are compared with exact layouts, the reader is fed tables laid out by hand in MakeDbf, which
 * does not use the writer, and tables are exchanged with a Python script in both directions. For
 * the exchange, ToJson turns values into the script's input, RunPeer starts the script, and Tag
 * gives the text it should print for a value. Tests that need files work in a temporary directory
 * of their own, and the others pass bytes straight to FormatDbf and ParseDbf.
 */
#include "store/Dbf.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>

#include "store/Errors.h"
#include "tests/TestUtil.h"

namespace ardmark::store {
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads have to stand in the
// namespace of the types they print. In the unnamed namespace below they would not be found, and a
// failure would show raw bytes.
void PrintTo(const Date& d, std::ostream* os) {
    *os << (d.IsEmpty() ? "(empty date)" : d.ToIso());
}
void PrintTo(const DbfRecord& r, std::ostream* os) {
    *os << (r.deleted ? "*" : " ") << testing::PrintToString(r.values);
}
void PrintTo(const DbfTable& t, std::ostream* os) {
    for (const auto& f : t.fields)
        *os << f.name << "," << TypeLetter(f.type) << "," << f.length << "," << f.decimals << ";";
    for (const auto& r : t.records)
        *os << "\n  " << testing::PrintToString(r);
}
}  // namespace ardmark::store

namespace {

using namespace ardmark::store;
using ardmark::test::ReadFile;
using ardmark::test::TempDir;
using ardmark::test::WriteFile;
namespace fs = std::filesystem;

// Normalised by hand, so that the data directory need not exist.
const std::string kPeer =
    (fs::path(ARDMARK_TEST_DATA_DIR) / ".." / "tools" / "dbf_peer.py").lexically_normal().string();

// ---------------------------------------------------------------------------------------------
// Helpers

FieldDef Field(std::string name, FieldType type, int length = 0, int decimals = 0) {
    // Types with a fixed width may leave the length at 0, and the writer supplies it: an Integer
    // field made this way comes out 11 characters wide.
    return FieldDef{std::move(name), type, length, decimals};
}

// Stores v with its low byte first, overwriting in place, so b must already reach to at + bytes. A
// header length of 97 in two bytes becomes 61 00 in hex. At most 4 bytes make sense, the width of
// v.
void PutLe(std::string& b, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

std::uint32_t GetLe(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    // Goes from the highest byte down, shifting what it has so far. The cast matters where char is
    // signed: a byte FF would otherwise widen to all ones and spoil the bytes above it.
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// A field descriptor as another program writes it; the length byte keeps the low 8 bits.
struct Desc {
    std::string name;
    char type;
    // Kept as an int so that a character field may be longer than 255: MakeDbf counts the full
    // length in the record but stores just the low byte in the descriptor.
    int length;
    int decimals = 0;
    // Goes to byte 18 of the descriptor, where Visual FoxPro keeps its field flags; 0x02 marks a
    // nullable field.
    int flags = 0;
};

// A table laid out by hand: records are given with their deletion mark.
std::string MakeDbf(const std::vector<Desc>& fields, const std::vector<std::string>& records,
                    std::uint8_t version = 0x03, std::size_t backlink = 0) {
    // A 32-byte file header, 32 bytes for each field, the terminator byte and, for Visual FoxPro,
    // the backlink area after it. Two fields without a backlink give 32 + 64 + 1 = 97.
    std::size_t headerLength = 32 + 32 * fields.size() + 1 + backlink;
    // Starts at 1 for the deletion mark in front of the fields.
    std::size_t recordLength = 1;
    for (const auto& f : fields)
        recordLength += static_cast<std::size_t>(f.length);
    // Everything not set below stays zero, which also pads the short field names with NULs.
    std::string b(headerLength, '\0');
    b[0] = static_cast<char>(version);
    PutLe(b, 4, static_cast<std::uint32_t>(records.size()), 4);
    PutLe(b, 8, static_cast<std::uint32_t>(headerLength), 2);
    PutLe(b, 10, static_cast<std::uint32_t>(recordLength), 2);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::size_t at = 32 + 32 * i;
        b.replace(at, std::min<std::size_t>(fields[i].name.size(), 11), fields[i].name);
        b[at + 11] = fields[i].type;
        b[at + 16] = static_cast<char>(fields[i].length & 0xFF);
        b[at + 17] = static_cast<char>(fields[i].decimals);
        b[at + 18] = static_cast<char>(fields[i].flags);
    }
    // The terminator follows the last descriptor directly; backlink bytes, if there are any, come
    // after it.
    b[32 + 32 * fields.size()] = '\r';
    for (const auto& r : records) {
        // Records are appended as they are given, so one of the wrong size would shift those
        // behind it and make a test fail for a misleading reason.
        if (r.size() != recordLength) ADD_FAILURE() << "fixture record of " << r.size() << " bytes";
        b += r;
    }
    return b + '\x1A';
}

// Python's json.dumps(ensure_ascii=False) of a string.
std::string Json(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
                else
                    out += c;
        }
    }
    return out + "\"";
}

// "YYYY-MM-DDTHH:MM:SS.mmm", as Python's datetime writes and reads it.
std::string IsoT(const DateTime& t) {
    std::string iso = t.ToIso();
    // Index 10 is the separator right after the ten characters of YYYY-MM-DD.
    iso[10] = 'T';
    return iso;
}

// A value as the peer script prints it.
std::string Tag(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return Json("S:" + *s);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return Json(fmt::format("I:{}", *i));
    // 17 significant digits are enough to tell any two doubles apart, so a value that is off in
    // its last bit does not match.
    if (const auto* d = std::get_if<double>(&v)) return Json(fmt::format("F:{:.17g}", *d));
    if (const auto* b = std::get_if<bool>(&v)) return Json(*b ? "B:1" : "B:0");
    if (const auto* d = std::get_if<Date>(&v)) return Json("D:" + d->ToIso());
    if (const auto* t = std::get_if<DateTime>(&v)) return Json("T:" + IsoT(*t));
    return "null";
}

// A value as the peer script takes it.
std::string ToJson(const Value& v) {
    // Text goes out as a plain JSON string. Dates and date-times are wrapped in an object below,
    // since JSON has no type for them and a bare string would be taken for text.
    if (const auto* s = std::get_if<std::string>(&v)) return Json(*s);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return fmt::format("{}", *i);
    if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const auto* d = std::get_if<Date>(&v))
        return fmt::format("{{\"date\": \"{}\"}}", d->ToIso());
    if (const auto* t = std::get_if<DateTime>(&v))
        return fmt::format("{{\"datetime\": \"{}\"}}", IsoT(*t));
    return "null";
}

struct RunResult {
    int status;
    std::string output;
};

// Callers put quotes around the paths in args themselves, because the command goes through the
// shell. Error output is merged into the result, so a failing script shows its traceback in the
// test's message.
RunResult RunPeer(const std::string& args) {
    std::string command = "/usr/bin/python3 '" + kPeer + "' " + args + " 2>&1";
    // Status -1 remains if the pipe cannot be opened. Otherwise it is what pclose gives, which is
    // 0 when the script exits with 0.
    RunResult result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, n);
    result.status = pclose(pipe);
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text after the last newline is dropped: "a\nb" gives just "a". The peer's output is expected
    // to end each line with a newline.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Runs `f`, expecting an exception of type E whose message holds every one of `parts`.
template <typename E>
void ExpectError(const std::function<void()>& f, std::initializer_list<std::string> parts) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const E& e) {
        // An exception derived from E is accepted too. Each part is searched for separately, so
        // the wording between them may change without breaking a test.
        for (const auto& p : parts)
            EXPECT_NE(std::string(e.what()).find(p), std::string::npos)
                << "message \"" << e.what() << "\" lacks \"" << p << "\"";
    } catch (const std::exception& e) {
        // Reached by standard exceptions of another type, so that the test reports their message
        // instead of ending with an uncaught exception.
        ADD_FAILURE() << "wrong exception: " << e.what();
    }
}

// A table of every type, with blanks, a deleted record and memos over several blocks, and what
// reading it back must give.
struct Mixed {
    // The two differ because the file cannot hold everything that was written: names turn to upper
    // case, trailing blanks vanish and numbers take the form of their field.
    DbfTable written;
    DbfTable read;
};

Mixed MixedTable() {
    // 600 letters, a line break and "end é" make 607 bytes once é is stored as one byte. With the
    // end marks that is more than a 512-byte block, so the memo runs into a second one.
    const std::string longMemo = std::string(600, 'x') + "\r\nend \xC3\xA9";  // "é"
    Mixed m;
    m.written.fields = {
        Field("name", FieldType::Character, 12),  Field("amount", FieldType::Numeric, 10, 2),
        Field("count", FieldType::Numeric, 6, 0), Field("born", FieldType::Date, 8),
        Field("active", FieldType::Logical, 1),   Field("notes", FieldType::Memo, 10),
        Field("rank", FieldType::Integer, 4)};
    m.written.records = {
        {false,
         {std::string("Zo\xC3\xAB M\xC3\xBCller"), 1234.5, std::int64_t{42}, Date(2024, 2, 29),
          true, longMemo, std::int64_t{-2147483648LL}}},
        {false, {{}, {}, {}, {}, {}, {}, {}}},
        {true,
         {std::string(" lead  "), -0.25, std::int64_t{-7}, Date(1900, 1, 1), false,
          std::string("second memo"), std::int64_t{0}}},
        {false, {std::string("   "), std::int64_t{5}, 2.6, Date{}, {}, std::string(), {}}},
    };
    // The Integer field comes back as Numeric 11.0, wide enough for "-2147483648" with its sign.
    m.read.fields = {
        Field("NAME", FieldType::Character, 12),  Field("AMOUNT", FieldType::Numeric, 10, 2),
        Field("COUNT", FieldType::Numeric, 6, 0), Field("BORN", FieldType::Date, 8),
        Field("ACTIVE", FieldType::Logical, 1),   Field("NOTES", FieldType::Memo, 10),
        Field("RANK", FieldType::Numeric, 11, 0)};
    // The first two records come back exactly as written, so just the values that change are
    // patched below.
    m.read.records = m.written.records;
    // Trailing blanks are padding in a character field and are lost, while the leading one is data
    // and stays.
    m.read.records[2].values[0] = std::string(" lead");
    // Blank text, an empty date and an empty memo all come back as empty values. The integer 5
    // reads as 5.0 from a field with decimals, and 2.6 is rounded to the integer 3 in a field
    // without them.
    m.read.records[3].values = {{}, 5.0, std::int64_t{3}, {}, {}, {}, {}};
    return m;
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(DbfWrite, ReadsBackEveryTypeBlankDeletedRecordAndMemo) {
    TempDir dir;
    Mixed m = MixedTable();
    WriteDbf(dir / "mixed.dbf", m.written);
    EXPECT_EQ(ReadDbf(dir / "mixed.dbf"), m.read);

    // From memory the memo fields are empty and everything else is the same.
    DbfTable expected = m.read;
    // Index 5 is NOTES. ParseDbf gets the bytes of the table alone and has no memo file to follow
    // the block numbers into.
    for (auto& r : expected.records)
        r.values[5] = std::monostate{};
    EXPECT_EQ(ParseDbf(ReadFile(dir / "mixed.dbf"), "mixed.dbf"), expected);
}

TEST(DbfWrite, LaysOutTheDbaseThreeHeaderAndRecords) {
    TempDir dir;
    DbfTable t;
    t.fields = {Field("customer_name", FieldType::Character, 3),
                Field("Amt", FieldType::Numeric, 6, 1)};
    t.records = {{false, {std::string("ab"), 2.25}}, {true, {std::string("xyz"), {}}}};
    // The date of last update comes from the clock.
    WriteDbf(dir / "t.dbf", t, Date(2026, 2, 3));
    std::string b = ReadFile(dir / "t.dbf");

    // Header, two descriptors, terminator, two records of 1 + 3 + 6 = 10 bytes and the end mark
    // make 118 bytes.
    ASSERT_EQ(b.size(), 32u + 2 * 32 + 1 + 2 * 10 + 1);
    EXPECT_EQ(b[0], '\x03');
    EXPECT_EQ(GetLe(b, 1, 1), 126u);  // years since 1900
    EXPECT_EQ(GetLe(b, 2, 1), 2u);
    EXPECT_EQ(GetLe(b, 3, 1), 3u);
    EXPECT_EQ(GetLe(b, 4, 4), 2u);
    EXPECT_EQ(GetLe(b, 8, 2), 97u);
    EXPECT_EQ(GetLe(b, 10, 2), 10u);
    // The name is cut to 10 characters and ended by a NUL, and the type letter follows as the
    // twelfth byte. The length is given explicitly because the literal would otherwise end at that
    // NUL.
    EXPECT_EQ(b.substr(32, 12), std::string("CUSTOMER_N\0C", 12));
    EXPECT_EQ(GetLe(b, 48, 1), 3u);
    EXPECT_EQ(b.substr(64, 12), std::string("AMT\0\0\0\0\0\0\0\0N", 12));
    EXPECT_EQ(GetLe(b, 80, 1), 6u);
    EXPECT_EQ(GetLe(b, 81, 1), 1u);
    // Everything from the terminator at byte 96 on. The live record starts with a blank and the
    // deleted one with "*"; 2.25 is rounded to "2.3" and set to the right, and the empty amount is
    // six blanks.
    EXPECT_EQ(b.substr(96), std::string("\r ab    2.3*xyz      \x1A"));
    // A table without a memo field gets no memo file.
    EXPECT_FALSE(fs::exists(dir / "t.dbt"));
}

TEST(DbfWrite, PutsMemosInDbaseThreeBlocks) {
    TempDir dir;
    DbfTable t;
    t.fields = {Field("NOTE", FieldType::Memo)};
    t.records = {{false, {std::string(511, 'a')}}, {false, {std::string("b")}}};
    WriteDbf(dir / "t.dbf", t);
    std::string b = ReadFile(dir / "t.dbf");
    std::string memo = ReadFile(dir / "t.dbt");

    // The version byte tells that a memo file goes with the table; without memos it is 0x03.
    EXPECT_EQ(b[0], '\x83');
    // A memo field holds its block number as text, ten characters set to the right. Byte 65 is the
    // first after the header of 32 + 32 + 1.
    EXPECT_EQ(b.substr(65), std::string(" ") + "         1" + " " + "         3" + "\x1A");
    // 511 bytes and the two end marks spill into block 2, so the second memo starts at 3.
    ASSERT_EQ(memo.size(), 4u * 512);
    // The header names the next free block, which here is also the number of blocks in the file.
    EXPECT_EQ(GetLe(memo, 0, 4), 4u);
    EXPECT_EQ(memo.substr(512, 511), std::string(511, 'a'));
    // The first memo starts at 512 and ends at 1022, so one mark is the last byte of block 1 and
    // the other the first byte of block 2.
    EXPECT_EQ(memo.substr(1023, 2), "\x1A\x1A");
    EXPECT_EQ(memo.substr(std::size_t{3} * 512, 3), "b\x1A\x1A");
}

TEST(DbfWrite, FormatsEachValueIntoItsField) {
    struct Case {
        FieldDef field;
        Value value;
        // The expected bytes have the full width of the field. Text is measured after conversion
        // to single bytes: é becomes one byte, and a character without a counterpart becomes one
        // "?". Text that is too long is cut, whereas a number that is too long is refused, as the
        // next test shows.
        std::string bytes;
    };
    // Halves round away from zero as the number is written in decimal: 1.005 must give 1.01
    // although the nearest double lies slightly below it. A result that rounds to zero loses its
    // minus sign, so -0.001 becomes "0.00". The largest 64-bit integer must not pass through a
    // double, which would change its last digits.
    const Case cases[] = {
        {Field("N", FieldType::Numeric, 8, 2), std::int64_t{5}, "    5.00"},
        {Field("N", FieldType::Numeric, 8, 2), -3.456, "   -3.46"},
        {Field("N", FieldType::Numeric, 8, 2), -0.001, "    0.00"},
        {Field("N", FieldType::Numeric, 5, 0), 12.6, "   13"},
        {Field("N", FieldType::Numeric, 6, 1), 2.25, "   2.3"},
        {Field("N", FieldType::Numeric, 6, 1), -2.25, "  -2.3"},
        {Field("N", FieldType::Numeric, 8, 2), 1.005, "    1.01"},
        {Field("N", FieldType::Numeric, 6, 2), 9.995, " 10.00"},
        {Field("N", FieldType::Numeric, 3, 0), -0.4, "  0"},
        {Field("N", FieldType::Numeric, 12, 3), 1e-7, "       0.000"},
        {Field("N", FieldType::Numeric, 20, 2), 12345678.9, "         12345678.90"},
        {Field("N", FieldType::Numeric, 5, 0), {}, "     "},
        {Field("N", FieldType::Numeric, 20, 0), std::numeric_limits<std::int64_t>::max(),
         " 9223372036854775807"},
        {Field("I", FieldType::Integer), std::int64_t{-2147483648LL}, "-2147483648"},
        {Field("C", FieldType::Character, 4), std::string("ab"), "ab  "},
        {Field("C", FieldType::Character, 3), std::string("abcdef"), "abc"},
        {Field("C", FieldType::Character, 5), std::string("\xC3\xA9\xE2\x82\xAC\xCE\xB1x"),
         "\xE9??x "},  // é € α
        {Field("C", FieldType::Character, 3), {}, "   "},
        {Field("D", FieldType::Date), Date(2024, 2, 29), "20240229"},
        {Field("D", FieldType::Date), Date{}, "        "},
        {Field("D", FieldType::Date), {}, "        "},
        {Field("L", FieldType::Logical), true, "T"},
        {Field("L", FieldType::Logical), false, "F"},
        {Field("L", FieldType::Logical), {}, " "},
        {Field("M", FieldType::Memo), std::string(), "          "},
    };
    for (const auto& c : cases) {
        DbfTable t{{c.field}, {{false, {c.value}}}};
        std::string b = detail::FormatDbf(t, Date(2024, 1, 1), "t.dbf").table;
        // Skips the file header, the descriptor, the terminator and the deletion mark. Taking one
        // byte more than expected brings in the end mark, which shows that the field is no wider
        // than it should be.
        EXPECT_EQ(b.substr(32 + 32 + 1 + 1, c.bytes.size() + 1), c.bytes + '\x1A')
            << c.field.name << " " << testing::PrintToString(c.value);
    }
}

TEST(DbfWrite, RejectsValuesThatDoNotFitTheirField) {
    struct Case {
        FieldDef field;
        Value value;
        std::string shown;
    };
    // Digits are counted after formatting: 1234.5 in a 6.2 field needs the seven characters of
    // "1234.50", and -1234 needs five. An Integer stops at 2147483647 and takes no fraction. A
    // memo containing the byte 1A is refused, because that byte marks a memo's end.
    const Case cases[] = {
        {Field("AMT", FieldType::Numeric, 6, 2), 1234.5, "1234.5"},
        {Field("AMT", FieldType::Numeric, 4, 0), std::int64_t{-1234}, "-1234"},
        {Field("AMT", FieldType::Numeric, 8, 2), std::numeric_limits<double>::quiet_NaN(), "nan"},
        {Field("AMT", FieldType::Numeric, 8, 2), std::string("12"), "\"12\""},
        {Field("AMT", FieldType::Integer), std::int64_t{2147483648LL}, "2147483648"},
        {Field("AMT", FieldType::Integer), 1.5, "1.5"},
        {Field("AMT", FieldType::Character, 8), std::int64_t{7}, "7"},
        {Field("AMT", FieldType::Date), std::string("20240101"), "\"20240101\""},
        {Field("AMT", FieldType::Logical), std::string("T"), "\"T\""},
        {Field("AMT", FieldType::Memo),
         std::string("a\x1A"
                     "b"),
         "\"a"},
    };
    for (const auto& c : cases) {
        // The bad value sits in the second field of the second record, behind a valid record, so a
        // message that names the wrong position would be noticed.
        DbfTable t{{Field("ID", FieldType::Numeric, 3, 0), c.field},
                   {{false, {std::int64_t{1}, {}}}, {false, {std::int64_t{2}, c.value}}}};
        ExpectError<ConversionError>([&] { detail::FormatDbf(t, Date(2024, 1, 1), "t.dbf"); },
                                     {"t.dbf", "record 2", "field AMT", c.shown});
    }
    // A record has to bring one value for each field; a missing one is refused and not filled with
    // a blank.
    DbfTable shortRecord{{Field("A", FieldType::Logical), Field("B", FieldType::Logical)},
                         {{false, {true}}}};
    ExpectError<ConversionError>([&] { detail::FormatDbf(shortRecord, Date(2024, 1, 1), "t.dbf"); },
                                 {"t.dbf", "record 1 has 1 values for 2 fields"});
}

TEST(DbfWrite, RejectsFieldsDbaseThreeCannotHold) {
    struct Case {
        std::vector<FieldDef> fields;
        std::string message;
    };
    // The first two names differ as given but are both CUSTOMER_N once cut to ten characters and
    // put in upper case. A 4.3 number is refused because the point and three decimals leave no
    // room for a digit in front.
    const std::vector<Case> cases = {
        {{}, "no fields"},
        {{Field("CUSTOMER_NAME1", FieldType::Character, 5),
          Field("customer_name2", FieldType::Character, 5)},
         "CUSTOMER_N"},
        {{Field("two words", FieldType::Character, 5)}, "\"two words\""},
        {{Field("", FieldType::Character, 5)}, "\"\""},
        {{Field("LONG", FieldType::Character, 255)}, "LONG"},
        {{Field("NONE", FieldType::Character, 0)}, "NONE"},
        {{Field("WIDE", FieldType::Numeric, 21, 0)}, "WIDE"},
        {{Field("FRAC", FieldType::Numeric, 4, 3)}, "FRAC"},
    };
    for (const auto& c : cases) {
        // There are no records, so the refusal has to come from the definition alone.
        DbfTable t{c.fields, {}};
        ExpectError<DefinitionError>([&] { detail::FormatDbf(t, Date(2024, 1, 1), "t.dbf"); },
                                     {"t.dbf", c.message});
    }
}

TEST(DbfWrite, FailureLeavesTheOldTableAndNoTemporaryFile) {
    TempDir dir;
    Mixed m = MixedTable();
    WriteDbf(dir / "t.dbf", m.written);
    // An unusual set of permissions, so that the check at the end can tell kept permissions from
    // those a newly created file would get.
    fs::permissions(dir / "t.dbf",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string table = ReadFile(dir / "t.dbf");
    const std::string memo = ReadFile(dir / "t.dbt");

    DbfTable bad = m.written;
    // The error is in the last record, after the others could already have been formatted, memos
    // included.
    bad.records[3].values[1] = 1e12;  // too wide for N 10.2
    EXPECT_THROW(WriteDbf(dir / "t.dbf", bad), ConversionError);
    EXPECT_EQ(ReadFile(dir / "t.dbf"), table);
    EXPECT_EQ(ReadFile(dir / "t.dbt"), memo);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // The order in which a directory is listed is not specified.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"t.dbf", "t.dbt"}));

    // A replaced table keeps its permissions.
    WriteDbf(dir / "t.dbf", m.written);
    EXPECT_EQ(fs::status(dir / "t.dbf").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // The expected text stops after "t", so it matches whether the message names the table or the
    // memo file beside it.
    ExpectError<EngineError>([&] { WriteDbf(dir / "missing" / "t.dbf", m.written); },
                             {(dir / "missing" / "t").string()});
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(DbfRead, MapsStoredBytesToValues) {
    struct Case {
        Desc field;
        std::string raw;
        Value value;
    };
    // The declared decimals choose the type, not the digits: "12.0" in a field without decimals is
    // the integer 12, while "12" in a field with two is the double 12.0. NULs at the end of text
    // count as padding, a date of zeros is empty, and "?" is a logical value not yet filled in.
    const Case cases[] = {
        {{"C", 'C', 6}, "  ab  ", std::string("  ab")},
        {{"C", 'C', 4},
         std::string("\xE9"
                     "a\0\0",
                     4),
         std::string("\xC3\xA9"
                     "a")},
        {{"C", 'C', 3}, "   ", {}},
        {{"N", 'N', 6}, "   -42", std::int64_t{-42}},
        {{"N", 'N', 6}, "    +7", std::int64_t{7}},
        {{"N", 'N', 6}, "  12.0", std::int64_t{12}},
        {{"N", 'N', 20}, "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {{"N", 'N', 6}, "      ", {}},
        {{"N", 'N', 8, 2}, "   -3.50", -3.5},
        {{"N", 'N', 8, 2}, "     .25", 0.25},
        {{"N", 'N', 8, 2}, "      12", 12.0},
        {{"F", 'F', 10, 3}, "  1.5E+02 ", 150.0},
        {{"D", 'D', 8}, "20240229", Date(2024, 2, 29)},
        {{"D", 'D', 8}, "        ", {}},
        {{"D", 'D', 8}, "00000000", {}},
        {{"L", 'L', 1}, "T", true},
        {{"L", 'L', 1}, "t", true},
        {{"L", 'L', 1}, "Y", true},
        {{"L", 'L', 1}, "y", true},
        {{"L", 'L', 1}, "F", false},
        {{"L", 'L', 1}, "f", false},
        {{"L", 'L', 1}, "N", false},
        {{"L", 'L', 1}, "n", false},
        {{"L", 'L', 1}, "?", {}},
        {{"L", 'L', 1}, " ", {}},
        {{"I", 'I', 4}, std::string("\xFE\xFF\xFF\xFF", 4), std::int64_t{-2}},
        {{"I", 'I', 4}, std::string("\x00\x00\x00\x80", 4), std::int64_t{-2147483648LL}},
        {{"M", 'M', 10}, "         1", {}},  // no memo file in memory
    };
    for (const auto& c : cases) {
        // The blank in front is the deletion mark of a live record.
        DbfTable t = ParseDbf(MakeDbf({c.field}, {" " + c.raw}), "t.dbf");
        ASSERT_EQ(t.records.size(), 1u);
        EXPECT_EQ(t.records[0].values, std::vector<Value>{c.value}) << "raw \"" << c.raw << "\"";
    }
}

TEST(DbfRead, RejectsDamagedTablesNamingTheFile) {
    const std::vector<Desc> fields = {{"AMT", 'N', 5, 1}, {"Born", 'D', 8}};
    // Both records have 1 + 5 + 8 = 14 bytes. The cases below change a few bytes of this table and
    // rely on that size.
    const std::string good = MakeDbf(fields, {"   1.520240101", "* -2.019991231"});
    // The undamaged table has to parse, otherwise the cases below could fail for a reason
    // unrelated to their damage.
    ASSERT_NO_THROW(ParseDbf(good, "bad.dbf"));
    struct Case {
        std::string what;
        std::function<std::string()> bytes;
        std::string message;
    };
    auto patched = [&](std::size_t at, std::uint32_t v, int width) {
        // The inner function copies at, v and width, because it runs in the loop below, long after
        // these parameters are gone.
        return [=] {
            std::string b = good;
            PutLe(b, at, v, width);
            return b;
        };
    };
    auto replaced = [&](std::size_t at, const std::string& with) {
        // As many bytes are replaced as are put in, so the offsets behind them stay valid.
        return [=] { return std::string(good).replace(at, with.size(), with); };
    };
    // The header takes 32 + 2 * 32 + 1 = 97 bytes and the first record 14. From here the amount
    // starts at + 1 and the date at + 6.
    const std::size_t rec2 = 97 + 14;
    // Offsets 4, 8 and 10 hold the record count, header length and record length, 96 is the
    // terminator, and the second descriptor starts at 64. The largest record count checks that the
    // size needed is worked out without wrapping around and is reported as truncation.
    const Case cases[] = {
        {"short file", [&] { return good.substr(0, 31); }, "31 bytes"},
        {"unknown version", patched(0, 0x02, 1), "version byte 0x02"},
        {"header too short", patched(8, 64, 2), "header length 64 is smaller"},
        {"header past the end", patched(8, 4000, 2), "header length 4000 is larger"},
        {"record length", patched(10, 15, 2), "record length 15"},
        {"no terminator", replaced(96, " "), "no terminator"},
        {"truncated", patched(4, 3, 4), "truncated"},
        {"huge record count", patched(4, 0xFFFFFFFF, 4), "truncated"},
        {"no fields", [] { return MakeDbf({}, {}); }, "no fields"},
        {"unknown type", replaced(64 + 11, "Q"), "field Born has the type \"Q\""},
        {"odd date length", replaced(64 + 16, "\x07"), "field Born"},
        {"bad digits", replaced(rec2 + 1, " 1x.0"), "record 2, field AMT: \" 1x.0\""},
        {"two points", replaced(rec2 + 1, "1.2.3"), "record 2, field AMT"},
        {"infinity", replaced(rec2 + 1, "  inf"), "record 2, field AMT"},
        {"bare sign", replaced(rec2 + 1, "   - "), "record 2, field AMT"},
        {"invalid date", replaced(rec2 + 6, "20230231"), "record 2, field Born: \"20230231\""},
        {"half-blank date", replaced(rec2 + 6, "2023    "), "record 2, field Born"},
        {"deletion mark", replaced(rec2, "X"), "record 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectError<EngineError>([&] { ParseDbf(c.bytes(), "bad.dbf"); }, {"bad.dbf", c.message});
    }
    ExpectError<EngineError>(
        [] {
            // Unlike "?" or a blank, an unknown letter in a logical field is damage and not an
            // empty value.
            ParseDbf(MakeDbf({{"OK", 'L', 1}}, {" X"}), "bad.dbf");
        },
        {"record 1, field OK", "\"X\""});
    ExpectError<EngineError>(
        [] {
            // The block number may have blanks around it, but not between its digits.
            ParseDbf(MakeDbf({{"NOTE", 'M', 10}}, {"   12 4    "}), "bad.dbf");
        },
        {"record 1, field NOTE"});
    ExpectError<EngineError>(
        [] {
            // Twenty nines fit the field but not a 64-bit integer, so the value must be refused
            // and not wrapped.
            ParseDbf(MakeDbf({{"N", 'N', 20}}, {" 99999999999999999999"}), "bad.dbf");
        },
        {"out of range"});
    ExpectError<EngineError>([] { ReadDbf("/nonexistent/t.dbf"); }, {"/nonexistent/t.dbf"});
}

TEST(DbfRead, ReadsVisualFoxProNullsAndLongCharacterFields) {
    // _NullFlags gives one bit to each nullable field in turn: NAME bit 0, WHEN bit 1.
    const std::vector<Desc> fields = {{"name", 'C', 5, 0, 0x02},
                                      {"qty", 'I', 4},
                                      {"when", 'D', 8, 0, 0x02},
                                      {"_NullFlags", '0', 1, 0, 0x05}};
    const std::string b =
        MakeDbf(fields,
                {" Ann  " + std::string("\x07\0\0\0", 4) + "20240101" + '\0',
                 " Bob  " + std::string("\xFF\xFF\xFF\xFF", 4) + "20240101" + '\x02',
                 " Cy   " + std::string(4, '\0') + "        " + '\x01'},
                0x30, 263);
    // The second record's date is null although its bytes hold 20240101, and the third one's name
    // is null despite "Cy": the null bits win over the stored bytes. The third date has no null
    // bit but is blank, which reads as empty too.
    DbfTable t = ParseDbf(b, "v.dbf");
    // The _NullFlags column is used up by the reader and does not appear among the fields. Names
    // keep the case they have in the file.
    EXPECT_EQ(t.fields, (std::vector<FieldDef>{Field("name", FieldType::Character, 5),
                                               Field("qty", FieldType::Integer, 4),
                                               Field("when", FieldType::Date, 8)}));
    ASSERT_EQ(t.records.size(), 3u);
    EXPECT_EQ(t.records[0].values,
              (std::vector<Value>{std::string("Ann"), std::int64_t{7}, Date(2024, 1, 1)}));
    EXPECT_EQ(t.records[1].values,
              (std::vector<Value>{std::string("Bob"), std::int64_t{-1}, std::monostate{}}));
    EXPECT_EQ(t.records[2].values,
              (std::vector<Value>{std::monostate{}, std::int64_t{0}, std::monostate{}}));

    // Clipper and FoxPro keep the high byte of a C length over 255 in the decimals.
    std::string text(299, 'z');
    // 300 is 1 * 256 + 44, so the length byte holds 44 and the decimals byte 1. The "!" in the
    // last position shows that the text is read to its end.
    DbfTable wide = ParseDbf(MakeDbf({{"TEXT", 'C', 300, 1}}, {" " + text + "!"}), "w.dbf");
    EXPECT_EQ(wide.fields[0].length, 300);
    EXPECT_EQ(wide.records[0].values[0], Value(text + "!"));
}

TEST(DbfRead, AcceptsDbaseAndFoxProVersions) {
    for (std::uint8_t version : {0x03, 0x04, 0x30, 0x31, 0xF5, 0x8B, 0x83}) {
        DbfTable t = ParseDbf(MakeDbf({{"A", 'C', 1}}, {" x"}, version), "t.dbf");
        // The braces turn the version into an int, since a std::uint8_t would be printed as a
        // character.
        EXPECT_EQ(t.records.at(0).values, std::vector<Value>{std::string("x")}) << int{version};
    }
}

TEST(DbfRead, FindsTheMemoFileInAnyCase) {
    TempDir dir;
    DbfTable t{{Field("ID", FieldType::Numeric, 3), Field("NOTE", FieldType::Memo, 10)},
               {{false, {std::int64_t{1}, std::string("first")}},
                {false, {std::int64_t{2}, std::string("second")}}}};
    WriteDbf(dir / "t.dbf", t);
    fs::rename(dir / "t.dbt", dir / "T.DBT");
    // t already has upper-case names and values in the form reading gives, so it can be compared
    // directly.
    EXPECT_EQ(ReadDbf(dir / "t.dbf"), t);

    // Without it the memos read as empty and the rest is intact.
    fs::remove(dir / "T.DBT");
    DbfTable withoutMemo = t;
    for (auto& r : withoutMemo.records)
        r.values[1] = std::monostate{};
    EXPECT_EQ(ReadDbf(dir / "t.dbf"), withoutMemo);

    // A block number past the end of the memo file is damage, not an empty memo.
    WriteDbf(dir / "u.dbf", t);
    std::string memo = ReadFile(dir / "u.dbt");
    // 1024 bytes keep the memo header and block 1. The first note is still whole, and the second,
    // which points to block 2, has lost its text.
    WriteFile(dir / "u.dbt", memo.substr(0, 1024));
    ExpectError<EngineError>([&] { ReadDbf(dir / "u.dbf"); },
                             {"u.dbf", "record 2, field NOTE", "block 2"});
}

TEST(DbfRead, ReadsDbaseFourMemoBlocks) {
    TempDir dir;
    WriteFile(dir / "four.dbf", MakeDbf({{"NOTE", 'M', 10}}, {"          1"}, 0x8B));
    std::string memo(512, '\0');
    // Bytes 20 and 21 of a dBASE IV memo header give the block size.
    PutLe(memo, 20, 512, 2);
    // Such a block starts with FF FF 08 00 and a length that counts these 8 bytes of prefix as
    // well: 13 is 8 + 5 for "hello". The reader has to stop by that length, not at an end mark.
    memo += std::string("\xFF\xFF\x08\x00", 4) + std::string("\x0D\x00\x00\x00", 4) + "hello";
    memo += "\x1A\x1A";
    WriteFile(dir / "four.dbt", memo);
    EXPECT_EQ(ReadDbf(dir / "four.dbf").records[0].values[0], Value(std::string("hello")));
}

// ---------------------------------------------------------------------------------------------
// Against independent Python implementations (python3-dbfread, python3-dbf)

TEST(DbfPeer, DbfreadReadsOurTables) {
    TempDir dir;
    Mixed m = MixedTable();
    WriteDbf(dir / "mixed.dbf", m.written);
    RunResult run = RunPeer("read '" + (dir / "mixed.dbf").string() + "'");
    ASSERT_EQ(run.status, 0) << run.output;

    std::vector<std::string> expected = {
        "[\"fields\", \"NAME C 12 0\", \"AMOUNT N 10 2\", \"COUNT N 6 0\", \"BORN D 8 0\", "
        "\"ACTIVE L 1 0\", \"NOTES M 10 0\", \"RANK N 11 0\"]"};
    // The script lists the live records first and the deleted ones after them, so the expected
    // lines are built in two passes.
    for (bool deleted : {false, true}) {
        for (const auto& r : m.read.records) {
            if (r.deleted != deleted) continue;
            std::string line = deleted ? "[\"deleted\"" : "[\"live\"";
            for (std::size_t i = 0; i < r.values.size(); ++i) {
                // dbfread gives a blank C field as "" where we give empty.
                bool blankText = i == 0 && IsNull(r.values[i]);
                line += ", " + (blankText ? Json("S:") : Tag(r.values[i]));
            }
            expected.push_back(line + "]");
        }
    }
    EXPECT_EQ(Lines(run.output), expected);
}

// python-dbf writes `table` as `kind` with the fields `fieldList`; gives our reading of it.
DbfTable WrittenByPythonDbf(const TempDir& dir, const std::string& kind,
                            const std::string& fieldList, const DbfTable& table) {
    // The table goes to the script as a JSON file, which spares the shell from quoting the values.
    // The field definitions are passed on as a single string in python-dbf's own notation.
    std::string json = "{\"fields\": " + Json(fieldList) + ", \"records\": [";
    for (std::size_t r = 0; r < table.records.size(); ++r) {
        json += fmt::format("{}{{\"deleted\": {}, \"values\": [", r ? ", " : "",
                            table.records[r].deleted ? "true" : "false");
        for (std::size_t i = 0; i < table.records[r].values.size(); ++i)
            json += (i ? ", " : "") + ToJson(table.records[r].values[i]);
        json += "]}";
    }
    WriteFile(dir / "request.json", json + "]}");
    RunResult run = RunPeer(fmt::format("write {} '{}' '{}'", kind, (dir / "request.json").string(),
                                        (dir / "peer.dbf").string()));
    // An ASSERT cannot be used in a function that returns a value. If the script fails, its output
    // is reported here and the read below then fails as well.
    EXPECT_EQ(run.status, 0) << run.output;
    return ReadDbf(dir / "peer.dbf");
}

TEST(DbfPeer, ReadsDbaseThreeTablesWrittenByPythonDbf) {
    TempDir dir;
    // t is both what is sent and what must come back, so it is written as the reader gives it:
    // names in upper case, doubles where the field has decimals, integers where it has none.
    DbfTable t;
    t.fields = {Field("NAME", FieldType::Character, 10), Field("AMT", FieldType::Numeric, 8, 2),
                Field("CNT", FieldType::Numeric, 5, 0),  Field("BORN", FieldType::Date, 8),
                Field("OK", FieldType::Logical, 1),      Field("NOTE", FieldType::Memo, 10)};
    t.records = {
        {false,
         {std::string("Zo\xC3\xAB"), 12.5, std::int64_t{-7}, Date(2024, 2, 29), true,
          std::string("line 1\r\nline \xC3\xA9")}},
        {false, {{}, {}, {}, {}, {}, {}}},
        {true, {std::string("gone"), -0.75, std::int64_t{99999}, Date(1999, 12, 31), false, {}}},
    };
    EXPECT_EQ(WrittenByPythonDbf(dir, "db3",
                                 "name C(10); amt N(8,2); cnt N(5,0); born D; ok L; note M", t),
              t);
}

TEST(DbfPeer, ReadsVisualFoxProTablesWrittenByPythonDbf) {
    TempDir dir;
    // NOTE is 4 bytes wide here and not 10, because Visual FoxPro stores a memo's block number in
    // binary. CNT is the one field that may not be null, so the blank record still has a number in
    // it.
    DbfTable t;
    // python-dbf numbers null bits by field position, Visual FoxPro by nullable field; with
    // the nullable fields first the two agree.
    t.fields = {Field("NAME", FieldType::Character, 10), Field("AMT", FieldType::Numeric, 8, 2),
                Field("BORN", FieldType::Date, 8),       Field("OK", FieldType::Logical, 1),
                Field("NOTE", FieldType::Memo, 4),       Field("CNT", FieldType::Integer, 4)};
    t.records = {
        {false,
         {std::string("Ann"), 1.25, Date(2000, 1, 1), false, std::string("memo \xC3\xA9"),
          std::int64_t{-5}}},
        {false, {{}, {}, {}, {}, {}, std::int64_t{3}}},
        {true, {std::string("Bob"), {}, Date(1999, 12, 31), true, {}, std::int64_t{123456789}}},
    };
    EXPECT_EQ(WrittenByPythonDbf(dir, "vfp",
                                 "name C(10) null; amt N(8,2) null; born D null; ok L null; "
                                 "note M null; cnt I",
                                 t),
              t);
}

// Visual FoxPro's date-time fields: read from python-dbf's tables, written back in the same
// layout (which dbfread reads), an empty one as blanks.
TEST(DbfPeer, DateTimeFieldsReadAndWrittenAsVisualFoxProHoldsThem) {
    TempDir dir;
    using namespace std::chrono;
    DbfTable t;
    // The 8 bytes are two 4-byte numbers, the day and the milliseconds since midnight.
    t.fields = {Field("NAME", FieldType::Character, 10), Field("SCANNED", FieldType::DateTime, 8)};
    t.records = {
        {false,
         {std::string("Ann"),
          DateTime(Date(2026, 12, 15), hours{14} + minutes{5} + seconds{9} + milliseconds{250})}},
        {false, {std::string("Bob"), DateTime(Date(1999, 12, 31), hours{23} + minutes{59})}},
        {false, {std::string("Cy"), {}}},
    };
    EXPECT_EQ(WrittenByPythonDbf(dir, "vfp", "name C(10) null; scanned T null", t), t);

    // The same table is now written by our own writer and checked twice, by our reader and by the
    // script, so that an error shared by writer and reader would still show.
    WriteDbf(dir / "ours.dbf", t);
    EXPECT_EQ(ReadDbf(dir / "ours.dbf"), t);
    RunResult run = RunPeer("read '" + (dir / "ours.dbf").string() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Lines(run.output),
              (std::vector<std::string>{"[\"fields\", \"NAME C 10 0\", \"SCANNED T 8 0\"]",
                                        "[\"live\", \"S:Ann\", \"T:2026-12-15T14:05:09.250\"]",
                                        "[\"live\", \"S:Bob\", \"T:1999-12-31T23:59:00.000\"]",
                                        "[\"live\", \"S:Cy\", null]"}));

    // A time past the day's end is a damaged value.
    std::string bytes = ReadFile(dir / "ours.dbf");
    // The header's own length field tells where the records start, so nothing is assumed here
    // about what the writer puts after the descriptors.
    const std::size_t header = GetLe(bytes, 8, 2);
    // Past the deletion mark, the 10 bytes of NAME and the 4-byte day. 86,400,000 milliseconds are
    // exactly 24 hours, the first value that no longer belongs to the day; 86,399,999 would be the
    // last good one.
    PutLe(bytes, header + 1 + 10 + 4, 86'400'000u, 4);  // the first record's milliseconds
    WriteFile(dir / "ours.dbf", bytes);
    ExpectError<EngineError>([&] { ReadDbf(dir / "ours.dbf"); },
                             {"record 1, field SCANNED", "not a valid date and time"});
}

}  // namespace
