#pragma once
// One run against one unit: it opens the port, makes the handshake, loads the settings and
// writes changes through the core's steps (core/batch/apply_job.h, the same as the window's
// series), each failure mapped to its exit status and its line (thrown as Stop). The run ends as
// the window does on close: the closing frame, then the port closed.
//
// A run holds its own session and is used from one thread; runs against several ports each
// have their own.
#include "core/batch/apply_job.h"
#include "core/files/config_file.h"
#include "core/history/history_recorder.h"
#include "core/unit/unit_session.h"
#include "tools/cli/options.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A session for the port `typed` with the options' trace (lines prefixed with the port when
// `prefixTrace`), or the demo unit.
std::unique_ptr<UnitSession> MakeSession(const Options& o, const std::string& typed, bool prefixTrace = false);

class UnitRun {
public:
    // The run owns its session and ends it (closing frame, port closed) when it goes.
    explicit UnitRun(const Options& o);
    // The run borrows a session from a bench of units, which ends it.
    UnitRun(UnitSession& session, std::string typed, const Options& o);
    ~UnitRun();
    UnitRun(const UnitRun&) = delete;
    UnitRun& operator=(const UnitRun&) = delete;

    UnitSession& session() { return *session_; }
    const TDeviceConfig& config() const { return session_->config; }
    // The port as the user typed it, for messages.
    const std::string& port() const { return typed_; }

    // Opens the port and identifies an RD14 on it: exit 3 when the port does not open,
    // 4 when no RD14 answers. `asked`: the port is open and the unit already answered this
    // identify (the production loop's ask).
    void connect(const IdentifyReply* asked = nullptr);
    // Reads all twelve words; exit 4 when one cannot be read.
    void load();
    // Reads one word; exit 4 when it cannot be read.
    std::int32_t read(const TParam& p);
    // The core's apply of `wanted` on the connected unit (load, plan, writes each read back),
    // as the loop and the window's series run it. Unless --no-history or a dry run, a unit
    // written to is recorded: the record begun just before the first write. A history that
    // cannot be written gives one warning on standard error, and the writing goes on.
    ApplyReport apply(const PartialConfig& wanted, const ApplyMode& mode);
    // The file whose settings are written (apply), for the record: as named, and the
    // SHA-256 of its bytes.
    void setAppliedFile(std::string name, std::string sha256);
    // The settings of the job that this unit's firmware lacks, which were not written.
    void setLeftAlone(PartialConfig leftAlone) { leftAlone_ = std::move(leftAlone); }
    const PartialConfig& leftAlone() const { return leftAlone_; }
    // The record's number once one was begun; 0 before, or when nothing is recorded.
    std::int64_t recordId() const { return recordId_; }

    // A bench's fail-fast: apply() holds before a write once this gate has closed.
    const WriteGate* gate = nullptr;
    // apply() was held by the gate.
    bool held() const { return held_; }

    using Change = AppliedChange;
    // What apply() has written.
    const std::vector<Change>& changes() const { return steps_.changes(); }

    int unitType() const { return steps_.unitType(); }
    const std::string& firmware() const { return steps_.firmware(); }
    std::uint32_t rawTemperature() const { return steps_.rawTemperature(); }
    // "RD14-I, firmware ...": from the loaded channel-2 range.
    std::string description() const;
    // The words this unit's firmware has (from the handshake).
    const UnitCapabilities& capabilities() const { return session_->capabilities; }
    // The loaded settings the unit's firmware has, as a configuration file saved now.
    ConfigFile file() const;

    // The exit status and the line of a failed apply, or of a failed step of it.
    Stop stopFor(const ApplyReport& report, const PartialConfig& wanted = {}) const;
    Stop stopFor(const ApplyFailure& failure) const;

private:
    HistoryContext historyContext() const;
    // Opens the history and makes the record; none when the history cannot be written.
    std::optional<HistoryRecorder> openRecord(std::unique_ptr<HistoryStore>& store);
    void warnHistory(const std::string& message);

    std::string typed_;
    std::unique_ptr<UnitSession> owned_;
    UnitSession* session_ = nullptr;
    UnitApply steps_;

    std::optional<std::string> historyFile_;
    bool noHistory_ = false;
    std::string tag_, commandLine_, appliedFile_, appliedSha256_;
    PartialConfig leftAlone_;
    bool historyWarned_ = false;
    std::int64_t recordId_ = 0;
    bool held_ = false;
};
