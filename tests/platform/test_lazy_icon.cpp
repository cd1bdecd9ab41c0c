// Icons read from their files when first used: they answer as the icon they stand for,
// and read nothing before. The application's style hands the menu bar's hidden overflow
// button such an icon, so a menu bar loads no image plugin.
#include "widgets/application.h"
#include "widgets/lazy_icon.h"

#include <QFile>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QToolButton>
#include <QtTest>

namespace {

const QString SvgFile = QStringLiteral(":/bh35q/bh35q.svg");

// The platform's style under the application's.
QStyle* platformStyle()
{
    auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
    return proxy ? proxy->baseStyle() : QApplication::style();
}

// Whether any of Qt's image-format plugins has been loaded into this process.
bool imagePluginLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("/imageformats/");
}

QImage painted(const QIcon& icon, int side, qreal ratio, QIcon::Mode mode)
{
    QImage image(QSize(side + 6, side + 6) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, QRect(2, 3, side, side), Qt::AlignCenter, mode);
    return image;
}

}  // namespace

class TestLazyIcon : public QObject {
    Q_OBJECT
private slots:
    // First, before anything in this process has read an image.
    void menuBarLoadsNoImagePlugin()
    {
#ifndef Q_OS_LINUX
        QSKIP("reads the process's mapped files from /proc");
#endif
        QVERIFY(!imagePluginLoaded());
        QMenuBar bar;
        bar.addMenu(QStringLiteral("File"));
        auto* overflow = bar.findChild<QToolButton*>();
        QVERIFY(overflow);
        QVERIFY(!overflow->icon().isNull());
        QVERIFY(!imagePluginLoaded());

        // Drawn, the arrows are the platform style's own.
        const QIcon platform =
            platformStyle()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr, &bar);
        for (int side : {8, 16, 32})
            QCOMPARE(overflow->icon().pixmap(side).toImage(), platform.pixmap(side).toImage());
    }

    void readWhenFirstUsedAndOnce()
    {
        int reads = 0;
        const QIcon icon = LazyIcon([&reads] {
            ++reads;
            return QIcon(SvgFile);
        });
        const QIcon copy = icon;
        QVERIFY(!icon.isNull());
        QCOMPARE(reads, 0);
        QVERIFY(!copy.pixmap(16).isNull());
        QVERIFY(!icon.pixmap(32).isNull());
        QCOMPARE(icon.actualSize(QSize(24, 24)), QSize(24, 24));
        QCOMPARE(reads, 1);
    }

    void answersAsTheIconItStandsFor_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<qreal>("ratio");
        for (qreal ratio : {1.0, 2.0}) {
            QTest::addRow("SVG file, ratio %g", ratio) << "svg" << ratio;
            QTest::addRow("images of three sizes, ratio %g", ratio) << "png" << ratio;
        }
    }
    void answersAsTheIconItStandsFor()
    {
        QFETCH(QString, source);
        QFETCH(qreal, ratio);
        auto make = [source] {
            return source == QLatin1String("svg")
                       ? QIcon(SvgFile)
                       : platformStyle()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
        };
        const QIcon direct = make();
        const QIcon lazy = LazyIcon(make);
        QCOMPARE(lazy.name(), direct.name());
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
            QCOMPARE(lazy.availableSizes(mode), direct.availableSizes(mode));
            for (int side : {6, 8, 12, 16, 20, 32, 48, 64}) {
                const QSize size(side, side);
                const QString at = QStringLiteral("mode %1, %2 px").arg(mode).arg(side);
                QVERIFY2(lazy.pixmap(size, ratio, mode).toImage() == direct.pixmap(size, ratio, mode).toImage(),
                         qPrintable(at));
                QVERIFY2(lazy.pixmap(size, ratio, mode).devicePixelRatio() ==
                             direct.pixmap(size, ratio, mode).devicePixelRatio(),
                         qPrintable(at));
                QVERIFY2(painted(lazy, side, ratio, mode) == painted(direct, side, ratio, mode), qPrintable(at));
                if (ratio == 1.0)
                    QCOMPARE(lazy.actualSize(size, mode), direct.actualSize(size, mode));
            }
        }
    }
};

// The program's own application object, with its style.
int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestLazyIcon test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_lazy_icon.moc"
