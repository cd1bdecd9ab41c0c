#include "core/unit/unit_session.h"

#include "core/serial/port_name.h"

#include <algorithm>

namespace {
using Clock = std::chrono::steady_clock;

// The named line answers to its name; every other name goes to the factory given, or to
// the system's ports.
SerialBackendFactory portFactory(const SessionOptions& options)
{
    auto named = options.namedLine;
    auto backends = options.backends;
    return [named, backends](const std::string& device) -> std::unique_ptr<SerialBackend> {
        if (named && device == named->name)
            return named->backend(device);
        return backends ? backends(device) : MakeSystemSerialBackend();
    };
}
}  // namespace

const char* OutcomeText(ExchangeOutcome outcome)
{
    switch (outcome) {
    case ExchangeOutcome::Valid: return "valid reply";
    case ExchangeOutcome::NoReply: return "no reply in time";
    case ExchangeOutcome::InvalidReply: return "invalid reply";
    case ExchangeOutcome::LineLost: return "line lost";
    case ExchangeOutcome::PortClosed: return "port closed";
    }
    return "?";
}

UnitSession::UnitSession(SessionOptions options)
    : options_(std::move(options)), port_(portFactory(options_)), random_(std::random_device{}())
{
    port_.SetCancelSignal(options_.cancel);
    port_.OnLineError = [this](unsigned errors) {
        lineErrorSeen_ = true;
        if (onLineError)
            onLineError(errors);
        // A line that reports errors is given up; the hook may have closed it already.
        port_.SetActive(false);
    };
}

std::optional<std::string> UnitSession::deviceFor(const std::string& typed) const
{
    if (options_.namedLine && typed == options_.namedLine->name)
        return typed;
    return DeviceNameFor(typed);
}

OpenResult UnitSession::open(const std::string& typed)
{
    // Closed before the new name is set: the serial component refuses a new name on an
    // open port.
    close();
    linkAddress = options_.drawLinkAddress ? options_.drawLinkAddress()
                                           : std::uniform_int_distribution<int>(1, 254)(random_);
    lineUnsettled_ = false;
    capabilities = {};
    onNamedLine_ = false;
    OpenResult result;
    const std::optional<std::string> device = deviceFor(typed);
    if (!device) {
        result.refusal = ComErrorKind::Missing;
        result.message = "'" + typed + "' names no port";
        return result;
    }
    result.device = *device;
    try {
        port_.SetDeviceName(*device);
        port_.SetActive(true);
    } catch (const EComError& e) {
        port_.SetActive(false);
        result.refusal = e.kind();
        result.message = e.what();
        return result;
    }
    result.opened = true;
    onNamedLine_ = options_.namedLine && *device == options_.namedLine->name;
    return result;
}

void UnitSession::close() { port_.SetActive(false); }

UnitSession::Clock::time_point UnitSession::now() const
{
    return onNamedLine_ && options_.namedLine->clock ? options_.namedLine->clock() : Clock::now();
}

void UnitSession::traceFrame(TraceDirection direction, const TLinkFrame& frame)
{
    if (trace)
        trace(direction, std::span<const std::uint8_t>(frame.bytes), now());
}

// A reply does not name its word: a read reply that comes late would pass for the reply
// to the next read. So after an exchange without a valid reply, an identify goes first,
// and everything that arrives before its reply, which must echo this opening's link
// address, is dropped. The unit answers in order, so once that reply is in, nothing of an
// earlier request can still come.
//
// The identify's reply is awaited for one read limit. A whole frame of something else
// (most likely the late reply) moves that limit to one read limit after the frame, as the
// unit takes up the identify only then; never beyond two read limits after the identify.
// The identify goes out at least one read limit after the request that went unanswered,
// so a reply up to one more read limit late is dropped here. When the identify gets no
// reply, the unit answers nothing now; false, and the caller sends nothing.
//
// Throws EComError as the exchange's own write and read do.
bool UnitSession::resynchronise()
{
    // Whatever has come already is dropped; a port that cannot discard (a hung-up line
    // refuses it) goes on to the write, whose line check reports why.
    try {
        port_.DiscardInput();
    } catch (const EComError&) {
    }
    const TLinkFrame identify = TLinkFrame::request24(cmdIdentify, static_cast<std::uint8_t>(linkAddress), 0);
    port_.StartWrite(identify.data(), TLinkFrame::Size);
    traceFrame(TraceDirection::Sent, identify);
    port_.AwaitWrite();

    const auto limit = TComPort::LimitFor(TLinkFrame::Size);
    const auto latest = now() + 2 * limit;
    auto deadline = latest - limit;
    TLinkFrame window;
    std::size_t have = 0;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
        if (left <= std::chrono::milliseconds::zero())
            return false;
        have += port_.ReadWithin(window.data() + have, TLinkFrame::Size - have, left);
        if (have < TLinkFrame::Size)
            return false;
        if (window.isValidReplyTo(cmdIdentify) && window[3] == linkAddress) {
            traceFrame(TraceDirection::Received, window);
            return true;
        }
        if (window.checkBytesValid()) {
            traceFrame(TraceDirection::Received, window);
            have = 0;
            deadline = std::min(now() + limit, latest);
        } else {
            // Not a frame here: it may start at the next byte.
            std::copy(window.bytes.begin() + 1, window.bytes.end(), window.bytes.begin());
            have = TLinkFrame::Size - 1;
        }
    }
}

ExchangeResult UnitSession::exchange(const TLinkFrame& request)
{
    ExchangeResult result;
    auto start = now();
    auto done = [&](ExchangeOutcome outcome) {
        result.outcome = outcome;
        result.elapsed = now() - start;
        lineUnsettled_ = outcome == ExchangeOutcome::NoReply || outcome == ExchangeOutcome::InvalidReply;
        return result;
    };
    if (!port_.Active())
        return done(ExchangeOutcome::PortClosed);
    lineErrorSeen_ = false;
    try {
        if (lineUnsettled_) {
            if (!resynchronise())
                return done(ExchangeOutcome::NoReply);
            start = now();  // the exchange's time is the request's own
        } else {
            try {
                port_.DiscardInput();
            } catch (const EComError&) {
            }
        }
        result.requestSent = true;
        port_.StartWrite(request.data(), TLinkFrame::Size);
        traceFrame(TraceDirection::Sent, request);
        port_.AwaitWrite();
        port_.ReadBlock(result.reply.data(), TLinkFrame::Size);
    } catch (const EComError& e) {
        // A timeout is a unit that did not answer; everything else on a port that was open
        // when the exchange began is a line that failed under it.
        const bool noReply = e.kind() == ComErrorKind::Timeout && !lineErrorSeen_;
        return done(noReply ? ExchangeOutcome::NoReply : ExchangeOutcome::LineLost);
    }
    traceFrame(TraceDirection::Received, result.reply);
    return done(result.reply.isValidReplyTo(request[0]) ? ExchangeOutcome::Valid
                                                        : ExchangeOutcome::InvalidReply);
}

ExchangeResult UnitSession::request(std::uint8_t command, std::int32_t data)
{
    return exchange(TLinkFrame::request24(command, static_cast<std::uint8_t>(linkAddress), data));
}

ExchangeResult UnitSession::requestWrite(std::uint8_t command, std::uint8_t address, std::int32_t value)
{
    return exchange(TLinkFrame::requestWrite(command, static_cast<std::uint8_t>(linkAddress), address, value));
}

bool UnitSession::send(std::uint8_t command, std::int32_t data)
{
    if (!port_.Active())
        return false;
    const TLinkFrame frame = TLinkFrame::request24(command, static_cast<std::uint8_t>(linkAddress), data);
    try {
        port_.StartWrite(frame.data(), TLinkFrame::Size);
        traceFrame(TraceDirection::Sent, frame);
        port_.AwaitWrite();
    } catch (const EComError&) {
        return false;
    }
    return true;
}

IdentifyReply UnitSession::identify()
{
    IdentifyReply r;
    r.exchange = request(cmdIdentify, 0);
    if (r.exchange.valid()) {
        r.echoed = r.exchange.reply[3] == linkAddress;
        r.unitType = r.exchange.reply[4];
    }
    return r;
}

NumberReply UnitSession::readVersion()
{
    NumberReply r{request(cmdVersion, 0)};
    if (r.exchange.valid()) {
        r.value = r.exchange.reply.data32();
        capabilities = UnitCapabilities::OfFirmware(static_cast<std::int32_t>(r.value));
    }
    return r;
}

NumberReply UnitSession::readTemperature()
{
    NumberReply r{request(cmdTemperature, 0)};
    if (r.exchange.valid())
        r.value = r.exchange.reply.data32();
    return r;
}

WordRead UnitSession::readWord(const TParam& param)
{
    WordRead r{&param, request(cmdReadParam, param.address)};
    if (r.exchange.valid()) {
        r.value = param.decode(r.exchange.reply.word34());
        config.*param.field = r.value;
    }
    return r;
}

std::vector<WordRead> UnitSession::load(const std::function<void(int, const TParam&)>& before,
                                        const std::function<void(const WordRead&)>& after)
{
    std::vector<WordRead> reads;
    int step = 0;
    for (const TParam& param : ParamMap()) {
        if (before)
            before(++step, param);
        reads.push_back(readWord(param));
        if (after)
            after(reads.back());
    }
    return reads;
}

ExchangeResult UnitSession::writeWord(const TParam& param, std::int32_t value)
{
    ExchangeResult r = requestWrite(cmdWriteParam, param.address, value);
    if (r.valid())
        config.*param.field = value;
    return r;
}

WordWrite UnitSession::writeAndReadBack(const ConfigSetting& setting)
{
    WordWrite w;
    w.setting = setting;
    // Not writeWord: a confirmation alone does not put the value in the copy here.
    w.exchange = requestWrite(cmdWriteParam, setting.param->address, setting.value);
    if (!w.exchange.valid()) {
        w.outcome = w.exchange.requestSent ? WriteOutcome::Unknown : WriteOutcome::Failed;
        return w;
    }
    const WordRead back = readWord(*setting.param);
    w.exchange = back.exchange;
    if (!back.exchange.valid()) {
        w.outcome = WriteOutcome::Unknown;
        return w;
    }
    w.readBack = back.value;
    w.outcome = back.value == setting.value ? WriteOutcome::Written : WriteOutcome::ReadBackDiffers;
    return w;
}

SettingsWrite UnitSession::writeSettings(const PartialConfig& ordered,
                                         const std::function<void(const WordWrite&)>& after,
                                         const std::function<bool()>& mayGoOn)
{
    SettingsWrite run;
    for (const ConfigSetting& setting : ordered) {
        if (mayGoOn && !mayGoOn()) {
            run.held = true;
            break;
        }
        const WordWrite write = writeAndReadBack(setting);
        if (after)
            after(write);
        if (write.outcome != WriteOutcome::Written) {
            run.stopped = write;
            break;
        }
        run.written.push_back(setting);
    }
    return run;
}

void UnitSession::sendClosing() { send(cmdClosing, 0); }
