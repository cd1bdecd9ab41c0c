#include "widgets/radio_button.h"

#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

enum Way { Mouse, Space, Arrow, Program };

// Three buttons of one auto-exclusive group, the first one checked. Every Click is
// logged with the group's checked states as the handler saw them, e.g. "1:010".
struct Group {
    QWidget parent;
    TRadioButton* b[3];
    QStringList log;

    Group() {
        auto* layout = new QVBoxLayout(&parent);
        for (int i = 0; i < 3; ++i) {
            b[i] = new TRadioButton(&parent);
            b[i]->setText(QStringLiteral("Option %1").arg(i));
            layout->addWidget(b[i]);
            QObject::connect(b[i], &TRadioButton::Click,
                             [this, i] { log << QString::number(i) + ':' + states(); });
        }
        b[0]->setCheckedSilently(true);
    }

    QString states() const {
        QString s;
        for (const TRadioButton* button : b)
            s += button->isChecked() ? u'1' : u'0';
        return s;
    }

    bool show() {
        parent.show();
        return QTest::qWaitForWindowActive(&parent);
    }

    // Checks button i the given way; Arrow moves on from the checked button above it.
    void check(Way way, int i) {
        switch (way) {
        case Mouse: {
            QStyleOptionButton opt;
            opt.initFrom(b[i]);
            opt.text = b[i]->text();
            const QRect hit = b[i]->style()->subElementRect(QStyle::SE_RadioButtonClickRect, &opt, b[i]);
            QTest::mouseClick(b[i], Qt::LeftButton, {}, hit.center());
            break;
        }
        case Space:
            b[i]->setFocus();
            QTest::keyClick(b[i], Qt::Key_Space);
            break;
        case Arrow:
            b[i - 1]->setFocus();
            QTest::keyClick(b[i - 1], Qt::Key_Down);
            break;
        case Program:
            b[i]->setChecked(true);
            break;
        }
    }
};

} // namespace

class TestRadioButton : public QObject {
    Q_OBJECT
private slots:
    void becomingCheckedClicksOnce_data() {
        QTest::addColumn<int>("way");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("disabled");
        QTest::newRow("mouse") << int(Mouse) << true << false;
        QTest::newRow("space") << int(Space) << true << false;
        QTest::newRow("arrow") << int(Arrow) << true << false;
        QTest::newRow("program") << int(Program) << true << false;
        QTest::newRow("program, hidden") << int(Program) << false << false;
        QTest::newRow("program, hidden and disabled") << int(Program) << false << true;
    }
    void becomingCheckedClicksOnce() {
        QFETCH(int, way);
        QFETCH(bool, shown);
        QFETCH(bool, disabled);
        Group g;
        if (shown)
            QVERIFY(g.show());
        g.b[1]->setDisabled(disabled);

        g.check(Way(way), 1);
        // The handler ran once, with the old button already unchecked.
        QCOMPARE(g.log, QStringList{"1:010"});
        QCOMPARE(g.states(), "010");
    }

    void checkedButtonClicksNothing_data() {
        QTest::addColumn<int>("way");
        QTest::newRow("mouse") << int(Mouse);
        QTest::newRow("space") << int(Space);
        QTest::newRow("program") << int(Program);
    }
    void checkedButtonClicksNothing() {
        QFETCH(int, way);
        Group g;
        QVERIFY(g.show());
        g.check(Way(way), 1);
        g.log.clear();

        g.check(Way(way), 1);
        QCOMPARE(g.log, QStringList{});
        QCOMPARE(g.states(), "010");
    }

    void silentChangesClickNothing() {
        Group g;
        g.b[2]->setCheckedSilently(true);
        QCOMPARE(g.states(), "001");
        // The stored state may have no button checked at all.
        g.b[2]->setCheckedSilently(false);
        QCOMPARE(g.states(), "000");
        QCOMPARE(g.log, QStringList{});

        // The group is still exclusive, for loud and silent changes alike.
        g.b[1]->setChecked(true);
        g.b[2]->setCheckedSilently(true);
        QCOMPARE(g.log, QStringList{"1:010"});
        QCOMPARE(g.states(), "001");
    }

    void handlerChangesTheGroup_data() {
        QTest::addColumn<int>("way");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("mouse, silent") << int(Mouse) << true << QStringList{"1:010"};
        QTest::newRow("mouse, loud") << int(Mouse) << false << QStringList{"1:010", "2:001"};
        QTest::newRow("program, silent") << int(Program) << true << QStringList{"1:010"};
        QTest::newRow("program, loud") << int(Program) << false << QStringList{"1:010", "2:001"};
    }
    void handlerChangesTheGroup() {
        QFETCH(int, way);
        QFETCH(bool, silent);
        QFETCH(QStringList, log);
        Group g;
        QVERIFY(g.show());
        // A handler that overrules the user's choice from inside the click.
        QObject::connect(g.b[1], &TRadioButton::Click, [&] {
            if (silent)
                g.b[2]->setCheckedSilently(true);
            else
                g.b[2]->setChecked(true);
        });

        g.check(Way(way), 1);
        QCOMPARE(g.log, log);
        QCOMPARE(g.states(), "001");
        // Nothing of the nested change is left over: the next click works as usual.
        g.log.clear();
        g.check(Program, 0);
        QCOMPARE(g.log, QStringList{"0:100"});
    }
};

QTEST_MAIN(TestRadioButton)
#include "test_radio_button.moc"
