/*
 * Decodes dBase and FoxPro table files, held whole in memory, into field definitions and records.
 * ReadLayout checks the header and field descriptors and works out where each column lies in a
 * record; DecodeRecords then relies on that layout to cut up each record and turn the pieces into
 * values. ReadDbf loads the file and opens a memo file beside it when the table has memo fields,
 * while ParseDbf works from bytes alone and leaves memo fields empty. Damage ends the whole read
 * with an EngineError, so no partial table is returned.
 */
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
// Reading

[[noreturn]] void Damaged(const std::string& name, std::string_view what) {
    throw EngineError(fmt::format("Cannot read table {}: {}", name, what));
}

// A value that cannot be read; the record loop adds the table, record and field.
struct BadValue {
    // Thrown by the value decoders and MemoFile::Read, which don't know the record they work for.
    // A failed read of the memo file is an EngineError instead and passes through the record loop
    // unchanged.
    std::string what;
};

// One version byte per character. The view takes its length from the first NUL, so a zero byte
// can't be added to this literal as it stands.
constexpr std::string_view kVersions = "\x03\x04\x30\x31\x32\x83\x8B\xCB\xF5\xFB";
constexpr std::string_view kFoxProVersions = "\x30\x31\x32\xF5\xFB";

bool IsIn(std::string_view versions, std::uint32_t version) {
    // The cast to char makes bytes above 0x7F, such as 0x83, compare equal to the literal's
    // characters where char is signed.
    return versions.find(static_cast<char>(version)) != std::string_view::npos;
}

enum class Decode { Text, Number, Date, Logical, Memo, Integer, DateTime, Hidden };

// How each field type is read, and the lengths it may have (0: any).
struct TypeRule {
    char letter;
    FieldType type;
    Decode decode;
    // A field passes when its length equals either entry. A zero in the first entry switches the
    // check off, and ReadColumns still refuses length 0 for visible fields.
    std::size_t lengths[2];
};
constexpr TypeRule kTypes[] = {
    {'C', FieldType::Character, Decode::Text, {0, 0}},
    {'N', FieldType::Numeric, Decode::Number, {0, 0}},
    {'F', FieldType::Numeric, Decode::Number, {0, 0}},
    {'D', FieldType::Date, Decode::Date, {8, 8}},
    {'L', FieldType::Logical, Decode::Logical, {1, 1}},
    {'M', FieldType::Memo, Decode::Memo, {10, 4}},  // Visual FoxPro: a 4-byte block number
    {'I', FieldType::Integer, Decode::Integer, {4, 4}},
    {'T', FieldType::DateTime, Decode::DateTime, {8, 8}},  // Visual FoxPro's date-time
    {'0', FieldType::Character, Decode::Hidden, {0, 0}},   // system fields such as _NullFlags
};

struct Column {
    FieldDef def;
    Decode decode = Decode::Text;
    char letter = 'C';
    // The descriptor's decimals byte as stored. It becomes def.decimals for numeric fields, but in
    // a C field it may be the high byte of the length.
    std::size_t rawDecimals = 0;
    // Counted from the start of the record, whose byte 0 is the deletion mark, so the first column
    // is at 1.
    std::size_t offset = 0;
    std::size_t length = 0;
    bool nullable = false;
    int nullBit = -1;  // bit in Visual FoxPro's _NullFlags, -1 when the field has none
};

struct Layout {
    std::uint32_t version = 0;
    std::size_t headerLength = 0;
    std::size_t recordLength = 0;
    std::size_t recordCount = 0;
    // Includes the hidden system columns, since their bytes count towards the record length and
    // the offsets of the fields after them.
    std::vector<Column> columns;
    int nullFlags = -1;  // index of the _NullFlags column
};

// A field descriptor: the name in bytes 0-10, the type at 11, length and decimals at 16 and 17,
// Visual FoxPro's flags at 18.
Column ReadDescriptor(std::string_view d, std::size_t number, const std::string& name) {
    std::string_view nameArea = d.substr(0, 11);
    // A name that fills all 11 bytes has no NUL; find then gives npos and the whole area is kept.
    nameArea = nameArea.substr(0, nameArea.find('\0'));
    if (nameArea.empty()) Damaged(name, fmt::format("field {} has no name", number));
    Column c;
    c.def.name = Latin1ToUtf8(nameArea);
    c.letter = d[11];
    c.length = Uint(d, 16, 1);
    c.rawDecimals = Uint(d, 17, 1);
    c.nullable = (Uint(d, 18, 1) & 0x02) != 0;
    // Letters are matched exactly, so a lower-case type letter is refused as unsupported.
    const TypeRule* rule = std::find_if(std::begin(kTypes), std::end(kTypes),
                                        [&](const TypeRule& t) { return t.letter == c.letter; });
    if (rule == std::end(kTypes))
        throw EngineError(
            fmt::format("Cannot read table {}: field {} has the type {}, which is "
                        "not supported",
                        name, c.def.name, Quoted(std::string_view(&c.letter, 1))));
    if (rule->lengths[0] != 0 && c.length != rule->lengths[0] && c.length != rule->lengths[1])
        Damaged(name, fmt::format("field {} of type '{}' has the length {}", c.def.name, c.letter,
                                  c.length));
    c.def.type = rule->type;
    c.decode = rule->decode;
    if (c.decode == Decode::Number) c.def.decimals = static_cast<int>(c.rawDecimals);
    return c;
}

void ReadColumns(std::string_view bytes, const std::string& name, Layout& layout) {
    // Find the terminator first, so that a short header is reported as such rather than as
    // record bytes taken for a strange field.
    std::size_t end = 32;
    // Tests the first byte of each 32-byte slot, so a carriage return inside a descriptor is not
    // taken for the end. With two fields the terminator is at 96 and the header must be at least
    // 97 bytes long.
    while (end < bytes.size() && bytes[end] != '\r')
        end += 32;
    if (end >= bytes.size()) Damaged(name, "the field descriptors have no terminator");
    if (end + 1 > layout.headerLength)
        Damaged(name, fmt::format("the header length {} is smaller than its field descriptors "
                                  "need ({})",
                                  layout.headerLength, end + 1));
    std::size_t visible = 0;
    for (std::size_t at = 32; at < end; at += 32) {
        Column c = ReadDescriptor(bytes.substr(at, 32), layout.columns.size() + 1, name);
        if (c.decode != Decode::Hidden) {
            // Hidden columns are kept in the layout but don't count as fields, so a table holding
            // nothing else is refused below.
            ++visible;
        } else if (NamesEqual(c.def.name, "_NullFlags")) {
            layout.nullFlags = static_cast<int>(layout.columns.size());
        }
        layout.columns.push_back(std::move(c));
    }
    if (visible == 0) Damaged(name, "the table has no fields");

    // Clipper and FoxPro keep the high byte of a long C field's length in its decimals.
    auto total = [&](bool wide) {
        // Starts at 1 for the deletion mark. A single C field with length byte 44 and decimals
        // byte 1 totals 45 in the plain reading and 301 in the wide one (44 + 256 = 300, plus the
        // mark).
        std::size_t sum = 1;
        for (const auto& c : layout.columns)
            sum += c.length + (wide && c.letter == 'C' ? 256 * c.rawDecimals : 0);
        return sum;
    };
    // The record length in the header decides between the two readings. The plain one is tried
    // first, so a decimals byte in a C field is ignored when the lengths already add up. Once this
    // passes, the record length equals the sum of the columns, which keeps every column inside its
    // record.
    if (total(false) != layout.recordLength) {
        if (total(true) != layout.recordLength)
            Damaged(name, fmt::format("the record length {} does not match its fields ({})",
                                      layout.recordLength, total(false)));
        for (auto& c : layout.columns)
            if (c.letter == 'C') c.length += 256 * c.rawDecimals;
    }
    // Offsets are assigned after any widening above, because a longer C field moves all the
    // columns behind it.
    std::size_t offset = 1;
    int nullBit = 0;
    for (auto& c : layout.columns) {
        if (c.length == 0 && c.decode != Decode::Hidden)
            Damaged(name, fmt::format("field {} has the length 0", c.def.name));
        c.offset = offset;
        offset += c.length;
        c.def.length = static_cast<int>(c.length);
        // Null bits are numbered over the nullable visible fields in table order: if the first and
        // third fields are nullable, they get bits 0 and 1.
        if (c.nullable && c.decode != Decode::Hidden) c.nullBit = nullBit++;
    }
}

Layout ReadLayout(std::string_view bytes, const std::string& name) {
    // Comes first because the fixed header fields read below lie within these 32 bytes.
    if (bytes.size() < 32)
        Damaged(name,
                fmt::format("the file has {} bytes, too few for a table header", bytes.size()));
    Layout layout;
    layout.version = Uint(bytes, 0, 1);
    if (!IsIn(kVersions, layout.version))
        throw EngineError(
            fmt::format("Cannot read table {}: not a dBase or FoxPro table "
                        "(version byte 0x{:02X})",
                        name, layout.version));
    layout.recordCount = Uint(bytes, 4, 4);
    layout.headerLength = Uint(bytes, 8, 2);
    layout.recordLength = Uint(bytes, 10, 2);
    // DecodeRecords subtracts the header length from the file size without a test of its own; this
    // check keeps that unsigned subtraction from wrapping.
    if (layout.headerLength > bytes.size())
        Damaged(name, fmt::format("the header length {} is larger than the file ({} bytes)",
                                  layout.headerLength, bytes.size()));
    ReadColumns(bytes, name, layout);
    return layout;
}

// The memo file of a table: a .DBT (dBase III: text up to 0x1A; dBase IV: a length
// header) or a .FPT (FoxPro: a big-endian type and length before each memo).
class MemoFile {
public:
    MemoFile(fs::path path, bool foxPro, std::uint32_t version)
        : m_path(std::move(path)), m_in(m_path, std::ios::binary), m_foxPro(foxPro) {
        std::error_code ec;
        m_size = fs::file_size(m_path, ec);
        if (!m_in || ec)
            throw EngineError(fmt::format("Cannot open memo file {}: {}", m_path.string(),
                                          ec ? ec.message() : std::strerror(errno)));
        if (m_size < kHeaderSize)
            throw EngineError(
                fmt::format("Cannot read memo file {}: it has no header", m_path.string()));
        std::string header = ReadAt(0, kHeaderSize);
        if (m_foxPro) {
            m_blockSize = Uint(header, 6, 2, true);
            // The block size is big-endian here, unlike the little-endian numbers of the table
            // header.
            if (m_blockSize == 0) m_blockSize = 1;  // FoxPro's "SET BLOCKSIZE TO 0": bytes
        } else if (version != 0x83 && Uint(header, 20, 2) != 0) {
            m_blockSize = Uint(header, 20, 2);  // dBase IV keeps the block size in its header
        }
    }

    std::string Read(std::uint64_t block) {
        // Cannot overflow: a block number has at most ten digits and a block size at most 65535.
        std::uint64_t offset = block * m_blockSize;
        // An offset inside the header can't be a memo. With 64-byte blocks, block 7 (448) is
        // refused and block 8 (512) is the first valid one.
        if (offset < kHeaderSize) throw BadValue{fmt::format("memo block {} is invalid", block)};
        if (offset >= m_size)
            throw BadValue{
                fmt::format("memo block {} is past the end of {}", block, m_path.string())};
        std::uint64_t left = m_size - offset;
        auto tooLong = [&] {
            return BadValue{fmt::format("the memo in block {} runs past the end of {}", block,
                                        m_path.string())};
        };
        if (m_foxPro) {
            if (left < 8) throw tooLong();
            std::uint64_t length = Uint(ReadAt(offset, 8), 4, 4, true);
            // Compared with what is left rather than added to the offset, so a damaged length can
            // neither wrap the sum nor make ReadAt allocate more than the file holds.
            if (length > left - 8) throw tooLong();
            return ReadAt(offset + 8, length);
        }
        std::string head = ReadAt(offset, std::min<std::uint64_t>(8, left));
        // The explicit count of 4 is needed because the marker ends in a NUL. With fewer than 8
        // bytes left, the memo is read as plain text.
        if (head.size() == 8 && head.compare(0, 4, "\xFF\xFF\x08\x00", 4) == 0) {
            std::uint64_t length = Uint(head, 4, 4);  // counts the 8 header bytes
            // A length of 13 means 5 bytes of text. One below 8 would wrap when the header is
            // taken off, so it is refused first.
            if (length < 8 || length - 8 > left - 8) throw tooLong();
            return ReadAt(offset + 8, length - 8);
        }
        std::string text;
        for (std::uint64_t at = offset; at < m_size;) {
            // Reads 512 bytes at a time until the end mark turns up. ReadAt returns the full count
            // or throws, so each turn moves forward and the loop ends.
            std::string chunk = ReadAt(at, std::min<std::uint64_t>(512, m_size - at));
            std::size_t eof = chunk.find('\x1A');
            if (eof != std::string::npos) return text.append(chunk, 0, eof);
            text += chunk;
            at += chunk.size();
        }
        return text;  // no end mark: the memo runs to the end of the file
    }

private:
    static constexpr std::uint64_t kHeaderSize = 512;

    std::string ReadAt(std::uint64_t offset, std::uint64_t count) {
        std::string buffer(count, '\0');
        // A short read leaves the fail bit set, and seekg would then do nothing; clearing it lets
        // a later read work.
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(offset));
        m_in.read(buffer.data(), static_cast<std::streamsize>(count));
        if (static_cast<std::uint64_t>(m_in.gcount()) != count)
            throw EngineError(fmt::format("Cannot read memo file {}", m_path.string()));
        return buffer;
    }

    // Must stay declared before m_in: members are initialised in declaration order, and the stream
    // opens from this path.
    fs::path m_path;
    std::ifstream m_in;
    std::uint64_t m_size = 0;
    bool m_foxPro;
    std::uint64_t m_blockSize = 512;
};

Value DecodeNumber(std::string_view raw, int decimals) {
    std::string_view t = Trim(raw);
    if (t.empty()) return {};
    if (t[0] == '+') t.remove_prefix(1);  // from_chars takes no '+'
    auto bad = [&](std::string_view why) {
        return BadValue{fmt::format("{} {}", Quoted(raw), why)};
    };
    // from_chars would also take "inf" and "nan".
    if (t.find_first_not_of("0123456789.+-eE") != std::string_view::npos)
        throw bad("is not a number");
    auto check = [&](std::from_chars_result r) {
        if (r.ec == std::errc::result_out_of_range) throw bad("is out of range");
        // The whole text must be consumed: 12-3 passes the character test above, but parsing stops
        // after 12 and it is refused.
        if (r.ec != std::errc{} || r.ptr != t.data() + t.size()) throw bad("is not a number");
    };
    bool whole = t.find_first_of(".eE") == std::string_view::npos;
    // Plain digits go straight to a 64-bit integer, so values above 2^53 keep digits that a double
    // would lose.
    if (decimals == 0 && whole) {
        std::int64_t v = 0;
        check(std::from_chars(t.data(), t.data() + t.size(), v));
        return v;
    }
    double d = 0;
    check(std::from_chars(t.data(), t.data() + t.size(), d));
    if (decimals > 0) return d;
    // Reached by forms such as 1e3 in a field without decimals, which gives 1000; 12.5 there is
    // refused rather than rounded.
    if (d != std::trunc(d)) throw bad("is not a whole number");
    // The upper bound is exclusive because 2^63 itself does not fit; casting a double outside this
    // range would be undefined.
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) throw bad("is out of range");
    return static_cast<std::int64_t>(d);
}

Value DecodeLogical(std::string_view raw) {
    // raw[0] exists because ReadDescriptor accepts an L field only with length 1.
    if (std::string_view("TtYy").find(raw[0]) != std::string_view::npos) return true;
    if (std::string_view("FfNn").find(raw[0]) != std::string_view::npos) return false;
    if (raw[0] == '?' || IsPad(raw[0])) return {};
    throw BadValue{fmt::format("{} is not a logical value", Quoted(raw))};
}

// Visual FoxPro's "T": the Julian day number and the milliseconds since midnight, each four
// bytes little-endian. Day 0 (or blanks) is an empty value.
Value DecodeDateTime(std::string_view raw) {
    // The view is given its length of 2 because a plain literal would end at the NUL.
    if (raw.find_first_not_of(std::string_view(" \0", 2)) == std::string_view::npos) return {};
    const std::uint32_t julianDay = Uint(raw, 0, 4), ms = Uint(raw, 4, 4);
    if (julianDay == 0) return {};
    constexpr std::int64_t kUnixEpochJulianDay = 2440588;  // 1 January 1970
    // Day 2440589 gives 1, which is 2 January 1970; with 3,600,000 ms the value is 01:00 on that
    // day.
    const std::int64_t days = static_cast<std::int64_t>(julianDay) - kUnixEpochJulianDay;
    const std::chrono::sys_days day{std::chrono::days{days}};
    const int year = static_cast<int>(std::chrono::year_month_day{day}.year());
    // The time is checked here because DateTime would throw a ConversionError, which the record
    // loop doesn't catch, and the message would lose its record and field.
    if (year < 1 || year > 9999 || ms >= 86'400'000u)
        throw BadValue{fmt::format("day {} at {} ms is not a valid date and time", julianDay, ms)};
    return DateTime(Date(day), std::chrono::milliseconds{ms});
}

Value DecodeValue(const Column& c, std::string_view raw, MemoFile* memo) {
    switch (c.decode) {
        case Decode::Text: {
            std::string_view t = TrimRight(raw);
            if (t.empty()) return {};
            return Latin1ToUtf8(t);
        }
        case Decode::Number:
            return DecodeNumber(raw, c.def.decimals);
        case Decode::Date: {
            // A blank date may be written as blanks, zeros or NULs.
            if (raw.find_first_not_of(std::string_view(" 0\0", 3)) == std::string_view::npos)
                return {};
            std::optional<Date> d;
            // TryParse also takes slashes, and 1/2/2024 is eight characters too; the digit test
            // limits the field to YYYYMMDD.
            if (AllDigits(raw)) d = Date::TryParse(raw);
            if (!d) throw BadValue{fmt::format("{} is not a valid date", Quoted(raw))};
            return *d;
        }
        case Decode::Logical:
            return DecodeLogical(raw);
        case Decode::Memo: {
            std::uint64_t block = 0;
            // The width alone tells the two forms apart, since ReadDescriptor lets through just 10
            // and 4 for a memo field.
            if (raw.size() == 4) {
                block = Uint(raw, 0, 4);  // Visual FoxPro keeps a binary block number
            } else {
                std::string_view t = Trim(raw);
                if (t.empty()) return {};
                if (!AllDigits(t) ||
                    std::from_chars(t.data(), t.data() + t.size(), block).ec != std::errc{})
                    throw BadValue{fmt::format("{} is not a memo block number", Quoted(raw))};
            }
            // Block 0 means that the record has no memo.
            if (block == 0 || memo == nullptr) return {};
            std::string text = memo->Read(block);
            if (text.empty()) return {};
            return Latin1ToUtf8(text);
        }
        case Decode::Integer:
            // Goes through the signed 32-bit type first to keep the sign: 0xFFFFFFFF becomes -1,
            // not 4294967295.
            return static_cast<std::int64_t>(static_cast<std::int32_t>(Uint(raw, 0, 4)));
        case Decode::DateTime:
            return DecodeDateTime(raw);
        case Decode::Hidden:
            break;
    }
    return {};
}

DbfTable DecodeRecords(std::string_view bytes, const Layout& layout, const std::string& name,
                       MemoFile* memo) {
    // Whole records that fit after the header. With a header of 97 bytes, records of 11 and a file
    // of 131, 34 / 11 gives 3 and the spare byte is ignored. Records beyond the header's count are
    // not read.
    std::size_t available = (bytes.size() - layout.headerLength) / layout.recordLength;
    if (layout.recordCount > available)
        Damaged(name, fmt::format("the table is truncated: its header counts {} records, the "
                                  "file holds {}",
                                  layout.recordCount, available));
    DbfTable table;
    for (const auto& c : layout.columns)
        if (c.decode != Decode::Hidden) table.fields.push_back(c.def);
    table.records.reserve(layout.recordCount);
    // Stays empty when the table has no _NullFlags column; the size test below then treats no
    // field as null.
    std::string_view nullFlags;
    for (std::size_t r = 0; r < layout.recordCount; ++r) {
        std::string_view rec =
            bytes.substr(layout.headerLength + r * layout.recordLength, layout.recordLength);
        if (rec[0] != ' ' && rec[0] != '*')
            Damaged(name, fmt::format("record {} has the deletion mark 0x{:02X}", r + 1,
                                      Uint(rec, 0, 1)));
        DbfRecord out;
        // Deleted records are returned with this flag set, not skipped.
        out.deleted = rec[0] == '*';
        out.values.reserve(table.fields.size());
        if (layout.nullFlags >= 0) {
            const Column& f = layout.columns[static_cast<std::size_t>(layout.nullFlags)];
            nullFlags = rec.substr(f.offset, f.length);
        }
        for (const auto& c : layout.columns) {
            if (c.decode == Decode::Hidden) continue;
            auto bit = static_cast<std::size_t>(c.nullBit);
            // Bit 10 is bit 2 of byte 1. A field marked null gets an empty value without its bytes
            // being decoded, so leftovers in it can't raise an error. Either way one value is
            // added per visible column, which keeps values in step with table.fields.
            if (c.nullBit >= 0 && bit / 8 < nullFlags.size() &&
                (Uint(nullFlags, bit / 8, 1) >> bit % 8 & 1) != 0) {
                out.values.emplace_back();
                continue;
            }
            try {
                out.values.push_back(DecodeValue(c, rec.substr(c.offset, c.length), memo));
            } catch (const BadValue& e) {
                Damaged(name, fmt::format("record {}, field {}: {}", r + 1, c.def.name, e.what));
            }
        }
        table.records.push_back(std::move(out));
    }
    return table;
}

}  // namespace

DbfTable ParseDbf(std::string_view bytes, const std::string& nameForErrors) {
    Layout layout = ReadLayout(bytes, nameForErrors);
    return DecodeRecords(bytes, layout, nameForErrors, nullptr);
}

DbfTable ReadDbf(const fs::path& path) {
    const std::string name = path.string();
    std::error_code ec;
    std::uintmax_t size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in)
        throw EngineError(fmt::format("Cannot open table {}: {}", name,
                                      ec ? ec.message() : std::strerror(errno)));
    std::string bytes(size, '\0');
    // An empty file passes this read of 0 bytes and is refused by ReadLayout as too short for a
    // header.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size)))
        throw EngineError(fmt::format("Cannot read table {}: read failed", name));

    Layout layout = ReadLayout(bytes, name);
    std::optional<MemoFile> memo;
    bool hasMemo = std::any_of(layout.columns.begin(), layout.columns.end(),
                               [](const Column& c) { return c.decode == Decode::Memo; });
    // Without memo fields no memo file is looked for, so a damaged one beside the table does no
    // harm.
    if (hasMemo) {
        bool foxPro = IsIn(kFoxProVersions, layout.version);
        for (std::string_view ext :
             foxPro ? std::array{".fpt", ".dbt"} : std::array{".dbt", ".fpt"}) {
            if (auto found = FindSibling(path, ext)) {
                // The extension found decides how the memos are read, not the table version: a
                // FoxPro table with just a .dbt beside it is read in the dBase way. The version
                // sets which extension is tried first.
                memo.emplace(*found, ext == ".fpt", layout.version);
                break;
            }
        }
        // Without a memo file the memo fields read as empty.
    }
    return DecodeRecords(bytes, layout, name, memo ? &*memo : nullptr);
}

}  // namespace ardmark::store
