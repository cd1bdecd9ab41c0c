// Help › About BH35_Q: the libraries built with, as the bill of materials lists them, with the
// Qt the window runs; and the Qt of the table is the Qt compiled against and running.
#include "../support/window_fixture.h"
#include "app/about_box.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>

// Compares the About box with the table of built-in libraries, once per language, after checking
// the Qt entry of that table on its own. The box is examined inside the callback given to
// ShowAbout, so its labels are read while the dialog exists. Rows are looked up by library name,
// which leaves their order free; just the first and last lines have fixed places.
class TestAbout : public QObject {
    Q_OBJECT
private slots:
    void qtOfTheTableIsTheQtCompiledAgainstAndRunning()
    {
        const BuiltComponent* qt = FindBuiltComponent("Qt");
        // QVERIFY returns from the slot when it fails, so the pointer is not followed when the
        // table has no Qt entry.
        QVERIFY(qt);
        // The macro is fixed when this test is compiled, while qVersion() answers from the library
        // loaded, so the two comparisons can fail separately.
        QCOMPARE(QString::fromUtf8(qt->version.data(), qsizetype(qt->version.size())), QStringLiteral(QT_VERSION_STR));
        QCOMPARE(QString::fromUtf8(qt->version.data(), qsizetype(qt->version.size())), QString::fromLatin1(qVersion()));
    }

    // Qt Test pairs this with the slot of the same name without _data and runs that slot once per
    // row. The first column is the number handed to SetLang: 0 for Czech, 1 for English.
    void aboutShowsEveryLibraryInEitherLanguage_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("builtWith");
        QTest::addColumn<QString>("running");
        QTest::newRow("Czech") << 0 << QStringLiteral("O programu BH35_Q…") << QStringLiteral("O programu BH35_Q")
                               << QStringLiteral("Sestaveno s knihovnami, jak je uvádí kusovník bh35q.cdx.json:")
                               << QStringLiteral("Za běhu:");
        QTest::newRow("English") << 1 << QStringLiteral("About BH35_Q…") << QStringLiteral("About BH35_Q")
                                 << QStringLiteral("Built with, as the bill of materials bh35q.cdx.json lists them:")
                                 << QStringLiteral("Running:");
    }
    void aboutShowsEveryLibraryInEitherLanguage()
    {
        QFETCH(int, language);
        QFETCH(QString, command);
        QFETCH(QString, title);
        QFETCH(QString, builtWith);
        QFETCH(QString, running);
        WindowFixture f;
        TFrmMain& w = f.w();
        w.SetLang(language);

        // Under Help, whose menu holds it.
        auto* help = w.findChild<QMenu*>(QStringLiteral("MenuHelp"));
        QVERIFY(help);
        QVERIFY(help->actions().contains(w.MHelpAbout));
        QCOMPARE(w.MHelpAbout->text(), command);

        // A failed check inside the callback leaves the callback alone, and a callback that is not
        // called checks nothing. The flag, set before the first check, turns the second case into
        // a failure.
        bool seen = false;
        w.ShowAbout([&](QDialog& box) {
            seen = true;
            QCOMPARE(box.windowTitle(), title);
            auto* program = box.findChild<QLabel*>(QStringLiteral("AboutProgram"));
            auto* table = box.findChild<QLabel*>(QStringLiteral("AboutComponents"));
            QVERIFY(program && table);
            QCOMPARE(program->text(), w.LblProgVersion->text());
            QCOMPARE(table->textFormat(), Qt::PlainText);
            const QStringList lines = table->text().split(QLatin1Char('\n'));
            QCOMPARE(lines.first(), builtWith);
            for (const BuiltComponent& c : BuiltComponents()) {
                const QString name = QString::fromUtf8(c.name.data(), qsizetype(c.name.size()));
                const QString version = QString::fromUtf8(c.version.data(), qsizetype(c.version.size()));
                const QString debian = QString::fromUtf8(c.debianVersion.data(), qsizetype(c.debianVersion.size()));
                // The space after the name keeps a short name from matching a longer one that
                // starts alike: "  Qt " does not match a row for "QtExtra".
                const auto row = std::find_if(lines.begin(), lines.end(), [&](const QString& line) {
                    return line.startsWith(QStringLiteral("  ") + name + QLatin1Char(' '));
                });
                QVERIFY2(row != lines.end(), qPrintable(name));
                QVERIFY2(row->contains(QLatin1Char(' ') + version), qPrintable(*row));
                // An entry without a Debian version passes here, since every string contains the
                // empty one.
                QVERIFY2(row->contains(debian), qPrintable(*row));
            }
            QVERIFY2(lines.last().startsWith(running + QStringLiteral(" Qt ") + QString::fromLatin1(qVersion())),
                     qPrintable(lines.last()));
        });
        QVERIFY(seen);
    }
};

QTEST_MAIN(TestAbout)
#include "test_about.moc"
