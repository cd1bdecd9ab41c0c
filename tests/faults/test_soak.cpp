// A long random session of a person with the mouse and keyboard, against a unit and a
// line that now and then misbehave. After every step the window is in one of its two
// settled states, and the unit holds nothing but values the person chose. Memory stays
// flat over the session.
//
// BH35_SOAK_STEPS sets the length (2000 by default), BH35_SOAK_SEED the random seed.
#include "../editor/editor_fixture.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLocale>
#include <QProgressBar>
#include <QRegularExpression>

#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>

#include <unistd.h>

// AddressSanitizer holds freed memory back for a while, so the resident size says
// nothing there; its leak check covers that build instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool RssIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested instead of joined with &&, because a preprocessor without __has_feature
// cannot parse the call even when defined() is false.
constexpr bool RssIsMeaningful = false;
#else
constexpr bool RssIsMeaningful = true;
#endif
#else
constexpr bool RssIsMeaningful = true;
#endif

namespace {
// The order matters: step() draws a number from 1 to LineErrorInReply, so None must stay first and
// LineErrorInReply last, and FaultNames is indexed by the same values.
enum class Fault {
    None, Silent, SixBytes, BadCrc, WrongCommand, WrongEcho, StrayByte, LateReply,
    LineHangUp, LineError, HangUpInExchange, LineErrorInReply,
};
const char* const FaultNames[] = {"", "silent", "6 bytes", "bad CRC", "wrong command", "wrong echo",
                                  "stray byte", "late reply", "line hang-up", "line error",
                                  "hang-up after a reply", "line error with reply"};

// note() indexes its actionNames by these values, so both lists must keep the same order.
enum class Action { Click, Type, EndConnection, Connect, ConnectBadPort, Language };

const char* const AllButtons[] = {
#define BH35_NAME(name) #name,
    BH35_SELECTION_BUTTONS(BH35_NAME)
#undef BH35_NAME
};
// The literals are joined by the compiler, so an entry IN1ZERO gives "SpnEdtIN1ZERO", the name the
// fixture looks up.
const char* const AllFields[] = {
#define BH35_NAME(name) "SpnEdt" #name,
    BH35_VALUE_FIELDS(BH35_NAME)
#undef BH35_NAME
};

// Unset, unreadable, zero and negative values all give the fallback, so a seed of 0 runs as the
// default seed.
int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

long residentBytes()
{
    // The first two numbers are the total and the resident size, counted in pages, hence the
    // multiplication by the page size below.
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// A whole number as the value fields read it (one sign, digits only), held to the bounds.
std::optional<int> wholeNumber(const QString& text)
{
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(text).hasMatch())
        return std::nullopt;
    // Read as 64 bits and limited before the cast, so a number beyond the bounds becomes the bound
    // and not a truncated int: 40000 gives 29999.
    const qlonglong v = text.toLongLong();
    return int(std::clamp<qlonglong>(v, ValueFieldMin, ValueFieldMax));
}

// Plays the person and keeps a model of what should follow. perform() records the expected writes
// and boxes before it makes the gesture, and check() compares them with what the unit and the
// window show. All random choices come from rng_, so the same seed repeats the same sequence of
// draws.
class SoakSession : public EditorFixture {
public:
    explicit SoakSession(unsigned seed) : rng_(seed)
    {
        // Every address gets its delivered word as the first allowed value. Untouched memory
        // therefore passes check(), and at() finds an entry for any 8-bit address.
        for (int a = 0; a < 256; ++a)
            allowed_[std::uint8_t(a)].insert(unit().word(std::uint8_t(a)));
    }

    // One step: maybe a fault, one gesture, the fault cleared, queued events run.
    // Returns what went wrong, or an empty text.
    QString step(int n)
    {
        // Logs and expectations cover one step only; allowed_ is kept, since the unit's memory
        // lasts over the session.
        boxes.clear();
        unit().clearLog();
        expectedWrites_.clear();
        expectedBoxes_.clear();
        // About one step in a hundred has a fault, drawn evenly from the eleven kinds after None.
        fault_ = chance(100) ? Fault(pick(1, int(Fault::LineErrorInReply))) : Fault::None;
        injectFault();
        const Action action = chooseAction();
        perform(action);
        // Cleared before the queued events run, so a fault that did not come due in this gesture
        // cannot strike in a later step.
        unit().faults = {};
        QCoreApplication::processEvents();  // a broken line reports through the watcher
        // Before check(), so that the failing step itself is the last line of the history.
        note(n);
        return check(action);
    }

    QString history() const
    {
        QStringList lines;
        for (const QString& s : history_)
            lines << s;
        return lines.join(QLatin1Char('\n'));
    }

    // Totals for the summary line. writes counts the values chosen, whether or not a fault stopped
    // them on the way.
    int faults = 0, connects = 0, writes = 0;

private:
    // Both ends are included, and lo must not exceed hi.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int oneIn) { return pick(1, oneIn) == 1; }

    void injectFault()
    {
        VirtualUnitFaults& u = unit().faults;
        switch (fault_) {
        case Fault::None: return;
        case Fault::Silent: u.silent = true; break;
        case Fault::SixBytes: u.shortReply = true; break;
        case Fault::BadCrc: u.badCrc = true; break;
        case Fault::WrongCommand: u.wrongCommand = true; break;
        case Fault::WrongEcho: u.wrongEcho = true; break;
        case Fault::StrayByte: u.strayByte = true; break;
        case Fault::LateReply: u.replyDelayMs = 1000; break;
        // This and the next fault hit the line before the gesture begins; the other kinds wait for
        // an exchange with the unit.
        case Fault::LineHangUp: line->hangUp(); break;
        case Fault::LineError: line->raiseLineError(); break;
        // Anywhere in a handshake, from before identify to the last word of the load; the
        // reply comes a little late, so a drop after it is found at the end of its read.
        case Fault::HangUpInExchange:
            // The limit is a total, so the draw is added to the replies already given: with 40
            // answered and 3 drawn, the line drops after the 43rd.
            u.hangUpAfterFrames = unit().framesAnswered() + pick(0, 14);
            u.replyDelayMs = 20;
            break;
        case Fault::LineErrorInReply: u.lineError = true; break;
        }
        ++faults;
    }

    Action chooseAction()
    {
        // One draw split by percent. On the connect panel: 85 connect, 5 bad port, 10 language. On
        // the configuration panel: 55 click, 35 type, 6 end the connection, 4 language.
        const int r = pick(1, 100);
        if (onConnectPanel())
            return r <= 85 ? Action::Connect : r <= 90 ? Action::ConnectBadPort : Action::Language;
        return r <= 55 ? Action::Click : r <= 90 ? Action::Type : r <= 96 ? Action::EndConnection : Action::Language;
    }

    static QWidget* pageOf(TFrmMain& w, QWidget* control)
    {
        return w.TbOptions->isAncestorOf(control) ? w.TbOptions : w.TbSignals;
    }

    void perform(Action action)
    {
        TFrmMain& w = *window;
        action_ = action;
        target_.clear();
        switch (action) {
        case Action::Click: {
            std::vector<const char*> usable;
            for (const char* name : AllButtons) {
                TRadioButton* b = button(name);
                // Visibility is asked relative to the tab page, so a button on the tab that is not
                // in front still counts as usable.
                if (b->isEnabled() && b->isVisibleTo(pageOf(w, b)))
                    usable.push_back(name);
            }
            // Relies on at least one usable button; an empty list would give pick() the range 0 to
            // -1.
            const char* name = usable.at(std::size_t(pick(0, int(usable.size()) - 1)));
            target_ = QLatin1String(name);
            const auto [param, choice] = ChoiceForButton(name);
            const std::int32_t value = choice->value;
            // Must be read before the click, which changes the checked state the prediction
            // depends on.
            if (button(name)->isChecked()) {
                // Already chosen: a click changes nothing.
            } else if (param->field == &TDeviceConfig::SignalLimit && value == sl35mADrop &&
                       !w.RdBtnAO_420->isChecked()) {
                // This choice needs RdBtnAO_420 checked; without it a box is expected and no
                // write.
                expectedBoxes_ << w.Msg35mAOnly;
            } else {
                choose(param->address, value);
            }
            click(name);
            break;
        }
        case Action::Type: {
            std::vector<const char*> usable;
            for (const char* name : AllFields)
                if (field(name)->isVisibleTo(w.TbSignals))
                    usable.push_back(name);
            const char* name = usable.at(std::size_t(pick(0, int(usable.size()) - 1)));
            const QString text = randomText();
            target_ = QStringLiteral("%1 \"%2\"").arg(QLatin1String(name), text);
            type(name, text);
            // Finds the parameter behind the field by comparing the text of the names, since equal
            // names may lie at different pointers. Parameters without a value field give null and
            // are passed over.
            const TParam* param = nullptr;
            for (const TParam& p : ParamMap())
                if (ValueFieldName(p) && QLatin1String(ValueFieldName(p)) == QLatin1String(name))
                    param = &p;
            // Text that is not a whole number adds no expectation, so check() demands zero writes.
            // A number equal to the stored one still counts as a write, unlike a click on a
            // checked button.
            if (const std::optional<int> v = wholeNumber(text))
                choose(param->address, *v);
            enter(name);
            break;
        }
        case Action::EndConnection: w.MCommEnd->trigger(); break;
        case Action::Connect:
            ++connects;
            connectTo();
            break;
        case Action::ConnectBadPort:
            // The box is expected, and check() then requires the window to have settled again.
            expectedBoxes_ << w.MsgInvalidPort;
            connectTo(QStringLiteral("/nonexistent/bh35-soak"));
            break;
        case Action::Language:
            (chance(2) ? w.MLangEN : w.MLangCZ)->trigger();
            break;
        }
    }

    QString randomText()
    {
        // Out of 100 draws: 70 anywhere within the bounds, 12 small numbers, 10 beyond the bounds,
        // 8 that are no whole number.
        const int r = pick(1, 100);
        if (r <= 70)
            return QString::number(pick(ValueFieldMin, ValueFieldMax));
        if (r <= 82)
            return QString::number(pick(0, 200));
        if (r <= 92)  // beyond the bounds: written as the bound
            return QString::number(pick(30000, 999999) * (chance(2) ? 1 : -1));
        // Not a whole number: nothing is written.
        const QString notWhole[] = {QString(), QStringLiteral("-"), QStringLiteral("+"),
                                    QStringLiteral("1") + QLocale().decimalPoint() + QStringLiteral("5")};
        return notWhole[pick(0, 3)];
    }

    // Records a choice in both models: the exact write expected in this step, and the values the
    // address may hold from now on. Old values stay allowed, because a fault can stop the new one
    // from being stored.
    void choose(std::uint8_t address, std::int32_t value)
    {
        // Kept as the unit stores it, in two's complement: -1 becomes 65535.
        const auto word = std::uint16_t(value);
        allowed_[address].insert(word);
        expectedWrites_.emplace_back(address, word);
        ++writes;
    }

    void note(int n)
    {
        static const char* const actionNames[] = {"click", "type", "end connection", "connect",
                                                  "connect to a missing port", "language"};
        QString s = QStringLiteral("%1: %2 %3").arg(n).arg(QLatin1String(actionNames[int(action_)]), target_);
        if (fault_ != Fault::None)
            s += QStringLiteral(" [fault: %1]").arg(QLatin1String(FaultNames[int(fault_)]));
        history_.push_back(s);
        // Twelve steps are enough to print with a failure, and the history does not add to the
        // memory being measured.
        if (history_.size() > 12)
            history_.pop_front();
    }

    // Returns the first broken rule as text. The settled state and the allowed values are checked
    // in every step, while exact boxes and writes are demanded only in a step without a fault.
    QString check(Action action)
    {
        const TFrmMain& w = *window;
        if (w.Loading)
            return QStringLiteral("Loading left set");
        const bool configState = onConfigPanel() && w.ComPort.Active() && !w.SpdBtnConnect->isEnabled();
        const bool connectState = onConnectPanel() && w.PrgBarLoadEE->isHidden() && w.StatusText(1).isEmpty() &&
                                  w.StatusText(2).isEmpty() && w.StatusText(3).isEmpty();
        // Exactly one of the two must hold; equal values mean that neither does, for example a
        // configuration panel over a closed port.
        if (configState == connectState)
            return QStringLiteral("the window is in neither settled state");

        const QStringList seen = messages();
        if (fault_ == Fault::None) {
            if (seen != expectedBoxes_)
                return QStringLiteral("boxes: [%1], expected [%2]").arg(seen.join(" | "), expectedBoxes_.join(" | "));
            // Compares addresses, words and order, not only the number of writes that the message
            // reports.
            if (unit().writes() != expectedWrites_)
                return QStringLiteral("%1 writes, expected %2").arg(unit().writes().size()).arg(expectedWrites_.size());
            if (action == Action::Connect) {
                if (!configState)
                    return QStringLiteral("a clean connect failed");
                // After a clean connect each loaded field must equal the unit's word passed
                // through the same parameter's decode.
                for (const TParam& p : ParamMap())
                    if (w.DeviceConfig.*p.field != p.decode(unit().word(p.address)))
                        return QStringLiteral("loaded %1 differs from the unit").arg(QLatin1String(p.fieldName));
            }
        } else {
            // With a fault, the three line messages may appear or not, since the fault may not
            // have come due; any other box must be one the gesture itself explains.
            const QStringList faultBoxes = {w.MsgLinkLost, w.MsgCableLost, w.MsgNoConverter};
            for (const QString& text : seen)
                if (!faultBoxes.contains(text) && !expectedBoxes_.contains(text))
                    return QStringLiteral("unexpected box: %1").arg(text);
        }
        // Checked even after a fault: a broken exchange may lose a value but must not invent one.
        for (const auto& [address, word] : unit().writes())
            if (!allowed_.at(address).count(word))
                return QStringLiteral("the unit was sent %1 at address %2, never chosen").arg(word).arg(address);
        // The whole memory is read, so a write that landed at a wrong address is found too.
        for (int a = 0; a < 256; ++a)
            if (!allowed_.at(std::uint8_t(a)).count(unit().word(std::uint8_t(a))))
                return QStringLiteral("the unit holds %1 at address %2, never chosen").arg(unit().word(std::uint8_t(a))).arg(a);
        return {};
    }

    std::mt19937 rng_;
    std::map<std::uint8_t, std::set<std::uint16_t>> allowed_;  // as delivered, plus every choice
    Fault fault_ = Fault::None;
    Action action_ = Action::Language;
    QString target_;
    UnitWrites expectedWrites_;
    QStringList expectedBoxes_;
    std::deque<QString> history_;
};
}  // namespace

class TestSoak : public QObject {
    Q_OBJECT
private slots:
    void longSessionStaysConsistent()
    {
        const int steps = envInt("BH35_SOAK_STEPS", 2000);
        const auto seed = unsigned(envInt("BH35_SOAK_SEED", 35));
        // A tenth of the run, but at least 50 steps: 2000 steps give 200. Memory taken up to then
        // is not counted as growth.
        const int warmUp = std::max(50, steps / 10);

        SoakSession s(seed);
        s.window->show();
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));

        QElapsedTimer clock;
        clock.start();
        long rssAfterWarmUp = 0;
        for (int n = 1; n <= steps; ++n) {
            const QString failure = s.step(n);
            // The message carries the seed and the step, which is what is needed to run the same
            // session again.
            if (!failure.isEmpty())
                QFAIL(qPrintable(QStringLiteral("seed %1, step %2: %3\nlast steps:\n%4")
                                     .arg(seed).arg(n).arg(failure, s.history())));
            if (n == warmUp)
                rssAfterWarmUp = residentBytes();
        }
        const long growth = residentBytes() - rssAfterWarmUp;
        qInfo("%d steps in %lld ms: %d connects, %d writes chosen, %d faults; RSS grew by %ld KiB after warm-up",
              steps, clock.elapsed(), s.connects, s.writes, s.faults, growth / 1024);
        // Allows 8 MiB of growth after the warm-up, room for allocator noise but not for a steady
        // leak over a long session.
        if (RssIsMeaningful)
            QVERIFY2(growth < 8L * 1024 * 1024, qPrintable(QStringLiteral("RSS grew by %1 KiB").arg(growth / 1024)));
    }
};

QTEST_MAIN(TestSoak)
#include "test_soak.moc"
