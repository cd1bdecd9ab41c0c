/*
 * Takes one unit through connect, load, plan and write as steps that return or throw an
 * ApplyError, and turns the result into an ApplyReport. Both entry points end in applyTo; they
 * differ in the connect step they hand it, which is empty when the unit was already found. A
 * step's failure becomes report data in the catch there, while the words already written stay in
 * the UnitApply and are reported beside it. The load has to come before the plan and the writes,
 * because both take the unit's present values from session.config.
 */
#include "core/batch/apply_job.h"

#include "core/unit/unit_info.h"

namespace {
[[noreturn]] void fail(ApplyFailure f) { throw ApplyError{std::move(f)}; }

// A failure of the kind, the fields set by `set`.
template <class F = void (*)(ApplyFailure&)>
[[noreturn]] void fail(ApplyFault kind, F set = [](ApplyFailure&) {})
{
    ApplyFailure f;
    f.fault = kind;
    set(f);
    fail(std::move(f));
}

// Returns on a valid exchange and throws NoAnswer on any other, with the step and, for a word, its
// parameter, which ApplyFailureText later puts into words.
void need(const ExchangeResult& x, ApplyStep step, const TParam* param = nullptr)
{
    if (x.valid())
        return;
    ApplyFailure f;
    f.fault = ApplyFault::NoAnswer;
    f.step = step;
    f.param = param;
    f.outcome = x.outcome;
    fail(f);
}
}  // namespace

void UnitApply::connect(const IdentifyReply* asked)
{
    // A reply the loop already has goes through the same checks as a fresh one, without asking the
    // unit again.
    const IdentifyReply id = asked ? *asked : session_.identify();
    need(id.exchange, ApplyStep::Identify);
    if (!id.echoed)
        fail(ApplyFault::WrongReply);
    const NumberReply version = session_.readVersion();
    need(version.exchange, ApplyStep::Version);
    // Firmware and type are stored before the type is checked, so a report of OtherUnitType still
    // carries the firmware.
    firmware_ = VersionText(static_cast<std::int32_t>(version.value));
    unitType_ = id.unitType;
    if (id.unitType != MathUnitType)
        fail(ApplyFault::OtherUnitType, [&](ApplyFailure& f) { f.unitType = id.unitType; });
    const NumberReply temperature = session_.readTemperature();
    need(temperature.exchange, ApplyStep::Temperature);
    rawTemperature_ = temperature.value;
}

void UnitApply::load()
{
    // One failed read ends the apply here, before a plan could be made from values that were not
    // read.
    for (const WordRead& read : session_.load())
        need(read.exchange, ApplyStep::Read, read.param);
}

void UnitApply::write(const PartialConfig& ordered, const std::function<bool()>& mayGoOn,
                      const std::function<void(std::size_t, std::size_t)>& progress)
{
    planned_ = ordered.size();
    // A copy from before the first write: the old values handed to onWrite and kept in changes_
    // come from it, whatever the session's config holds by then.
    const TDeviceConfig before = session_.config;
    std::size_t done = 0;
    const SettingsWrite run = session_.writeSettings(
        ordered,
        [&](const WordWrite& w) {
            if (onWrite)
                onWrite(w, before.*w.setting.param->field);
            // Counts confirmed words only: if the second of three reads back differently, the last
            // progress told is 1 of 3.
            if (w.outcome == WriteOutcome::Written && progress)
                progress(++done, ordered.size());
        },
        mayGoOn);
    // Recorded before the checks below throw, so a run that stops midway still reports the words
    // it did write.
    for (const ConfigSetting& s : run.written)
        changes_.push_back({s.param, before.*s.param->field, s.value});
    if (run.held)
        fail(ApplyFault::Held);
    if (!run.stopped)
        return;
    const WordWrite& w = *run.stopped;
    if (w.outcome == WriteOutcome::ReadBackDiffers)
        fail(ApplyFault::ReadBackDiffers, [&](ApplyFailure& f) {
            f.step = ApplyStep::Write;
            f.param = w.setting.param;
            f.value = w.setting.value;
            f.readBack = w.readBack;
        });
    // What stops a run other than a differing read-back is reported as NoAnswer; the outcome
    // Unknown alone sets mayBeWritten.
    fail(ApplyFault::NoAnswer, [&](ApplyFailure& f) {
        f.step = ApplyStep::Write;
        f.param = w.setting.param;
        f.outcome = w.exchange.outcome;
        f.mayBeWritten = w.outcome == WriteOutcome::Unknown;
    });
}

namespace {
// The apply after the unit was found: load, plan, writes; `connect` first when given.
ApplyReport applyTo(UnitApply& apply, const UnitStart& start, const PartialConfig& wanted, const ApplyHooks& hooks,
                    const ApplyMode& mode, const std::function<void()>& connect)
{
    ApplyReport report;
    report.slot = start.slot;
    report.port = start.port;
    try {
        if (connect)
            connect();
        // Asked before each word: the gate first, then, before the first, the caller's hook.
        bool first = true;
        const auto mayGoOn = [&] {
            // The gate is asked ahead of the hook, so a unit held before its first word never
            // reaches beforeFirstWrite and no history record is begun for it.
            if (start.gate && !start.gate->open())
                return false;
            if (first && hooks.beforeFirstWrite)
                hooks.beforeFirstWrite(apply);
            first = false;
            return true;
        };
        apply.onWrite = hooks.onWrite;
        apply.load();
        UnitSession& session = apply.session();
        const WritePlan plan = PlanWrite(session.config, wanted, session.capabilities);
        report.leftAlone = plan.leftAlone;
        // Comes before the refusal check: a setting missing on the firmware is reported as that
        // even when the plan has a refusal too. Only the first such setting is named.
        if (mode.refuseLacking && !plan.leftAlone.empty())
            fail(ApplyFault::NotOnFirmware, [&](ApplyFailure& f) { f.param = plan.leftAlone.front().param; });
        if (plan.refusal)
            fail(ApplyFault::Refused, [&](ApplyFailure& f) { f.refusal = plan.refusal; });
        if (mode.dryRun) {
            for (const ConfigSetting& s : plan.ordered)
                report.wouldWrite.push_back({s.param, session.config.*s.param->field, s.value});
        } else {
            apply.write(plan.ordered, mayGoOn, hooks.progress);
        }
    } catch (const ApplyError& e) {
        report.failure = e.failure;
        // write() knows only that it was held; the gate knows which unit's failure closed it.
        if (report.failure->fault == ApplyFault::Held && start.gate)
            report.failure->heldBy = start.gate->closedBy().value_or(WriteGate::Closed{});
    }
    // With ApplyToConnected the UnitApply belongs to the caller and outlives this call, so the
    // hook is not left in it.
    apply.onWrite = nullptr;
    // Read after the catch, so a failed apply reports how far it came: if the temperature read
    // fails, the firmware is already filled in.
    report.firmware = apply.firmware();
    report.planned = apply.planned();
    report.written = apply.changes();
    return report;
}
}  // namespace

ApplyReport ApplyToUnit(UnitSession& session, const UnitStart& start, const PartialConfig& wanted,
                        const ApplyHooks& hooks, const ApplyMode& mode)
{
    UnitApply apply(session);
    return applyTo(apply, start, wanted, hooks, mode, [&] {
        // A reply in start.asked means the port is open already; opening belongs only to the case
        // without one.
        if (!start.asked) {
            const OpenResult opened = session.open(start.port);
            if (!opened.opened)
                fail(ApplyFault::PortRefused, [&](ApplyFailure& f) { f.opened = opened; });
        }
        apply.connect(start.asked);
    });
}

ApplyReport ApplyToConnected(UnitApply& apply, const UnitStart& start, const PartialConfig& wanted,
                             const ApplyHooks& hooks, const ApplyMode& mode)
{
    return applyTo(apply, start, wanted, hooks, mode, {});
}
