#pragma once
// File > History: the newest records of the commissioning history (up to 2000), newest
// first, with a filter, an export to CSV and the chosen record in detail (the state found
// and the state left side by side, then the writes). It reads the file on opening; it never
// changes a record.

#include "core/history/history_store.h"

#include <QDialog>
#include <QString>

#include <filesystem>
#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The dialog's words in one language (lang.cpp holds both).
struct THistoryTexts {
    QString title, filterLabel, exportButton, closeButton, csvFilter, exportFailed;
    QString time, tag, port, firmware, result, changes;  // the table's columns
    QString noRecords, setting, asFound, asLeft, writes, from, to, outcome, readBack;
    QString done, failed, readBackDiffers, open;  // results and outcomes
    QString started, ended, operatorName, file, error, unit, command;
};
THistoryTexts HistoryTexts(int language);

class THistoryDialog : public QDialog {
    Q_OBJECT
public:
    // A setting's caption and a value's text as the window shows them.
    using CaptionOf = std::function<QString(const TParam&)>;
    using ValueTextOf = std::function<QString(const TParam&, std::int32_t)>;

    THistoryDialog(const std::filesystem::path& file, const THistoryTexts& texts, CaptionOf caption,
                   ValueTextOf valueText, QWidget* parent = nullptr);

    // For tests: where the export goes instead of asking with the file dialog (empty: cancelled).
    std::function<QString(const QString& caption, const QString& filter)> exportFileName;

    QLineEdit* filterBox() const { return filter_; }
    QTableWidget* table() const { return table_; }
    QTableWidget* stateTable() const { return states_; }
    QTableWidget* writeTable() const { return writes_; }
    QLabel* summary() const { return summary_; }
    QLabel* status() const { return status_; }
    // The records shown by the filter, newest first.
    std::vector<const HistoryRecord*> shownRecords() const;
    // Writes the records shown as CSV; false (with the reason in status()) when it could not.
    bool exportCsv(const QString& path);

public slots:
    void applyFilter();
    void showDetail();
    void exportClicked();

private:
    QString resultText(HistoryResult result) const;
    QString outcomeText(HistoryOutcome outcome) const;
    QString valueText(const TParam& param, std::optional<std::int32_t> value) const;
    static QString timeText(const std::string& utc);

    THistoryTexts texts_;
    CaptionOf caption_;
    ValueTextOf valueText_;
    std::vector<HistoryRecord> records_;
    QLineEdit* filter_ = nullptr;
    QPushButton* export_ = nullptr;
    QTableWidget *table_ = nullptr, *states_ = nullptr, *writes_ = nullptr;
    QLabel *summary_ = nullptr, *status_ = nullptr;
};
