// The session with the unit over the in-process virtual unit, without Qt: the outcome of
// every fault, the handshake, the load, the writes and the trace.
#include "core/sim/virtual_port.h"
#include "core/unit/unit_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// A session on the demo port of a line without wire timing, link address 0x5A. The line
// keeps virtual time: a reply that comes late, or a limit that passes, costs no waiting.
struct Rig {
    std::shared_ptr<VirtualLine> line = std::make_shared<VirtualLine>();
    UnitSession session{options()};

    explicit Rig(bool paced = false)
    {
        line->paced = paced;
        line->virtualTime = true;
    }
    SessionOptions options()
    {
        SessionOptions o;
        o.namedLine = DemoLine(line);
        o.drawLinkAddress = [] { return 0x5A; };
        return o;
    }
    VirtualUnit& unit() { return line->unit; }
    bool open() { return session.open("DEMO").opened; }
};

TEST(UnitSession, OutcomeOfEachFault)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> fault;
        ExchangeOutcome outcome;
    };
    const Case cases[] = {
        {"a good reply", [](Rig&) {}, ExchangeOutcome::Valid},
        {"silent unit", [](Rig& r) { r.unit().faults.silent = true; }, ExchangeOutcome::NoReply},
        {"6 bytes only", [](Rig& r) { r.unit().faults.shortReply = true; }, ExchangeOutcome::NoReply},
        {"bad check byte", [](Rig& r) { r.unit().faults.badCrc = true; }, ExchangeOutcome::InvalidReply},
        {"another command", [](Rig& r) { r.unit().faults.wrongCommand = true; }, ExchangeOutcome::InvalidReply},
        {"stray byte first", [](Rig& r) { r.unit().faults.strayByte = true; }, ExchangeOutcome::InvalidReply},
        {"line error with the reply", [](Rig& r) { r.unit().faults.lineError = true; }, ExchangeOutcome::LineLost},
        {"line down before", [](Rig& r) { r.line->hangUp(); }, ExchangeOutcome::LineLost},
        {"line drops on the request", [](Rig& r) { r.unit().faults.hangUpAfterFrames = 0; }, ExchangeOutcome::LineLost},
        {"port closed", [](Rig& r) { r.session.close(); }, ExchangeOutcome::PortClosed},
    };
    for (const Case& c : cases) {
        Rig r;
        unsigned lineErrors = 0;
        r.session.onLineError = [&](unsigned e) { lineErrors |= e; };
        ASSERT_TRUE(r.open()) << c.name;
        c.fault(r);
        const ExchangeResult x = r.session.request(cmdVersion, 0);
        EXPECT_EQ(x.outcome, c.outcome) << c.name;
        EXPECT_EQ(x.replyRead(), c.outcome == ExchangeOutcome::Valid || c.outcome == ExchangeOutcome::InvalidReply);
        // A lost line is given up: the port is closed and the hook has heard why.
        if (c.outcome == ExchangeOutcome::LineLost) {
            EXPECT_FALSE(r.session.port().Active()) << c.name;
            EXPECT_NE(lineErrors, 0u) << c.name;
        } else if (c.outcome != ExchangeOutcome::PortClosed) {
            EXPECT_TRUE(r.session.port().Active()) << c.name;
        }
    }
}

TEST(UnitSession, OpenDrawsAFreshAddressAndSaysWhyNot)
{
    Rig r;
    int draws = 0;
    SessionOptions o = r.options();
    o.drawLinkAddress = [&] { return 10 + ++draws; };
    UnitSession session(o);
    EXPECT_TRUE(session.open("DEMO").opened);
    EXPECT_EQ(session.linkAddress, 11);
    EXPECT_TRUE(session.open("DEMO").opened);  // the earlier opening is closed first
    EXPECT_EQ(session.linkAddress, 12);

    const OpenResult busy = r.session.open("DEMO");
    EXPECT_FALSE(busy.opened);
    EXPECT_EQ(busy.refusal, ComErrorKind::Busy);

    UnitSession noDemo(SessionOptions{});
    EXPECT_EQ(noDemo.open("").refusal, ComErrorKind::Missing);
#ifndef _WIN32
    EXPECT_EQ(noDemo.open("no-such-port-here").refusal, ComErrorKind::Missing);
    EXPECT_EQ(noDemo.open("/dev/null").refusal, ComErrorKind::NotSerial);
#endif
}

TEST(UnitSession, HandshakeReadsIdentityVersionAndTemperature)
{
    Rig r;
    ASSERT_TRUE(r.open());
    const IdentifyReply id = r.session.identify();
    EXPECT_TRUE(id.exchange.valid());
    EXPECT_TRUE(id.echoed);
    EXPECT_EQ(id.unitType, 15);
    EXPECT_EQ(static_cast<std::int32_t>(r.session.readVersion().value), 1101120521);
    EXPECT_EQ(r.session.readTemperature().value, 0x009A7F63u);

    r.unit().faults.wrongEcho = true;
    const IdentifyReply other = r.session.identify();
    EXPECT_TRUE(other.exchange.valid());
    EXPECT_FALSE(other.echoed);
}

// The words the unit has follow the firmware version read; a new opening forgets them.
TEST(UnitSession, CapabilitiesFollowTheVersionRead)
{
    Rig r;
    struct Case { std::int32_t version; bool reaction; };
    for (const Case c : {Case{1101120521, true}, Case{1100000001, true}, Case{1100000000, false},
                         Case{1000000000, false}}) {
        r.unit().version = c.version;
        ASSERT_TRUE(r.open());
        EXPECT_TRUE(r.session.capabilities.reaction) << "before the version is read";
        ASSERT_TRUE(r.session.readVersion().exchange.valid());
        EXPECT_EQ(r.session.capabilities.reaction, c.reaction) << c.version;
        EXPECT_EQ(r.session.capabilities.has(*ParamForKey("reaction")), c.reaction) << c.version;
        EXPECT_TRUE(r.session.capabilities.has(*ParamForKey("ao.range")));
    }
}

TEST(UnitSession, LoadReadsTwelveWordsAndKeepsWhatFails)
{
    Rig r;
    ASSERT_TRUE(r.open());
    r.unit().setWord(102, 0x8AD1);  // OUTZERO -29999: a signed word
    r.unit().setWord(44, 7);        // a reaction outside the set is kept as read
    r.unit().faults.unansweredWord = 96;
    r.session.config.IN1END = 1234;

    std::vector<int> steps;
    int after = 0;
    const std::vector<WordRead> reads =
        r.session.load([&](int step, const TParam&) { steps.push_back(step); }, [&](const WordRead&) { ++after; });
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(after, 12);
    ASSERT_EQ(reads.size(), 12u);
    for (const WordRead& read : reads)
        EXPECT_EQ(read.exchange.valid(), read.param->address != 96) << read.param->key;
    EXPECT_EQ(r.session.config.IN1END, 1234);  // unreadable: left as it was
    EXPECT_EQ(r.session.config.OUTZERO, -29999);
    EXPECT_EQ(r.session.config.SignalLimit, 7);
    EXPECT_EQ(r.session.config.IN2END, 10000);  // the words after the failure load
}

// A reply delayed past the read limit arrives while the next request is on its way. It must
// never be taken for the reply to that request: every word ends either equal to the unit's
// memory or untouched, and the word after the late one gets its own value.
TEST(UnitSession, LateReplyNeverLandsOnTheNextWord)
{
    // 20 ms past the limit; 900 ms after the request; one whole read limit late.
    for (const int delayMs : {820, 900, 1600}) {
        Rig r(delayMs == 900);  // one of them on a line with wire timing
        ASSERT_TRUE(r.open());
        int n = 0;
        for (const TParam& p : ParamMap())
            r.unit().setWord(p.address, std::uint16_t(p.isValue() ? 100 + n++ : 2));
        const TDeviceConfig untouched = r.session.config;
        std::vector<bool> late;
        r.session.load([&](int step, const TParam&) {
            late.push_back(step % 4 == 1);  // words 1, 5 and 9 answer late
            r.unit().faults.replyDelayMs = late.back() ? delayMs : 0;
        });
        for (std::size_t i = 0; i < ParamMap().size(); ++i) {
            const TParam& p = ParamMap()[i];
            const std::int32_t value = r.session.config.*p.field;
            const std::int32_t unitValue = p.decode(r.unit().word(p.address));
            if (late[i])
                EXPECT_EQ(value, untouched.*p.field) << delayMs << " ms: " << p.key;
            else
                EXPECT_EQ(value, unitValue) << delayMs << " ms: " << p.key;
        }

        // The same after a write whose confirmation comes late.
        r.unit().faults.replyDelayMs = delayMs;
        EXPECT_EQ(r.session.writeWord(*ParamForKey("ai1.end"), 555).outcome, ExchangeOutcome::NoReply);
        r.unit().faults.replyDelayMs = 0;
        const WordRead next = r.session.readWord(*ParamForKey("ao.end"));
        EXPECT_TRUE(next.exchange.valid()) << delayMs;
        EXPECT_EQ(next.value, ParamForKey("ao.end")->decode(r.unit().word(104))) << delayMs;
    }
}

// A stray byte before a reply spoils that exchange only: the byte left over after it is
// dropped before the next request, even though it arrives after the spoilt reply was read.
TEST(UnitSession, ByteLeftByAnInvalidReplyIsDroppedBeforeTheNext)
{
    Rig r(true);
    ASSERT_TRUE(r.open());
    r.unit().faults.strayByte = true;
    EXPECT_EQ(r.session.readWord(*ParamForKey("ai1.end")).exchange.outcome, ExchangeOutcome::InvalidReply);
    r.unit().faults.strayByte = false;
    r.unit().setWord(104, 4321);
    const WordRead next = r.session.readWord(*ParamForKey("ao.end"));
    EXPECT_EQ(next.exchange.outcome, ExchangeOutcome::Valid);
    EXPECT_EQ(next.value, 4321);
}

// A unit that answers nothing after the handshake costs one read limit a word: after the
// first silent read, each word's identify goes unanswered and the read is not sent. Once
// the unit answers again, so does the session.
TEST(UnitSession, UnitGoneSilentCostsOneLimitAWord)
{
    Rig r;
    ASSERT_TRUE(r.open());
    r.unit().faults.silent = true;
    const auto start = r.line->now();
    const std::vector<WordRead> reads = r.session.load();
    const auto took = r.line->now() - start;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].exchange.outcome, ExchangeOutcome::NoReply) << i;
        EXPECT_EQ(reads[i].exchange.requestSent, i == 0) << i;
    }
    EXPECT_LE(took, 12 * (TComPort::LimitFor(TLinkFrame::Size) + std::chrono::milliseconds(10)));

    r.unit().faults.silent = false;
    EXPECT_TRUE(r.session.readWord(*ParamForKey("ao.end")).exchange.valid());
}

TEST(UnitSession, WriteIsReadBackAndCompared)
{
    Rig r;
    ASSERT_TRUE(r.open());
    const WordWrite written = r.session.writeAndReadBack({ParamForKey("ao.begin"), -250});
    EXPECT_EQ(written.outcome, WriteOutcome::Written);
    EXPECT_EQ(r.unit().word(102), std::uint16_t(-250));
    EXPECT_EQ(r.session.config.OUTZERO, -250);

    r.unit().faults.stuckWord = 8;  // the unit confirms the filter but keeps the old one
    const WordWrite stuck = r.session.writeAndReadBack({ParamForKey("filter"), ftPolynomial});
    EXPECT_EQ(stuck.outcome, WriteOutcome::ReadBackDiffers);
    EXPECT_EQ(stuck.readBack, ftNone);
    EXPECT_EQ(r.session.config.FilterType, ftNone);  // the copy follows the unit

    r.unit().faults.hangUpAfterFrames = r.unit().framesAnswered();
    const WordWrite lost = r.session.writeAndReadBack({ParamForKey("filter"), ftMovingAverage});
    EXPECT_EQ(lost.outcome, WriteOutcome::Unknown);  // it went out before the line dropped
    EXPECT_EQ(lost.exchange.outcome, ExchangeOutcome::LineLost);
    const WordWrite closed = r.session.writeAndReadBack({ParamForKey("filter"), ftMovingAverage});
    EXPECT_EQ(closed.outcome, WriteOutcome::Failed);  // the port was closed: nothing went out
}

// The copy follows what the unit has shown, never what a write hoped for: a write whose
// confirmation or read-back is lost leaves the word as it was, and says the outcome is
// unknown, since the unit may well hold the new value.
TEST(UnitSession, CopyKeepsNoWriteTheUnitDidNotConfirm)
{
    struct Case {
        const char* name;
        std::function<void(VirtualUnit&)> fault;
        WriteOutcome outcome;
        bool unitHoldsIt;
    };
    const Case cases[] = {
        {"kept but not confirmed", [](VirtualUnit& u) { u.faults.unconfirmedWord = 8; }, WriteOutcome::Unknown, true},
        {"confirmed, read-back lost", [](VirtualUnit& u) { u.faults.silentAfterFrames = u.framesAnswered() + 1; },
         WriteOutcome::Unknown, true},
        {"the line drops as the write goes", [](VirtualUnit& u) { u.faults.hangUpAfterFrames = u.framesAnswered(); },
         WriteOutcome::Unknown, false},
    };
    for (const Case& c : cases) {
        Rig r;
        ASSERT_TRUE(r.open());
        r.session.load();
        c.fault(r.unit());
        const WordWrite w = r.session.writeAndReadBack({ParamForKey("filter"), ftPolynomial});
        EXPECT_EQ(w.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.unit().word(8) == ftPolynomial, c.unitHoldsIt) << c.name;
        EXPECT_EQ(r.session.config.FilterType, ftNone) << c.name;
    }

    // writeWord alone: the copy takes the value on the unit's confirmation only.
    Rig r;
    ASSERT_TRUE(r.open());
    r.session.load();
    r.unit().faults.unconfirmedWord = 8;
    EXPECT_EQ(r.session.writeWord(*ParamForKey("filter"), ftPolynomial).outcome, ExchangeOutcome::NoReply);
    EXPECT_EQ(r.unit().word(8), ftPolynomial);
    EXPECT_EQ(r.session.config.FilterType, ftNone);
    r.unit().faults.unconfirmedWord = -1;
    EXPECT_TRUE(r.session.writeWord(*ParamForKey("filter"), ftMovingAverage).valid());
    EXPECT_EQ(r.session.config.FilterType, ftMovingAverage);

    // After a silent exchange a unit that does not answer the identify gets no write at all:
    // the outcome is known.
    r.unit().faults.silent = true;
    EXPECT_EQ(r.session.writeAndReadBack({ParamForKey("ao.end"), 5000}).outcome, WriteOutcome::Unknown);
    const WordWrite notSent = r.session.writeAndReadBack({ParamForKey("ao.end"), 5000});
    EXPECT_EQ(notSent.outcome, WriteOutcome::Failed);
    EXPECT_FALSE(notSent.exchange.requestSent);
}

TEST(UnitSession, SettingsAreWrittenInTurnUntilOneFails)
{
    const PartialConfig three = {{ParamForKey("ai1.end"), 1234}, {ParamForKey("filter"), ftPolynomial},
                                 {ParamForKey("ao.begin"), -7}};
    struct Case {
        const char* name;
        std::function<void(VirtualUnit&)> fault;
        std::size_t written;
        std::optional<WriteOutcome> stopped;
    };
    const Case cases[] = {
        {"all written", {}, 3, {}},
        {"the second read back different", [](VirtualUnit& u) { u.faults.stuckWord = 8; }, 1,
         WriteOutcome::ReadBackDiffers},
        // Two frames a setting: the write and its read-back. The drop comes with the third
        // write's reply and fails its read.
        {"the line drops at the third", [](VirtualUnit& u) { u.faults.hangUpAfterFrames = u.framesAnswered() + 5; },
         2, WriteOutcome::Unknown},
    };
    for (const Case& c : cases) {
        Rig r;
        ASSERT_TRUE(r.open());
        if (c.fault)
            c.fault(r.unit());
        std::vector<const TParam*> seen;
        const SettingsWrite run = r.session.writeSettings(three, [&seen](const WordWrite& w) { seen.push_back(w.setting.param); });
        EXPECT_EQ(run.written, PartialConfig(three.begin(), three.begin() + long(c.written))) << c.name;
        EXPECT_EQ(run.stopped.has_value(), c.stopped.has_value()) << c.name;
        if (run.stopped && c.stopped) {
            EXPECT_EQ(run.stopped->outcome, *c.stopped) << c.name;
            EXPECT_EQ(run.stopped->setting, three[c.written]) << c.name;
        }
        // Nothing is tried after the write that stopped the run.
        EXPECT_EQ(seen.size(), c.written + (c.stopped ? 1 : 0)) << c.name;
    }
}

TEST(UnitSession, TraceSeesEveryFrameBothWays)
{
    Rig r;
    std::vector<std::pair<TraceDirection, std::vector<std::uint8_t>>> seen;
    r.session.trace = [&](TraceDirection d, std::span<const std::uint8_t> frame, auto) {
        seen.emplace_back(d, std::vector<std::uint8_t>(frame.begin(), frame.end()));
    };
    ASSERT_TRUE(r.open());
    r.session.identify();
    r.session.sendClosing();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, TraceDirection::Sent);
    EXPECT_EQ(seen[0].second, (std::vector<std::uint8_t>{0xFF, 0x5A, 0, 0, 0, 0xF9, 0x33}));
    EXPECT_EQ(seen[1].first, TraceDirection::Received);
    EXPECT_EQ(seen[1].second[3], 0x5A);
    EXPECT_EQ(seen[2].second, (std::vector<std::uint8_t>{0x29, 0x5A, 0, 0, 0, 0xB0, 0xE1}));
}

}  // namespace
