// The File menu's configuration commands against the virtual unit: saving what the unit
// holds, loading a file into it with its confirmation, the files refused, and a line that
// drops while the file is written.
#include "../editor/editor_fixture.h"

#include "core/files/config_file.h"
#include "core/unit/unit_info.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

namespace {

// The questions the window asks, answered and recorded.
struct Answers {
    QString path;      // the file chosen; empty cancels the file dialog
    bool ok = true;    // the answer to the confirmation
    QStringList asked; // caption, proposed path or folder, filter
    bool confirmed = false;
    QString question, changes;
    QMessageBox::StandardButtons buttons;

    void install(TFrmMain& w)
    {
        w.Dialogs.saveFileName = [this](const QString& caption, const QString& proposed, const QString& filter) {
            asked = {caption, proposed, filter};
            return path;
        };
        w.Dialogs.openFileName = [this](const QString& caption, const QString& folder, const QString& filter) {
            asked = {caption, folder, filter};
            return path;
        };
        w.Dialogs.confirm = [this](QMessageBox& box) {
            confirmed = true;
            question = box.text();
            changes = box.informativeText();
            buttons = box.standardButtons();
            return ok;
        };
    }
};

const TParam& key(const char* k) { return *ParamForKey(k); }


QString writeFile(const QTemporaryDir& dir, const char* name, const std::string& text)
{
    const QString path = dir.filePath(QLatin1String(name));
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write(QByteArray::fromStdString(text));
    return path;
}

std::vector<std::uint8_t> writtenAddresses(VirtualUnit& u)
{
    std::vector<std::uint8_t> addresses;
    for (const auto& [address, value] : u.writes())
        addresses.push_back(address);
    return addresses;
}

struct FileFixture : EditorFixture {
    QTemporaryDir dir;
    Answers answers;
    FileFixture() { answers.install(w()); }
};

}  // namespace

class TestConfigFiles : public QObject {
    Q_OBJECT
private slots:
    // The three commands sit above Program a series, History, History server and Close, apart from them, and
    // work only while a unit is connected; Program a series only while none is.
    void commandsFollowTheConnection()
    {
        FileFixture f;
        TFrmMain& w = f.w();
        const QList<QAction*> items = w.MenuFile->actions();
        QCOMPARE(items.size(), 9);
        QCOMPARE(items[0], w.MFileSaveConfig);
        QCOMPARE(items[1], w.MFileLoadConfig);
        QCOMPARE(items[2], w.MFileSaveReport);
        QVERIFY(items[3]->isSeparator());
        QCOMPARE(items[4], w.MFileSeries);
        QCOMPARE(items[5], w.MFileHistory);  // History… apart, connected or not
        QCOMPARE(items[6], w.MFileServer);
        QVERIFY(items[7]->isSeparator());
        QCOMPARE(items[8], w.MFileClose);
        const QAction* commands[] = {w.MFileSaveConfig, w.MFileLoadConfig, w.MFileSaveReport};
        auto enabled = [&commands, &w](bool expected) {
            for (const QAction* a : commands)
                if (a->isEnabled() != expected)
                    return false;
            return w.MFileSeries->isEnabled() == !expected;
        };

        QVERIFY(enabled(false));
        QVERIFY(f.connect());
        QVERIFY(enabled(true));
        w.MCommEnd->trigger();
        QVERIFY(enabled(false));
        f.connectTo();
        QVERIFY(enabled(true));
        f.line->hangUp();  // the connect panel comes back through the line-error box
        QTRY_VERIFY(f.onConnectPanel());
        QVERIFY(enabled(false));
        // A failed connect leaves them off.
        f.unit().faults.silent = true;
        f.connectTo();
        QVERIFY(f.onConnectPanel());
        QVERIFY(enabled(false));
    }

    void commandTextsInBothLanguages_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("Czech") << 0
                               << QStringList{"Uložit konfiguraci…", "Načíst konfiguraci…", "Uložit protokol (PDF)…",
                                              "Konec"};
        QTest::newRow("English") << 1
                                 << QStringList{"Save configuration…", "Load configuration…", "Save report (PDF)…",
                                                "Close"};
    }
    void commandTextsInBothLanguages()
    {
        QFETCH(int, language);
        QFETCH(QStringList, texts);
        FileFixture f;
        TFrmMain& w = f.w();
        w.SetLang(1 - language);
        (language ? w.MLangEN : w.MLangCZ)->trigger();
        QCOMPARE((QStringList{w.MFileSaveConfig->text(), w.MFileLoadConfig->text(), w.MFileSaveReport->text(),
                              w.MFileClose->text()}),
                 texts);
        // The dialogs are named after their command and offer JSON files.
        QVERIFY(f.connect());
        f.answers.path.clear();
        w.MFileLoadConfig->trigger();
        QCOMPARE(f.answers.asked.value(0), texts[1].chopped(1));
        QVERIFY(f.answers.asked.value(2).contains(QStringLiteral("(*.json)")));
        QCOMPARE(w.MsgOr, QString::fromUtf8(language ? " or " : " nebo "));
    }

    // The file holds what the unit holds, read afresh: a value typed and not yet written
    // is not in it, and a box says so.
    void saveWritesWhatTheUnitHolds()
    {
        FileFixture f;
        TFrmMain& w = f.w();
        QVERIFY(f.connect());
        // Changed behind the window's back since the connection's load.
        f.unit().setWord(key("filter").address, ftPolynomial);
        f.unit().setWord(key("ao.end").address, std::uint16_t(-1234));
        f.type("SpnEdtIN1END", QStringLiteral("777"));
        QVERIFY(f.markShown("LblIN1ENDCH"));
        f.answers.path = f.dir.filePath(QStringLiteral("bench"));  // no suffix typed
        f.unit().clearLog();

        w.MFileSaveConfig->trigger();

        QCOMPARE(f.answers.asked.value(0), QStringLiteral("Uložit konfiguraci"));
        QCOMPARE(QFileInfo(f.answers.asked.value(1)).fileName(),
                 QStringLiteral("RD14_1.101-120521_%1.json").arg(QDate::currentDate().toString(Qt::ISODate)));
        QVERIFY(f.answers.asked.value(2).contains(QStringLiteral("(*.json)")));
        QVERIFY(f.unit().writes().empty());
        QCOMPARE(int(f.unit().framesReceived().size()), 12);

        const ConfigFileRead read = ReadConfigFilePath(f.dir.filePath(QStringLiteral("bench.json")).toStdString());
        QVERIFY(read.file);
        TDeviceConfig unit;
        for (const TParam& p : ParamMap())
            unit.*p.field = p.decode(f.unit().word(p.address));
        QCOMPARE(unit.IN1END, 10000);
        QVERIFY(read.file->settings == AllSettings(unit));
        QCOMPARE(read.file->unit.firmware, std::string("1.101/120521"));
        QCOMPARE(read.file->unit.port, std::string("DEMO"));
        QCOMPARE(read.file->unit.type, std::optional<int>(MathUnitType));
        QCOMPARE(QString::fromStdString(read.file->unit.description), w.StatusText(0));
        QVERIFY(!read.file->saved.empty());

        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(f.boxes[0].text, w.MsgMarksNotSaved);
        QCOMPARE(f.boxes[0].informative, QStringLiteral("Kanál 1 – Konec: 777"));
        // The screen keeps what was typed.
        QVERIFY(f.markShown("LblIN1ENDCH"));
        QCOMPARE(f.text("SpnEdtIN1END"), QStringLiteral("777"));
        QVERIFY(f.onConfigPanel());

        // Without a pending value there is no box; a cancelled dialog reads nothing.
        f.enter("SpnEdtIN1END");
        f.boxes.clear();
        w.MFileSaveConfig->trigger();
        QVERIFY(f.boxes.empty());
        f.unit().clearLog();
        f.answers.path.clear();
        w.MFileSaveConfig->trigger();
        QVERIFY(f.unit().framesReceived().empty());
    }

    // A save replaces an existing file whole; one that cannot be written says why and
    // leaves nothing behind.
    void saveReplacesOrSaysWhy()
    {
        FileFixture f;
        TFrmMain& w = f.w();
        QVERIFY(f.connect());
        const QString path = f.dir.filePath(QStringLiteral("čerpadlo.json"));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(100000, 'x'));  // longer than any configuration
        }
        f.answers.path = path;
        w.MFileSaveConfig->trigger();
        QVERIFY(f.boxes.empty());
        const ConfigFileRead read = ReadConfigFilePath(path.toStdString());
        QVERIFY(read.file);
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("čerpadlo.json")});

        f.answers.path = f.dir.filePath(QStringLiteral("missing/rd14.json"));
        w.MFileSaveConfig->trigger();
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].text, w.MsgFileNotSaved.arg(QStringLiteral("rd14.json")));
        QVERIFY(!f.boxes[0].informative.isEmpty());
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("čerpadlo.json")});
    }

    // OK writes only the words that differ, in the safe order, each read back; the screen
    // then shows what the unit holds.
    void loadWritesTheDifferencesAndRedraws()
    {
        FileFixture f;
        TFrmMain& w = f.w();
        f.unit().setWord(key("reaction").address, sl35mADrop);  // leaving 3.5 mA: the reaction first
        QVERIFY(f.connect());
        f.type("SpnEdtOUTZERO", QStringLiteral("55"));  // typed, then replaced by the file's value
        const PartialConfig changes = {{&key("ai1.range"), sr0_20mA}, {&key("ao.range"), sr0_10V},
                                       {&key("ai1.end"), 5000},       {&key("operation"), opSqrt},
                                       {&key("reaction"), slMaxRise}, {&key("ao.begin"), -20}};
        f.answers.path = writeFile(f.dir, "replacement.json", fileWith(changes));
        f.unit().clearLog();

        w.MFileLoadConfig->trigger();

        QVERIFY(f.boxes.empty());
        QVERIFY(f.answers.confirmed);
        QCOMPARE(f.answers.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(f.answers.question, w.MsgConfirmLoad.arg(QStringLiteral("replacement.json")));
        // In reading order, with the window's captions; the unit's value first.
        QCOMPARE(f.answers.changes.split(u'\n'),
                 (QStringList{"Kanál 1: 4 - 20 mA DC → 0 - 20 mA DC", "Kanál 1 – Konec: 10000 → 5000",
                              "Operace: Součet → Odmocnina", "Výstup: 4 - 20 mA DC → 0 - 10 V DC",
                              "Výstup – Počátek: 0 → -20",
                              "Chybové hlášení 4mA - 20mA (x<3,8mA nebo x>20,2mA): Výstup nastaven na 3,5 mA → "
                              "Výstup nastaven na 21 mA nebo 10,4 V"}));
        // The differences only, the reaction before the output leaves 4-20 mA.
        QCOMPARE(writtenAddresses(f.unit()), (std::vector<std::uint8_t>{4, 44, 96, 102, 82, 6}));
        for (const ConfigSetting& s : changes)
            QCOMPARE(s.param->decode(f.unit().word(s.param->address)), s.value);

        QVERIFY(f.onConfigPanel());
        QVERIFY(!w.Loading);
        QVERIFY(f.button("RdBtnAI1_020")->isChecked());
        QVERIFY(f.button("RdBtnAO_010")->isChecked());
        QVERIFY(f.button("RdBtnSQRT")->isChecked());
        QVERIFY(f.button("RdBtnMaxRise")->isChecked());
        QVERIFY(!f.shownOnItsTab(w.GrpBxAI2));
        QCOMPARE(f.text("SpnEdtIN1END"), QStringLiteral("5000"));
        QCOMPARE(f.text("SpnEdtOUTZERO"), QStringLiteral("-20"));
        QVERIFY(!f.markShown("LblOUTZEROCH"));
        QVERIFY(w.DeviceConfig == WithSettings(w.DeviceConfig, changes));
    }

    void loadInEnglishUsesTheEnglishCaptions()
    {
        FileFixture f;
        TFrmMain& w = f.w();
        w.MLangEN->trigger();
        QVERIFY(f.connect());
        f.answers.path = writeFile(f.dir, "en.json", fileWith({{&key("filter"), ftMovingAverage}, {&key("ai2.begin"), 3}}));
        w.MFileLoadConfig->trigger();
        QCOMPARE(f.answers.changes.split(u'\n'),
                 (QStringList{"Channel 2 – Zero: 0 → 3",
                              "Filter type: Without filter ( Output response cca. 180ms ) → Moving average ( Output "
                              "response cca. 600ms )"}));
        QCOMPARE(f.answers.question, QStringLiteral("Write these changes from the file en.json to the unit?"));
    }

    // Cancel at the confirmation: the unit was read, nothing was written, the screen is as it was.
    void cancelledLoadWritesNothing()
    {
        FileFixture f;
        TFrmMain& w = f.w();
        QVERIFY(f.connect());
        f.type("SpnEdtIN2END", QStringLiteral("4321"));
        f.answers.path = writeFile(f.dir, "other.json", fileWith({{&key("ao.end"), 20000}}));
        f.answers.ok = false;
        f.unit().clearLog();

        w.MFileLoadConfig->trigger();

        QVERIFY(f.answers.confirmed);
        QCOMPARE(f.answers.changes, QStringLiteral("Výstup – Konec: 10000 → 20000"));
        QVERIFY(f.unit().writes().empty());
        QCOMPARE(int(f.unit().framesReceived().size()), 12);
        QVERIFY(f.boxes.empty());
        QVERIFY(f.onConfigPanel());
        QCOMPARE(f.text("SpnEdtIN2END"), QStringLiteral("4321"));
        QVERIFY(f.markShown("LblIN2ENDCH"));
        QCOMPARE(f.text("SpnEdtOUTEND"), QStringLiteral("10000"));
    }

    void fileTheUnitAlreadyHoldsWritesNothing()
    {
        FileFixture f;
        TFrmMain& w = f.w();
        QVERIFY(f.connect());
        f.answers.path = writeFile(f.dir, "same.json", fileWith({}));
        w.MFileLoadConfig->trigger();
        QVERIFY(!f.answers.confirmed);
        QVERIFY(f.unit().writes().empty());
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].icon, QMessageBox::Information);
        QCOMPARE(f.boxes[0].text, w.MsgNothingToLoad.arg(QStringLiteral("same.json")));
    }

    // A unit whose firmware has no reaction (1.000/000000): the file's reaction is left alone
    // and one line says so; its word 44, whatever it holds, neither blocks the output nor is
    // saved. The window still hides the reaction group.
    void olderFirmwareLeavesTheReactionAlone()
    {
        FileFixture f;
        TFrmMain& w = f.w();
        f.unit().version = 1000000000;
        f.unit().setWord(key("reaction").address, sl35mADrop);
        QVERIFY(f.connect());
        QVERIFY(!f.shownOnItsTab(w.GrpBxSignalLimit));
        const QString leftAlone = QStringLiteral(
            "Chybové hlášení 4mA - 20mA (x<3,8mA nebo x>20,2mA): "
            "firmware tohoto matematického členu toto nastavení nemá, ponecháno beze změny");

        f.answers.path = writeFile(f.dir, "newer.json",
                                   fileWith({{&key("ao.range"), sr0_20mA}, {&key("reaction"), slZeroDrop}}));
        f.unit().clearLog();
        w.MFileLoadConfig->trigger();
        QVERIFY(f.boxes.empty());
        QVERIFY(f.answers.confirmed);
        QCOMPARE(f.answers.changes.split(u'\n'),
                 (QStringList{"Výstup: 4 - 20 mA DC → 0 - 20 mA DC", QString(), leftAlone}));
        QCOMPARE(writtenAddresses(f.unit()), (std::vector<std::uint8_t>{6}));
        QCOMPARE(f.unit().word(key("reaction").address), std::uint16_t(sl35mADrop));
        QVERIFY(!f.shownOnItsTab(w.GrpBxSignalLimit));

        // Nothing else differs: nothing to load, and the same line.
        f.answers = {};
        f.answers.install(w);
        f.answers.path = writeFile(f.dir, "reaction.json",
                                   fileWith({{&key("ao.range"), sr0_20mA}, {&key("reaction"), slMaxRise}}));
        f.unit().clearLog();
        w.MFileLoadConfig->trigger();
        QVERIFY(!f.answers.confirmed);
        QVERIFY(f.unit().writes().empty());
        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].text, w.MsgNothingToLoad.arg(QStringLiteral("reaction.json")));
        QCOMPARE(f.boxes[0].informative, leftAlone);

        // Saved without it.
        f.boxes.clear();
        f.answers.path = f.dir.filePath(QStringLiteral("older.json"));
        w.MFileSaveConfig->trigger();
        const ConfigFileRead read = ReadConfigFilePath(f.answers.path.toStdString());
        QVERIFY(read.file);
        QCOMPARE(read.file->unit.firmware, std::string("1.000/000000"));
        QCOMPARE(int(read.file->settings.size()), 11);
        for (const ConfigSetting& s : read.file->settings)
            QVERIFY(s.param != &key("reaction"));
    }

    // A refused file gives one box that says why or what to change, and nothing is written;
    // a file that cannot be used as it stands is refused before the unit is asked anything.
    void refusedFiles_data()
    {
        QTest::addColumn<bool>("voltageUnit");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("unitRead");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informative");  // a part of it

        QTest::newRow("not JSON") << false << QByteArray("{\"format\": ") << false
                                  << "Soubor refused.json nelze načíst. Do matematického členu nebylo nic zapsáno."
                                  << "Soubor není konfigurační soubor: text není JSON (";
        QTest::newRow("an unknown key")
            << false << QByteArray::fromStdString(fileWith({})).replace("\"filter\"", "\"filtr\"") << false
            << "Soubor refused.json nelze načíst. Do matematického členu nebylo nic zapsáno."
            << "Neznámý klíč „filtr“ v „configuration“; použijte ai1.range, ao.range, filter, ai2.range, ai1.begin, "
               "ai1.end, ai2.begin, ai2.end, ao.begin, ao.end, operation nebo reaction.";
        QTest::newRow("a value no unit takes")
            << false << QByteArray::fromStdString(fileWith({{&key("ai1.begin"), 30000}})) << false
            << "Soubor refused.json nelze načíst. Do matematického členu nebylo nic zapsáno."
            << "„ai1.begin“: 30000 je mimo hodnoty, které matematický člen přijme; použijte celé číslo od -29999 do 29999.";
        QTest::newRow("a value of the wrong kind")
            << false << QByteArray::fromStdString(fileWith({})).replace("\"none\"", "\"fast\"") << false
            << "Soubor refused.json nelze načíst. Do matematického členu nebylo nic zapsáno."
            << "„filter“: \"fast\" není platná volba; použijte none, moving-average nebo polynomial.";
        QTest::newRow("a voltage range for a current unit")
            << false << QByteArray::fromStdString(fileWith({{&key("ai2.range"), sr0_10V}})) << true
            << "Soubor refused.json patří k jinému typu matematického členu: „Kanál 2“ tohoto členu umí jen 0 - 20 mA DC "
               "nebo 4 - 20 mA DC."
            << "Změňte v souboru „Kanál 2“ na 0 - 20 mA DC nebo 4 - 20 mA DC. Nic nebylo zapsáno.";
        QTest::newRow("a current range for a voltage unit")
            << true << QByteArray::fromStdString(fileWith({{&key("ai2.range"), sr4_20mA}, {&key("filter"), ftPolynomial}}))
            << true << "Soubor refused.json patří k jinému typu matematického členu: „Kanál 2“ tohoto členu umí jen 0 - 10 V DC."
            << "Změňte v souboru „Kanál 2“ na 0 - 10 V DC. Nic nebylo zapsáno.";
        QTest::newRow("3.5 mA without the 4-20 mA output")
            << false
            << QByteArray::fromStdString(fileWith({{&key("ao.range"), sr0_20mA}, {&key("reaction"), sl35mADrop}}))
            << true
            << "Hlášení poklesem výstupu na 3,5 mA je možné pouze pro proudový výstup 4 - 20mA."
            << "Změňte v souboru „Výstup“ na 4 - 20 mA DC, nebo „Chybové hlášení 4mA - 20mA (x<3,8mA nebo "
               "x>20,2mA)“ na jinou volbu. Nic nebylo zapsáno.";
    }
    void refusedFiles()
    {
        QFETCH(bool, voltageUnit);
        QFETCH(QByteArray, text);
        QFETCH(bool, unitRead);
        QFETCH(QString, message);
        QFETCH(QString, informative);

        FileFixture f;
        TFrmMain& w = f.w();
        if (voltageUnit)
            f.unit().setWord(key("ai2.range").address, sr0_10V);
        QVERIFY(f.connect());
        f.answers.path = writeFile(f.dir, "refused.json", text.toStdString());
        f.unit().clearLog();

        w.MFileLoadConfig->trigger();

        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(f.boxes[0].text, message);
        QVERIFY2(f.boxes[0].informative.contains(informative), qPrintable(f.boxes[0].informative));
        QVERIFY(!f.answers.confirmed);
        QVERIFY(f.unit().writes().empty());
        QCOMPARE(int(f.unit().framesReceived().size()), unitRead ? 12 : 0);
        QVERIFY(f.onConfigPanel());
    }

    // The line fails after some of the file is written: the first box of the load names
    // what was written, then the link is reported lost and the connect panel comes back.
    void lineFailsMidLoad_data()
    {
        // The line drops, and its own box comes first; or the unit falls silent.
        QTest::addColumn<bool>("hangUp");
        QTest::newRow("line drops") << true;
        QTest::newRow("unit falls silent") << false;
    }
    void lineFailsMidLoad()
    {
        QFETCH(bool, hangUp);

        FileFixture f;
        TFrmMain& w = f.w();
        QVERIFY(f.connect());
        f.answers.path = writeFile(f.dir, "drop.json",
                                   fileWith({{&key("ai1.range"), sr0_20mA}, {&key("filter"), ftPolynomial},
                                             {&key("ai2.end"), 900}, {&key("ao.end"), 9000}}));
        // The twelve reads, then two words written and read back; the third write reaches
        // the unit, but its reply does not come back whole.
        const int answered = f.unit().framesAnswered() + 12 + 4;
        if (hangUp)
            f.unit().faults.hangUpAfterFrames = answered + 1;  // the drop ends the read of that reply
        else
            f.unit().faults.silentAfterFrames = answered;

        w.MFileLoadConfig->trigger();

        QStringList expected;
        if (hangUp)
            expected << w.MsgCableLost;
        // The write went out unconfirmed: the box says it may be in the unit.
        expected << w.MsgWriteMayBeWritten.arg(QStringLiteral("Kanál 2 – Konec")) << w.MsgLinkLost;
        QVERIFY(expected[hangUp ? 1 : 0].contains(QStringLiteral("možná zapsáno")));
        QCOMPARE(f.messages(), expected);
        QCOMPARE(f.boxes[hangUp ? 1 : 0].informative,
                 QStringLiteral("Kanál 1: 4 - 20 mA DC → 0 - 20 mA DC\n"
                                "Typ filtru: Bez filtru ( jednotkový skok cca. 180ms ) → Polynomický filtr ( "
                                "jednotkový skok cca. 400ms )"));
        QVERIFY(f.onConnectPanel());
        QCOMPARE(w.StatusText(0), w.MsgSelectPort);
        QVERIFY(!w.MFileLoadConfig->isEnabled());
        QVERIFY(!w.Loading);
        QCOMPARE(f.unit().word(key("ai1.range").address), std::uint16_t(sr0_20mA));
        QCOMPARE(f.unit().word(key("filter").address), std::uint16_t(ftPolynomial));
        QCOMPARE(f.unit().word(key("ao.end").address), std::uint16_t(10000));  // never sent
    }

    // The unit confirms a word but keeps another value: the box names it and what was
    // written; the unit is still there, and the screen shows what it holds.
    void readBackDiffers()
    {
        FileFixture f;
        TFrmMain& w = f.w();
        QVERIFY(f.connect());
        f.unit().faults.stuckWord = key("filter").address;
        f.answers.path = writeFile(f.dir, "stuck.json",
                                   fileWith({{&key("ai1.range"), sr0_10V}, {&key("filter"), ftMovingAverage},
                                             {&key("ao.end"), 9000}}));
        w.MFileLoadConfig->trigger();

        QCOMPARE(f.boxes.size(), size_t(1));
        QCOMPARE(f.boxes[0].text,
                 w.MsgReadBackDiffers.arg(QStringLiteral("Typ filtru"),
                                          QStringLiteral("Klouzavý průměr ( jednotkový skok cca. 600ms )"),
                                          QStringLiteral("Bez filtru ( jednotkový skok cca. 180ms )")));
        QCOMPARE(f.boxes[0].informative, QStringLiteral("Kanál 1: 4 - 20 mA DC → 0 - 10 V DC"));
        QVERIFY(f.onConfigPanel());
        QVERIFY(f.button("RdBtnAI1_010")->isChecked());
        QVERIFY(f.button("RdBtnFilt0")->isChecked());
        QCOMPARE(f.text("SpnEdtOUTEND"), QStringLiteral("10000"));
    }
};

QTEST_MAIN(TestConfigFiles)
#include "test_config_files.moc"
