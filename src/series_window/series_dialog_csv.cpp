// The series dialog's CSV: one row per unit of the run, offered when the run ends.
#include "series_window/series_dialog.h"

#include "app/window_csv.h"
#include "app/window_files.h"
#include "core/files/atomic_file.h"
#include "core/files/csv_table.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

// Reached from the button and from runEnded. Without a unit nothing is asked, and an empty path,
// as a cancelled dialog gives, writes nothing.
void TSeriesDialog::askCsv()
{
    if (!run_ || run_->Units().empty())
        return;
    // A run saved on 4 March 2025 at 14:05 is proposed as RD14_series_2025-03-04_1405.csv; the
    // name has no colon, which Windows forbids in file names.
    const QString proposed = QStringLiteral("RD14_series_%1.csv")
                                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HHmm")));
    const QString last = host_.lastFolder();
    const QString folder = last.isEmpty() ? QDir::homePath() : last;
    const QString path = SaveFileName ? SaveFileName()
                                      : QFileDialog::getSaveFileName(this, QString(texts().SaveCsv).remove(QLatin1Char('&')),
                                                                     QDir(folder).filePath(proposed), texts().CsvFilter);
    if (!path.isEmpty())
        SaveCsv(path);
}

// Builds the whole table in memory from the current or last run, so it can be called while units
// are still being added.
std::string TSeriesDialog::Csv() const
{
    std::vector<CsvRow> rows = {
        {"number", "time", "port", "location", "firmware", "outcome", "settings written", "reason", "record"}};
    // With the system's list separator, as the history's export: the file is for a spreadsheet.
    const char separator = WindowCsvSeparator();
    // Before the first run the table is its header row alone.
    if (!run_)
        return CsvTable(rows, separator);
    for (const TSeriesUnit& u : run_->Units()) {
        // Looked up by port name in the list as it stands now, not as it was at the start: a port
        // no longer listed leaves the cell empty.
        QString location;
        for (const Port& p : ports_)
            if (p.candidate.port == u.report.port)
                location = adapterText(p.candidate);
        std::string written;
        // The keys share one cell with a space between them: two keys a and b give "a b", and a
        // unit with nothing written gives an empty cell.
        for (const AppliedChange& c : u.report.written)
            written += (written.empty() ? "" : " ") + std::string(c.param->key);
        // The cells must keep the order of the header above. The reason column serves both
        // outcomes: why a unit failed, or which settings were left alone on one that is done. A
        // record number of 0 becomes an empty cell.
        rows.push_back({std::to_string(u.number), u.time.toString(Qt::ISODate).toStdString(), u.report.port,
                        location.toStdString(), u.report.firmware, u.failed() ? "failed" : "done", written,
                        (u.failed() ? ReasonText(u.report) : leftAloneText(u.report)).toStdString(),
                        u.record ? std::to_string(u.record) : std::string()});
    }
    return CsvTable(rows, separator);
}

bool TSeriesDialog::SaveCsv(const QString& path)
{
    const FileWriteResult written = WriteFileAtomically(FilePath(path), Csv());
    if (!written.ok()) {
        note(Note::Other, texts().CsvNotSaved.arg(QFileInfo(path).fileName(), QString::fromStdString(FileWriteText(written))));
        return false;
    }
    note(Note::Csv, QDir::toNativeSeparators(path));
    return true;
}
