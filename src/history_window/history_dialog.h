#pragma once
// File > History: the newest records of the commissioning history (up to 2000), newest
// first, with a filter, an export to CSV and the chosen record in detail (the state found
// and the state left side by side, then the writes). The file is read on a worker thread,
// opened for reading only: the window never waits on it, even while another program holds
// it. The filter runs in the query, over the whole file; when more records match than are
// shown, the dialog says how many. With a history server set, the dialog reads either this
// computer's file or the server (every bench's records, each with its host), on the worker too.
// The worker is the dialog's own thread: a newer query cancels one under way on the server,
// and closing the dialog cancels it and never waits for the server.

#include "core/history/history_server.h"
#include "core/history/history_store.h"
#include "core/history/leavable_thread.h"

#include <QDialog>
#include <QLocale>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTimer;

// The dialog's words in one language (lang.cpp holds both).
struct THistoryTexts {
    QString title, filterLabel, exportButton, closeButton, csvFilter, exportFailed;
    QString time, tag, port, firmware, result, changes;  // the table's columns
    QString noRecords, setting, asFound, asLeft, writes, from, to, outcome, readBack;
    QString done, failed, readBackDiffers, open;  // results and outcomes
    QString started, ended, operatorName, file, error, unit, command;
    QString reading;  // while a query is under way
    QString cut;      // %1 records shown of %2 that match
    QString thisComputer, server, host;  // where the records are read from; the server's host column
    QLocale numbers;  // how the counts are written ("2,000", "2 000")
    // A fault of the history server (its address given), in the dialog's language.
    std::function<QString(const ServerError&, const std::string& address)> serverFault;
};
THistoryTexts HistoryTexts(int language);
// A fault of the history server as the window says it: 0 Czech, 1 English.
QString ServerFaultText(const ServerError& error, const std::string& address, int language);

class THistoryDialog : public QDialog {
    Q_OBJECT
public:
    // A setting's caption and a value's text as the window shows them.
    using CaptionOf = std::function<QString(const TParam&)>;
    using ValueTextOf = std::function<QString(const TParam&, std::int32_t)>;
    // The newest records a listing shows: years of a technician's work, read in a moment.
    static constexpr int ShownRecords = 2000;

    // `server`: the history server's address, offered beside the file; empty: the file only.
    THistoryDialog(const std::filesystem::path& file, const THistoryTexts& texts, CaptionOf caption,
                   ValueTextOf valueText, const std::string& server = {}, QWidget* parent = nullptr);
    // Cancels the query under way and leaves its thread (LeavableThread): never waits for the server.
    ~THistoryDialog() override;

    // For tests: where the export goes instead of asking with the file dialog (empty: cancelled).
    std::function<QString(const QString& caption, const QString& filter)> exportFileName;

    QLineEdit* filterBox() const { return filter_; }
    QTableWidget* table() const { return table_; }
    QTableWidget* stateTable() const { return states_; }
    QTableWidget* writeTable() const { return writes_; }
    QLabel* summary() const { return summary_; }
    QLabel* status() const { return status_; }
    // The choice of this computer or the server; null without a server.
    QRadioButton* localChoice() const { return local_; }
    QRadioButton* serverChoice() const { return remote_; }
    // A query is under way: Listed comes when its records are shown.
    bool reading() const { return reading_; }
    // The records the last query gave, newest first.
    std::vector<const HistoryRecord*> shownRecords() const;
    // Writes the records shown as CSV; false (with the reason in status()) when it could not.
    bool exportCsv(const QString& path);

signals:
    // The records of the newest query are shown.
    void Listed();

public slots:
    // Reads the records the filter gives, on the worker; the typed filter waits a moment
    // for the next key first.
    void applyFilter();
    void showDetail();
    void exportClicked();

private:
    struct Listing;
    struct Reader;
    static void read(const std::shared_ptr<Reader>& reader);
    void listed(const Listing& listing);
    void fillTable();
    void showStatus(const Listing& listing);
    bool readsServer() const;
    QString resultText(HistoryResult result) const;
    QString outcomeText(HistoryOutcome outcome) const;
    QString valueText(const TParam& param, std::optional<std::int32_t> value) const;
    static QString timeText(const std::string& utc);

    std::filesystem::path file_;
    std::string server_;
    THistoryTexts texts_;
    CaptionOf caption_;
    ValueTextOf valueText_;
    std::vector<HistoryRecord> records_;
    int query_ = 0;  // the newest query's number: an older one's answer is dropped
    bool reading_ = false;
    QTimer* typing_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QPushButton* export_ = nullptr;
    QRadioButton *local_ = nullptr, *remote_ = nullptr;
    QTableWidget *table_ = nullptr, *states_ = nullptr, *writes_ = nullptr;
    QLabel *summary_ = nullptr, *status_ = nullptr;
    std::shared_ptr<Reader> reader_;
    LeavableThread readerThread_;
};
