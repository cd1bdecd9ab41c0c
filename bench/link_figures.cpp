// Figures 1-3: the connect against a 4800-baud unit, the cost of one exchange, and the
// CPU the program uses while connected and idle. Each drives a real TFrmMain.
#include "figures.h"

#include "app/frm_main.h"
#include "bench_support.h"
#include "core/unit/config_words.h"
#include "core/sim/pty_unit.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFrame>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

PtyUnitOptions pacing(bool paced)
{
    PtyUnitOptions options;
    options.paced = paced;
    return options;
}

using Clock = std::chrono::steady_clock;

constexpr double FramePairMs = 14 * 10 * 1000.0 / 4800;  // 7 bytes out, 7 back, 10 bits each
constexpr int HandshakeExchanges = 15;                    // identify, version, temperature, 12 words

class PaintSeen : public QObject {
public:
    bool seen = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            seen = true;
        return false;
    }
};

bool onConfigPanel(const TFrmMain& w) { return w.PanelConfig->isVisible() && !w.PanelConnect->isVisible(); }

struct ConnectTimes {
    double visibleMs;  // the press until the configuration panel is visible (Connect returned)
    double paintedMs;  // the press until it has been painted
};

// Presses Connect with the port box showing the device; nothing unless the configuration
// panel comes up and is painted.
std::optional<ConnectTimes> connectAndTime(TFrmMain& w, const std::string& device)
{
    w.CmbBxPort->setEditText(QString::fromStdString(device));
    QCoreApplication::processEvents();
    PaintSeen painted;
    w.PanelConfig->installEventFilter(&painted);
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(w.SpdBtnConnect, Qt::LeftButton);
    const bool visible = onConfigPanel(w);
    const double visibleMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    while (visible && !painted.seen && timer.elapsed() < 5000)
        QCoreApplication::processEvents();
    const double paintedMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    w.PanelConfig->removeEventFilter(&painted);
    if (!visible || !painted.seen)
        return std::nullopt;
    return ConnectTimes{visibleMs, paintedMs};
}

std::string why(const BoxRecorder& boxes, const char* otherwise)
{
    return boxes.texts.isEmpty() ? otherwise : "box \"" + boxes.texts.last().toStdString() + "\"";
}

// The handshake's 15 exchanges by a bare client (raw termios, no window, no serial
// component) on the same simulated line: what the simulator and this machine allow.
std::optional<double> bareHandshakeMs(const std::string& device)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    std::vector<TLinkFrame> requests = {TLinkFrame::request24(cmdIdentify, 1, 0),
                                        TLinkFrame::request24(cmdVersion, 1, 0),
                                        TLinkFrame::request24(cmdTemperature, 1, 0)};
    for (const TParam& param : ParamMap())
        requests.push_back(TLinkFrame::request24(cmdReadParam, 1, param.address));

    bool ok = true;
    const auto start = Clock::now();
    for (const TLinkFrame& request : requests) {
        ::tcflush(fd, TCIFLUSH);
        ok = ok && ::write(fd, request.data(), TLinkFrame::Size) == static_cast<ssize_t>(TLinkFrame::Size);
        std::uint8_t reply[TLinkFrame::Size];
        std::size_t got = 0;
        while (ok && got < TLinkFrame::Size) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 800) <= 0)
                ok = false;
            const ssize_t k = ::read(fd, reply + got, TLinkFrame::Size - got);
            if (k > 0)
                got += static_cast<std::size_t>(k);
        }
    }
    const auto end = Clock::now();
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void showAndSettle(TFrmMain& w)
{
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    QTest::qWait(50);
}

}  // namespace

std::vector<BenchRow> ConnectFigure()
{
    const int runs = std::max(1, EnvInt("BENCH_CONNECT_RUNS", 7));
    const std::string figure = "1. Connect press to configuration panel visible, 4800 baud, median of " +
                               std::to_string(runs);
    PtyUnit unit(pacing(true));
    unit.withUnit([](VirtualUnit& u) { u.faults.replyDelayMs = EnvInt("BENCH_REPLY_DELAY_MS", 0); });
    // The line's own minimum: every frame of the 15 exchanges at 4800 baud, plus the unit's answer time.
    const double floorMs = HandshakeExchanges * (FramePairMs + static_cast<double>(unit.replyDelay().count()));
    const std::string reference = Format("%.1f ms", floorMs) + " (line minimum, reply delay " +
                                  std::to_string(unit.replyDelay().count()) + " ms)";

    BoxRecorder boxes;
    TFrmMain w;
    showAndSettle(w);
    std::vector<double> visible, painted, bareTimes;
    for (int i = 0; i <= runs; ++i) {  // the first press warms caches and fonts, and is not counted
        // A bare client in turn with the window, so a slow spell of the machine falls on both.
        const auto bare = bareHandshakeMs(unit.path());
        QTest::qWait(50);  // lets the unit's side of the line go quiet
        const auto times = connectAndTime(w, unit.path());
        if (!times)
            return {FailedRow(figure, why(boxes, "configuration panel not shown"), reference, "<= 1.03")};
        if (i > 0) {
            visible.push_back(times->visibleMs);
            painted.push_back(times->paintedMs);
            if (bare)
                bareTimes.push_back(*bare);
        }
        std::fprintf(stderr, "  connect %d: panel visible %.1f ms, painted %.1f ms; bare client %.1f ms%s\n", i,
                     times->visibleMs, times->paintedMs, bare.value_or(NAN), i ? "" : " (warm-up)");
        w.MCommEndClick();
        QTest::qWait(50);
    }
    const double median = Median(visible);
    const double ratio = median / floorMs;
    std::vector<BenchRow> rows = {{figure, Format("%.1f ms", median), reference, Format("%.3f", ratio),
                                   "<= 1.03", ratio <= 1.03 ? "yes" : "no"}};
    const double paintedMedian = Median(painted);
    rows.push_back({"1. The same, until the panel has been painted (information)", Format("%.1f ms", paintedMedian),
                    Format("%.1f ms", floorMs), Format("%.3f", paintedMedian / floorMs), "-", "-"});
    if (!bareTimes.empty()) {
        const double bare = Median(bareTimes);
        rows.push_back({"1. The same 15 exchanges by a bare client, no window (information: the line and machine)",
                        Format("%.1f ms", bare), Format("%.1f ms", floorMs), Format("%.3f", bare / floorMs), "-",
                        "-"});
    }
    return rows;
}

std::vector<BenchRow> ExchangeFigure()
{
    const int count = std::max(1000, EnvInt("BENCH_EXCHANGES", 2000));
    const std::string figure = "2. Exchange round trip (Send identify), instant unit, median of " + std::to_string(count);
    const std::string reference = Format("%.2f ms (frame pair on the wire)", FramePairMs);
    PtyUnit unit(pacing(false));
    BoxRecorder boxes;
    TFrmMain w;
    showAndSettle(w);
    if (!connectAndTime(w, unit.path()))
        return {FailedRow(figure, why(boxes, "could not connect"), reference, "< 0.01")};

    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    int failed = 0;
    for (int i = -100; i < count; ++i) {  // the first hundred warm up
        TLinkFrame reply;
        const auto start = Clock::now();
        const int ok = w.Send(cmdIdentify, 0, reply);
        const auto end = Clock::now();
        if (i >= 0) {
            times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            failed += ok != 1;
        }
        QCoreApplication::processEvents();  // the status panel's repaint, outside the timing
    }
    w.MCommEndClick();
    if (failed)
        return {FailedRow(figure, std::to_string(failed) + " exchanges failed", reference, "< 0.01")};

    const double median = Median(times);
    const double p99 = Percentile(times, 0.99);
    const double ratio = median / FramePairMs;
    const double ratio99 = p99 / FramePairMs;
    std::fprintf(stderr, "  exchange: min %.3f ms, median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                 Percentile(times, 0), median, p99, Percentile(times, 1));
    return {{figure, Format("%.3f ms", median), reference, Format("%.4f", ratio), "< 0.01",
             ratio < 0.01 ? "yes" : "no"},
            {"2. Exchange round trip, 99th percentile", Format("%.3f ms", p99), reference,
             Format("%.4f", ratio99), "-", "-"}};
}

std::vector<BenchRow> IdleFigure()
{
    const int seconds = std::max(1, EnvInt("BENCH_IDLE_SECONDS", 30));
    const std::string figure = "3. CPU while connected and idle for " + std::to_string(seconds) + " s";
    constexpr double BudgetSeconds = 0.05;
    const std::string reference = Format("%.2f s (budget)", BudgetSeconds);

    // The unit runs in a process of its own, so none of its CPU is counted here.
    ChildProcess sim({CompanionPath("rd14-sim"), "--instant"});
    const auto device = sim.started() ? sim.readLine(std::chrono::seconds(10)) : std::nullopt;
    if (!device)
        return {FailedRow(figure, "rd14-sim did not start", reference, "< 1")};

    BoxRecorder boxes;
    TFrmMain w;
    showAndSettle(w);
    if (!connectAndTime(w, *device))
        return {FailedRow(figure, why(boxes, "could not connect"), reference, "< 1")};
    QTest::qWait(200);  // whatever the connect left to do is not idling

    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    getrusage(RUSAGE_SELF, &after);
    const bool stillConnected = onConfigPanel(w) && w.ComPort.Active() && boxes.texts.isEmpty();
    const QWidget* focus = QApplication::focusWidget();
    const QString focusName = !focus                           ? QStringLiteral("nothing")
                              : !focus->objectName().isEmpty() ? focus->objectName()
                                                               : QString::fromLatin1(focus->metaObject()->className());
    w.close();

    auto cpu = [](const rusage& u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double used = cpu(after) - cpu(before);
    // The wake-ups say what runs while idle (a blinking text cursor wakes twice a second).
    std::fprintf(stderr, "  idle: %.4f s CPU, %ld voluntary and %ld involuntary context switches, focus on %s\n",
                 used, after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw, qPrintable(focusName));
    if (!stillConnected)
        return {FailedRow(figure, why(boxes, "the connection dropped"), reference, "< 1")};
    // Scaled to 30 s when a shorter or longer idle time was asked for.
    const double per30 = used * 30.0 / seconds;
    const double ratio = per30 / BudgetSeconds;
    return {{figure, Format("%.4f s", used), reference + (seconds == 30 ? "" : " per 30 s"),
             Format("%.3f", ratio), "< 1", ratio < 1 ? "yes" : "no"}};
}
