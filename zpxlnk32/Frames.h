// The frames of the conversation between the link library and a scanning server over a local
// socket: pokes, requests, executes, advise loops and their answers. docs/zpx-conversation.md
// describes the layout for anyone writing another server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ardmark::zpx {

enum class FrameKind : std::uint8_t {
    Poke = 1,         // client: item and data
    Request = 2,      // client: item
    Execute = 3,      // client: command data
    AdviseStart = 4,  // client: item
    Disconnect = 5,   // client: the conversation ends
    Command = 6,      // client, on a server's error socket: a 32-bit command identifier
    Ack = 16,         // server: a poke, execute, advise start or disconnect is complete
    Data = 17,        // server: the answer to a request, with the item's data
    Advise = 18,      // server: advise data of an item whose loop was started
};

// Bit 0 of the flags of Ack and Data: the server could not do it.
inline constexpr std::uint8_t kFrameFailed = 1;
// The one clipboard format every transaction carries.
inline constexpr std::uint16_t kFormat = 128;
// Header: length (4), kind (1), flags (1), format (2), transaction id (4), item length (1).
inline constexpr std::size_t kHeaderSize = 13;
inline constexpr std::size_t kMaxItem = 16;
// Image rows of 32767 sheets lines fit; anything larger is a broken peer.
inline constexpr std::size_t kMaxFrame = 4u << 20;

struct Frame {
    FrameKind kind = FrameKind::Ack;
    std::uint8_t flags = 0;
    std::uint32_t xid = 0;
    std::string item;
    std::string data;

    bool Failed() const { return (flags & kFrameFailed) != 0; }
};

// The bytes of one frame. Items longer than kMaxItem are a programming error and are cut.
std::string EncodeFrame(const Frame& frame);

// Collects bytes as they arrive and hands out whole frames. After a malformed frame it stays
// broken: the peer can no longer be trusted to be in step.
class FrameReader {
public:
    void Append(std::string_view bytes) { m_buffer.append(bytes); }
    // The next whole frame, or nullopt when more bytes are needed or the stream is broken.
    std::optional<Frame> Next();
    bool Broken() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    std::size_t Pending() const { return m_buffer.size() - m_pos; }

private:
    std::string m_buffer;
    std::size_t m_pos = 0;
    std::string m_error;
};

}  // namespace ardmark::zpx
