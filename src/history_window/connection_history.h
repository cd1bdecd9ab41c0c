#pragma once
// The window's part of the commissioning history: each connection that writes becomes one
// record. The record is begun with the state the connection found (its first load) just
// before the first write, each write is added once its outcome is known, and the record is
// closed when the connection ends: End connection, the window closed, or a lost line. The
// file is opened at the first write of the run, not at start-up. When the history cannot be
// written the work with the unit goes on; the fault is told once per run.

#include "core/history/history_recorder.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TConnectionHistory {
public:
    // `file` empty: nothing is recorded (--no-history).
    explicit TConnectionHistory(std::filesystem::path file = {});
    ~TConnectionHistory();
    const std::filesystem::path& file() const { return file_; }
    // Called after this history closed a record (the history server's push); set before or
    // after the file was opened.
    void setOnClosed(std::function<void(std::int64_t id)> onClosed) { onClosed_ = std::move(onClosed); }

    // A unit connected: who it is and what it holds (the words its load read).
    void connected(HistoryContext context, PartialConfig asFound);
    // Before a write, or a run of writes, to the unit; the record is begun at the first.
    void beforeWrite();
    // A write's outcome; `error` says why it failed. A write without `from` is taken to
    // change the value held.
    void written(const HistoryWrite& write, const std::string& error = {});
    // After the write or the run: an end that came meanwhile closes the record now.
    void afterWrite();
    // The connection ended: its record, if one was begun, is closed. Inside a write (a lost
    // line reported while the write waits) the record is closed once the write's outcome is in.
    void ended();

    // The technician's name for the unit, for this connection's record.
    void setTag(const std::string& tag);
    const std::string& tag() const { return context_.tag; }
    // A file applied by this connection (name and SHA-256): into the record, whether it was
    // begun by an earlier write or is begun by this file's.
    void fileApplied(const std::string& name, const std::string& sha256);

    bool connectedNow() const { return connected_; }
    // This connection has written to the unit (recorded or not).
    bool wrote() const { return wrote_; }
    const PartialConfig& asFound() const { return asFound_; }
    // What the unit holds by this connection's knowledge: as found, with each confirmed write.
    std::optional<std::int32_t> held(const TParam& param) const;
    // The record's number; 0 when none was begun.
    std::int64_t recordId() const { return recorder_ ? recorder_->id() : 0; }
    // Closes the record now, as a report certifies it: its hash is known from then on. The
    // connection goes on; its next write begins a record of its own, found as this one left
    // the unit. The closed record's number and hash stay until then.
    void closeRecord();
    // The record's hash once it is closed; empty while it is open, or when there is none.
    std::string recordHash() const { return recorder_ ? recorder_->hash() : std::string(); }

    // The fault that kept the history from being written, naming the file, the first time
    // it is asked for in the run; nothing otherwise.
    std::optional<std::string> takeWarning();

private:
    void close();
    std::filesystem::path file_;
    std::unique_ptr<HistoryStore> store_;
    bool opened_ = false;  // the file was tried
    std::string openFault_;
    std::unique_ptr<HistoryRecorder> recorder_;
    HistoryContext context_;
    PartialConfig asFound_, held_;
    bool connected_ = false, wrote_ = false, inWrite_ = false, endPending_ = false;
    HistoryResult result_ = HistoryResult::Done;
    std::string error_;
    bool warned_ = false;
    std::function<void(std::int64_t id)> onClosed_;
};
