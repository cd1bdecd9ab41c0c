#pragma once
// The 7-byte frame exchanged with the unit, one shape in both directions.
//
//   byte 0      command code (echoed in the reply)
//   byte 1      LinkAddress in a request, reply data in a reply
//   bytes 2..4  request data (24-bit or parameter-write layout), reply data
//   bytes 5..6  NOT(low byte), NOT(high byte) of the CRC over bytes 0..4
//
// The CRC is CRC-16/ARC: polynomial 0x8005 reflected (0xA001), initial value 0,
// reflected input and output, no final XOR. The complemented check bytes are
// therefore CRC-16/MAXIM-DOW, low byte first. Check value: "123456789" -> 0xBB3D.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

enum TCommand : std::uint8_t {
    cmdIdentify = 0xFF,
    cmdVersion = 0xFE,
    cmdTemperature = 0xFA,
    cmdReadParam = 0x19,
    cmdWriteParam = 0x34,
    cmdClosing = 0x29,
};

// The running CRC. Every frame computation starts from CrcValue = 0.
class Crc16 {
public:
    std::uint16_t CrcValue = 0;

    void feed(std::uint8_t b);
    static std::uint16_t over(const std::uint8_t* data, std::size_t n);
};

struct TLinkFrame {
    static constexpr std::size_t Size = 7;
    std::array<std::uint8_t, Size> bytes{};

    // 24-bit layout: bits 23..16, 15..8, 7..0 of data in bytes 2..4; bits 31..24 are not sent.
    static TLinkFrame request24(std::uint8_t command, std::uint8_t linkAddress, std::int32_t data);
    // Parameter-write layout: address in byte 2, low 16 bits of value high byte first.
    static TLinkFrame requestWrite(std::uint8_t command, std::uint8_t linkAddress,
                                   std::uint8_t address, std::int32_t value);
    // A reply as the unit builds it: command echo, four data bytes, check bytes.
    static TLinkFrame reply(std::uint8_t command, std::uint8_t b1, std::uint8_t b2,
                            std::uint8_t b3, std::uint8_t b4);
    static TLinkFrame fromBytes(const std::uint8_t* data);

    // Fills bytes 5 and 6 from bytes 0..4.
    void seal();
    // Bytes 5 and 6 match the CRC over bytes 0..4.
    bool checkBytesValid() const;
    // A reply is valid when its check bytes are right and byte 0 echoes the command sent.
    // Byte 1..4 are not examined.
    bool isValidReplyTo(std::uint8_t command) const;

    std::uint8_t operator[](std::size_t i) const { return bytes[i]; }
    std::uint8_t& operator[](std::size_t i) { return bytes[i]; }
    const std::uint8_t* data() const { return bytes.data(); }
    std::uint8_t* data() { return bytes.data(); }

    // Bytes 1..4, most significant first.
    std::uint32_t data32() const;
    // Bytes 3 and 4, high byte first: the configuration word of a read reply.
    std::uint16_t word34() const;

    bool operator==(const TLinkFrame&) const = default;
};

// Bytes as the logs show them, two upper-case hex digits each, one space between:
// "FF 5A 00 00 00 F9 33". The one formatter of the CLI's trace, rd14-sim's log, the
// window's link log and the tests.
std::string FrameHex(std::span<const std::uint8_t> bytes);
