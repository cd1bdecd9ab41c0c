#pragma once
// The rules a configuration must keep, whoever changes it: the window, the command line or
// a file. Each refusal is a kind with its data; the text is added where it is shown.

#include "core/unit/config_words.h"
#include "core/unit/unit_info.h"

#include <optional>
#include <vector>

// Channel 2 is built for current or for voltage; a unit reporting neither range is taken
// for a current unit, as its description does.
enum class Channel2Kind { Current, Voltage };
Channel2Kind Channel2KindOf(std::int32_t ai2Range);
// "current" or "voltage": the kind of the unit whose channel 2 holds this range, as records,
// JSON and scans name it.
const char* Channel2KindText(std::int32_t ai2Range);
// Whether a unit of this kind can take this channel-2 range.
bool Channel2Allows(Channel2Kind kind, std::int32_t ai2Range);

enum class RefusalKind {
    OutOfBounds,          // a begin/end value outside ValueFieldMin..ValueFieldMax
    NotInSet,             // an enumerated value outside the word's set
    ReactionNeeds4To20,   // the 3.5 mA reaction without the 4-20 mA output
    Channel2Kind,         // a channel-2 range the unit's kind does not allow
};

struct Refusal {
    RefusalKind kind;
    ConfigSetting setting;  // the setting refused
};

// A value no unit may be given, whatever it holds.
std::optional<Refusal> CheckValue(const ConfigSetting& setting);

// The settings of `changes` that differ from `unit`, in the order of ParamMap().
PartialConfig ChangedSettings(const TDeviceConfig& unit, const PartialConfig& changes);

// The first reason not to write `changes` to a unit holding `unit`, or none. The rules
// between words apply only to the words the changes touch, so a unit that already holds
// an invalid pair can still get its other settings. A unit without the reaction has no
// 3.5 mA rule: whatever its word 44 holds means nothing.
//
// These rules are for the writes of several words at once: the command line's set and
// apply and the window's load of a file. The window's radio buttons write one word a click
// and keep a rule of their own, deliberately looser: only the click on the 3.5 mA reaction
// is refused without the 4-20 mA output. Changing the output range away from 4-20 mA while
// the 3.5 mA reaction is stored leaves the reaction as it is, in the copy and in the unit.
// A file or a command line that would leave that pair behind is refused here.
std::optional<Refusal> CheckChanges(const TDeviceConfig& unit, const PartialConfig& changes,
                                    const UnitCapabilities& capabilities = {});

// Settings split by whether the unit's firmware has their word, each in the order given.
struct SettingsForUnit {
    PartialConfig onUnit;
    PartialConfig leftAlone;  // for words the unit lacks: never written, never shown
};
SettingsForUnit SplitForUnit(const PartialConfig& settings, const UnitCapabilities& capabilities);
// The unit's settings as its firmware has them, in the order of ParamMap().
PartialConfig UnitSettings(const TDeviceConfig& config, const UnitCapabilities& capabilities);

// The changes in an order where every state between two writes keeps the 3.5 mA rule:
// the output range first when the reaction becomes 3.5 mA, the reaction first when it
// leaves 3.5 mA; otherwise the order of ParamMap().
PartialConfig SafeWriteOrder(const TDeviceConfig& unit, const PartialConfig& changes);

// What writing `wanted` to a unit holding `unit` comes to: the first reason to write none of
// it, or else the settings that differ, in the safe order (empty when the unit holds them
// all). The command line's set and apply and the window's load of a file all go by it.
// Settings for words the unit's firmware lacks are never planned: they are left alone and
// listed, whatever their value, for the caller to say so (or, for set, to refuse).
struct WritePlan {
    std::optional<Refusal> refusal;
    PartialConfig ordered;
    PartialConfig leftAlone;
};
WritePlan PlanWrite(const TDeviceConfig& unit, const PartialConfig& wanted,
                    const UnitCapabilities& capabilities = {});

// The 3.5 mA reaction is set without the 4-20 mA output.
bool BreaksReactionRule(const TDeviceConfig& config);
