#pragma once
// Pushing a history file to the history server: every record the server lacks, and what the
// open ones gained since, in batches, each batch one transaction on the server. The file
// notes what the server has only after the server committed it, so a push cut short (the
// server stopped, the line cut, the program killed) loses nothing and, pushed again, makes
// nothing twice: the server knows a record by its station and its id in the file.

#include "core/history/history_server.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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
// what was pushed before it and how many records remain.
ServerError PushHistory(HistoryStore& store, HistoryServer& server, PushCount& count,
                        const PushOptions& options = {});

// How many records of the file the server lacks: from the file alone, as it noted pushes to
// the server of this site. All of them when the site is not known yet.
ServerError RecordsNotPushed(HistoryStore& store, const std::string& site, std::int64_t& count);

// Pushes on a thread of its own, so that no unit waits for the server: push() asks for one
// (after a record was closed); asks that come while one runs are taken together by the next.
// When the server cannot be reached the records wait in the file for the next push.
class HistoryPusher {
public:
    struct State {
        std::int64_t waiting = 0;  // records not yet on the server, after the last push
        ServerError error;         // of the last push; none when it went through
    };
    // `onState` is called on the pusher's thread after each push.
    HistoryPusher(std::filesystem::path historyFile, std::string address,
                  std::function<void(const State&)> onState = {});
    // Waits for a push running to end (at most the server's connect timeout and one batch);
    // asks not yet begun are left to the next run.
    ~HistoryPusher();
    HistoryPusher(const HistoryPusher&) = delete;
    HistoryPusher& operator=(const HistoryPusher&) = delete;

    void push();
    // Waits until every push asked for before this call has ended, at most `limit`. False
    // when one is still running then.
    bool settle(std::chrono::milliseconds limit);
    State state() const;

private:
    void run();
    const std::filesystem::path file_;
    const std::string address_;
    std::function<void(const State&)> onState_;
    mutable std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::uint64_t asked_ = 0, finished_ = 0;  // pushes asked for, and the ask the last push ended covered
    bool stop_ = false;
    State state_;
    std::thread thread_;
};
