#pragma once
// Pushing a history file to the history server: every record the server lacks, and what the
// open ones gained since, in batches, each batch one transaction on the server. The file
// notes what the server has only after the server committed it, so a push cut short (the
// server stopped, the line cut, the program killed) loses nothing and, pushed again, makes
// nothing twice: the server knows a record by its station and its id in the file.

#include "core/history/history_server.h"
#include "core/history/leavable_thread.h"
#include "core/history/server_connection.h"

#include <filesystem>
#include <functional>
#include <memory>

struct PushCount {
    std::int64_t pushed = 0;     // records the server took in this push
    std::int64_t already = 0;    // records it had in this state before
    std::int64_t remaining = 0;  // records it still lacks (a push cut short)
    std::vector<RecordRefusal> refused;  // records it would not take, in the order met
};

// Records in a batch.
constexpr int PushBatchSize = 1000;

struct PushOptions {
    int batchSize = PushBatchSize;
    // After each batch the server committed and the file noted: the counts so far.
    std::function<void(const PushCount&)> afterBatch;
    // Between the server's commit and the file's note (tests: a push killed just then).
    std::function<void()> afterServerCommit;
    // Asked before each batch: true ends the push there (the rest waits for the next one).
    std::function<bool()> stopRequested;
};

// Pushes the file (opened for writing) to the connected server. On a fault, `count` holds
// what was pushed before it and how many records remain. It throws nothing: an exception met
// on the way (out of memory, a record that cannot be encoded, one thrown by an option's
// callback) is a fault like the server's, ServerFault::Internal.
ServerError PushHistory(HistoryStore& store, HistoryServer& server, PushCount& count,
                        const PushOptions& options = {});

// How many records of the file the server lacks: from the file alone, as it noted pushes to
// the server of this site. All of them when the site is not known yet.
ServerError RecordsNotPushed(HistoryStore& store, const std::string& site, std::int64_t& count);

// Pushes on a thread of its own, so that no unit waits for the server: push() asks for one
// (after a record was closed); asks that come while one runs are taken together by the next.
// When the server cannot be reached the records wait in the file for the next push. Whatever
// a push meets (the server's faults, the file's, an exception) becomes its state; nothing
// ends the program.
class HistoryPusher {
public:
    struct State {
        std::int64_t waiting = 0;  // records not yet on the server, after the last push
        ServerError error;         // of the last push; none when it went through
        std::string site;          // the server the last push reached (its id); empty: none reached
    };
    // `onState` is called on the pusher's thread after each push, until shutdown(). `options`
    // are each push's (batches, and tests' callbacks); its stopRequested is asked beside the
    // pusher's own.
    HistoryPusher(std::filesystem::path historyFile, std::string address,
                  std::function<void(const State&)> onState = {}, PushOptions options = {});
    // shutdown(): never waits for the server.
    ~HistoryPusher();
    HistoryPusher(const HistoryPusher&) = delete;
    HistoryPusher& operator=(const HistoryPusher&) = delete;

    void push();
    // Waits until every push asked for before this call has ended, at most `limit`. False
    // when one is still running then, or the pusher was shut down.
    bool settle(std::chrono::milliseconds limit);
    State state() const;

    // Ends the pusher without waiting for the server: a push under way is cancelled (its
    // records stay in the file for the next push, as after a lost line), asks not yet begun
    // are dropped, and onState is not called once this returns. The thread is joined when it
    // ends within ThreadEndLimit, else left to end on its own: it holds only its own state
    // (a LeavableThread). True when it was joined; called again, true.
    bool shutdown();

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared);
    std::shared_ptr<Shared> shared_;
    LeavableThread thread_;
};
