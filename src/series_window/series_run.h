#pragma once
// The series run of the window: the core's production loop (core/batch) with the core's
// apply on each unit, exactly as bh35q-cli apply --loop runs them, on threads of their own.
// Every event of the loop comes to the window's thread queued, so the window never waits.
// Each unit that is written to becomes a record in the history, made in steps on its
// slot's thread through a store of that slot's own.

#include "core/batch/apply_job.h"
#include "core/batch/unit_bench.h"
#include "core/history/history_store.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One unit of the run, as the tiles and the CSV show it.
struct TSeriesUnit {
    int number = 0;  // 1, 2, ... in the order the units ended
    QDateTime time;  // when it ended
    std::size_t slot = 0;
    ApplyReport report;  // port, firmware, what was written, the failure if any
    double seconds = 0;
    std::int64_t record = 0;   // its record in the history; 0 when none was made
    std::string historyFault;  // why the history could not take it, naming the file; empty when it did
    bool failed() const { return report.failure.has_value(); }
};

class TSeriesRun : public QObject {
    Q_OBJECT
public:
    struct Setup {
        std::vector<std::string> ports;  // the slots
        PartialConfig wanted;            // the file's settings
        SessionOptions session;          // backends and the demo line of the window
        std::chrono::milliseconds askEvery{500};
        std::chrono::milliseconds removedAfter{1000};
        // The history each unit is recorded in; empty: nothing is recorded (--no-history).
        std::filesystem::path historyFile;
        // What every unit's record shares: tool, command, version, operator, host, the file.
        HistoryContext record;
        // Each slot's adapter for its records: the USB identity and the location, as known.
        std::vector<std::pair<std::string, std::string>> adapters;
        // Called on a slot's thread after its store closed a record (the history server's push).
        std::function<void(std::int64_t id)> onRecordClosed;
    };

    explicit TSeriesRun(Setup setup, QObject* parent = nullptr);
    // Stops and waits for the slots: a unit under way finishes first.
    ~TSeriesRun() override;

    // Opens the slots' ports and runs the loop, all on the run's own thread.
    void Start();
    // As SIGINT ends apply --loop: waiting slots stop at once, a slot with a unit after it.
    void Stop();
    bool Running() const { return running_; }

    const std::vector<TSeriesUnit>& Units() const { return units_; }
    // The slots whose port did not open, and why (the loop did not start).
    const std::vector<std::pair<std::size_t, OpenResult>>& Refusals() const { return refusals_; }

signals:
    // A slot's state, a SlotState.
    void SlotStateChanged(int slot, int state);
    // `done` of `of` settings written on the slot's unit.
    void Progress(int slot, int done, int of);
    // A unit has ended: Units()[index]. The place where the history records each unit.
    void UnitFinished(int index);
    // Every slot has stopped, or the ports did not all open (Refusals()).
    void Ended();

private:
    void post(std::function<void()> call);
    void unitEnded(std::size_t slot, int number, double seconds);
    // On the slot's thread: the slot's store, opened at its first record; null, with `why`,
    // when the file cannot be opened (tried again at the next unit).
    HistoryStore* historyStore(std::size_t slot, std::string& why);
    // A unit's record: the run's shared part, the slot's adapter, and the unit as identified.
    HistoryContext recordContext(const UnitStart& start, const UnitApply& unit) const;

    // What the slot's thread hands to the window's with the unit's event.
    struct Finished {
        ApplyReport report;
        std::int64_t record = 0;
        std::string historyFault;
    };

    Setup setup_;
    std::unique_ptr<ProductionLoop> loop_;
    std::thread thread_;
    bool running_ = false;
    std::map<std::size_t, Finished> pending_;  // each slot's unit until its event comes
    // One store per slot, used by that slot's thread only; closed after the threads end.
    std::vector<std::unique_ptr<HistoryStore>> stores_;
    std::vector<TSeriesUnit> units_;
    std::vector<std::pair<std::size_t, OpenResult>> refusals_;
};
