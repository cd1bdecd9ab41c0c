#include "tools/cli/unit_run.h"

#include "core/sim/virtual_port.h"
#include "core/unit/unit_info.h"
#include "tools/cli/texts.h"

#include <chrono>
#include <cstdio>

std::unique_ptr<UnitSession> MakeSession(const Options& o, const std::string& typed, bool prefixTrace)
{
    SessionOptions so;
    if (o.demo) {
        so.demoLine = std::make_shared<VirtualLine>();
        so.demoLine->paced = true;
    }
    auto session = std::make_unique<UnitSession>(std::move(so));
    if (o.trace) {
        const auto start = std::chrono::steady_clock::now();
        const std::string prefix = prefixTrace ? typed + ": " : "";
        session->trace = [start, prefix](TraceDirection d, std::span<const std::uint8_t> frame,
                                         std::chrono::steady_clock::time_point at) {
            const double ms = std::chrono::duration<double, std::milli>(at - start).count();
            std::string hex;
            char byte[4];
            for (std::uint8_t b : frame) {
                std::snprintf(byte, sizeof byte, " %02X", b);
                hex += byte;
            }
            // One call a line: the lines of several ports do not mix within a line.
            std::fprintf(stderr, "%s%10.3f ms %s%s\n", prefix.c_str(), ms, d == TraceDirection::Sent ? "->" : "<-",
                         hex.c_str());
        };
    }
    return session;
}

UnitRun::UnitRun(const Options& o)
    : typed_(o.demo ? UnitSession::DemoPortName : o.ports.at(0)), owned_(MakeSession(o, typed_)),
      session_(owned_.get()), steps_(*session_)
{
}

UnitRun::UnitRun(UnitSession& session, std::string typed)
    : typed_(std::move(typed)), session_(&session), steps_(session)
{
}

UnitRun::~UnitRun()
{
    if (!owned_)
        return;
    // Every run that reached the unit ends as the window does on close.
    if (session_->port().Active())
        session_->sendClosing();
    session_->close();
}

void UnitRun::connect(const IdentifyReply* asked)
{
    if (!asked) {
        const OpenResult opened = session_->open(typed_);
        if (!opened.opened)
            throw Stop{ExitPort, PortRefusalText(opened, typed_)};
    }
    try {
        steps_.connect(asked);
    } catch (const ApplyError& e) {
        throw stopFor(e.failure);
    }
}

void UnitRun::load()
{
    try {
        steps_.load();
    } catch (const ApplyError& e) {
        throw stopFor(e.failure);
    }
}

std::int32_t UnitRun::read(const TParam& p)
{
    const WordRead word = session_->readWord(p);
    if (!word.exchange.valid())
        throw Stop{ExitUnit, "no answer from the unit on " + typed_ + " while reading " + p.key + " (" +
                                 OutcomeText(word.exchange.outcome) + ")"};
    return word.value;
}

void UnitRun::write(const PartialConfig& ordered)
{
    try {
        steps_.write(ordered, hold.mayGoOn);
    } catch (const ApplyError& e) {
        throw stopFor(e.failure);
    }
}

void UnitRun::apply(const PartialConfig& wanted)
{
    try {
        steps_.loadPlanWrite(wanted, hold.mayGoOn);
    } catch (const ApplyError& e) {
        throw stopFor(e.failure);
    }
}

std::string UnitRun::description() const
{
    return UnitDescription(session_->config.AI2Range, firmware());
}

ConfigFile UnitRun::file() const
{
    ConfigFile f;
    f.saved = SavedTimestamp(std::chrono::system_clock::now());
    f.unit.type = unitType();
    f.unit.firmware = firmware();
    f.unit.description = description();
    f.unit.port = typed_;
    f.settings = AllSettings(session_->config);
    return f;
}

Stop UnitRun::stopFor(const ApplyFailure& f) const
{
    std::vector<std::string> written;
    for (const Change& c : steps_.changes())
        written.push_back(std::string(c.param->key) + "=" + ValueText(*c.param, c.to));
    switch (f.fault) {
    case ApplyFault::PortRefused:
        return {ExitPort, PortRefusalText(f.opened, typed_)};
    case ApplyFault::WrongReply:
        return {ExitUnit, "the device on " + typed_ + " is not an RD14 (wrong identify reply)"};
    case ApplyFault::OtherUnitType:
        return {ExitUnit, "the device on " + typed_ + " is not an RD14 (unit type " + std::to_string(f.unitType) + ")"};
    case ApplyFault::Refused:
        return {ExitUsage, RefusalText(*f.refusal) + "; nothing was written"};
    case ApplyFault::ReadBackDiffers: {
        const TParam& p = *f.param;
        return {ExitReadBack, std::string(p.key) + " was written as " + ValueText(p, f.value) + " but reads back as " +
                                  ValueText(p, f.readBack) + "; written before it: " + JoinList(written)};
    }
    case ApplyFault::Held: {
        Stop why = hold.why();
        why.message += written.empty() ? "; nothing was written" : "; written: " + JoinList(written);
        return why;
    }
    case ApplyFault::NoAnswer:
        break;
    }
    std::string what;
    switch (f.step) {
    case ApplyStep::Identify: what = "identifying it"; break;
    case ApplyStep::Version: what = "reading its version"; break;
    case ApplyStep::Temperature: what = "reading its temperature"; break;
    case ApplyStep::Read: what = std::string("reading ") + f.param->key; break;
    case ApplyStep::Write: what = std::string("writing ") + f.param->key; break;
    }
    const std::string text = (f.lineLost() ? "the line to the unit on " + typed_ + " was lost"
                                           : "no answer from the unit on " + typed_) +
                             " while " + what + " (" + OutcomeText(f.outcome) + ")";
    if (f.step == ApplyStep::Write)
        return {ExitUnit, text + "; written before it: " + JoinList(written)};
    return {ExitUnit, text + "; nothing was written"};
}
