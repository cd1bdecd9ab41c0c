#include "core/link/frame.h"

#include <gtest/gtest.h>

#include <string>

namespace {
struct FrameCase {
    const char* name;
    TLinkFrame frame;
    std::array<std::uint8_t, 7> wire;
};

// The frames the unit's protocol documents, with LinkAddress 0x5A.
const FrameCase KnownFrames[] = {
    {"identify", TLinkFrame::request24(cmdIdentify, 0x5A, 0), {0xFF, 0x5A, 0x00, 0x00, 0x00, 0xF9, 0x33}},
    {"read address 4", TLinkFrame::request24(cmdReadParam, 0x5A, 4), {0x19, 0x5A, 0x00, 0x00, 0x04, 0xF1, 0x26}},
    {"write 1 to address 4", TLinkFrame::requestWrite(cmdWriteParam, 0x5A, 4, 1),
     {0x34, 0x5A, 0x04, 0x00, 0x01, 0xDC, 0xE2}},
    {"write -29999 to address 94", TLinkFrame::requestWrite(cmdWriteParam, 0x5A, 94, -29999),
     {0x34, 0x5A, 0x5E, 0x8A, 0xD1, 0x9A, 0x0D}},
    {"closing", TLinkFrame::request24(cmdClosing, 0x5A, 0), {0x29, 0x5A, 0x00, 0x00, 0x00, 0xB0, 0xE1}},
    {"reply FF 00 00 5A 0F", TLinkFrame::reply(0xFF, 0x00, 0x00, 0x5A, 0x0F), {0xFF, 0x00, 0x00, 0x5A, 0x0F, 0x91, 0x4F}},
};

TEST(Crc16, CheckValueOfTheCatalogue)
{
    const std::string digits = "123456789";
    const auto crc = Crc16::over(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size());
    EXPECT_EQ(crc, 0xBB3D);
    EXPECT_EQ(static_cast<std::uint16_t>(~crc), 0x44C2);
    const std::uint8_t reply[] = {0xFF, 0x00, 0x00, 0x5A, 0x0F};
    EXPECT_EQ(Crc16::over(reply, 5), 0xB06E);
}

TEST(TLinkFrame, KnownFramesAreBuiltByteForByte)
{
    for (const FrameCase& c : KnownFrames) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.frame.bytes, c.wire);
        EXPECT_TRUE(c.frame.isValidReplyTo(c.wire[0]));
    }
}

// The one hex form of the logs and the trace: upper case, one space between, none around.
TEST(TLinkFrame, HexAsTheLogsShowIt)
{
    EXPECT_EQ(FrameHex(TLinkFrame::request24(cmdIdentify, 0x5A, 0).bytes), "FF 5A 00 00 00 F9 33");
    const std::uint8_t some[] = {0x0A, 0xB0};
    EXPECT_EQ(FrameHex(some), "0A B0");
    EXPECT_EQ(FrameHex({}), "");
}

TEST(TLinkFrame, AnySingleFlippedBitFailsTheCheck)
{
    for (const FrameCase& c : KnownFrames)
        for (std::size_t byte = 0; byte < 7; ++byte)
            for (int bit = 0; bit < 8; ++bit) {
                TLinkFrame f = c.frame;
                f[byte] ^= static_cast<std::uint8_t>(1u << bit);
                EXPECT_FALSE(f.isValidReplyTo(c.wire[0])) << c.name << " byte " << byte << " bit " << bit;
            }
}

TEST(TLinkFrame, WellFormedReplyToAnotherCommandIsInvalid)
{
    const TLinkFrame version = TLinkFrame::reply(cmdVersion, 0x41, 0xA1, 0x2B, 0x09);
    EXPECT_TRUE(version.checkBytesValid());
    EXPECT_FALSE(version.isValidReplyTo(cmdIdentify));
    EXPECT_TRUE(version.isValidReplyTo(cmdVersion));
}

TEST(TLinkFrame, ByteOneIsNeverExamined)
{
    for (int b1 = 0; b1 < 256; ++b1)
        EXPECT_TRUE(TLinkFrame::reply(cmdReadParam, std::uint8_t(b1), 0, 0x12, 0x34).isValidReplyTo(cmdReadParam));
}

TEST(TLinkFrame, CheckBytesHaveNoSpecialValues)
{
    for (std::uint8_t v : {0x00, 0xFF}) {
        TLinkFrame f = TLinkFrame::reply(cmdIdentify, 0, 0, 0x5A, 0x0F);
        f[5] = f[6] = v;
        EXPECT_FALSE(f.isValidReplyTo(cmdIdentify));
    }
}

TEST(TLinkFrame, BitsNotSentDoNotChangeTheFrame)
{
    // 24-bit layout: bits 31..24 are not sent.
    for (std::int32_t high : {0x01000000, 0x7F000000, static_cast<std::int32_t>(0x80000000u), -1 << 24})
        EXPECT_EQ(TLinkFrame::request24(cmdReadParam, 0x5A, high | 104), TLinkFrame::request24(cmdReadParam, 0x5A, 104));
    // Parameter-write layout: only the low 16 bits travel.
    EXPECT_EQ(TLinkFrame::requestWrite(cmdWriteParam, 0x5A, 104, -1),
              TLinkFrame::requestWrite(cmdWriteParam, 0x5A, 104, 65535));
    const TLinkFrame minusOne = TLinkFrame::requestWrite(cmdWriteParam, 0x5A, 104, -1);
    EXPECT_EQ(minusOne[3], 0xFF);
    EXPECT_EQ(minusOne[4], 0xFF);
}

TEST(TLinkFrame, EveryRequestPassesTheCheckForItsOwnCommand)
{
    for (int command = 0; command < 256; ++command)
        for (int link : {1, 0x5A, 254}) {
            const auto c = static_cast<std::uint8_t>(command);
            EXPECT_TRUE(TLinkFrame::request24(c, std::uint8_t(link), command * 4099).isValidReplyTo(c));
            EXPECT_TRUE(TLinkFrame::requestWrite(c, std::uint8_t(link), 94, -command).isValidReplyTo(c));
        }
}

TEST(TLinkFrame, ReplyDataAccessors)
{
    const TLinkFrame f = TLinkFrame::reply(cmdVersion, 0x41, 0xA1, 0x2B, 0x09);
    EXPECT_EQ(f.data32(), 0x41A12B09u);
    EXPECT_EQ(f.word34(), 0x2B09);
}
}  // namespace
