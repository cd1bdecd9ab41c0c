#pragma once
// The rules a configuration must keep, whoever changes it: the window, the command line or
// a file. Each refusal is a kind with its data; the text is added where it is shown.

#include "core/unit/config_words.h"

#include <optional>
#include <vector>

// Channel 2 is built for current or for voltage; a unit reporting neither range is taken
// for a current unit, as its description does.
enum class Channel2Kind { Current, Voltage };
Channel2Kind Channel2KindOf(std::int32_t ai2Range);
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
// an invalid pair can still get its other settings.
std::optional<Refusal> CheckChanges(const TDeviceConfig& unit, const PartialConfig& changes);

// The changes in an order where every state between two writes keeps the 3.5 mA rule:
// the output range first when the reaction becomes 3.5 mA, the reaction first when it
// leaves 3.5 mA; otherwise the order of ParamMap().
PartialConfig SafeWriteOrder(const TDeviceConfig& unit, const PartialConfig& changes);

// What writing `wanted` to a unit holding `unit` comes to: the first reason to write none of
// it, or else the settings that differ, in the safe order (empty when the unit holds them
// all). The command line's set and apply and the window's load of a file all go by it.
struct WritePlan {
    std::optional<Refusal> refusal;
    PartialConfig ordered;
};
WritePlan PlanWrite(const TDeviceConfig& unit, const PartialConfig& wanted);

// The 3.5 mA reaction is set without the 4-20 mA output.
bool BreaksReactionRule(const TDeviceConfig& config);
