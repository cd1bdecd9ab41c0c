#pragma once
// The report of a record of the history: the page the window saves for a connection that
// wrote (report_page.h), made from what the record holds. The web view serves it as the
// record's certificate. The signal path is drawn from the settings, without widgets.

#include "report/report_page.h"

#include "core/history/history_store.h"

// The page in `language` (0 Czech, 1 English). The moment is the record's end (its start
// while it is open), in this machine's time zone; `program` names the one making the PDF.
ReportPage RecordReportPage(const HistoryRecord& record, int language, const QString& program);

// The signal path as the window's tab shows it (both channels into the operation, then the
// output), drawn for `state` at `scale` device pixels per point. A setting the state does
// not hold is shown with nothing chosen.
QImage SignalPathPicture(const PartialConfig& state, int language, qreal scale);
