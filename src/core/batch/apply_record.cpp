/*
 * Wraps the caller's hooks so that an apply also feeds a history record, then closes that record
 * from the report. The hooks capture this object, so it must stay in place until the apply has
 * ended, and finish() comes after it.
 */
#include "core/batch/apply_record.h"

#include "core/batch/apply_text.h"

ApplyHooks ApplyRecord::hooks(ApplyHooks hooks)
{
    hooks.beforeFirstWrite = [this, before = std::move(hooks.beforeFirstWrite)](const UnitApply& unit) {
        if (before)
            before(unit);
        // An empty result means no record is kept; the later steps test record_ and do nothing.
        record_ = begin_(unit);
        if (!record_)
            return;
        record_->setAsFound(AllSettings(unit.session().config));
        record_->beforeWrite();
    };
    hooks.onWrite = [this, each = std::move(hooks.onWrite)](const WordWrite& w, std::int32_t before) {
        if (each)
            each(w, before);
        if (record_)
            record_->written(w, before);
    };
    return hooks;
}

void ApplyRecord::finish(const ApplyReport& report, const PartialConfig& wanted)
{
    if (record_)
        record_->finish(ApplyHistoryResult(report), ApplyFailureText(report, wanted));
}

HistoryResult ApplyHistoryResult(const ApplyReport& report)
{
    // A hold or a refusal counts as Failed; only a differing read-back has its own result.
    if (!report.failure)
        return HistoryResult::Done;
    return report.failure->fault == ApplyFault::ReadBackDiffers ? HistoryResult::ReadBackDiffers
                                                                : HistoryResult::Failed;
}
