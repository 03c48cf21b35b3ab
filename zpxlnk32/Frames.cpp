/*
 * Turns frames into bytes and bytes back into frames. EncodeFrame writes a 13-byte little-endian
 * header, then the item and the data. FrameReader::Next parses from m_pos in the buffer that
 * Append fills, and moves on only past a complete, valid frame. A bad header sets m_error, after
 * which Next yields nothing more.
 */
#include "zpxlnk32/Frames.h"

#include <fmt/format.h>

namespace ardmark::zpx {

namespace {

// Lowest byte first whatever the host's order: 0x01020304 is written as 04 03 02 01.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t GetU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool KnownKind(std::uint8_t k) {
    return (k >= 1 && k <= 6) || (k >= 16 && k <= 18);
}

}  // namespace

std::string EncodeFrame(const Frame& frame) {
    std::string_view item(frame.item);
    if (item.size() > kMaxItem) item = item.substr(0, kMaxItem);
    std::string out;
    out.reserve(kHeaderSize + item.size() + frame.data.size());
    // The length leaves out its own four bytes: item "SHEET" with 10 data bytes gives 9 + 5 + 10 =
    // 24 in a frame of 28 bytes.
    PutU32(out, static_cast<std::uint32_t>(kHeaderSize - 4 + item.size() + frame.data.size()));
    out.push_back(static_cast<char>(frame.kind));
    out.push_back(static_cast<char>(frame.flags));
    out.push_back(static_cast<char>(kFormat & 0xFF));
    out.push_back(static_cast<char>(kFormat >> 8));
    PutU32(out, frame.xid);
    out.push_back(static_cast<char>(item.size()));
    out.append(item);
    out.append(frame.data);
    return out;
}

std::optional<Frame> FrameReader::Next() {
    if (Broken()) return std::nullopt;
    std::size_t avail = m_buffer.size() - m_pos;
    if (avail < kHeaderSize) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(m_buffer.data() + m_pos);
    std::uint32_t length = GetU32(p);
    std::uint8_t kind = p[4];
    std::uint16_t format = static_cast<std::uint16_t>(p[6] | p[7] << 8);
    std::size_t itemLen = p[12];
    // Checked before waiting for the body, so a wild length fails at once instead of stalling the
    // stream.
    if (length < kHeaderSize - 4 || length > kMaxFrame) {
        m_error = fmt::format("frame length {} out of range", length);
        return std::nullopt;
    }
    if (!KnownKind(kind)) {
        m_error = fmt::format("unknown frame kind {}", kind);
        return std::nullopt;
    }
    if (format != kFormat) {
        m_error = fmt::format("frame of format {}, expected {}", format, kFormat);
        return std::nullopt;
    }
    // This also keeps the data size below from wrapping: with length 12 the item may have at most
    // 3 bytes.
    if (itemLen > kMaxItem || itemLen > length - (kHeaderSize - 4)) {
        m_error = fmt::format("item of {} bytes in a frame of {}", itemLen, length);
        return std::nullopt;
    }
    // m_pos stays put, so the next call parses the same header again.
    if (avail < 4 + static_cast<std::size_t>(length)) return std::nullopt;
    Frame f;
    f.kind = static_cast<FrameKind>(kind);
    f.flags = p[5];
    f.xid = GetU32(p + 8);
    const char* body = m_buffer.data() + m_pos + kHeaderSize;
    f.item.assign(body, itemLen);
    f.data.assign(body + itemLen, length - (kHeaderSize - 4) - itemLen);
    m_pos += 4 + length;
    // Drop what was consumed once it outweighs what is left.
    if (m_pos > 65536 && m_pos * 2 > m_buffer.size()) {
        // p and body point into the buffer, so this must follow the copies into f.
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
    return f;
}

}  // namespace ardmark::zpx
