#pragma once
// The series run of the window: the core's production loop (core/batch) with the core's
// apply on each unit, exactly as bh35q-cli apply --loop runs them, on threads of their own.
// Every event of the loop comes to the window's thread queued, so the window never waits.

#include "core/batch/apply_job.h"
#include "core/batch/unit_bench.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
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

    Setup setup_;
    std::unique_ptr<ProductionLoop> loop_;
    std::thread thread_;
    bool running_ = false;
    std::map<std::size_t, ApplyReport> pending_;  // each slot's report until its event comes
    std::vector<TSeriesUnit> units_;
    std::vector<std::pair<std::size_t, OpenResult>> refusals_;
};
