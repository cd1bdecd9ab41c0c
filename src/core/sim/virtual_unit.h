#pragma once
// A model of the RD14 as the line sees it: 7-byte frames in, replies out.
// Pure protocol: no clock, no I/O. The in-process port and rd14-sim add the wire.

#include "core/link/frame.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Misbehaviour on purpose, for testing the program's reaction. Each applies to every
// reply from the moment it is set until it is cleared.
struct VirtualUnitFaults {
    bool silent = false;        // answers nothing
    bool shortReply = false;    // sends only the first 6 bytes of a reply
    bool badCrc = false;        // corrupts the last check byte
    bool wrongCommand = false;  // a well-formed reply to another command
    bool wrongEcho = false;     // identify echoes LinkAddress + 1
    bool strayByte = false;     // one byte of noise before each reply
    int replyDelayMs = 0;       // answer time before the reply starts
    int hangUpAfterFrames = -1; // the line drops once this many frames have been answered
    int silentAfterFrames = -1; // answers this many frames, then nothing (the line stays up)
    bool lineError = false;     // the port reports a framing error with each reply
    int unansweredWord = -1;    // reads and writes of this word's address get no answer
    int stuckWord = -1;         // writes of this word are confirmed but not kept
    int unconfirmedWord = -1;   // writes of this word are kept but get no answer
    // The identify replies to come, a letter each, taken one by one; once used up, identify
    // is answered as usual. '.' answered, 'l' lost on the line, 's' cut short (its last byte
    // lost), 'g' garbled (a wrong check byte). "l" is one reply lost; "ll" a unit off the
    // bench for two asks.
    std::string identifyReplies;
};

struct VirtualUnitResponse {
    std::vector<std::uint8_t> bytes;  // what goes back on the line
    int delayMs = 0;                  // before the first byte
    bool lineError = false;           // the port reports a framing error
    bool hangUp = false;              // the line drops after these bytes
};

class VirtualUnit {
public:
    VirtualUnit();

    std::uint8_t unitType = 15;
    std::int32_t version = 1101120521;
    std::uint32_t rawTemperature = 0x009A7F63;  // 25 degrees Celsius
    VirtualUnitFaults faults;
    // On the bench: a unit taken off hears and answers nothing until it is put back, when it
    // answers again with the memory it kept.
    bool onBench = true;

    std::uint16_t word(std::uint8_t address) const { return memory_[address]; }
    void setWord(std::uint8_t address, std::uint16_t value) { memory_[address] = value; }

    // Feed bytes as they arrive. Complete frames with a good CRC are answered; bytes
    // that do not start a good frame are dropped one at a time until one does.
    VirtualUnitResponse receive(std::span<const std::uint8_t> bytes);
    // Forget half-received bytes (the port was reopened).
    void resetReceiver() { pending_.clear(); }

    // Every good frame received, in order.
    const std::vector<TLinkFrame>& framesReceived() const { return received_; }
    // Every word written: address and value.
    const std::vector<std::pair<std::uint8_t, std::uint16_t>>& writes() const { return writes_; }
    void clearLog();
    int framesAnswered() const { return answered_; }

private:
    std::vector<std::uint8_t> answer(const TLinkFrame& request);

    std::array<std::uint16_t, 256> memory_{};
    std::vector<std::uint8_t> pending_;
    std::vector<TLinkFrame> received_;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> writes_;
    int answered_ = 0;
};
