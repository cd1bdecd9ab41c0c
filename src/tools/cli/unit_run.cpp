#include "tools/cli/unit_run.h"

#include "core/serial/port_list.h"
#include "core/sim/virtual_port.h"
#include "core/unit/config_rules.h"
#include "core/unit/unit_info.h"
#include "tools/cli/texts.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#ifndef BH35Q_VERSION
#define BH35Q_VERSION "0"
#endif

UnitRun::UnitRun(const Options& o)
    : typed_(o.demo ? UnitSession::DemoPortName : *o.port), historyFile_(o.history), noHistory_(o.noHistory),
      tag_(o.tag.value_or(""))
{
    for (const std::string& word : o.command)
        commandLine_ += (commandLine_.empty() ? "" : " ") + word;
    SessionOptions so;
    if (o.demo) {
        so.demoLine = std::make_shared<VirtualLine>();
        so.demoLine->paced = true;
    }
    session_ = std::make_unique<UnitSession>(std::move(so));
    if (o.trace) {
        const auto start = std::chrono::steady_clock::now();
        session_->trace = [start](TraceDirection d, std::span<const std::uint8_t> frame,
                                  std::chrono::steady_clock::time_point at) {
            const double ms = std::chrono::duration<double, std::milli>(at - start).count();
            std::fprintf(stderr, "%10.3f ms %s %s\n", ms, d == TraceDirection::Sent ? "->" : "<-",
                         FrameHex(frame).c_str());
        };
    }
}

UnitRun::~UnitRun()
{
    // Every run that reached the unit ends as the window does on close.
    if (session_->port().Active())
        session_->sendClosing();
    session_->close();
}

void UnitRun::connect()
{
    const OpenResult opened = session_->open(typed_);
    if (!opened.opened)
        throw Stop{ExitPort, PortRefusalText(opened, typed_)};
    const IdentifyReply id = session_->identify();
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
    need(word.exchange, std::string("reading ") + p.key);
    return word.value;
}

void UnitRun::setAppliedFile(std::string name, std::string sha256)
{
    appliedFile_ = std::move(name);
    appliedSha256_ = std::move(sha256);
}

void UnitRun::write(const PartialConfig& ordered)
{
    const TDeviceConfig before = session_->config;
    std::unique_ptr<HistoryStore> store;
    std::optional<HistoryRecorder> record;
    if (!ordered.empty() && !noHistory_)
        record = beginRecord(store, before);
    const SettingsWrite run = session_->writeSettings(ordered, [&](const WordWrite& w) {
        if (!record)
            return;
        record->written(w, before.*w.setting.param->field);
        if (record->error())
            warnHistory(record->message());
    });
    std::vector<std::string> written;
    for (const ConfigSetting& s : run.written) {
        written.push_back(std::string(s.param->key) + "=" + ValueText(*s.param, s.value));
        changes_.push_back({s.param, before.*s.param->field, s.value});
    }
    std::optional<Stop> stop;
    if (run.stopped) {
        const WordWrite& w = *run.stopped;
        const TParam& p = *w.setting.param;
        if (w.outcome == WriteOutcome::ReadBackDiffers)
            stop = Stop{ExitReadBack, std::string(p.key) + " was written as " + ValueText(p, w.setting.value) +
                                          " but reads back as " + ValueText(p, w.readBack) +
                                          "; written before it: " + JoinList(written)};
        else {
            // The write went out and its confirmation or read-back was lost: the unit may hold it.
            const std::string mayHold = w.outcome == WriteOutcome::Unknown
                                            ? std::string("; ") + p.key +
                                                  " may have been written: running the same command again is "
                                                  "safe, as it writes only what differs"
                                            : "";
            stop = Stop{ExitUnit, failureText(w.exchange, std::string("writing ") + p.key) + mayHold +
                                      "; written before it: " + JoinList(written)};
        }
    }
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
    c.unitType = unitType_;
    c.firmware = firmware_;
    c.channel2 = Channel2KindOf(session_->config.AI2Range) == Channel2Kind::Voltage ? "voltage" : "current";
    c.temperature = TemperatureCelsius(rawTemperature_);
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
    std::cerr << "bh35q-cli: warning: " << message << "; the unit is written all the same\n";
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
    f.settings = UnitSettings(session_->config, session_->capabilities);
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
