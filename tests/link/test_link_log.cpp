// The window's trace of the link: every frame, both ways, in the category bh35q.link,
// which says nothing unless it is turned on.
#include "support/window_fixture.h"

#include <QLoggingCategory>

namespace {
QStringList logged;

void record(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (QLatin1String(context.category) == QLatin1String("bh35q.link"))
        logged << message;
}
}  // namespace

class TestLinkLog : public QObject {
    Q_OBJECT

private slots:
    void offByDefaultThenEveryFrame()
    {
        const QtMessageHandler previous = qInstallMessageHandler(record);
        WindowFixture fx;
        fx.connectTo();
        QVERIFY(fx.onConfigPanel());
        QVERIFY(logged.isEmpty());

        QLoggingCategory::setFilterRules(QStringLiteral("bh35q.link.debug=true"));
        fx.w().FormClose();  // the closing frame, sent and not answered
        fx.w().ShowConnect();
        fx.connectTo();
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);

        QVERIFY(fx.onConfigPanel());
        // The closing frame, then 15 requests and their 15 replies.
        QCOMPARE(logged.size(), 1 + 30);
        QVERIFY2(logged[0].contains(QStringLiteral("-> 29 ")), qPrintable(logged[0]));
        QVERIFY2(logged[1].contains(QStringLiteral("-> FF ")), qPrintable(logged[1]));
        QVERIFY2(logged[2].contains(QStringLiteral("<- FF ")), qPrintable(logged[2]));
    }
};

QTEST_MAIN(TestLinkLog)
#include "test_link_log.moc"
