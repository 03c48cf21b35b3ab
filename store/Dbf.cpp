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

#include "store/Errors.h"

namespace ardmark::store {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Bytes and text

// The unsigned number in `count` bytes at `at`, the low byte first unless `bigEndian`.
std::uint32_t Uint(std::string_view b, std::size_t at, int count, bool bigEndian = false) {
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i)
        v = v << 8 | static_cast<unsigned char>(
                         b[at + static_cast<std::size_t>(bigEndian ? i : count - 1 - i)]);
    return v;
}

void PutUint(std::string& b, std::size_t at, std::uint32_t v, int count) {
    for (int i = 0; i < count; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}

std::string Latin1ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | u >> 6);
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// One Latin-1 byte for each character, so that field lengths count characters; a character
// outside Latin-1, and each byte that is not UTF-8, becomes '?'.
std::string Utf8ToLatin1(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t u = Uint(s, i, 1);
        // The length of the UTF-8 sequence starting here, 0 when there is none.
        std::size_t n = u < 0x80                 ? 1
                        : u >= 0xC2 && u <= 0xDF ? 2
                        : u >= 0xE0 && u <= 0xEF ? 3
                        : u >= 0xF0 && u <= 0xF4 ? 4
                                                 : 0;
        for (std::size_t k = 1; k < n; ++k)
            if (i + k >= s.size() || (Uint(s, i + k, 1) & 0xC0) != 0x80) n = 0;
        if (n == 1 || (n == 2 && u <= 0xC3))
            out += static_cast<char>(n == 1 ? u : (u & 0x1F) << 6 | (Uint(s, i + 1, 1) & 0x3F));
        else
            out += '?';
        i += std::max<std::size_t>(n, 1);
    }
    return out;
}

// Old writers pad with NULs as well as blanks.
bool IsPad(char c) {
    return c == ' ' || c == '\0';
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsPad(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    s = TrimRight(s);
    while (!s.empty() && IsPad(s.front()))
        s.remove_prefix(1);
    return s;
}

bool AllDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// A raw field value for an error message.
std::string Quoted(std::string_view raw) {
    std::string out = "\"";
    for (char c : Latin1ToUtf8(raw)) {
        auto u = static_cast<unsigned char>(c);
        out += u < 0x20 ? fmt::format("\\x{:02X}", u) : std::string(1, c);
    }
    return out + "\"";
}

// ---------------------------------------------------------------------------------------------
// Reading

[[noreturn]] void Damaged(const std::string& name, std::string_view what) {
    throw EngineError(fmt::format("Cannot read table {}: {}", name, what));
}

// A value that cannot be read; the record loop adds the table, record and field.
struct BadValue {
    std::string what;
};

constexpr std::string_view kVersions = "\x03\x04\x30\x31\x32\x83\x8B\xCB\xF5\xFB";
constexpr std::string_view kFoxProVersions = "\x30\x31\x32\xF5\xFB";

bool IsIn(std::string_view versions, std::uint32_t version) {
    return versions.find(static_cast<char>(version)) != std::string_view::npos;
}

enum class Decode { Text, Number, Date, Logical, Memo, Integer, Hidden };

// How each field type is read, and the lengths it may have (0: any).
struct TypeRule {
    char letter;
    FieldType type;
    Decode decode;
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
    {'0', FieldType::Character, Decode::Hidden, {0, 0}},  // system fields such as _NullFlags
};

struct Column {
    FieldDef def;
    Decode decode = Decode::Text;
    char letter = 'C';
    std::size_t rawDecimals = 0;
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
    std::vector<Column> columns;
    int nullFlags = -1;  // index of the _NullFlags column
};

// A field descriptor: the name in bytes 0-10, the type at 11, length and decimals at 16 and 17,
// Visual FoxPro's flags at 18.
Column ReadDescriptor(std::string_view d, std::size_t number, const std::string& name) {
    std::string_view nameArea = d.substr(0, 11);
    nameArea = nameArea.substr(0, nameArea.find('\0'));
    if (nameArea.empty()) Damaged(name, fmt::format("field {} has no name", number));
    Column c;
    c.def.name = Latin1ToUtf8(nameArea);
    c.letter = d[11];
    c.length = Uint(d, 16, 1);
    c.rawDecimals = Uint(d, 17, 1);
    c.nullable = (Uint(d, 18, 1) & 0x02) != 0;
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
            ++visible;
        } else if (NamesEqual(c.def.name, "_NullFlags")) {
            layout.nullFlags = static_cast<int>(layout.columns.size());
        }
        layout.columns.push_back(std::move(c));
    }
    if (visible == 0) Damaged(name, "the table has no fields");

    // Clipper and FoxPro keep the high byte of a long C field's length in its decimals.
    auto total = [&](bool wide) {
        std::size_t sum = 1;
        for (const auto& c : layout.columns)
            sum += c.length + (wide && c.letter == 'C' ? 256 * c.rawDecimals : 0);
        return sum;
    };
    if (total(false) != layout.recordLength) {
        if (total(true) != layout.recordLength)
            Damaged(name, fmt::format("the record length {} does not match its fields ({})",
                                      layout.recordLength, total(false)));
        for (auto& c : layout.columns)
            if (c.letter == 'C') c.length += 256 * c.rawDecimals;
    }
    std::size_t offset = 1;
    int nullBit = 0;
    for (auto& c : layout.columns) {
        if (c.length == 0 && c.decode != Decode::Hidden)
            Damaged(name, fmt::format("field {} has the length 0", c.def.name));
        c.offset = offset;
        offset += c.length;
        c.def.length = static_cast<int>(c.length);
        if (c.nullable && c.decode != Decode::Hidden) c.nullBit = nullBit++;
    }
}

Layout ReadLayout(std::string_view bytes, const std::string& name) {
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
            if (m_blockSize == 0) m_blockSize = 1;  // FoxPro's "SET BLOCKSIZE TO 0": bytes
        } else if (version != 0x83 && Uint(header, 20, 2) != 0) {
            m_blockSize = Uint(header, 20, 2);  // dBase IV keeps the block size in its header
        }
    }

    std::string Read(std::uint64_t block) {
        std::uint64_t offset = block * m_blockSize;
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
            if (length > left - 8) throw tooLong();
            return ReadAt(offset + 8, length);
        }
        std::string head = ReadAt(offset, std::min<std::uint64_t>(8, left));
        if (head.size() == 8 && head.compare(0, 4, "\xFF\xFF\x08\x00", 4) == 0) {
            std::uint64_t length = Uint(head, 4, 4);  // counts the 8 header bytes
            if (length < 8 || length - 8 > left - 8) throw tooLong();
            return ReadAt(offset + 8, length - 8);
        }
        std::string text;
        for (std::uint64_t at = offset; at < m_size;) {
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
        m_in.clear();
        m_in.seekg(static_cast<std::streamoff>(offset));
        m_in.read(buffer.data(), static_cast<std::streamsize>(count));
        if (static_cast<std::uint64_t>(m_in.gcount()) != count)
            throw EngineError(fmt::format("Cannot read memo file {}", m_path.string()));
        return buffer;
    }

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
        if (r.ec != std::errc{} || r.ptr != t.data() + t.size()) throw bad("is not a number");
    };
    bool whole = t.find_first_of(".eE") == std::string_view::npos;
    if (decimals == 0 && whole) {
        std::int64_t v = 0;
        check(std::from_chars(t.data(), t.data() + t.size(), v));
        return v;
    }
    double d = 0;
    check(std::from_chars(t.data(), t.data() + t.size(), d));
    if (decimals > 0) return d;
    if (d != std::trunc(d)) throw bad("is not a whole number");
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) throw bad("is out of range");
    return static_cast<std::int64_t>(d);
}

Value DecodeLogical(std::string_view raw) {
    if (std::string_view("TtYy").find(raw[0]) != std::string_view::npos) return true;
    if (std::string_view("FfNn").find(raw[0]) != std::string_view::npos) return false;
    if (raw[0] == '?' || IsPad(raw[0])) return {};
    throw BadValue{fmt::format("{} is not a logical value", Quoted(raw))};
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
            if (AllDigits(raw)) d = Date::TryParse(raw);
            if (!d) throw BadValue{fmt::format("{} is not a valid date", Quoted(raw))};
            return *d;
        }
        case Decode::Logical:
            return DecodeLogical(raw);
        case Decode::Memo: {
            std::uint64_t block = 0;
            if (raw.size() == 4) {
                block = Uint(raw, 0, 4);  // Visual FoxPro keeps a binary block number
            } else {
                std::string_view t = Trim(raw);
                if (t.empty()) return {};
                if (!AllDigits(t) ||
                    std::from_chars(t.data(), t.data() + t.size(), block).ec != std::errc{})
                    throw BadValue{fmt::format("{} is not a memo block number", Quoted(raw))};
            }
            if (block == 0 || memo == nullptr) return {};
            std::string text = memo->Read(block);
            if (text.empty()) return {};
            return Latin1ToUtf8(text);
        }
        case Decode::Integer:
            return static_cast<std::int64_t>(static_cast<std::int32_t>(Uint(raw, 0, 4)));
        case Decode::Hidden:
            break;
    }
    return {};
}

DbfTable DecodeRecords(std::string_view bytes, const Layout& layout, const std::string& name,
                       MemoFile* memo) {
    std::size_t available = (bytes.size() - layout.headerLength) / layout.recordLength;
    if (layout.recordCount > available)
        Damaged(name, fmt::format("the table is truncated: its header counts {} records, the "
                                  "file holds {}",
                                  layout.recordCount, available));
    DbfTable table;
    for (const auto& c : layout.columns)
        if (c.decode != Decode::Hidden) table.fields.push_back(c.def);
    table.records.reserve(layout.recordCount);
    std::string_view nullFlags;
    for (std::size_t r = 0; r < layout.recordCount; ++r) {
        std::string_view rec =
            bytes.substr(layout.headerLength + r * layout.recordLength, layout.recordLength);
        if (rec[0] != ' ' && rec[0] != '*')
            Damaged(name, fmt::format("record {} has the deletion mark 0x{:02X}", r + 1,
                                      Uint(rec, 0, 1)));
        DbfRecord out;
        out.deleted = rec[0] == '*';
        out.values.reserve(table.fields.size());
        if (layout.nullFlags >= 0) {
            const Column& f = layout.columns[static_cast<std::size_t>(layout.nullFlags)];
            nullFlags = rec.substr(f.offset, f.length);
        }
        for (const auto& c : layout.columns) {
            if (c.decode == Decode::Hidden) continue;
            auto bit = static_cast<std::size_t>(c.nullBit);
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

// The file next to `table` with its stem and the extension `ext`, in any case.
std::optional<fs::path> FindSibling(const fs::path& table, std::string_view ext) {
    std::error_code ec;
    for (const auto& e : {ToUpper(ext), std::string(ext)}) {
        fs::path candidate = fs::path(table).replace_extension(e);
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    std::string wanted = table.stem().string() + std::string(ext);
    fs::path dir = table.has_parent_path() ? table.parent_path() : fs::path(".");
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (NamesEqual(it->path().filename().string(), wanted) && it->is_regular_file(ec))
            return it->path();
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Writing

struct OutField {
    std::string name;  // as written: at most 10 characters, upper case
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
    if (fields.size() > 2046) BadDefinition(name, "it has more fields than a header can hold");
    std::vector<OutField> out;
    std::size_t recordLength = 1;
    for (const auto& f : fields) {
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
                if (f.decimals < 0 || (f.decimals > 0 && f.decimals > f.length - 2))
                    badLength("the decimals do not fit");
                o.decimals = f.decimals;
                break;
            default:  // fixed lengths; an Integer is N 11.0, as dBase III has no I
                o.length = f.type == FieldType::Date      ? 8
                           : f.type == FieldType::Logical ? 1
                           : f.type == FieldType::Memo    ? 10
                                                          : 11;
                if (f.type == FieldType::Integer) o.letter = 'N';
        }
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
    char buffer[400];  // the longest double in fixed notation has 309 digits before the point
    auto end =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(d), std::chars_format::fixed).ptr;
    std::string s(buffer, end);
    auto places = static_cast<std::size_t>(decimals);
    if (s.find('.') == std::string::npos) s += '.';
    s.append(places + 1, '0');
    std::size_t point = s.find('.');
    bool up = s[point + places + 1] >= '5';
    s.resize(point + places + 1);
    s.insert(0, "0");  // room for the carry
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
    return "empty";
}

// Builds the .DBT: block 0 holds the next free block, each memo starts on a 512-byte block and
// ends with two 0x1A bytes.
class MemoBuilder {
public:
    MemoBuilder() : m_bytes(512, '\0') {}

    std::uint64_t Add(std::string_view text) {
        std::uint64_t block = m_bytes.size() / 512;
        m_bytes += text;
        m_bytes += "\x1A\x1A";
        m_bytes.resize((m_bytes.size() + 511) / 512 * 512, '\0');
        return block;
    }

    std::string Finish() {
        PutUint(m_bytes, 0, static_cast<std::uint32_t>(m_bytes.size() / 512), 4);
        return std::move(m_bytes);
    }

private:
    std::string m_bytes;
};

void AppendValue(std::string& out, const OutField& f, const Value& v, MemoBuilder& memo,
                 const std::string& name, std::size_t recordNumber) {
    auto fail = [&](std::string_view why) {
        throw ConversionError(fmt::format("Cannot write table {}: record {}, field {}: {} {}", name,
                                          recordNumber, f.def->name, Describe(v), why));
    };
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
        case FieldType::Memo:
            accept(s);
            // 0x1A ends a dBase III memo, so the text after it would be lost.
            if (text.find('\x1A') != std::string::npos) fail("holds the character 0x1A");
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
            if (i) text = fmt::format("{}", *i);
            if (i && f.decimals > 0)
                text += "." + std::string(static_cast<std::size_t>(f.decimals), '0');
            if (d) text = FixedDecimals(*d, f.decimals);
            if (text.size() > length)
                fail(fmt::format("does not fit N {}.{}", f.length, f.decimals));
            text.insert(0, length - text.size(), ' ');
            break;
        }
    }
    out += text;
}

Date Today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Date(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                static_cast<unsigned>(local.tm_mday));
}

// A file written under a temporary name in the target's directory and renamed over the
// target on Commit; removed again when not committed.
class ReplacingFile {
public:
    explicit ReplacingFile(fs::path target) : m_target(std::move(target)) {
        static std::atomic<unsigned> counter{0};
        fs::path dir = m_target.parent_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_temp = dir / fmt::format(".{}.{}-{}.tmp", m_target.filename().string(), getpid(),
                                       counter++);
            m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd >= 0 || errno != EEXIST) break;
        }
        if (m_fd < 0) Fail("cannot create a temporary file");
    }
    ~ReplacingFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_committed && !m_temp.empty()) ::unlink(m_temp.c_str());
    }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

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
        if (::fsync(m_fd) != 0) Fail("write failed");
        int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) Fail("write failed");
    }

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
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size)))
        throw EngineError(fmt::format("Cannot read table {}: read failed", name));

    Layout layout = ReadLayout(bytes, name);
    std::optional<MemoFile> memo;
    bool hasMemo = std::any_of(layout.columns.begin(), layout.columns.end(),
                               [](const Column& c) { return c.decode == Decode::Memo; });
    if (hasMemo) {
        bool foxPro = IsIn(kFoxProVersions, layout.version);
        for (std::string_view ext :
             foxPro ? std::array{".fpt", ".dbt"} : std::array{".dbt", ".fpt"}) {
            if (auto found = FindSibling(path, ext)) {
                memo.emplace(*found, ext == ".fpt", layout.version);
                break;
            }
        }
        // Without a memo file the memo fields read as empty.
    }
    return DecodeRecords(bytes, layout, name, memo ? &*memo : nullptr);
}

namespace detail {

DbfImage FormatDbf(const DbfTable& table, const Date& lastUpdate,
                   const std::string& nameForErrors) {
    const std::string& name = nameForErrors;
    std::vector<OutField> fields = PlanFields(table.fields, name);
    if (table.records.size() > 0xFFFFFFFFu) BadDefinition(name, "it has too many records");
    bool hasMemo = std::any_of(table.fields.begin(), table.fields.end(),
                               [](const FieldDef& f) { return f.type == FieldType::Memo; });
    std::size_t headerLength = 32 + 32 * fields.size() + 1;
    std::size_t recordLength = 1;
    for (const auto& f : fields)
        recordLength += static_cast<std::size_t>(f.length);

    std::string out(headerLength, '\0');
    out[0] = static_cast<char>(hasMemo ? 0x83 : 0x03);
    out[1] = static_cast<char>(std::clamp(lastUpdate.Year() - 1900, 0, 255));
    out[2] = static_cast<char>(lastUpdate.Month());
    out[3] = static_cast<char>(lastUpdate.Day());
    PutUint(out, 4, static_cast<std::uint32_t>(table.records.size()), 4);
    PutUint(out, 8, static_cast<std::uint32_t>(headerLength), 2);
    PutUint(out, 10, static_cast<std::uint32_t>(recordLength), 2);
    out[29] = 0x03;  // code page: Windows ANSI, so other programs show accented letters right
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::size_t at = 32 + 32 * i;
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
    return DbfImage{std::move(out), hasMemo ? memo.Finish() : std::string()};
}

}  // namespace detail

void WriteDbf(const fs::path& path, const DbfTable& table) {
    detail::DbfImage image = detail::FormatDbf(table, Today(), path.string());
    std::optional<ReplacingFile> memoFile;
    if (!image.memo.empty()) {
        // Replace a memo file of another case rather than leave two beside the table.
        std::string ext = path.extension().string();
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
