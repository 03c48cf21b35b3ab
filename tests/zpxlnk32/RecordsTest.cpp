// The fixed records and the frames, byte for byte.

#include <gtest/gtest.h>

#include <cstring>

#include "scanserver/Deck.h"
#include "zpxlnk32/Frames.h"
#include "zpxlnk32/Records.h"

using namespace ardmark::zpx;

namespace {

// Builds a settings file of exactly 300 bytes, with texts at 0, 64, 128 and 264 and the two code
// bytes at 204 and 205. The texts are copied without their zero byte because the zero fill already
// ends them. A text has to fit before the next field, and the version may take at most 36 bytes
// (264 + 36 = 300) or the copy would run past the buffer.
std::string ConfigBytes(const char* data, const char* app, const char* prf, unsigned char kind,
                        unsigned char equipment, const char* version) {
    std::string b(300, '\0');
    std::memcpy(b.data(), data, std::strlen(data));
    std::memcpy(b.data() + 64, app, std::strlen(app));
    std::memcpy(b.data() + 128, prf, std::strlen(prf));
    b[204] = static_cast<char>(kind);
    b[205] = static_cast<char>(equipment);
    std::memcpy(b.data() + 264, version, std::strlen(version));
    return b;
}

// An expected record is "ZPX", the version cut or padded to 20 characters, four digits, five
// flags, one letter and 16 blanks: 3 + 20 + 4 + 5 + 1 + 16 = 49. The flags follow the low bits of
// the equipment byte, lowest first, so 0x07 reads 11100 and 0x38 reads 00011. A data text starting
// with '0' overrides the directories given: the second case passes "/a" and still gets
// "/srv/Apps".
TEST(ZpxRecords, ConfigurationRecordFromConfigZpx) {
    struct Case {
        std::string bytes;
        const char* record;  // 49 characters before the zero byte
        const char* appDir;
    } cases[] = {
        {ConfigBytes("/d", "/a", "/p", 0x40, 0x07, "2.2.0"),
         "ZPX2.2.0               0002"
         "11100"
         "T"
         "                ",
         "/a"},
        {ConfigBytes("0ignored", "/a", "/p", 0x70, 0x38, "2.1"),
         "ZPX2.1                 3000"
         "00011"
         "R"
         "                ",
         "/srv/Apps"},
        {ConfigBytes("", "", "", 0x80 | 0x40, 0x00, "a version text longer than twenty"),
         "ZPXa version text longe0000"
         "00000"
         "T"
         "                ",
         ""},
        {ConfigBytes("/d", "/a", "/p", 0x00, 0x01, ""),
         "ZPX                    0021"
         "10000"
         "T"
         "                ",
         "/a"},
    };
    for (const auto& c : cases) {
        auto parsed = ParseConfigFile(c.bytes, "/srv");
        ASSERT_TRUE(parsed);
        EXPECT_EQ(std::string(parsed->record.data(), 49), c.record);
        EXPECT_EQ(parsed->record[49], '\0');
        EXPECT_EQ(parsed->appDir, c.appDir);
    }
    // The root ends in a slash here, which must not be doubled in the directories built from it.
    auto zero = ParseConfigFile(ConfigBytes("0", "", "", 0, 0, ""), "/srv/");
    EXPECT_EQ(zero->dataDir, "/srv/Data");
    EXPECT_EQ(zero->profileDir, "/srv/Profiles");
    EXPECT_FALSE(ParseConfigFile(std::string(299, 'x'), "/srv")) << "short counts as missing";
}

// The expected record starts as zeros and the comparison runs over all 800 bytes, so a stray value
// in a gap between fields fails too. Numbers are stored low byte first: 101 and 12 fit in the
// first byte, while 524 (0x020C) needs both and so goes through PutU16. The text "SD" becomes the
// 9 at 219.
TEST(ZpxRecords, SetUpRecordByteForByte) {
    SetupArgs a{"101", "000001", "001",
                "1",   "N",      "M",
                "SD",  "12",     {std::string_view(""), std::nullopt, std::nullopt}};
    auto r = BuildSetupRecord(a, 101, true);
    std::array<char, 800> want{};
    want[0] = 101;
    std::memcpy(want.data() + 2, "101.dat", 7);
    std::memcpy(want.data() + 186, "000001", 6);
    std::memcpy(want.data() + 193, "001", 3);
    want[209] = '1';
    want[211] = '/';
    want[213] = 'N';
    want[216] = 'M';
    want[219] = 9;
    want[221] = 12;
    want[223] = 1;
    want[225] = 7;
    want[344] = 1;
    want[345] = 1;
    want[346] = 1;
    PutU16(want.data(), 348, 524);
    for (std::size_t i = 0; i < 800; ++i)
        EXPECT_EQ(r[i], want[i]) << "offset " << i;

    // No first profile at all gives 520; another scanner 0 at 346; long texts are cut.
    SetupArgs b{"7",  "12345678", "",
                "10", "ABCD",     "",
                "N",  "x",        {std::nullopt, std::nullopt, std::nullopt}};
    // The texts are read up to their zero byte, which proves both the cut and the terminator:
    // "12345678" keeps six characters at 186, so 192 stays zero before the next field at 193, and
    // "ABCD" keeps two at 213. The "x" given where a number belongs counts as 0.
    auto s = BuildSetupRecord(b, 7, false);
    EXPECT_EQ(GetU16(s.data(), 348), 520);
    EXPECT_EQ(s[346], 0);
    EXPECT_EQ(std::string(s.data() + 186), "123456");
    EXPECT_EQ(std::string(s.data() + 209), "1");
    EXPECT_EQ(std::string(s.data() + 213), "AB");
    EXPECT_EQ(GetU16(s.data(), 221), 0);
    auto back = ParseSetupRecord(std::string_view(r.data(), r.size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->appNumber, 101);
    EXPECT_EQ(back->dataFile, "101.dat");
    EXPECT_EQ(back->printOptions, 9);
}

// Options are taken from left to right, and an N drops what came before it: "SDN" ends at 0, "NSD"
// at 9, and "DNB" keeps just the 2 of its B. The comma in "S,D" is passed over, and small letters
// set nothing.
TEST(ZpxRecords, PrintOptionBits) {
    struct Case {
        const char* text;
        std::uint16_t bits;
    } cases[] = {{"SDN", 0}, {"NSD", 9}, {"SBRDO", 31}, {"sbrd", 0},
                 {"S,D", 9}, {"", 0},    {"DNB", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(PrintOptionBits(c.text), c.bits) << c.text;
}

// The status record as the server sends it: little-endian 16-bit fields at the offsets the
// server and the library agree on, written here byte by byte.
TEST(ZpxRecords, StatusRecordFieldsAtTheirOffsets) {
    // Builds a record from literal offsets rather than the library's constants, so a constant that
    // moved cannot hide itself. The two lengths (7 and 301) and the two row counts (12 and 13)
    // differ on purpose: a reader that takes the wrong field gets a wrong number.
    auto record = [](std::uint16_t event) {
        std::string r(kStatusRecordSize, '\0');
        auto put = [&](std::size_t at, std::uint16_t v) {
            r[at] = static_cast<char>(v & 0xFF);
            r[at + 1] = static_cast<char>(v >> 8);
        };
        put(0, event);
        put(2, 0xFFFF);  // diagnosis -1
        put(6, 7);       // out-record length of a document event
        put(10, 301);    // out-record length of a sheet
        put(22, 12);
        put(24, 13);
        put(38, 2);  // primary select stacker
        return r;
    };
    struct Case {
        std::uint16_t event, readAs;
        std::size_t length;
    } cases[] = {{8, 8, 301}, {12, 8, 301}, {512, 512, 7}};
    // The event decides which length counts: 8 and 12 take the one at 10, giving 301, and 512
    // takes the one at 6, giving 7. Event 12 is also reported as 8, so callers handle one sheet
    // event. The bytes 0xFFFF must come back as -1, which needs a signed 16-bit read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        auto st = ReadStatus(record(c.event).data());
        EXPECT_EQ(st.event, c.readAs);
        EXPECT_EQ(st.diagnosis, -1);
        EXPECT_EQ(st.recordLength, c.length);
        EXPECT_EQ(st.frontRows, 12u);
        EXPECT_EQ(st.backRows, 13u);
        EXPECT_STREQ(st.stacker, "PRIMSEL");
    }
    // What the library writes back and the server reads: the stacker at 38, the echo at 48.
    const std::pair<std::size_t, std::size_t> offsets[] = {
        {status::kEvent, 0},    {status::kDiagnosis, 2},  {status::kLength512, 6},
        {status::kLength8, 10}, {status::kFrontRows, 22}, {status::kBackRows, 24},
        {status::kStacker, 38}, {status::kEcho, 48},
    };
    for (const auto& [constant, offset] : offsets)
        EXPECT_EQ(constant, offset);
    // The echo at 48 is two bytes wide, so the record ends at 50.
    EXPECT_EQ(kStatusRecordSize, 50u);
}

// The two directions are not exact inverses. The values 1 and 3 both name ALTSEL, and a name that
// is not recognised falls back to 0, the value of OUTSTACK. Extra characters after a full name do
// no harm ("ALTSELX" is 1), but a name cut short ("PRIMSE") or in small letters gives 0.
TEST(ZpxRecords, StackerNamesBothWays) {
    EXPECT_STREQ(StackerName(0), "OUTSTACK");
    EXPECT_STREQ(StackerName(1), "ALTSEL");
    EXPECT_STREQ(StackerName(3), "ALTSEL");
    EXPECT_STREQ(StackerName(2), "PRIMSEL");
    struct Case {
        const char* name;
        std::uint16_t value;
    } cases[] = {{"OUTSTACK", 0}, {"OUTSTAC", 0}, {"ALTSEL", 1}, {"ALTSELX", 1},
                 {"PRIMSEL", 2},  {"PRIMSE", 0},  {"altsel", 0}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(StackerValue(c.name), c.value) << c.name;
}

// Next must hand out nothing until the last byte of a frame has arrived, and then the frame once.
// The second frame has no data, so its end is found from the lengths alone.
TEST(ZpxFrames, RoundTripInPiecesAndBrokenStreams) {
    Frame a{FrameKind::Poke, 0, 7, "SHEET", std::string(800, '\x01')};
    Frame b{FrameKind::Data, kFrameFailed, 8, "OR", ""};
    std::string bytes = EncodeFrame(a) + EncodeFrame(b);
    FrameReader reader;
    std::vector<Frame> got;
    for (char ch : bytes) {  // one byte at a time, as a slow socket might
        reader.Append(std::string_view(&ch, 1));
        while (auto f = reader.Next())
            got.push_back(*f);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].item, "SHEET");
    EXPECT_EQ(got[0].data.size(), 800u);
    EXPECT_EQ(got[0].xid, 7u);
    EXPECT_TRUE(got[1].Failed());

    // The literals hold zero bytes, so their sizes are passed explicitly. The first four bytes are
    // the length of what follows them, low byte first, then come kind and format: 9 is a frame
    // with neither item nor data, 13 bytes in total. In the last case the length 10 leaves one
    // byte after the header, while the item claims 9.
    struct Case {
        const char* why;
        std::string bytes;
    } broken[] = {
        {"length below the header",
         std::string("\x02\0\0\0\x10\0\x80\0", 8) + std::string(5, '\0')},
        {"length above the limit",
         std::string("\xff\xff\xff\x7f\x10\0\x80\0", 8) + std::string(5, '\0')},
        {"unknown kind", std::string("\x09\0\0\0\x63\0\x80\0", 8) + std::string(5, '\0')},
        {"wrong format", std::string("\x09\0\0\0\x10\0\x01\0", 8) + std::string(5, '\0')},
        {"item longer than the frame", std::string("\x0a\0\0\0\x10\0\x80\0\0\0\0\0\x09", 13) + "x"},
    };
    // Next returns nothing both for a partial frame and for a bad one; Broken tells them apart.
    // The oversized length must be refused from the header, not waited for.
    for (const auto& c : broken) {
        FrameReader r;
        r.Append(c.bytes);
        EXPECT_FALSE(r.Next()) << c.why;
        EXPECT_TRUE(r.Broken()) << c.why;
    }
}

TEST(ZpxDeck, LinesMakeSheetsOrSayWhichLineIsNoRecord) {
    using namespace ardmark::scanserver;
    // One parser takes the whole deck, because EVENT, STACKER and FRONT lines only set values that
    // the next RECORD line turns into a sheet. The carriage return after 512 must not spoil the
    // number.
    DeckParser p;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(p.Line("# comment")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(p.Line("EVENT 512\r")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(p.Line("STACKER PRIMSEL")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(p.Line("FRONT 0F8")));
    // One blank separates the word from its text, so the second blank belongs to the record.
    auto sheet = p.Line("RECORD  two blanks first");
    ASSERT_TRUE(std::holds_alternative<DeckSheet>(sheet));
    const auto& s = std::get<DeckSheet>(sheet);
    EXPECT_EQ(s.event, 512);
    EXPECT_EQ(s.stacker, 2);
    EXPECT_EQ(s.record, " two blanks first");
    ASSERT_EQ(s.front.size(), 1u);
    // A hex digit makes one byte, so "0F8" becomes 0, 15, 8 in a row of 48. The size 3 is needed
    // because the first byte is zero.
    EXPECT_EQ(s.front[0].substr(0, 3), std::string("\x00\x0f\x08", 3));
    EXPECT_EQ(s.front[0].size(), 48u);
    // These are an unknown word, a text where a number belongs, an unknown stacker, a digit that
    // is not hex, and a diagnosis above 32767, the most a signed 16-bit field holds.
    for (const char* bad : {"HELLO there", "EVENT x", "STACKER LEFT", "FRONT 0G", "DIAG 40000"}) {
        auto r = p.Line(bad);
        ASSERT_TRUE(std::holds_alternative<DeckFailure>(r)) << bad;
        EXPECT_NE(std::get<DeckFailure>(r).message.find("is not a record"), std::string::npos);
    }
    // A 16-bit length ends at 65535, so 70000 characters cannot be announced in a status record.
    auto line = p.Line(std::string("RECORD ") + std::string(70000, 'x'));
    EXPECT_TRUE(std::holds_alternative<DeckFailure>(line)) << "longer than a status length holds";
}

}  // namespace
