#include "tools/cli/unit_run.h"

#include "core/batch/apply_record.h"
#include "core/batch/apply_text.h"
#include "core/files/shown_text.h"
#include "core/history/record_context.h"
#include "tools/cli/server_push.h"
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
        auto line = std::make_shared<VirtualLine>();
        line->paced = true;
        so.namedLine = DemoLine(line);
    }
    auto session = std::make_unique<UnitSession>(std::move(so));
    if (o.trace) {
        const auto start = std::chrono::steady_clock::now();
        const std::string prefix = prefixTrace ? ShownText(typed) + ": " : "";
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
        ApplyFailure f;
        f.step = ApplyStep::Read;
        f.param = &p;
        f.outcome = word.exchange.outcome;
        throw stopFor(f);
    }
    return word.value;
}

void UnitRun::setAppliedFile(std::string name, std::string sha256)
{
    appliedFile_ = std::move(name);
    appliedSha256_ = std::move(sha256);
}

ApplyReport UnitRun::apply(const PartialConfig& wanted, const ApplyMode& mode)
{
    std::unique_ptr<HistoryStore> store;
    ApplyRecord record([&](const UnitApply&) -> std::optional<HistoryRecorder> {
        if (noHistory_ || mode.dryRun)
            return std::nullopt;
        return openRecord(store);
    });
    const ApplyReport report =
        ApplyToConnected(steps_, UnitStart{0, typed_, nullptr, gate}, wanted, record.hooks({}), mode);
    record.finish(report, wanted);
    held_ = report.failure && report.failure->fault == ApplyFault::Held;
    if (record.recorder()) {
        recordId_ = record.recorder()->id();
        if (record.recorder()->error())
            warnHistory(record.recorder()->message());
    }
    return report;
}

HistoryContext UnitRun::historyContext() const
{
    const RecordUnit unit{unitType(), firmware(), session_->config.AI2Range, TemperatureCelsius(rawTemperature())};
    HistoryContext c = RecordContext({"cli", commandLine_, BH35Q_VERSION}, typed_, AdapterOf(typed_, ListSerialPorts()), unit);
    c.file = appliedFile_;
    c.fileSha256 = appliedSha256_;
    c.tag = tag_;
    return c;
}

std::optional<HistoryRecorder> UnitRun::openRecord(std::unique_ptr<HistoryStore>& store)
{
    const std::filesystem::path file = HistoryLocation(historyFile_.value_or(""));
    if (file.empty()) {
        warnHistory("no place for the history: HOME is not set; give --history FILE or set BH35Q_HISTORY");
        return std::nullopt;
    }
    HistoryStore::Options options;
    // With a history server set, each record goes to it once closed.
    if (HistoryPusher* pusher = ServerPusher())
        options.onClosed = [pusher](std::int64_t) { pusher->push(); };
    HistoryStore::Opened opened = HistoryStore::open(file, options);
    if (!opened.store) {
        warnHistory(HistoryMessage(opened.error, file));
        return std::nullopt;
    }
    store = std::move(opened.store);
    return std::optional<HistoryRecorder>(std::in_place, store.get(), historyContext());
}

void UnitRun::warnHistory(const std::string& message)
{
    if (historyWarned_)
        return;
    historyWarned_ = true;
    std::cout.flush();
    // One write: the warnings of units run at once do not mix within a line.
    std::cerr << ("bh35q-cli: warning: " + ShownText(message) + "; the unit is written all the same\n");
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

Stop UnitRun::stopFor(const ApplyReport& report, const PartialConfig& wanted) const
{
    const ApplyFailure& f = *report.failure;
    int status = ExitUnit;
    switch (f.fault) {
    case ApplyFault::PortRefused: status = ExitPort; break;
    case ApplyFault::Refused:
    case ApplyFault::NotOnFirmware: status = ExitUsage; break;
    case ApplyFault::ReadBackDiffers: status = ExitReadBack; break;
    case ApplyFault::Held: status = f.heldBy.status; break;
    case ApplyFault::WrongReply:
    case ApplyFault::OtherUnitType:
    case ApplyFault::NoAnswer: break;
    }
    return {status, ApplyFailureText(report, wanted)};
}

Stop UnitRun::stopFor(const ApplyFailure& failure) const
{
    ApplyReport report;
    report.port = typed_;
    report.firmware = firmware();
    report.written = changes();
    report.failure = failure;
    return stopFor(report);
}
