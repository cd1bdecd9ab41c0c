/*
 * Turns the writes of a connection into a history record while tracking the values the unit is
 * taken to hold. The calls come as connected(), then beforeWrite(), written() for each outcome and
 * afterWrite() around a write, then ended(). held_ starts as a copy of asFound_ and follows the
 * outcomes, while result_ and error_ gather the worst one for finish(). Without a file this
 * tracking still goes on; only the recorder is left out.
 */
#include "history_window/connection_history.h"

#include "core/history/history_json.h"

#include <algorithm>

TConnectionHistory::TConnectionHistory(std::filesystem::path file) : file_(std::move(file)) {}

TConnectionHistory::~TConnectionHistory() { ended(); }

void TConnectionHistory::connected(HistoryContext context, PartialConfig asFound)
{
    // The previous connection's record is closed first, while its recorder, result and error are
    // still in place.
    ended();
    context_ = std::move(context);
    asFound_ = std::move(asFound);
    held_ = asFound_;
    recorder_.reset();
    connected_ = true;
    wrote_ = false;
    result_ = HistoryResult::Done;
    error_.clear();
}

void TConnectionHistory::beforeWrite()
{
    if (!connected_)
        return;
    wrote_ = true;
    inWrite_ = true;
    if (file_.empty())
        return;
    if (!opened_) {
        // Marked before the attempt, so a failed open is not tried again at the next write.
        opened_ = true;
        HistoryStore::Options options;
        options.onClosed = [this](std::int64_t id) {
            if (onClosed_)
                onClosed_(id);
        };
        HistoryStore::Opened o = HistoryStore::open(file_, std::move(options));
        store_ = std::move(o.store);
        if (!store_)
            openFault_ = HistoryMessage(o.error, file_);
    }
    if (recorder_ && recorder_->finished()) {
        // Closed by a report: this write begins the next record, from what the unit holds.
        recorder_.reset();
        asFound_ = held_;
        result_ = HistoryResult::Done;
        error_.clear();
    }
    if (!recorder_) {
        recorder_ = std::make_unique<HistoryRecorder>(store_.get(), context_);
        recorder_->setAsFound(asFound_);
    }
    recorder_->beforeWrite();
}

std::optional<std::int32_t> TConnectionHistory::held(const TParam& param) const
{
    return HistoryStateValue(held_, param);
}

void TConnectionHistory::written(const HistoryWrite& given, const std::string& error)
{
    if (!connected_ || !given.param)
        return;
    HistoryWrite write = given;
    // Filled in before held_ is updated below; afterwards the new value would be taken for the old
    // one.
    if (!write.from)
        write.from = held(*write.param);
    // A value read back outranks the one sent: sent 5 and read back 4 leaves 4 held. A failed
    // write with nothing read back leaves held_ as it was.
    const std::optional<std::int32_t> now =
        write.readBack ? write.readBack : write.outcome == HistoryOutcome::Written ? write.to : std::nullopt;
    if (now) {
        auto it = std::find_if(held_.begin(), held_.end(), [&](const ConfigSetting& s) { return s.param == write.param; });
        if (it != held_.end())
            it->value = *now;
        else
            held_.push_back({write.param, *now});
    }
    // The result only worsens, from Done to ReadBackDiffers to Failed, and error_ keeps the text
    // of the first outcome that reached the present level.
    if (write.outcome == HistoryOutcome::Failed && result_ != HistoryResult::Failed) {
        result_ = HistoryResult::Failed;
        error_ = error;
    } else if (write.outcome == HistoryOutcome::ReadBackDiffers && result_ == HistoryResult::Done) {
        result_ = HistoryResult::ReadBackDiffers;
        error_ = error;
    }
    if (recorder_)
        recorder_->written(write);
}

void TConnectionHistory::afterWrite()
{
    inWrite_ = false;
    if (endPending_)
        close();
}

void TConnectionHistory::ended()
{
    if (!connected_)
        return;
    if (inWrite_) {
        endPending_ = true;
        return;
    }
    close();
}

void TConnectionHistory::close()
{
    endPending_ = false;
    connected_ = false;
    if (recorder_)
        recorder_->finish(result_, error_);
}

void TConnectionHistory::closeRecord()
{
    if (connected_ && !inWrite_ && recorder_)
        recorder_->finish(result_, error_);
}

void TConnectionHistory::setTag(const std::string& tag)
{
    context_.tag = tag;
    if (recorder_)
        recorder_->setTag(tag);
}

void TConnectionHistory::fileApplied(const std::string& name, const std::string& sha256)
{
    if (recorder_) {
        recorder_->fileApplied(name, sha256);
        return;
    }
    // With no record begun yet, the name waits in context_, which beforeWrite() hands to the new
    // recorder.
    context_.file = name;
    context_.fileSha256 = sha256;
}

std::optional<std::string> TConnectionHistory::takeWarning()
{
    if (warned_)
        return std::nullopt;
    std::string fault = openFault_;
    if (fault.empty() && recorder_ && recorder_->error())
        fault = recorder_->message();
    // Returns without setting warned_, so asking early does not use up the one warning.
    if (fault.empty())
        return std::nullopt;
    warned_ = true;
    return fault;
}
