#pragma once
// The one-page commissioning report as a PDF (A4, 300 dpi): what it says is given, how it
// is laid out is here. The window fills it from a connection (src/app/report.cpp), the web
// view from a record of the history (record_report.h). Needs a QGuiApplication (the
// offscreen platform on a server), never widgets.

#include <QImage>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class QIODevice;

struct ReportPage {
    QString title;    // the heading, and the PDF's title
    QString creator;  // the PDF's creator: the program and its version
    // The program, the moment, the port, the unit...: caption and value.
    std::vector<std::pair<QString, QString>> about;
    QString settingsHeading;
    // The settings in two states: a header row, then one row a setting, three columns
    // (the setting, as found, as left). Empty: `settings` is shown instead, one state.
    std::vector<QStringList> states;
    std::vector<std::pair<QString, QString>> settings;
    QString pictureHeading;
    QImage picture;  // the signal path; its device pixel ratio gives its size on the page
    QStringList signatures;  // the captions under the lines to sign on
};

// Writes the page as a PDF to `out`.
void WriteReportPdf(const ReportPage& page, QIODevice& out);
QByteArray ReportPdf(const ReportPage& page);
