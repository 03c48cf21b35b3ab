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

std::uint32_t Byte(std::string_view b, std::size_t at) {
    return static_cast<unsigned char>(b[at]);
}
std::uint32_t Le16(std::string_view b, std::size_t at) {
    return Byte(b, at) | Byte(b, at + 1) << 8;
}
std::uint32_t Le32(std::string_view b, std::size_t at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}
std::uint32_t Be16(std::string_view b, std::size_t at) {
    return Byte(b, at) << 8 | Byte(b, at + 1);
}
std::uint32_t Be32(std::string_view b, std::size_t at) {
    return Be16(b, at) << 16 | Be16(b, at + 2);
}
void PutLe16(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
void PutLe32(std::string& b, std::size_t at, std::uint32_t v) {
    PutLe16(b, at, v & 0xFFFF);
    PutLe16(b, at + 2, v >> 16);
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
    std::size_t i = 0;
    auto follows = [&](std::size_t k) {
        return i + k < s.size() && (Byte(s, i + k) & 0xC0) == 0x80;
    };
    while (i < s.size()) {
        std::uint32_t u = Byte(s, i);
        if (u < 0x80) {
            out += static_cast<char>(u);
            i += 1;
        } else if (u >= 0xC2 && u <= 0xDF && follows(1)) {
            std::uint32_t cp = (u & 0x1F) << 6 | (Byte(s, i + 1) & 0x3F);
            out += cp <= 0xFF ? static_cast<char>(cp) : '?';
            i += 2;
        } else if (u >= 0xE0 && u <= 0xEF && follows(1) && follows(2)) {
            out += '?';
            i += 3;
        } else if (u >= 0xF0 && u <= 0xF4 && follows(1) && follows(2) && follows(3)) {
            out += '?';
            i += 4;
        } else {
            out += '?';
            i += 1;
        }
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

std::string TypeName(char letter) {
    auto u = static_cast<unsigned char>(letter);
    return std::isprint(u) ? fmt::format("'{}'", letter) : fmt::format("0x{:02X}", u);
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

bool IsFoxPro(std::uint32_t version) {
    return version == 0x30 || version == 0x31 || version == 0x32 || version == 0xF5 ||
           version == 0xFB;
}

bool IsKnownVersion(std::uint32_t version) {
    switch (version) {
        case 0x03:
        case 0x04:
        case 0x30:
        case 0x31:
        case 0x32:
        case 0x83:
        case 0x8B:
        case 0xCB:
        case 0xF5:
        case 0xFB:
            return true;
        default:
            return false;
    }
}

// Where the parts of a field descriptor lie. dBase 7 (level 7) has longer names and
// descriptors after a 68-byte header.
struct DescriptorLayout {
    std::size_t start;
    std::size_t size;
    std::size_t nameLength;
    std::size_t typeAt;
    std::size_t lengthAt;
    std::size_t decimalsAt;
    bool hasFlags;  // Visual FoxPro field flags at byte 18
    bool level7;
};
constexpr DescriptorLayout kClassicLayout{32, 32, 11, 11, 16, 17, true, false};
constexpr DescriptorLayout kLevel7Layout{68, 48, 32, 32, 33, 34, false, true};

enum class Decode { Text, Number, Date, Logical, Memo, IntLe, IntLevel7, Hidden };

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

Column ReadDescriptor(std::string_view d, const DescriptorLayout& lay, std::size_t number,
                      const std::string& name) {
    std::string_view nameArea = d.substr(0, lay.nameLength);
    nameArea = nameArea.substr(0, nameArea.find('\0'));
    if (nameArea.empty()) Damaged(name, fmt::format("field {} has no name", number));
    Column c;
    c.def.name = Latin1ToUtf8(nameArea);
    c.letter = d[lay.typeAt];
    c.length = Byte(d, lay.lengthAt);
    c.rawDecimals = Byte(d, lay.decimalsAt);
    c.nullable = lay.hasFlags && (Byte(d, 18) & 0x02) != 0;
    auto expect = [&](std::initializer_list<std::size_t> lengths) {
        if (std::find(lengths.begin(), lengths.end(), c.length) == lengths.end())
            Damaged(name, fmt::format("field {} of type '{}' has the length {}", c.def.name,
                                      c.letter, c.length));
    };
    auto unsupported = [&] {
        throw EngineError(
            fmt::format("Cannot read table {}: field {} has the type {}, which "
                        "is not supported",
                        name, c.def.name, TypeName(c.letter)));
    };
    switch (c.letter) {
        case 'C':
            c.def.type = FieldType::Character;
            c.decode = Decode::Text;
            break;
        case 'N':
        case 'F':
            c.def.type = FieldType::Numeric;
            c.decode = Decode::Number;
            c.def.decimals = static_cast<int>(c.rawDecimals);
            break;
        case 'D':
            c.def.type = FieldType::Date;
            c.decode = Decode::Date;
            expect({8});
            break;
        case 'L':
            c.def.type = FieldType::Logical;
            c.decode = Decode::Logical;
            expect({1});
            break;
        case 'M':
            c.def.type = FieldType::Memo;
            c.decode = Decode::Memo;
            expect({10, 4});
            break;
        case 'I':
        case '+':  // dBase 7 autoincrement, stored like its long integer
            if (c.letter == '+' && !lay.level7) unsupported();
            c.def.type = FieldType::Integer;
            c.decode = lay.level7 ? Decode::IntLevel7 : Decode::IntLe;
            expect({4});
            break;
        case '0':
            c.decode = Decode::Hidden;
            break;  // system fields such as _NullFlags
        default:
            unsupported();
    }
    return c;
}

Layout ReadColumns(std::string_view bytes, const std::string& name, const DescriptorLayout& lay,
                   Layout layout) {
    // Find the terminator first, so that a short header is reported as such rather than as
    // record bytes taken for a strange field.
    std::size_t end = lay.start;
    while (end < bytes.size() && bytes[end] != '\r')
        end += lay.size;
    if (end >= bytes.size()) Damaged(name, "the field descriptors have no terminator");
    if (end + 1 > layout.headerLength)
        Damaged(name, fmt::format("the header length {} is smaller than its field descriptors "
                                  "need ({})",
                                  layout.headerLength, end + 1));
    std::size_t visible = 0;
    for (std::size_t at = lay.start; at < end; at += lay.size) {
        Column c = ReadDescriptor(bytes.substr(at, lay.size), lay, layout.columns.size() + 1, name);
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
    return layout;
}

Layout ReadLayout(std::string_view bytes, const std::string& name) {
    if (bytes.size() < 32)
        Damaged(name,
                fmt::format("the file has {} bytes, too few for a table header", bytes.size()));
    Layout layout;
    layout.version = Byte(bytes, 0);
    if (!IsKnownVersion(layout.version))
        throw EngineError(
            fmt::format("Cannot read table {}: not a dBase or FoxPro table "
                        "(version byte 0x{:02X})",
                        name, layout.version));
    layout.recordCount = Le32(bytes, 4);
    layout.headerLength = Le16(bytes, 8);
    layout.recordLength = Le16(bytes, 10);
    if (layout.headerLength > bytes.size())
        Damaged(name, fmt::format("the header length {} is larger than the file ({} bytes)",
                                  layout.headerLength, bytes.size()));
    if (layout.version == 0x04) {
        try {
            layout = ReadColumns(bytes, name, kLevel7Layout, layout);
        } catch (const EngineError&) {
            // Some writers mark plain dBase IV tables 0x04.
            try {
                return ReadColumns(bytes, name, kClassicLayout, layout);
            } catch (const EngineError&) {
            }
            throw;
        }
    } else {
        layout = ReadColumns(bytes, name, kClassicLayout, layout);
    }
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
            m_blockSize = Be16(header, 6);
            if (m_blockSize == 0) m_blockSize = 1;  // FoxPro's "SET BLOCKSIZE TO 0": bytes
        } else if (version != 0x83 && Le16(header, 20) != 0) {
            m_blockSize = Le16(header, 20);  // dBase IV keeps the block size in its header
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
            std::uint64_t length = Be32(ReadAt(offset, 8), 4);
            if (length > left - 8) throw tooLong();
            return ReadAt(offset + 8, length);
        }
        std::string head = ReadAt(offset, std::min<std::uint64_t>(8, left));
        if (head.size() == 8 && head.compare(0, 4, "\xFF\xFF\x08\x00", 4) == 0) {
            std::uint64_t length = Le32(head, 4);  // counts the 8 header bytes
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

Value DecodeNumber(std::string_view raw, int decimals, bool isFloat) {
    std::string_view t = Trim(raw);
    if (t.empty()) return {};
    auto notNumber = [&] { return BadValue{fmt::format("{} is not a number", Quoted(raw))}; };
    std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    auto digits = [&] {
        std::size_t from = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
            ++i;
        return i - from;
    };
    std::size_t count = digits();
    bool whole = true;
    if (i < t.size() && t[i] == '.') {
        ++i;
        count += digits();
        whole = false;
    }
    if (count == 0) throw notNumber();
    if (isFloat && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (digits() == 0) throw notNumber();
        whole = false;
    }
    if (i != t.size()) throw notNumber();
    if (t[0] == '+') t.remove_prefix(1);  // from_chars takes no '+'
    auto outOfRange = [&] { return BadValue{fmt::format("{} is out of range", Quoted(raw))}; };
    if (decimals == 0 && whole) {
        std::int64_t v = 0;
        if (std::from_chars(t.data(), t.data() + t.size(), v).ec != std::errc{}) throw outOfRange();
        return v;
    }
    double d = 0;
    if (std::from_chars(t.data(), t.data() + t.size(), d).ec != std::errc{}) throw outOfRange();
    if (decimals > 0) return d;
    if (d != std::trunc(d)) throw BadValue{fmt::format("{} is not a whole number", Quoted(raw))};
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) throw outOfRange();
    return static_cast<std::int64_t>(d);
}

Value DecodeLogical(std::string_view raw) {
    switch (raw[0]) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
            return true;
        case 'F':
        case 'f':
        case 'N':
        case 'n':
            return false;
        case '?':
        case ' ':
        case '\0':
            return {};
        default:
            throw BadValue{fmt::format("{} is not a logical value", Quoted(raw))};
    }
}

Value DecodeValue(const Column& c, std::string_view raw, MemoFile* memo) {
    switch (c.decode) {
        case Decode::Text: {
            std::string_view t = TrimRight(raw);
            if (t.empty()) return {};
            return Latin1ToUtf8(t);
        }
        case Decode::Number:
            return DecodeNumber(raw, c.def.decimals, c.letter == 'F');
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
                block = Le32(raw, 0);  // Visual FoxPro keeps a binary block number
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
        case Decode::IntLe:
            return static_cast<std::int64_t>(static_cast<std::int32_t>(Le32(raw, 0)));
        case Decode::IntLevel7:
            // Big-endian with the sign bit flipped, so that the bytes sort as the numbers do.
            return static_cast<std::int64_t>(static_cast<std::int32_t>(Be32(raw, 0) ^ 0x80000000u));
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
            Damaged(name,
                    fmt::format("record {} has the deletion mark 0x{:02X}", r + 1, Byte(rec, 0)));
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
                (Byte(nullFlags, bit / 8) >> bit % 8 & 1) != 0) {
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
            case FieldType::Date:
                o.length = 8;
                break;
            case FieldType::Logical:
                o.length = 1;
                break;
            case FieldType::Memo:
                o.length = 10;
                break;
            case FieldType::Integer:
                o.letter = 'N';
                o.length = 11;
                break;  // no I in dBase III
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
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
    std::string_view s(buffer, ec == std::errc{} ? static_cast<std::size_t>(end - buffer) : 0);
    bool negative = !s.empty() && s[0] == '-';
    if (negative) s.remove_prefix(1);
    std::size_t point = s.find('.');
    std::size_t intLength = point == std::string_view::npos ? s.size() : point;
    std::string digits(s.substr(0, intLength));
    if (point != std::string_view::npos) digits += s.substr(point + 1);
    if (intLength == 0) {
        digits.insert(0, "0");
        intLength = 1;
    }
    auto places = static_cast<std::size_t>(decimals);
    if (digits.size() - intLength <= places) {
        digits.append(places - (digits.size() - intLength), '0');
    } else {
        bool up = digits[intLength + places] >= '5';
        digits.resize(intLength + places);
        std::size_t i = digits.size();
        while (up && i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (up && i == 0) {
            digits.insert(0, "1");
            ++intLength;
        } else if (up) {
            ++digits[i - 1];
        }
    }
    std::string out = digits.substr(0, intLength);
    if (places > 0) out += "." + digits.substr(intLength);
    // A value that rounds to zero is written without a sign.
    if (negative && out.find_first_not_of("0.") != std::string::npos) out.insert(0, "-");
    return out;
}

std::string Describe(const Value& v) {
    struct {
        std::string operator()(std::monostate) const { return "empty"; }
        std::string operator()(const std::string& s) const { return fmt::format("\"{}\"", s); }
        std::string operator()(std::int64_t i) const { return fmt::format("{}", i); }
        std::string operator()(double d) const { return fmt::format("{}", d); }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(const Date& d) const {
            return d.IsEmpty() ? "empty date" : d.ToText();
        }
    } visitor;
    return std::visit(visitor, v);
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
        PutLe32(m_bytes, 0, static_cast<std::uint32_t>(m_bytes.size() / 512));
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
    auto wrongType = [&] { fail(fmt::format("cannot be stored in a {} field", f.letter)); };
    auto length = static_cast<std::size_t>(f.length);
    bool empty = std::holds_alternative<std::monostate>(v);
    switch (f.def->type) {
        case FieldType::Character: {
            if (!empty && !std::holds_alternative<std::string>(v)) wrongType();
            std::string text = empty ? std::string() : Utf8ToLatin1(std::get<std::string>(v));
            text.resize(length, ' ');
            out += text;
            return;
        }
        case FieldType::Numeric:
        case FieldType::Integer: {
            std::string text;
            if (const auto* i = std::get_if<std::int64_t>(&v)) {
                if (f.def->type == FieldType::Integer && (*i < INT32_MIN || *i > INT32_MAX))
                    fail("is outside the range of an integer field");
                text = fmt::format("{}", *i);
                if (f.decimals > 0)
                    text += "." + std::string(static_cast<std::size_t>(f.decimals), '0');
            } else if (const auto* d = std::get_if<double>(&v);
                       d && f.def->type == FieldType::Numeric) {
                if (!std::isfinite(*d)) fail("is not a number that can be stored");
                text = FixedDecimals(*d, f.decimals);
            } else if (!empty) {
                wrongType();
            }
            if (text.size() > length)
                fail(fmt::format("does not fit N {}.{}", f.length, f.decimals));
            out.append(length - text.size(), ' ');
            out += text;
            return;
        }
        case FieldType::Date:
            if (const auto* d = std::get_if<Date>(&v)) {
                out += d->ToDtos();
            } else {
                if (!empty) wrongType();
                out.append(8, ' ');
            }
            return;
        case FieldType::Logical:
            if (const auto* b = std::get_if<bool>(&v)) {
                out += *b ? 'T' : 'F';
            } else {
                if (!empty) wrongType();
                out += ' ';
            }
            return;
        case FieldType::Memo: {
            if (!empty && !std::holds_alternative<std::string>(v)) wrongType();
            std::string text = empty ? std::string() : Utf8ToLatin1(std::get<std::string>(v));
            // 0x1A ends a dBase III memo, so the text after it would be lost.
            if (text.find('\x1A') != std::string::npos) fail("holds the character 0x1A");
            if (text.empty()) {
                out.append(10, ' ');
            } else {
                std::uint64_t block = memo.Add(text);
                if (block > 0xFFFFFFFFu) fail("does not fit: the memo file is full");
                out += fmt::format("{:>10}", block);
            }
            return;
        }
    }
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
        // Make the rename itself durable; a failure here loses nothing already renamed.
        fs::path dir = m_target.has_parent_path() ? m_target.parent_path() : fs::path(".");
        int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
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
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size)
        throw EngineError(fmt::format("Cannot read table {}: read failed", name));

    Layout layout = ReadLayout(bytes, name);
    std::optional<MemoFile> memo;
    bool hasMemo = std::any_of(layout.columns.begin(), layout.columns.end(),
                               [](const Column& c) { return c.decode == Decode::Memo; });
    if (hasMemo) {
        bool foxPro = IsFoxPro(layout.version);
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
    PutLe32(out, 4, static_cast<std::uint32_t>(table.records.size()));
    PutLe16(out, 8, static_cast<std::uint32_t>(headerLength));
    PutLe16(out, 10, static_cast<std::uint32_t>(recordLength));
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
