#include "core/sim/virtual_unit.h"

#include "core/unit/config_words.h"

VirtualUnit::VirtualUnit()
{
    // A current-input unit with a 4-20 mA output, summing its two inputs.
    setWord(4, sr4_20mA);
    setWord(6, sr4_20mA);
    setWord(8, ftNone);
    setWord(80, sr4_20mA);
    setWord(94, 0);
    setWord(96, 10000);
    setWord(98, 0);
    setWord(100, 10000);
    setWord(102, 0);
    setWord(104, 10000);
    setWord(82, opAdd);
    setWord(44, slNoReaction);
}

void VirtualUnit::clearLog()
{
    received_.clear();
    writes_.clear();
}

VirtualUnitResponse VirtualUnit::receive(std::span<const std::uint8_t> bytes)
{
    VirtualUnitResponse response;
    if (!onBench) {
        pending_.clear();
        return response;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    while (pending_.size() >= TLinkFrame::Size) {
        const TLinkFrame frame = TLinkFrame::fromBytes(pending_.data());
        if (!frame.checkBytesValid()) {
            pending_.erase(pending_.begin());
            continue;
        }
        pending_.erase(pending_.begin(), pending_.begin() + TLinkFrame::Size);
        received_.push_back(frame);
        if (faults.hangUpAfterFrames >= 0 && answered_ >= faults.hangUpAfterFrames) {
            response.hangUp = true;  // the line is already down: nothing more goes back
            continue;
        }
        std::vector<std::uint8_t> reply = answer(frame);
        if (reply.empty())
            continue;
        ++answered_;
        if (faults.silent || (faults.silentAfterFrames >= 0 && answered_ > faults.silentAfterFrames))
            continue;
        if (faults.strayByte)
            response.bytes.push_back(0x55);
        if (faults.shortReply)
            reply.pop_back();
        response.bytes.insert(response.bytes.end(), reply.begin(), reply.end());
        response.delayMs = faults.replyDelayMs;
        response.lineError = response.lineError || faults.lineError;
        if (faults.hangUpAfterFrames >= 0 && answered_ >= faults.hangUpAfterFrames)
            response.hangUp = true;
    }
    return response;
}

std::vector<std::uint8_t> VirtualUnit::answer(const TLinkFrame& request)
{
    const std::uint8_t command = request[0];
    const std::uint8_t link = request[1];
    char scripted = '.';
    if (command == cmdIdentify && !faults.identifyReplies.empty()) {
        scripted = faults.identifyReplies.front();
        faults.identifyReplies.erase(0, 1);
    }
    if (scripted == 'l')
        return {};
    TLinkFrame reply;
    switch (command) {
    case cmdIdentify:
        reply = TLinkFrame::reply(command, 0, 0,
                                  static_cast<std::uint8_t>(faults.wrongEcho ? link + 1 : link),
                                  unitType);
        break;
    case cmdVersion:
    case cmdTemperature: {
        const auto v = command == cmdVersion ? static_cast<std::uint32_t>(version) : rawTemperature;
        reply = TLinkFrame::reply(command, std::uint8_t(v >> 24), std::uint8_t(v >> 16),
                                  std::uint8_t(v >> 8), std::uint8_t(v));
        break;
    }
    case cmdReadParam: {
        if (request[4] == faults.unansweredWord)
            return {};
        const std::uint16_t w = word(request[4]);
        reply = TLinkFrame::reply(command, link, 0, std::uint8_t(w >> 8), std::uint8_t(w));
        break;
    }
    case cmdWriteParam: {
        if (request[2] == faults.unansweredWord)
            return {};
        const auto w = static_cast<std::uint16_t>((request[3] << 8) | request[4]);
        if (request[2] != faults.stuckWord)
            setWord(request[2], w);
        writes_.emplace_back(request[2], w);
        if (request[2] == faults.unconfirmedWord)
            return {};
        reply = TLinkFrame::reply(command, link, request[2], request[3], request[4]);
        break;
    }
    default:  // the closing frame and unknown commands get no answer
        return {};
    }
    if (faults.wrongCommand) {
        reply[0] = command == cmdVersion ? cmdIdentify : cmdVersion;
        reply.seal();
    }
    if (faults.badCrc || scripted == 'g')
        reply[6] ^= 0x01;
    return {reply.bytes.begin(), reply.bytes.end() - (scripted == 's' ? 1 : 0)};
}
