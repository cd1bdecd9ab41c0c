// The program's icon: compiled in as a resource and drawn by Qt's SVG icon engine at the
// sizes a menu, a title bar and a task switcher ask for.
#include "app/app_icon.h"

#include <QImage>
#include <QPixmap>
#include <QtTest>

class TestAppIcon : public QObject {
    Q_OBJECT
private slots:
    void drawsAtEachSize_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {16, 32, 64, 256})
            QTest::addRow("%d px", size) << size;
    }

    void drawsAtEachSize()
    {
        QFETCH(int, size);
        const QImage image = AppIcon().pixmap(size, size).toImage();
        // Null when the resource is missing or no engine can read SVG (libqt6svg6).
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(size, size));

        // Drawn, not blank: the module covers about half the square, and the corners
        // stay transparent.
        int opaque = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                opaque += qAlpha(image.pixel(x, y)) == 255;
        QVERIFY2(opaque > size * size / 3, qPrintable(QString::number(opaque)));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(size - 1, size - 1)), 0);
    }
};

QTEST_MAIN(TestAppIcon)
#include "test_app_icon.moc"
