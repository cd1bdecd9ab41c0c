#include "tools/cli/unit_run.h"

#include "core/link/frame.h"
#include "core/serial/port_list.h"
#include "core/sim/virtual_port.h"
#include "core/unit/config_rules.h"
#include "core/unit/unit_info.h"
#include "tools/cli/texts.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

#ifndef BH35Q_VERSION
#define BH35Q_VERSION "0"
#endif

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
            // One call a line: the lines of several ports do not mix within a line.
            std::fprintf(stderr, "%s%10.3f ms %s %s\n", prefix.c_str(), ms, d == TraceDirection::Sent ? "->" : "<-",
                         FrameHex(frame).c_str());
        };
    }
    return session;
}

namespace {
std::string CommandLine(const Options& o)
{
    std::string line;
    for (const std::string& word : o.command)
        line += (line.empty() ? "" : " ") + word;
    return line;
}
}  // namespace

UnitRun::UnitRun(const Options& o)
    : typed_(o.demo ? UnitSession::DemoPortName : o.ports.at(0)), owned_(MakeSession(o, typed_)),
      session_(owned_.get()), steps_(*session_), historyFile_(o.history), noHistory_(o.noHistory),
      tag_(o.tag.value_or("")), commandLine_(CommandLine(o))
{
}

UnitRun::UnitRun(UnitSession& session, std::string typed, const Options& o)
    : typed_(std::move(typed)), session_(&session), steps_(session), historyFile_(o.history),
      noHistory_(o.noHistory), tag_(o.tag.value_or("")), commandLine_(CommandLine(o))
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
    if (!word.exchange.valid()) {
        const ExchangeOutcome o = word.exchange.outcome;
        const bool lost = o == ExchangeOutcome::LineLost || o == ExchangeOutcome::PortClosed;
        throw Stop{ExitUnit, (lost ? "the line to the unit on " + typed_ + " was lost"
                                   : "no answer from the unit on " + typed_) +
                                 " while reading " + p.key + " (" + OutcomeText(o) + "); nothing was written"};
    }
    return word.value;
}

void UnitRun::setAppliedFile(std::string name, std::string sha256)
{
    appliedFile_ = std::move(name);
    appliedSha256_ = std::move(sha256);
}

void UnitRun::write(const PartialConfig& ordered)
{
    std::unique_ptr<HistoryStore> store;
    std::optional<HistoryRecorder> record;
    if (!ordered.empty() && !noHistory_)
        record = beginRecord(store, session_->config);
    steps_.onWrite = [&](const WordWrite& w, std::int32_t before) {
        if (!record)
            return;
        record->written(w, before);
        if (record->error())
            warnHistory(record->message());
    };
    std::optional<Stop> stop;
    try {
        steps_.write(ordered, hold.mayGoOn);
    } catch (const ApplyError& e) {
        stop = stopFor(e.failure);
    }
    steps_.onWrite = nullptr;
    if (record) {
        if (!stop)
            record->finish(HistoryResult::Done);
        else
            record->finish(stop->status == ExitReadBack ? HistoryResult::ReadBackDiffers : HistoryResult::Failed,
                           stop->message);
        if (record->error())
            warnHistory(record->message());
    }
    if (stop)
        throw *stop;
}

HistoryContext UnitRun::historyContext() const
{
    HistoryContext c;
    c.tool = "cli";
    c.command = commandLine_;
    c.version = BH35Q_VERSION;
    c.operatorName = SystemUserName();
    c.host = SystemHostName();
    c.port = typed_;
    // The adapter as the system describes it, one fact a line.
    if (const std::optional<std::string> device = session_->deviceFor(typed_)) {
        const std::string name = std::filesystem::path(*device).filename().string();
        for (const SerialPortInfo& info : ListSerialPorts())
            if (info.name == name || info.name == *device) {
                for (char ch : info.description)
                    c.usb += ch == '\n' ? ';' : ch;
                while (!c.usb.empty() && c.usb.back() == ';')
                    c.usb.pop_back();
            }
    }
    c.unitType = unitType();
    c.firmware = firmware();
    c.channel2 = Channel2KindText(session_->config.AI2Range);
    c.temperature = TemperatureCelsius(rawTemperature());
    c.file = appliedFile_;
    c.fileSha256 = appliedSha256_;
    c.tag = tag_;
    return c;
}

std::optional<HistoryRecorder> UnitRun::beginRecord(std::unique_ptr<HistoryStore>& store,
                                                   const TDeviceConfig& asFound)
{
    const std::filesystem::path file = HistoryLocation(historyFile_.value_or(""));
    if (file.empty()) {
        warnHistory("no place for the history: HOME is not set; give --history FILE or set BH35Q_HISTORY");
        return std::nullopt;
    }
    HistoryStore::Opened opened = HistoryStore::open(file);
    if (!opened.store) {
        warnHistory(HistoryMessage(opened.error, file));
        return std::nullopt;
    }
    store = std::move(opened.store);
    std::optional<HistoryRecorder> record(std::in_place, store.get(), historyContext());
    record->setAsFound(AllSettings(asFound));
    if (!record->beforeWrite()) {
        warnHistory(record->message());
        return std::nullopt;
    }
    recordId_ = record->id();
    return record;
}

void UnitRun::warnHistory(const std::string& message)
{
    if (historyWarned_)
        return;
    historyWarned_ = true;
    std::cout.flush();
    // One write: the warnings of units run at once do not mix within a line.
    std::cerr << ("bh35q-cli: warning: " + message + "; the unit is written all the same\n");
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
    f.settings = UnitSettings(session_->config, session_->capabilities);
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
        return {ExitUsage, RefusalText(*f.refusal, {}) + "; nothing was written"};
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
    if (f.step == ApplyStep::Write) {
        // The write went out and its confirmation or read-back was lost: the unit may hold it.
        const std::string mayHold = f.mayBeWritten ? std::string("; ") + f.param->key +
                                                         " may have been written: running the same command "
                                                         "again is safe, as it writes only what differs"
                                                   : "";
        return {ExitUnit, text + mayHold + "; written before it: " + JoinList(written)};
    }
    return {ExitUnit, text + "; nothing was written"};
}
