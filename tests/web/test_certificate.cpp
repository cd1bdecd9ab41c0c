// The web view's certificate of a record and the window's report of the same connection:
// the same page, read with pdftotext, but for the moment it names (the window's is when it
// was saved, the certificate's when the record was closed). The record goes to a history
// server of the test's own and is read back by a reader's login, as the web view reads it.
#include "../editor/editor_fixture.h"

#include "core/history/history_push.h"
#include "core/web/server_reader.h"
#include "support/pg_server.h"
#include "support/poppler_tool.h"
#include "web/certificate_pdf.h"

#include <QAction>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// The page's text, every run of white space one space, the moment (yyyy-MM-dd HH:mm) named.
QString pageText(const QString& pdf, bool* ok)
{
    QString text = RunPopplerTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}, ok).simplified();
    return text.replace(QRegularExpression(QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}")), QStringLiteral("<moment>"));
}
}  // namespace

class TestCertificate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // As bh35q's main sets it: the version the window's records carry.
        QCoreApplication::setApplicationVersion(QStringLiteral(BH35Q_VERSION));
        server = std::make_unique<TestPgServer>(true);
        QVERIFY2(server->started(), "the test's PostgreSQL did not start");
        QCOMPARE(QString::fromStdString(server->database("certificates")), QString());
        ServerInitReport report;
        const ServerError made = HistoryServer::init(server->admin("certificates"), report);
        QVERIFY2(!made, made.detail.c_str());
        QCOMPARE(QString::fromStdString(server->login("bench", "bench-pw")), QString());
        QCOMPARE(QString::fromStdString(
                     TestPgServer::sql(server->admin("certificates"), "GRANT " + report.benchRole + " TO bench")),
                 QString());
        QCOMPARE(QString::fromStdString(server->login("auditor", "auditor-pw")), QString());
        QCOMPARE(QString::fromStdString(
                     TestPgServer::sql(server->admin("certificates"), "GRANT " + report.readerRole + " TO auditor")),
                 QString());
    }
    void cleanupTestCase() { server.reset(); }

    void certificateReadsAsTheWindowsReport_data()
    {
        QTest::addColumn<int>("language");
        QTest::newRow("Czech") << 0;
        QTest::newRow("English") << 1;
    }
    void certificateReadsAsTheWindowsReport()
    {
        QFETCH(int, language);
        QTemporaryDir dir;
        const QString history = dir.filePath(QStringLiteral("history.sqlite"));
        {
            EditorFixture f(false, history.toStdString());
            TFrmMain& w = f.w();
            (language ? w.MLangEN : w.MLangCZ)->trigger();
            QVERIFY(f.connect());
            f.click("RdBtnAI1_020");
            f.click("RdBtnSub");
            f.click("RdBtnAO_010");
            w.Dialogs.saveFileName = [&](const QString&, const QString&, const QString&) {
                return dir.filePath(QStringLiteral("window.pdf"));
            };
            w.Dialogs.tag = [](const QString&) { return QStringLiteral("PS3 FT-101 <b>"); };
            w.MFileSaveReport->trigger();
            QVERIFY(f.boxes.empty());
            w.MCommEnd->trigger();  // closes the record
        }
        // To the server, and back as a reader reads it.
        auto opened = HistoryStore::open(history.toStdString());
        QVERIFY(opened.store);
        const std::string tls = "sslmode=verify-full&sslrootcert=" + server->caFile().string();
        auto pushing = HistoryServer::connect(server->bench("bench", "certificates", "localhost", tls));
        QVERIFY2(pushing.server, pushing.error.detail.c_str());
        PushCount count;
        QVERIFY(!PushHistory(*opened.store, *pushing.server, count));
        std::string station;
        QVERIFY(!opened.store->station(station));
        ServerReaderSource source("host=localhost port=" + std::to_string(server->port()) +
                                  " dbname=certificates sslrootcert=" + server->caFile().string());
        std::unique_ptr<HistoryReader> reader;
        const SignInError signedIn = source.connect("auditor", "auditor-pw", reader);
        QVERIFY2(!signedIn, signedIn.detail.c_str());
        RecordDetail detail;
        std::vector<HistoryRecord> local;
        QVERIFY(!opened.store->list({}, local));
        QVERIFY(!local.empty());
        QVERIFY(!reader->record(station, local.front().id, detail));

        const QtCertificateMaker maker("bh35q-web test");
        const std::string pdf = maker.render(detail.listed.record, language);
        QFile web(dir.filePath(QStringLiteral("web.pdf")));
        QVERIFY(web.open(QIODevice::WriteOnly));
        web.write(pdf.data(), qint64(pdf.size()));
        web.close();

        bool ok = false;
        const QString windowText = pageText(dir.filePath(QStringLiteral("window.pdf")), &ok);
        QVERIFY2(ok, qPrintable(windowText));
        const QString webText = pageText(web.fileName(), &ok);
        QVERIFY2(ok, qPrintable(webText));
        QVERIFY2(windowText.contains(QStringLiteral("<moment>")), qPrintable(windowText));
        QCOMPARE(webText, windowText);
        QVERIFY2(webText.contains(language ? QStringLiteral("Tag PS3 FT-101 <b>") : QStringLiteral("Označení PS3 FT-101 <b>")),
                 qPrintable(webText));

        // One A4 page with the picture of the signal path, drawn without the window.
        const QString info = RunPopplerTool(QStringLiteral("pdfinfo"), {web.fileName()}, &ok);
        QVERIFY2(ok, qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))), qPrintable(info));
        QVERIFY2(info.contains(QStringLiteral("(A4)")), qPrintable(info));
        const QStringList images = RunPopplerTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), web.fileName()}, &ok)
                                       .split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(ok);
        QCOMPARE(images.size(), 3);  // two heading lines, one image
    }

private:
    std::unique_ptr<TestPgServer> server;
};

QTEST_MAIN(TestCertificate)
#include "test_certificate.moc"
