#pragma once
// The certificates of the web view: the record's report (report/record_report.h) drawn by
// Qt on the application's own thread, where its Qt objects live. A request's thread hands
// the record over and waits, within a bound, for the PDF.

#include "core/web/web_app.h"

#include <chrono>

// How long a request waits for its certificate.
inline constexpr std::chrono::seconds CertificateTimeLimit{20};

class QtCertificateMaker : public CertificateMaker {
public:
    // `program`: the name and version of the program, the PDF's creator.
    explicit QtCertificateMaker(std::string program) : program_(std::move(program)) {}
    // Safe from any thread while the application's event loop runs.
    std::optional<std::string> pdf(const HistoryRecord& record, int language) override;
    // The same on the application's thread itself.
    std::string render(const HistoryRecord& record, int language) const;

private:
    std::string program_;
};
