#pragma once
// One run against one unit: it opens the port, makes the handshake, loads the settings and
// writes changes, each failure mapped to its exit status (thrown as Stop). The run ends as
// the window does on close: the closing frame, then the port closed.
//
// A run holds its own session and is used from one thread; runs against several ports each
// have their own.
#include "core/files/config_file.h"
#include "core/unit/unit_session.h"
#include "tools/cli/options.h"

#include <memory>
#include <string>
#include <vector>

class UnitRun {
public:
    explicit UnitRun(const Options& o);
    ~UnitRun();
    UnitRun(const UnitRun&) = delete;
    UnitRun& operator=(const UnitRun&) = delete;

    UnitSession& session() { return *session_; }
    const TDeviceConfig& config() const { return session_->config; }
    // The port as the user typed it, for messages.
    const std::string& port() const { return typed_; }

    // Opens the port and identifies an RD14 on it: exit 3 when the port does not open,
    // 4 when no RD14 answers.
    void connect();
    // Reads all twelve words; exit 4 when one cannot be read.
    void load();
    // Reads one word; exit 4 when it cannot be read.
    std::int32_t read(const TParam& p);
    // Writes the changes in the order given, each read back: exit 5 when one reads back
    // different, 4 when the line fails; the message names what had been written.
    void write(const PartialConfig& ordered);

    struct Change {
        const TParam* param;
        std::int32_t from, to;
    };
    // What write() has written.
    const std::vector<Change>& changes() const { return changes_; }

    int unitType() const { return unitType_; }
    const std::string& firmware() const { return firmware_; }
    std::uint32_t rawTemperature() const { return rawTemperature_; }
    // "RD14-I, firmware ...": from the loaded channel-2 range.
    std::string description() const;
    // The loaded settings as a configuration file, saved now.
    ConfigFile file() const;

private:
    std::string failureText(const ExchangeResult& x, const std::string& what) const;
    void need(const ExchangeResult& x, const std::string& what);

    std::string typed_;
    std::unique_ptr<UnitSession> session_;
    int unitType_ = 0;
    std::string firmware_;
    std::uint32_t rawTemperature_ = 0;
    std::vector<Change> changes_;
};
