// Measurement hook of the start-up benchmark, linked only into the bench copies of bh35q
// and of the floor window (never into bh35q itself). With BH35_EXIT_WHEN_SHOWN=1 the
// process prints "shown" on stdout once its first window has been painted, then waits for
// the end of its stdin and exits. The bench driver times the line from outside and reads
// the peak memory (VmHWM) from /proc meanwhile: the rusage of a spawned child would also
// count the parent's memory it shared until exec.
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>

#include <unistd.h>

namespace {

class ExitWhenShown : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!fired_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            fired_ = true;
            // Queued, so it runs once this paint and the flush after it are done.
            QMetaObject::invokeMethod(
                this,
                [] {
                    std::fputs("shown\n", stdout);
                    std::fflush(stdout);
                    char c;
                    while (::read(STDIN_FILENO, &c, 1) > 0) {
                    }
                    ::_exit(0);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool fired_ = false;
};

void installExitWhenShown()
{
    if (qEnvironmentVariableIntValue("BH35_EXIT_WHEN_SHOWN") == 1)
        QCoreApplication::instance()->installEventFilter(new ExitWhenShown(QCoreApplication::instance()));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installExitWhenShown)
