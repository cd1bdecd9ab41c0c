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
      session_(owned_.get())
{
}

UnitRun::UnitRun(UnitSession& session, std::string typed) : typed_(std::move(typed)), session_(&session) {}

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
    const IdentifyReply id = asked ? *asked : session_->identify();
    need(id.exchange, "identifying it");
    if (!id.echoed)
        throw Stop{ExitUnit, "the device on " + typed_ + " is not an RD14 (wrong identify reply)"};
    const NumberReply version = session_->readVersion();
    need(version.exchange, "reading its version");
    firmware_ = VersionText(static_cast<std::int32_t>(version.value));
    unitType_ = id.unitType;
    if (id.unitType != MathUnitType)
        throw Stop{ExitUnit, "the device on " + typed_ + " is not an RD14 (unit type " +
                                 std::to_string(id.unitType) + ")"};
    const NumberReply temperature = session_->readTemperature();
    need(temperature.exchange, "reading its temperature");
    rawTemperature_ = temperature.value;
}

void UnitRun::load()
{
    for (const WordRead& read : session_->load())
        need(read.exchange, std::string("reading ") + read.param->key);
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
    const TDeviceConfig before = session_->config;
    const SettingsWrite run = session_->writeSettings(ordered, {}, hold.mayGoOn);
    std::vector<std::string> written;
    for (const ConfigSetting& s : run.written) {
        written.push_back(std::string(s.param->key) + "=" + ValueText(*s.param, s.value));
        changes_.push_back({s.param, before.*s.param->field, s.value});
    }
    if (run.held) {
        Stop why = hold.why();
        why.message += written.empty() ? "; nothing was written" : "; written: " + JoinList(written);
        throw why;
    }
    if (!run.stopped)
        return;
    const WordWrite& w = *run.stopped;
    const TParam& p = *w.setting.param;
    if (w.outcome == WriteOutcome::ReadBackDiffers)
        throw Stop{ExitReadBack, std::string(p.key) + " was written as " + ValueText(p, w.setting.value) +
                                     " but reads back as " + ValueText(p, w.readBack) +
                                     "; written before it: " + JoinList(written)};
    throw Stop{ExitUnit, failureText(w.exchange, std::string("writing ") + p.key) +
                             "; written before it: " + JoinList(written)};
}

std::string UnitRun::description() const
{
    return UnitDescription(session_->config.AI2Range, firmware_);
}

ConfigFile UnitRun::file() const
{
    ConfigFile f;
    f.saved = SavedTimestamp(std::chrono::system_clock::now());
    f.unit.type = unitType_;
    f.unit.firmware = firmware_;
    f.unit.description = description();
    f.unit.port = typed_;
    f.settings = AllSettings(session_->config);
    return f;
}

std::string UnitRun::failureText(const ExchangeResult& x, const std::string& what) const
{
    const bool lost = x.outcome == ExchangeOutcome::LineLost || x.outcome == ExchangeOutcome::PortClosed;
    return (lost ? "the line to the unit on " + typed_ + " was lost" : "no answer from the unit on " + typed_) +
           " while " + what + " (" + OutcomeText(x.outcome) + ")";
}

void UnitRun::need(const ExchangeResult& x, const std::string& what)
{
    if (!x.valid())
        throw Stop{ExitUnit, failureText(x, what) + "; nothing was written"};
}
