#pragma once
// The conversation with one unit over one port, with no user interface: the exchange of a
// request and its reply, the handshake, the load of the twelve words and the writes. The
// window and the command line both drive it and add the words a person reads.

#include "core/link/frame.h"
#include "core/serial/com_port.h"
#include "core/unit/config_words.h"
#include "core/unit/unit_info.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>


enum class ExchangeOutcome {
    Valid,         // a reply with right check bytes that echoes the command
    NoReply,       // not all 7 bytes within the time limit
    InvalidReply,  // 7 bytes, but wrong check bytes or another command
    LineLost,      // the line dropped or reported an error during the exchange
    PortClosed,    // the port was not open
};

struct ExchangeResult {
    using Clock = std::chrono::steady_clock;

    ExchangeOutcome outcome = ExchangeOutcome::PortClosed;
    TLinkFrame reply;           // the 7 bytes read (Valid, InvalidReply)
    Clock::duration elapsed{};  // from the request to the end of the exchange
    // The request may have reached the unit: it was handed to the port, whole or in part.
    // False when the exchange ended before that (port closed, line lost, or a unit that
    // did not answer the identify sent first to settle the line).
    bool requestSent = false;

    bool valid() const { return outcome == ExchangeOutcome::Valid; }
    // A whole frame came back, valid or not.
    bool replyRead() const { return valid() || outcome == ExchangeOutcome::InvalidReply; }
};

// What the trace hook sees: every frame written, and every frame read.
enum class TraceDirection { Sent, Received };
using TraceHook = std::function<void(TraceDirection, std::span<const std::uint8_t> frame,
                                     std::chrono::steady_clock::time_point at)>;

struct OpenResult {
    bool opened = false;
    ComErrorKind refusal = ComErrorKind::Other;  // why not, when not opened
    std::string device;                          // what was opened or refused
    std::string message;                         // the system's words, for a log
};

struct IdentifyReply {
    ExchangeResult exchange;
    bool echoed = false;  // the reply carries this session's link address
    int unitType = 0;
};

struct NumberReply {
    ExchangeResult exchange;
    std::uint32_t value = 0;  // reply bytes 1..4
};

// One word of a load: the word, how its read went and, when valid, the value decoded.
struct WordRead {
    const TParam* param = nullptr;
    ExchangeResult exchange;
    std::int32_t value = 0;
};

enum class WriteOutcome {
    Written,          // confirmed, and read back as written
    Failed,           // the write never went out: the unit holds what it held
    ReadBackDiffers,  // confirmed, but the unit reads back another value
    Unknown,          // the write went out and its confirmation or its read-back was lost:
                      // the unit may hold the new value or the one before
};
struct WordWrite {
    ConfigSetting setting;
    WriteOutcome outcome = WriteOutcome::Failed;
    ExchangeResult exchange;      // the exchange that decided the outcome
    std::int32_t readBack = 0;    // the value the unit reported (ReadBackDiffers)
};

// Settings written one after another: those confirmed by their read-back, in the order
// written, and the write that stopped the run, if one did, or whether the caller held it
// before a word.
struct SettingsWrite {
    PartialConfig written;
    std::optional<WordWrite> stopped;
    bool held = false;
};

// A line that is none of the system's ports, chosen by its name before them: the built-in
// virtual unit under "DEMO". Its backend, and the clock its time limits run on (a line that
// keeps virtual time has one of its own).
struct NamedLine {
    std::string name;
    SerialBackendFactory backend;  // called with `name`
    std::function<std::chrono::steady_clock::time_point()> clock;  // empty: the steady clock
};

struct SessionOptions {
    // Where the serial component gets its backends; the system's ports by default.
    SerialBackendFactory backends;
    // One more line, tried by its name before the system's ports.
    std::optional<NamedLine> namedLine;
    // Draws the link address of each opening (1..254); a seeded random draw by default.
    std::function<int()> drawLinkAddress;
    // Raised, it ends every wait for a reply at once (the exchange ends NoReply).
    std::shared_ptr<const CancelSignal> cancel;
};

class UnitSession {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr const char* DemoPortName = "DEMO";

    explicit UnitSession(SessionOptions options = {});
    UnitSession(const UnitSession&) = delete;
    UnitSession& operator=(const UnitSession&) = delete;

    TComPort& port() { return port_; }
    const TComPort& port() const { return port_; }

    // The link address of the current opening; byte 1 of every request.
    int linkAddress = 0;
    // The program's copy of the unit's configuration: only loads and writes change it, and
    // only with what the unit has shown: a valid read, a confirmed writeWord, a write read
    // back. A write whose outcome is unknown leaves the word as it was: the unit holds that
    // value or the new one, and keeping the old one means the next comparison with the new
    // value finds a difference and writes it again, where taking the new one could skip a
    // write the unit never got.
    TDeviceConfig config;
    // The words the unit's firmware has, from the version read at the handshake
    // (readVersion); every word until then.
    UnitCapabilities capabilities;

    // Runs inside any serial call that finds line errors, before the call returns; the
    // port is closed afterwards unless the hook did so. The window shows its box here.
    std::function<void(unsigned lineErrors)> onLineError;
    TraceHook trace;

    // The device a typed port name opens, by the rule of the system's port names; none
    // when the text names no port.
    std::optional<std::string> deviceFor(const std::string& typed) const;
    // Closes the port, draws a fresh link address and opens the typed port.
    OpenResult open(const std::string& typed);
    void close();

    // One request in the 24-bit data layout and its reply. After an exchange without a
    // valid reply, an identify settles the line before the request goes; when the unit
    // does not answer it, the request is not sent and the outcome is NoReply.
    ExchangeResult request(std::uint8_t command, std::int32_t data);
    // One request in the parameter-write layout and its reply.
    ExchangeResult requestWrite(std::uint8_t command, std::uint8_t address, std::int32_t value);
    // A request that gets no reply read; true when it went out.
    bool send(std::uint8_t command, std::int32_t data);

    IdentifyReply identify();
    // The firmware version; a valid one sets the capabilities.
    NumberReply readVersion();
    NumberReply readTemperature();

    // One word; the copy takes the value when the read is valid.
    WordRead readWord(const TParam& param);
    // The twelve words in the order of ParamMap(). `before(step, word)` runs before each
    // read (step 1..12), `after(read)` after it.
    std::vector<WordRead> load(const std::function<void(int, const TParam&)>& before = {},
                               const std::function<void(const WordRead&)>& after = {});
    // One word written (cmdWriteParam); the copy takes the value when the unit confirms.
    ExchangeResult writeWord(const TParam& param, std::int32_t value);
    // One word written, then read back and compared; the copy takes what is read back.
    WordWrite writeAndReadBack(const ConfigSetting& setting);
    // The settings in the order given, each written and read back; the run stops at the
    // first that fails or reads back different. `after(write)` runs after each. `mayGoOn`,
    // when given, is asked before each word: a no holds the run there (a write under way
    // always finishes with its read-back).
    SettingsWrite writeSettings(const PartialConfig& ordered,
                                const std::function<void(const WordWrite&)>& after = {},
                                const std::function<bool()>& mayGoOn = {});
    // The closing frame, which tells the unit the program is going away.
    void sendClosing();

private:
    ExchangeResult exchange(const TLinkFrame& request);
    void traceFrame(TraceDirection direction, const TLinkFrame& frame);
    bool resynchronise();
    // The clock the line's time limits run on: the named line's own when it has one.
    Clock::time_point now() const;

    SessionOptions options_;
    TComPort port_;
    std::mt19937 random_;
    // The last exchange ended without a valid reply: its reply, or part of it, may still
    // be on its way.
    bool lineUnsettled_ = false;
    bool onNamedLine_ = false;
    // The line-error hook ran during the current exchange.
    bool lineErrorSeen_ = false;
};

// The text of each outcome, for logs and the command line.
const char* OutcomeText(ExchangeOutcome outcome);
