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
    const IdentifyReply id = asked ? *asked : session_.identify();
    need(id.exchange, ApplyStep::Identify);
    if (!id.echoed)
        fail(ApplyFault::WrongReply);
    const NumberReply version = session_.readVersion();
    need(version.exchange, ApplyStep::Version);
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
    for (const WordRead& read : session_.load())
        need(read.exchange, ApplyStep::Read, read.param);
}

void UnitApply::loadPlanWrite(const PartialConfig& wanted, const std::function<bool()>& mayGoOn,
                              const std::function<void(std::size_t, std::size_t)>& progress)
{
    load();
    const WritePlan plan = PlanWrite(session_.config, wanted, session_.capabilities);
    leftAlone_ = plan.leftAlone;
    if (plan.refusal)
        fail(ApplyFault::Refused, [&](ApplyFailure& f) { f.refusal = plan.refusal; });
    write(plan.ordered, mayGoOn, progress);
}

void UnitApply::write(const PartialConfig& ordered, const std::function<bool()>& mayGoOn,
                      const std::function<void(std::size_t, std::size_t)>& progress)
{
    planned_ = ordered.size();
    const TDeviceConfig before = session_.config;
    std::size_t done = 0;
    const SettingsWrite run = session_.writeSettings(
        ordered,
        [&](const WordWrite& w) {
            if (onWrite)
                onWrite(w, before.*w.setting.param->field);
            if (w.outcome == WriteOutcome::Written && progress)
                progress(++done, ordered.size());
        },
        mayGoOn);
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
    fail(ApplyFault::NoAnswer, [&](ApplyFailure& f) {
        f.step = ApplyStep::Write;
        f.param = w.setting.param;
        f.outcome = w.exchange.outcome;
        f.mayBeWritten = w.outcome == WriteOutcome::Unknown;
    });
}

ApplyReport ApplyToUnit(UnitSession& session, const UnitStart& start, const PartialConfig& wanted,
                        const ApplyHooks& hooks)
{
    ApplyReport report;
    report.slot = start.slot;
    report.port = start.port;
    UnitApply apply(session);
    try {
        if (!start.asked) {
            const OpenResult opened = session.open(start.port);
            if (!opened.opened)
                fail(ApplyFault::PortRefused, [&](ApplyFailure& f) { f.opened = opened; });
        }
        apply.connect(start.asked);
        // Asked before each word: the gate first, then, before the first, the caller's hook.
        bool first = true;
        const auto mayGoOn = [&] {
            if (start.gate && !start.gate->open())
                return false;
            if (first && hooks.beforeFirstWrite)
                hooks.beforeFirstWrite(apply);
            first = false;
            return true;
        };
        apply.onWrite = hooks.onWrite;
        apply.loadPlanWrite(wanted, mayGoOn, hooks.progress);
    } catch (const ApplyError& e) {
        report.failure = e.failure;
    }
    report.firmware = apply.firmware();
    report.planned = apply.planned();
    report.written = apply.changes();
    report.leftAlone = apply.leftAlone();
    return report;
}
