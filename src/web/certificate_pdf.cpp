#include "web/certificate_pdf.h"

#include "report/record_report.h"

#include <QCoreApplication>
#include <QThread>

#include <future>

std::string QtCertificateMaker::render(const HistoryRecord& record, int language) const
{
    const QByteArray pdf = ReportPdf(RecordReportPage(record, language, QString::fromStdString(program_)));
    return std::string(pdf.constData(), std::size_t(pdf.size()));
}

std::optional<std::string> QtCertificateMaker::pdf(const HistoryRecord& record, int language)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return std::nullopt;
    if (QThread::currentThread() == app->thread())
        return render(record, language);
    // Shared with the job: a job still queued when the wait gives up finishes harmlessly.
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = done->get_future();
    const bool queued = QMetaObject::invokeMethod(
        app, [this, record, language, done] { done->set_value(render(record, language)); }, Qt::QueuedConnection);
    if (!queued || result.wait_for(CertificateTimeLimit) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}
