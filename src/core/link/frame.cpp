#include "core/link/frame.h"

namespace {
// Parity of 0..15; the parity of a byte is that of its two nibbles XORed.
constexpr std::uint8_t NibbleParity[16] = {0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0};
}

void Crc16::feed(std::uint8_t b)
{
    const std::uint16_t t = static_cast<std::uint8_t>(b ^ (CrcValue & 0xFF));
    CrcValue = static_cast<std::uint16_t>(CrcValue >> 8);
    if (NibbleParity[t & 0x0F] ^ NibbleParity[t >> 4])
        CrcValue ^= 0xC001;
    CrcValue ^= static_cast<std::uint16_t>(t << 6);
    CrcValue ^= static_cast<std::uint16_t>(t << 7);
}

std::uint16_t Crc16::over(const std::uint8_t* data, std::size_t n)
{
    Crc16 crc;
    for (std::size_t i = 0; i < n; ++i)
        crc.feed(data[i]);
    return crc.CrcValue;
}

void TLinkFrame::seal()
{
    const std::uint16_t crc = Crc16::over(bytes.data(), 5);
    bytes[5] = static_cast<std::uint8_t>(~(crc & 0xFF));
    bytes[6] = static_cast<std::uint8_t>(~(crc >> 8));
}

TLinkFrame TLinkFrame::request24(std::uint8_t command, std::uint8_t linkAddress, std::int32_t data)
{
    const auto u = static_cast<std::uint32_t>(data);
    TLinkFrame f;
    f.bytes = {command, linkAddress, static_cast<std::uint8_t>(u >> 16),
               static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u), 0, 0};
    f.seal();
    return f;
}

TLinkFrame TLinkFrame::requestWrite(std::uint8_t command, std::uint8_t linkAddress,
                                    std::uint8_t address, std::int32_t value)
{
    const auto u = static_cast<std::uint32_t>(value);
    TLinkFrame f;
    f.bytes = {command, linkAddress, address, static_cast<std::uint8_t>(u >> 8),
               static_cast<std::uint8_t>(u), 0, 0};
    f.seal();
    return f;
}

TLinkFrame TLinkFrame::reply(std::uint8_t command, std::uint8_t b1, std::uint8_t b2,
                             std::uint8_t b3, std::uint8_t b4)
{
    TLinkFrame f;
    f.bytes = {command, b1, b2, b3, b4, 0, 0};
    f.seal();
    return f;
}

TLinkFrame TLinkFrame::fromBytes(const std::uint8_t* data)
{
    TLinkFrame f;
    for (std::size_t i = 0; i < Size; ++i)
        f.bytes[i] = data[i];
    return f;
}

bool TLinkFrame::checkBytesValid() const
{
    const std::uint16_t crc = Crc16::over(bytes.data(), 5);
    const std::uint16_t carried = static_cast<std::uint16_t>(
        (static_cast<std::uint8_t>(~bytes[6]) << 8) | static_cast<std::uint8_t>(~bytes[5]));
    return crc == carried;
}

bool TLinkFrame::isValidReplyTo(std::uint8_t command) const
{
    return checkBytesValid() && bytes[0] == command;
}

std::uint32_t TLinkFrame::data32() const
{
    return (std::uint32_t(bytes[1]) << 24) | (std::uint32_t(bytes[2]) << 16) |
           (std::uint32_t(bytes[3]) << 8) | std::uint32_t(bytes[4]);
}

std::uint16_t TLinkFrame::word34() const
{
    return static_cast<std::uint16_t>((bytes[3] << 8) | bytes[4]);
}

std::string FrameHex(std::span<const std::uint8_t> bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}
