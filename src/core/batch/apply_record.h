#pragma once
// One unit's apply kept in the history, the same for bh35q-cli (set, apply, apply --loop)
// and the window's series: the record is begun just before the first write, with the state
// found and the context made then; each write is added once its outcome is known; the
// record is closed with how the apply went, a failure in the words of ApplyFailureText.
// A unit with nothing to write, or held back before its first write, gets no record.
#include "core/batch/apply_job.h"
#include "core/history/history_recorder.h"

#include <functional>
#include <optional>

class ApplyRecord {
public:
    // The store (null: nothing is recorded) and the record's context, asked for once, just
    // before the first write, with the unit identified and loaded.
    using Begin = std::function<std::optional<HistoryRecorder>(const UnitApply& unit)>;

    explicit ApplyRecord(Begin begin) : begin_(std::move(begin)) {}

    // Adds the record's steps to the apply's hooks (those already there are kept).
    ApplyHooks hooks(ApplyHooks hooks);
    // Closes the record, when one was begun, with how the apply went.
    void finish(const ApplyReport& report, const PartialConfig& wanted);

    // The record, once begun; its error() says when the history failed.
    const std::optional<HistoryRecorder>& recorder() const { return record_; }

private:
    Begin begin_;
    std::optional<HistoryRecorder> record_;
};

// The result a closed record gives an apply that went so.
HistoryResult ApplyHistoryResult(const ApplyReport& report);
