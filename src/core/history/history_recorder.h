#pragma once
// One connection's record, made in steps as the work goes: the record is begun just before
// the first write, each write is appended once its outcome is known, and the record is
// closed at the end. The first fault of the history is kept for one warning and the work
// with the unit goes on; what could not be stored then (the record itself, writes, files,
// the tag) is held and stored when the work ends, and the record closed, so that a history
// locked for a moment still gets the whole record.

#include "core/history/history_store.h"
#include "core/unit/unit_session.h"

// The session's write as the history keeps it: the value read back when the unit answered the read.
HistoryWrite HistoryWriteOf(const WordWrite& write, std::int32_t from);

class HistoryRecorder {
public:
    // No store: nothing is recorded (--no-history, or a history that could not be opened).
    HistoryRecorder(HistoryStore* store, HistoryContext context);

    // What is known before the first write; may be filled in as the connection learns it.
    HistoryContext& context() { return context_; }
    void setAsFound(PartialConfig asFound) { asFound_ = std::move(asFound); }
    const PartialConfig& asFound() const { return asFound_; }
    // The tag, into the context and, once the record is begun and still open, into the record.
    void setTag(const std::string& tag);
    // The state after the confirmed writes so far: as found, with each written value.
    const PartialConfig& asLeft() const { return asLeft_; }

    // Before a write to the unit: begins the record when not yet begun. False when the
    // history failed (now or before); the record is then stored at finish() if it can be.
    bool beforeWrite();
    // A write's outcome (after beforeWrite()). A written value, or one read back, goes into
    // the as-left state.
    void written(const HistoryWrite& write);
    // A write of the session (UnitSession::writeSettings' `after`), the word holding `from` before.
    void written(const WordWrite& write, std::int32_t from) { written(HistoryWriteOf(write, from)); }
    // A file applied during the record, before or after the record was begun: the first
    // one is the context's file as well; each one is kept in the record's files.
    void fileApplied(const std::string& name, const std::string& sha256);
    const std::vector<HistoryFile>& files() const { return files_; }
    // Stores what was held back and closes the record; nothing when nothing was written.
    // `asLeft` is what the unit holds now, when it was read; otherwise the state kept from
    // the writes is recorded.
    void finish(HistoryResult result, const std::string& error = {},
                const std::optional<PartialConfig>& asLeft = std::nullopt);

    bool begun() const { return id_ != 0; }  // stored in the history
    bool finished() const { return finished_; }
    std::int64_t id() const { return id_; }
    // The record's hash once it is closed (docs/record-hash.md); empty before, or when the
    // close failed.
    const std::string& hash() const { return hash_; }
    // The first fault; its message names the file.
    const HistoryError& error() const { return error_; }
    std::string message() const;

private:
    void failed(HistoryError e);
    void placeContextFile();
    bool storeWhatIsKnown();  // false on a fault
    HistoryStore* store_;
    HistoryContext context_;
    PartialConfig asFound_, asLeft_;
    std::string started_;  // when the first write was made
    std::vector<HistoryWrite> writes_;
    std::vector<HistoryFile> files_;  // the context's file first
    std::size_t writesStored_ = 0, filesStored_ = 0;  // how many of each the record holds
    bool tagPending_ = false;
    std::int64_t id_ = 0;
    std::string hash_;
    bool finished_ = false;
    HistoryError error_;
};

// The user signed in to the system, and this computer's name; empty when unknown.
std::string SystemUserName();
std::string SystemHostName();
// The SHA-256 of a file's bytes, hexadecimal; empty when it cannot be read.
std::string FileSha256(const std::filesystem::path& file);
