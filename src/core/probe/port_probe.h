#pragma once
// Finds RD14 units by themselves: every candidate port is probed at once, each on a thread of
// its own with a UnitSession of its own, so the answer is there within one read limit
// whatever the number of ports (each unit sits alone on its own port).
//
// On each port: open under a freshly drawn link address; identify; only on a valid reply that
// echoes the address and names unit type 15, read the version, the temperature and word 80
// (channel 2's kind); send the closing frame on a port that has proven to hold an RD14;
// close. Nothing is ever written, and before a port has proven to hold an RD14 nothing but
// the identify request goes out on it.
//
// The probe as a whole ends ProbeReadLimit plus ProbeMargin after the last port's thread
// started, even when an opening or a closing hangs in the driver (Bluetooth COM ports do):
// such a port concludes as silent, and its thread is left to end by itself.

#include "core/serial/port_list.h"
#include "core/unit/config_rules.h"  // Channel2KindText for a found unit's channel2Range
#include "core/unit/unit_session.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class ProbeOutcome {
    Found,      // an RD14: type, firmware, channel-2 kind, temperature, time to the identify reply
    Other,      // a reply came but failed a check, or a read after the identify failed
    Silent,     // no reply within the limit
    Missing,    // the refusals of an opening, as the window knows them
    Busy,
    Denied,
    NotSerial,
    Failed,     // any other refusal of the system, or the line failed during the identify
    Skipped,    // the system's console, listed but not probed
    Cancelled,  // the probe ended before this port concluded (cancelled, or the first found)
};

// Which check a port of outcome Other failed.
enum class FailedCheck {
    BadCheckBytes,  // the identify reply's check bytes are wrong
    OtherCommand,   // the identify reply echoes another command
    NoEcho,         // the identify reply does not carry this opening's link address
    OtherUnitType,  // another unit type than the RD14's
    LaterRead,      // the identify passed; the version, temperature or word 80 read failed
};

struct ProbeCandidate {
    std::string port;                // as typed or listed: "ttyUSB0", "/dev/ttyUSB0", "COM3"
    std::optional<UsbIdentity> usb;  // from the port listing, when it knows them
    std::string location;
    bool console = false;            // listed as the system's console: skipped
};

struct ProbeResult {
    ProbeCandidate candidate;
    std::string device;  // what was opened (or refused); empty when the name names no port
    ProbeOutcome outcome = ProbeOutcome::Silent;
    FailedCheck check = FailedCheck::BadCheckBytes;  // Other only
    // Found:
    int unitType = 0;
    std::int32_t firmware = 0;
    std::int32_t channel2Range = 0;  // word 80, a TSignalRange
    int temperature = 0;             // whole degrees Celsius
    long long ms = 0;                // from the start of the opening to the identify reply
    // Refusals, Failed, and Other of a later read: the system's words or what went wrong.
    std::string message;

    bool found() const { return outcome == ProbeOutcome::Found; }
};

struct ProbeOptions {
    // Backends, the demo line and the draw of link addresses for every port's session. Each
    // is called from the ports' threads, at once, and perhaps after the probe has returned
    // (a port whose opening hung): they must be safe for that. A cancel given here is
    // replaced by the probe's own.
    SessionOptions session;
    // Stop as soon as one RD14 is found; the other ports stop waiting at once.
    bool firstFound = false;
    std::chrono::milliseconds margin{150};
    // Each port as it concludes, with its place among the candidates; then the whole run
    // once, in the order of the candidates. Both run on one of the probe's threads (or, for
    // skipped ports and an empty run, in start), one at a time, never after the probe was
    // destroyed. They may call cancel(), nothing else of the probe.
    std::function<void(const ProbeResult&, std::size_t index)> onResult;
    std::function<void(const std::vector<ProbeResult>&)> onDone;
};

// The time a silent port waits for the identify reply; the probe's bound is this plus the margin.
std::chrono::milliseconds ProbeReadLimit();

class PortProbe {
public:
    explicit PortProbe(ProbeOptions options = {});
    // Cancels the run; no callback runs once the destructor has returned.
    ~PortProbe();
    PortProbe(const PortProbe&) = delete;
    PortProbe& operator=(const PortProbe&) = delete;

    // Starts every port at once and returns; a probe runs once.
    void start(std::vector<ProbeCandidate> candidates);
    // Ends the run now: what has not concluded concludes as Cancelled. Any thread.
    void cancel();
    // Waits until the run has ended (within its bound) and returns its results.
    std::vector<ProbeResult> wait();

private:
    struct Board;
    ProbeOptions options_;
    std::shared_ptr<Board> board_;
};

// start and wait in one.
std::vector<ProbeResult> RunProbe(std::vector<ProbeCandidate> candidates, ProbeOptions options = {});

// The candidates of a run without ports named: every listed port, its console skipped.
std::vector<ProbeCandidate> CandidatesFromList(const std::vector<SerialPortInfo>& ports);
// A port named by the user: probed even when it is the console; what the listing knows of
// it (the port it names by name or by device) is taken along.
ProbeCandidate NamedCandidate(const std::string& typed, const std::vector<SerialPortInfo>& ports);

// The word of an outcome: "found", "other", "silent", "missing", "busy", "denied",
// "not-serial", "failed", "skipped", "cancelled".
const char* ProbeOutcomeWord(ProbeOutcome outcome);
// One line for a person: "silent", "busy: another program holds it",
// "not an RD14 (bad check bytes)"; for Found "RD14".
std::string ProbeReasonText(const ProbeResult& result);
