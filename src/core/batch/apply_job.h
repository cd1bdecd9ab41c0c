#pragma once
// One unit's apply of a configuration file, the same for bh35q-cli (apply, apply --loop)
// and for the window's series: the handshake (or the loop's ask), the load, the plan, and
// the writes each with its read-back. Failures are kinds; core/batch/apply_text.h words them.
#include "core/batch/unit_bench.h"
#include "core/unit/config_rules.h"
#include "core/unit/unit_session.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A setting that has been written and read back.
struct AppliedChange {
    const TParam* param = nullptr;
    std::int32_t from = 0, to = 0;
};

// Where a unit's apply stopped.
enum class ApplyFault {
    PortRefused,      // the port did not open (`opened` says why)
    NoAnswer,         // an exchange failed: `step`, `param` and `outcome` say which and how
    WrongReply,       // the identify reply does not carry the link address: not an RD14
    OtherUnitType,    // another unit type than the RD14's (`unitType`)
    Refused,          // the file's settings do not fit this unit (`refusal`); nothing written
    NotOnFirmware,    // `param` is not on this unit's firmware, and was named to be written
    ReadBackDiffers,  // `param` was written as `value` but reads back as `readBack`
    Held,             // held before a write (a bench's fail-fast): `heldBy` failed
};

enum class ApplyStep { Identify, Version, Temperature, Read, Write };

struct ApplyFailure {
    ApplyFault fault = ApplyFault::NoAnswer;
    ApplyStep step = ApplyStep::Identify;
    const TParam* param = nullptr;  // Read, Write, ReadBackDiffers
    ExchangeOutcome outcome{};      // NoAnswer
    int unitType = 0;               // OtherUnitType
    std::int32_t value = 0, readBack = 0;
    std::optional<Refusal> refusal;
    OpenResult opened;              // PortRefused
    WriteGate::Closed heldBy;       // Held
    // NoAnswer at a write: the write went out and its confirmation or read-back was lost,
    // so the unit may hold the new value; an apply again writes only what differs.
    bool mayBeWritten = false;

    // The line itself went (lost, or the port closed under the run), not only the unit.
    bool lineLost() const
    {
        return outcome == ExchangeOutcome::LineLost || outcome == ExchangeOutcome::PortClosed;
    }
};

// Thrown by the steps of UnitApply.
struct ApplyError {
    ApplyFailure failure;
};

// The steps of an apply on a session that it borrows; each throws ApplyError.
class UnitApply {
public:
    explicit UnitApply(UnitSession& session) : session_(session) {}

    // Identifies an RD14 (the reply `asked` when the loop's ask already has it), reads its
    // version and its temperature.
    void connect(const IdentifyReply* asked = nullptr);
    // Reads all twelve words.
    void load();
    // Writes the settings in the order given, each read back. `mayGoOn` asked before each
    // word (empty: always); `progress(k, n)` after each word written.
    void write(const PartialConfig& ordered, const std::function<bool()>& mayGoOn = {},
               const std::function<void(std::size_t, std::size_t)>& progress = {});

    // Told of each word's write with the value it replaces (the history's recorder).
    std::function<void(const WordWrite&, std::int32_t before)> onWrite;

    const std::vector<AppliedChange>& changes() const { return changes_; }
    std::size_t planned() const { return planned_; }
    int unitType() const { return unitType_; }
    // "1.101/120521"; empty until connect() has read it.
    const std::string& firmware() const { return firmware_; }
    std::uint32_t rawTemperature() const { return rawTemperature_; }
    UnitSession& session() { return session_; }
    const UnitSession& session() const { return session_; }

private:
    UnitSession& session_;
    std::vector<AppliedChange> changes_;
    std::size_t planned_ = 0;
    int unitType_ = 0;
    std::string firmware_;
    std::uint32_t rawTemperature_ = 0;
};

// How one unit's apply went.
struct ApplyReport {
    std::size_t slot = 0;
    std::string port;
    std::string firmware;                 // empty when not read
    std::size_t planned = 0;              // settings the plan writes
    std::vector<AppliedChange> written;
    std::vector<AppliedChange> wouldWrite;  // a dry run: what the plan would write
    PartialConfig leftAlone;              // for words the unit's firmware lacks
    std::optional<ApplyFailure> failure;  // none: done
};

// What the caller follows of one unit's apply, on the slot's thread.
struct ApplyHooks {
    // After each word written: k of n.
    std::function<void(std::size_t k, std::size_t n)> progress;
    // Once, just before the first write, with the unit identified and loaded: the history
    // begins its record with the state found. Not called when nothing is to be written.
    std::function<void(const UnitApply&)> beforeFirstWrite;
    // Each word's write with the value it replaces, once its outcome is known.
    std::function<void(const WordWrite&, std::int32_t before)> onWrite;
};

struct ApplyMode {
    bool dryRun = false;        // load and plan only: the report says what would be written
    bool refuseLacking = false; // a setting the unit's firmware lacks is refused, not left alone
                                // (settings named one by one, not a file's)
};

// The whole apply on the unit of a bench's slot: opens the port first unless the loop's ask
// found the unit on it; holds before a write while the slot's gate is closed.
ApplyReport ApplyToUnit(UnitSession& session, const UnitStart& start, const PartialConfig& wanted,
                        const ApplyHooks& hooks = {}, const ApplyMode& mode = {});
// The same through `apply`, whose connect() already found the unit (`start.asked` unused).
ApplyReport ApplyToConnected(UnitApply& apply, const UnitStart& start, const PartialConfig& wanted,
                             const ApplyHooks& hooks = {}, const ApplyMode& mode = {});
