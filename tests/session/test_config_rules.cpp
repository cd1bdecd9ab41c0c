// The rules every change of the configuration keeps, whoever makes it.
#include "core/unit/config_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const TParam& key(const char* k) { return *ParamForKey(k); }
ConfigSetting set(const char* k, std::int32_t v) { return {&key(k), v}; }

TDeviceConfig unitWith(std::int32_t output, std::int32_t reaction, std::int32_t ai2 = sr4_20mA)
{
    TDeviceConfig c;
    c.AORange = output;
    c.SignalLimit = reaction;
    c.AI2Range = ai2;
    return c;
}

TEST(ConfigRules, ValuesOutsideBoundsOrSetAreRefusedNotClamped)
{
    struct Case { ConfigSetting setting; std::optional<RefusalKind> refused; };
    const Case cases[] = {
        {set("ai1.begin", -29999), {}},        {set("ao.end", 29999), {}},
        {set("ai1.begin", -30000), RefusalKind::OutOfBounds}, {set("ao.end", 30000), RefusalKind::OutOfBounds},
        {set("filter", ftPolynomial), {}},     {set("filter", 3), RefusalKind::NotInSet},
        {set("reaction", 4), RefusalKind::NotInSet}, {set("operation", -1), RefusalKind::NotInSet},
    };
    for (const Case& c : cases) {
        const auto r = CheckValue(c.setting);
        EXPECT_EQ(r.has_value(), c.refused.has_value()) << c.setting.param->key << "=" << c.setting.value;
        if (r && c.refused) {
            EXPECT_EQ(r->kind, *c.refused);
        }
    }
}

TEST(ConfigRules, TheRulesBetweenWordsApplyToTheWordsChanged)
{
    struct Case {
        const char* name;
        TDeviceConfig unit;
        PartialConfig changes;
        std::optional<RefusalKind> refused;
    };
    const Case cases[] = {
        {"output and 3.5 mA together", unitWith(sr0_20mA, slNoReaction),
         {set("ao.range", sr4_20mA), set("reaction", sl35mADrop)}, {}},
        {"3.5 mA on a 0-20 mA output", unitWith(sr0_20mA, slNoReaction), {set("reaction", sl35mADrop)},
         RefusalKind::ReactionNeeds4To20},
        {"output leaves 4-20 mA under 3.5 mA", unitWith(sr4_20mA, sl35mADrop), {set("ao.range", sr0_20mA)},
         RefusalKind::ReactionNeeds4To20},
        {"both leave together", unitWith(sr4_20mA, sl35mADrop),
         {set("ao.range", sr0_10V), set("reaction", slZeroDrop)}, {}},
        {"an invalid pair on the unit does not block other words", unitWith(sr0_20mA, sl35mADrop),
         {set("filter", ftPolynomial)}, {}},
        {"current unit, current range", unitWith(sr4_20mA, 0, sr4_20mA), {set("ai2.range", sr0_20mA)}, {}},
        {"current unit, voltage range", unitWith(sr4_20mA, 0, sr4_20mA), {set("ai2.range", sr0_10V)},
         RefusalKind::Channel2Kind},
        {"voltage unit, current range", unitWith(sr4_20mA, 0, sr0_10V), {set("ai2.range", sr4_20mA)},
         RefusalKind::Channel2Kind},
        {"voltage unit, voltage range", unitWith(sr4_20mA, 0, sr0_10V), {set("ai2.range", sr0_10V)}, {}},
        {"a value out of bounds first", unitWith(sr4_20mA, 0), {set("ai2.end", 40000)}, RefusalKind::OutOfBounds},
    };
    for (const Case& c : cases) {
        const auto r = CheckChanges(c.unit, c.changes);
        EXPECT_EQ(r.has_value(), c.refused.has_value()) << c.name;
        if (r && c.refused) {
            EXPECT_EQ(r->kind, *c.refused) << c.name;
        }
    }
}

// Every pair of output range and reaction, from every valid pair to every valid pair:
// written one word at a time in the safe order, no state in between breaks the 3.5 mA rule.
// Channel 2 is a voltage input only when the unit reports 0-10 V; any other range, also
// one outside the set, is a current unit, which is also what the window and the
// description show.
TEST(ConfigRules, Channel2RangeOutsideTheSetIsACurrentUnit)
{
    for (const std::int32_t reported : {std::int32_t(sr0_20mA), std::int32_t(sr4_20mA), 3, 7, 0xFFFF, -1}) {
        EXPECT_EQ(Channel2KindOf(reported), Channel2Kind::Current) << reported;
        const TDeviceConfig unit = unitWith(sr4_20mA, slNoReaction, reported);
        EXPECT_FALSE(PlanWrite(unit, {set("ai2.range", sr0_20mA)}).refusal) << reported;
        const auto voltage = PlanWrite(unit, {set("ai2.range", sr0_10V)}).refusal;
        ASSERT_TRUE(voltage) << reported;
        EXPECT_EQ(voltage->kind, RefusalKind::Channel2Kind) << reported;
    }
    EXPECT_EQ(Channel2KindOf(sr0_10V), Channel2Kind::Voltage);
}

TEST(ConfigRules, SafeOrderKeepsEveryStateInBetweenValid)
{
    int checked = 0;
    for (std::int32_t fromOut : {sr0_20mA, sr4_20mA, sr0_10V})
        for (std::int32_t fromReaction : {slNoReaction, slZeroDrop, slMaxRise, sl35mADrop})
            for (std::int32_t toOut : {sr0_20mA, sr4_20mA, sr0_10V})
                for (std::int32_t toReaction : {slNoReaction, slZeroDrop, slMaxRise, sl35mADrop}) {
                    TDeviceConfig state = unitWith(fromOut, fromReaction);
                    const PartialConfig changes = {set("ao.range", toOut), set("filter", ftMovingAverage),
                                                   set("reaction", toReaction)};
                    if (BreaksReactionRule(state) || CheckChanges(state, changes))
                        continue;
                    for (const ConfigSetting& s : SafeWriteOrder(state, changes)) {
                        state.*s.param->field = s.value;
                        EXPECT_FALSE(BreaksReactionRule(state))
                            << fromOut << "/" << fromReaction << " -> " << toOut << "/" << toReaction;
                    }
                    EXPECT_EQ(state, WithSettings(unitWith(fromOut, fromReaction), changes));
                    ++checked;
                }
    EXPECT_GT(checked, 50);
}

TEST(ConfigRules, OrderOfOutputAndReaction)
{
    auto keys = [](const PartialConfig& order) {
        std::vector<std::string> k;
        for (const ConfigSetting& s : order)
            k.push_back(s.param->key);
        return k;
    };
    const PartialConfig both = {set("reaction", sl35mADrop), set("ao.range", sr4_20mA)};
    EXPECT_EQ(keys(SafeWriteOrder(unitWith(sr0_20mA, slNoReaction), both)),
              (std::vector<std::string>{"ao.range", "reaction"}));
    const PartialConfig leave = {set("reaction", slNoReaction), set("ao.range", sr0_20mA)};
    EXPECT_EQ(keys(SafeWriteOrder(unitWith(sr4_20mA, sl35mADrop), leave)),
              (std::vector<std::string>{"reaction", "ao.range"}));
    // Neither entering nor leaving 3.5 mA: the order of the word table.
    const PartialConfig neither = {set("reaction", slMaxRise), set("ao.range", sr0_20mA)};
    EXPECT_EQ(keys(SafeWriteOrder(unitWith(sr4_20mA, slZeroDrop), neither)),
              (std::vector<std::string>{"ao.range", "reaction"}));
}

TEST(ConfigRules, OnlyWordsThatDifferAreWritten)
{
    const TDeviceConfig unit = unitWith(sr4_20mA, slNoReaction);
    const PartialConfig order =
        SafeWriteOrder(unit, {set("reaction", slNoReaction), set("ai1.end", 5), set("ao.range", sr4_20mA)});
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0], set("ai1.end", 5));
}

TEST(ConfigRules, PlanWritesOnlyTheDifferencesInTheSafeOrderOrNothing)
{
    auto keys = [](const PartialConfig& order) {
        std::vector<std::string> k;
        for (const ConfigSetting& s : order)
            k.push_back(s.param->key);
        return k;
    };
    struct Case {
        const char* name;
        TDeviceConfig unit;
        PartialConfig wanted;
        std::optional<RefusalKind> refused;
        std::vector<std::string> order;
        UnitCapabilities capabilities = {};
        std::vector<std::string> leftAlone = {};
    };
    const UnitCapabilities noReaction{.reaction = false};
    const Case cases[] = {
        {"the unit holds it all", unitWith(sr4_20mA, slNoReaction),
         {set("ao.range", sr4_20mA), set("reaction", slNoReaction)}, {}, {}},
        {"leaving 3.5 mA: the reaction first", unitWith(sr4_20mA, sl35mADrop),
         {set("reaction", slNoReaction), set("ai1.end", 7), set("ao.range", sr0_20mA)}, {},
         {"reaction", "ai1.end", "ao.range"}},
        {"a word the unit already holds does not refuse", unitWith(sr0_20mA, sl35mADrop, sr0_10V),
         {set("ai2.range", sr0_10V), set("filter", ftPolynomial)}, {}, {"filter"}},
        {"the other channel-2 kind refuses all", unitWith(sr4_20mA, slNoReaction, sr0_10V),
         {set("filter", ftPolynomial), set("ai2.range", sr0_20mA)}, RefusalKind::Channel2Kind, {}},
        {"3.5 mA without 4-20 mA refuses all", unitWith(sr0_20mA, slNoReaction),
         {set("filter", ftPolynomial), set("reaction", sl35mADrop)}, RefusalKind::ReactionNeeds4To20, {}},
        // Firmware without the reaction: the file's reaction is never written, and what its
        // word 44 holds ties the output to nothing.
        {"no reaction on the unit: left alone", unitWith(sr4_20mA, slNoReaction),
         {set("reaction", sl35mADrop), set("ai1.end", 7)}, {}, {"ai1.end"}, noReaction, {"reaction"}},
        {"no reaction on the unit: the output leaves 4-20 mA", unitWith(sr4_20mA, sl35mADrop),
         {set("ao.range", sr0_20mA), set("reaction", sl35mADrop)}, {}, {"ao.range"}, noReaction, {"reaction"}},
        {"no reaction on the unit: a refusal still lists it", unitWith(sr4_20mA, slNoReaction, sr0_10V),
         {set("ai2.range", sr0_20mA), set("reaction", slZeroDrop)}, RefusalKind::Channel2Kind, {}, noReaction,
         {"reaction"}},
    };
    for (const Case& c : cases) {
        const WritePlan plan = PlanWrite(c.unit, c.wanted, c.capabilities);
        EXPECT_EQ(plan.refusal.has_value(), c.refused.has_value()) << c.name;
        if (plan.refusal && c.refused) {
            EXPECT_EQ(plan.refusal->kind, *c.refused) << c.name;
        }
        EXPECT_EQ(keys(plan.ordered), c.order) << c.name;
        EXPECT_EQ(keys(plan.leftAlone), c.leftAlone) << c.name;
    }
}

}  // namespace
