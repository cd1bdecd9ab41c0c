/*
 * Shows stored connection records in a table with the selected one's details below, and exports
 * the list as CSV. A change of filter or source goes from applyFilter() as a numbered query into
 * Reader's single slot; read(), on a worker thread, asks the file or the server and posts a
 * Listing back. listed() takes only the newest answer and fills the table and status, and
 * selecting a row leads to showDetail(). Reader's mutex guards what both threads change, while the
 * widgets and records_ belong to the dialog's thread. Table rows and records_ share their order.
 */
#include "history_window/history_dialog.h"

#include "app/window_csv.h"
#include "app/window_files.h"
#include "core/history/history_csv.h"
#include "core/history/history_json.h"
#include "core/history/server_connection.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

// One query's answer, from the worker to the window's thread.
struct THistoryDialog::Listing {
    // Equals the dialog's query_ if no newer query was started since; otherwise listed() drops the
    // answer.
    int query = 0;
    bool fromServer = false;
    HistoryError error;
    ServerError serverError;
    std::vector<HistoryRecord> records;
    std::int64_t matching = 0;
};

// The dialog's worker: one query at a time, on the dialog's own thread. A newer query takes
// the place of one not yet begun and cancels one under way on the server. Answers go to the
// dialog only while it has not begun to close (`stop`, under the lock it takes to close).
struct THistoryDialog::Reader {
    struct Query {
        int number = 0;
        std::string server;  // empty: the file
        HistoryFilter filter;
    };
    std::filesystem::path file;
    THistoryDialog* dialog = nullptr;

    std::mutex mutex;
    std::condition_variable wake;
    // One slot, not a queue: with query 4 under way and 5 and then 6 asked for, 5 is overwritten
    // and not run.
    std::optional<Query> next;
    // Shared between the worker using the connection and the dialog's thread, which calls cancel()
    // on it; null while a file is read or nothing runs.
    std::shared_ptr<ServerConnection> inFlight;
    bool stop = false;
};

namespace {
// How long the filter waits for the next key before it asks the file.
constexpr int TypingPauseMs = 250;

// Logical column numbers: the header texts in the constructor and the cells in fillTable() follow
// this order, whatever order the header shows.
enum Column { ColTime, ColTag, ColPort, ColFirmware, ColResult, ColChanges, ColHost, ColumnCount };

QTableWidget* newTable(QWidget* parent, const char* name, const QStringList& headers, const QString& accessible)
{
    auto* t = new QTableWidget(0, int(headers.size()), parent);
    t->setObjectName(QLatin1String(name));
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    t->setWordWrap(false);
    t->setAccessibleName(accessible);
    return t;
}

void setRow(QTableWidget* t, int row, const QStringList& cells)
{
    for (int c = 0; c < cells.size(); ++c)
        t->setItem(row, c, new QTableWidgetItem(cells[c]));
}

QString text(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

THistoryDialog::THistoryDialog(const std::filesystem::path& file, const THistoryTexts& texts, CaptionOf caption,
                               ValueTextOf valueText, const std::string& server, QWidget* parent)
    : QDialog(parent), file_(file), server_(server), texts_(texts), caption_(std::move(caption)), valueText_(std::move(valueText))
{
    setObjectName(QStringLiteral("HistoryDialog"));
    setWindowTitle(texts_.title);
    setAccessibleName(texts_.title);
    resize(1040, 720);

    auto* filterLabel = new QLabel(texts_.filterLabel, this);
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("EdtFilter"));
    filter_->setClearButtonEnabled(true);
    filterLabel->setBuddy(filter_);
    // The accessible name is the label without its shortcut mark and colon: "&Filter:" becomes
    // "Filter".
    QString filterName = texts_.filterLabel;
    filterName.remove(u'&');
    if (filterName.endsWith(u':'))
        filterName.chop(1);
    filter_->setAccessibleName(filterName);
    export_ = new QPushButton(texts_.exportButton, this);
    export_->setObjectName(QStringLiteral("BtnExport"));
    auto* top = new QHBoxLayout;
    // Without a server there is no source to choose, so the radio buttons are not made;
    // readsServer() tests remote_ for this case.
    if (!server_.empty()) {
        local_ = new QRadioButton(texts_.thisComputer, this);
        local_->setObjectName(QStringLiteral("RdBtnThisComputer"));
        local_->setChecked(true);
        remote_ = new QRadioButton(texts_.server, this);
        remote_->setObjectName(QStringLiteral("RdBtnServer"));
        remote_->setToolTip(QString::fromStdString(ServerShownName(server_)));
        top->addWidget(local_);
        top->addWidget(remote_);
        top->addSpacing(12);
        // The two buttons exclude each other, so remote_ toggles on a switch either way;
        // connecting local_ as well would start two queries per switch.
        connect(remote_, &QRadioButton::toggled, this, &THistoryDialog::applyFilter);
    }
    top->addWidget(filterLabel);
    top->addWidget(filter_, 1);
    top->addWidget(export_);

    table_ = newTable(this, "TblRecords",
                      {texts_.time, texts_.tag, texts_.port, texts_.firmware, texts_.result, texts_.changes,
                       texts_.host},
                      texts_.title);
    // The host stands before the changes, which take the rest of the width.
    table_->horizontalHeader()->moveSection(ColHost, ColChanges);
    table_->setColumnHidden(ColHost, true);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("LblSummary"));
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    states_ = newTable(this, "TblStates", {texts_.setting, texts_.asFound, texts_.asLeft},
                       texts_.asFound + QStringLiteral(" / ") + texts_.asLeft);
    writes_ = newTable(this, "TblWrites", {texts_.setting, texts_.from, texts_.to, texts_.outcome, texts_.readBack},
                       texts_.writes);
    auto* detail = new QWidget(this);
    auto* detailLayout = new QHBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    // The two states fill the width given, long texts wrapped.
    for (QTableWidget* t : {states_, writes_}) {
        t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        t->setWordWrap(true);
        t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // With wrapped text a row's height depends on the column's width, so a change of width
        // sets the heights anew.
        connect(t->horizontalHeader(), &QHeaderView::sectionResized, t, &QTableWidget::resizeRowsToContents);
    }
    detailLayout->addWidget(states_, 5);
    auto* right = new QVBoxLayout;
    right->addWidget(summary_);
    auto* writesLabel = new QLabel(texts_.writes, this);
    writesLabel->setBuddy(writes_);
    right->addWidget(writesLabel);
    right->addWidget(writes_, 1);
    detailLayout->addLayout(right, 4);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(table_);
    split->addWidget(detail);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("LblStatus"));
    status_->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(texts_.closeButton);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    layout->addWidget(status_);
    layout->addWidget(buttons);

    typing_ = new QTimer(this);
    typing_->setSingleShot(true);
    typing_->setInterval(TypingPauseMs);
    connect(typing_, &QTimer::timeout, this, &THistoryDialog::applyFilter);
    // Each change of the text restarts the single-shot timer: three keys 100 ms apart lead to one
    // query, 250 ms after the last.
    connect(filter_, &QLineEdit::textChanged, typing_, qOverload<>(&QTimer::start));
    connect(table_, &QTableWidget::itemSelectionChanged, this, &THistoryDialog::showDetail);
    connect(export_, &QPushButton::clicked, this, &THistoryDialog::exportClicked);
    filter_->setFocus();
    // What the worker reads is in place before the thread starts, and applyFilter() comes last
    // because it needs the reader's lock and slot. The thread holds its own share of Reader, which
    // therefore lives until both sides have let go.
    reader_ = std::make_shared<Reader>();
    reader_->file = file_;
    reader_->dialog = this;
    readerThread_.start([reader = reader_] { read(reader); });
    applyFilter();
}

// Sets stop and cancels a server query under the lock, wakes a waiting worker, then ends the
// thread. Once this has held the lock, the worker can post nothing more to the dialog. The lock
// must be released before the thread is ended, since the worker needs it to see stop.
THistoryDialog::~THistoryDialog()
{
    {
        std::lock_guard lock(reader_->mutex);
        reader_->stop = true;
        if (reader_->inFlight)
            reader_->inFlight->cancel();
    }
    reader_->wake.notify_all();
    readerThread_.end(ThreadEndLimit);
}

// The worker's loop: take the waiting query, run it without the lock, post the answer. It works
// from Reader alone and touches the dialog only to queue a call, as widgets may be used only on
// the GUI thread.
void THistoryDialog::read(const std::shared_ptr<Reader>& reader)
{
    for (;;) {
        Reader::Query query;
        std::shared_ptr<ServerConnection> connection;
        {
            std::unique_lock lock(reader->mutex);
            // The condition covers a query stored before the wait began, which no later notify
            // would announce, and wakes without cause.
            reader->wake.wait(lock, [&] { return reader->stop || reader->next; });
            if (reader->stop)
                return;
            query = std::move(*reader->next);
            // Moving out of an optional leaves it engaged; without the reset the emptied query
            // would be taken again on the next round.
            reader->next.reset();
            if (!query.server.empty()) {
                connection = std::make_shared<ServerConnection>();
                // Published in the same locked step that takes the query, so applyFilter() and the
                // destructor can cancel it from then on.
                reader->inFlight = connection;
            }
        }
        auto listing = std::make_shared<Listing>();
        listing->query = query.number;
        listing->fromServer = connection != nullptr;
        // A standard exception becomes an answer too, with partly read records dropped; without an
        // answer the dialog would stay in its reading state. serverError carries it for a file
        // query as well, and showStatus() looks there first.
        try {
            if (connection) {
                // A connection of the query's own, so that cancelling it ends this query alone.
                HistoryServer::Connected c = HistoryServer::connect(query.server, connection);
                listing->serverError = c.error;
                if (c.server)
                    listing->serverError = c.server->list(query.filter, {}, listing->records, &listing->matching);
            } else {
                HistoryStore::Options options;
                options.readOnly = true;
                HistoryStore::Opened opened = HistoryStore::open(reader->file, options);
                listing->error = opened.error;
                if (opened.store)
                    listing->error = opened.store->list(query.filter, listing->records, &listing->matching);
            }
        } catch (const std::bad_alloc&) {
            listing->records.clear();
            listing->serverError = {ServerFault::Internal, "out of memory"};
        } catch (const std::exception& e) {
            listing->records.clear();
            listing->serverError = {ServerFault::Internal, e.what()};
        }
        std::lock_guard lock(reader->mutex);
        // Cleared first, so that no later cancel() is aimed at a finished query. The test of stop
        // and the posting share one hold of the lock, so the destructor cannot set stop between
        // them.
        reader->inFlight.reset();
        if (reader->stop)
            return;
        // Queued to the dialog's thread; a dialog deleted meanwhile takes its posted calls along.
        THistoryDialog* dialog = reader->dialog;
        QMetaObject::invokeMethod(dialog, [dialog, listing] { dialog->listed(*listing); }, Qt::QueuedConnection);
    }
}

QString THistoryDialog::timeText(const std::string& utc)
{
    // Stored in UTC; shown in the computer's time.
    const QDateTime at = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODateWithMs);
    return at.isValid() ? at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString::fromStdString(utc);
}

QString THistoryDialog::resultText(HistoryResult result) const
{
    switch (result) {
    case HistoryResult::Done: return texts_.done;
    case HistoryResult::Failed: return texts_.failed;
    case HistoryResult::ReadBackDiffers: return texts_.readBackDiffers;
    case HistoryResult::Open: break;
    }
    return texts_.open;
}

QString THistoryDialog::outcomeText(HistoryOutcome outcome) const
{
    switch (outcome) {
    case HistoryOutcome::Written: return texts_.done;
    case HistoryOutcome::Failed: return texts_.failed;
    case HistoryOutcome::ReadBackDiffers: return texts_.readBackDiffers;
    }
    return {};
}

QString THistoryDialog::valueText(const TParam& param, std::optional<std::int32_t> value) const
{
    // The dash keeps a value that is not known apart from a known 0.
    if (!value)
        return QStringLiteral("–");
    return valueText_ ? valueText_(param, *value) : text(HistoryValueText(param, value));
}

// Starts a query for the present text and source, at opening, after the typing pause or on a
// switch of source. It does not wait for the result, which arrives later in listed().
void THistoryDialog::applyFilter()
{
    // A switch of source during the typing pause already takes the new text along, so the pending
    // timer would only repeat the query.
    typing_->stop();
    HistoryFilter filter;
    filter.text = filter_->text().trimmed().toStdString();
    filter.limit = ShownRecords;
    const int query = ++query_;
    reading_ = true;
    status_->setText(texts_.reading);
    {
        std::lock_guard lock(reader_->mutex);
        reader_->next = Reader::Query{query, readsServer() ? server_ : std::string(), filter};
        // The older query's answer would be dropped: on the server, it stops now.
        if (reader_->inFlight)
            reader_->inFlight->cancel();
    }
    reader_->wake.notify_all();
}

void THistoryDialog::listed(const Listing& listing)
{
    // If query 5 was started while 4 ran, answer 4 ends here and reading_ stays true until 5
    // arrives.
    if (listing.query != query_)
        return;
    reading_ = false;
    records_ = listing.records;
    table_->setColumnHidden(ColHost, !listing.fromServer);
    fillTable();
    showStatus(listing);
    emit Listed();
}

void THistoryDialog::fillTable()
{
    // records_ already holds the new list, while the selection still belongs to the old rows.
    // Clearing it first keeps showDetail(), which runs on a selection change, from using an old
    // row number on the new list.
    table_->clearSelection();
    table_->setRowCount(int(records_.size()));
    for (int row = 0; row < int(records_.size()); ++row) {
        const HistoryRecord& r = records_[std::size_t(row)];
        setRow(table_, row,
               {timeText(r.started), text(r.context.tag), text(r.context.port), text(r.context.firmware),
                resultText(r.result), text(HistoryChangesText(r)), text(r.context.host)});
        table_->item(row, ColTime)->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(r.id));
    }
    table_->resizeColumnsToContents();
    table_->horizontalHeader()->setStretchLastSection(true);
    if (!records_.empty())
        table_->selectRow(0);
    // Called directly as well, so an empty list clears the details even if no selection signal
    // came.
    showDetail();
}

bool THistoryDialog::readsServer() const { return remote_ && remote_->isChecked(); }

// The order of the tests decides: a server fault or caught exception first, then a missing or
// empty history, then other file faults, then a cut list, where 200 shown of 950 matching gives
// both numbers. A filter without matches on a readable history falls through to the plain name of
// the source.
void THistoryDialog::showStatus(const Listing& listing)
{
    const HistoryError& error = listing.error;
    const std::int64_t matching = listing.matching;
    const QString file = listing.fromServer ? QString::fromStdString(ServerShownName(server_)) : FilePathText(file_);
    const bool none = records_.empty() && filter_->text().trimmed().isEmpty();
    if (listing.serverError)
        status_->setText(texts_.serverFault ? texts_.serverFault(listing.serverError, server_)
                                            : QString::fromStdString(ServerMessage(listing.serverError, server_)));
    else if (error.kind == HistoryFault::NoHistory || (!error && none))
        status_->setText(texts_.noRecords + QStringLiteral(" ") + file);
    else if (error)
        status_->setText(QString::fromStdString(HistoryMessage(error, file_)));
    else if (matching > std::int64_t(records_.size()))
        status_->setText(texts_.cut.arg(texts_.numbers.toString(qlonglong(records_.size())),
                                        texts_.numbers.toString(qlonglong(matching))) +
                         QStringLiteral(" – ") + file);
    else
        status_->setText(file);
}

// The pointers lead into records_ and hold only until the next accepted answer replaces it.
std::vector<const HistoryRecord*> THistoryDialog::shownRecords() const
{
    std::vector<const HistoryRecord*> shown;
    for (const HistoryRecord& r : records_)
        shown.push_back(&r);
    return shown;
}

void THistoryDialog::showDetail()
{
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    if (selected.isEmpty()) {
        summary_->clear();
        states_->setRowCount(0);
        writes_->setRowCount(0);
        return;
    }
    // Row and index agree because fillTable() enters the records in order and sorting is not
    // enabled on the table.
    const HistoryRecord& r = records_[std::size_t(selected.first()->row())];
    const HistoryContext& c = r.context;
    QStringList lines;
    // Empty values get no line. Name and value are escaped because the summary is rich text: a tag
    // with < or & would otherwise be read as markup.
    auto line = [&lines](const QString& name, const QString& value) {
        if (!value.isEmpty())
            lines << QStringLiteral("<b>%1:</b> %2").arg(name.toHtmlEscaped(), value.toHtmlEscaped());
    };
    line(QStringLiteral("#"), QString::number(r.id));
    line(texts_.started, timeText(r.started));
    line(texts_.ended, timeText(r.ended));
    line(texts_.command, text(c.tool + (c.command.empty() ? "" : " " + c.command)));
    line(texts_.operatorName, text(c.operatorName + (c.host.empty() ? "" : " @ " + c.host)));
    line(texts_.port, text(c.port + (c.usb.empty() ? "" : " (" + c.usb + ")")));
    QString unit = text(c.firmware);
    if (c.temperature)
        unit += QStringLiteral(", %1 °C").arg(*c.temperature);
    line(texts_.unit, unit);
    line(texts_.tag, text(c.tag));
    line(texts_.file, text(c.file + (c.fileSha256.empty() ? "" : " (SHA-256 " + c.fileSha256.substr(0, 16) + "…)")));
    line(texts_.result, resultText(r.result));
    line(texts_.error, text(r.error));
    summary_->setText(lines.join(QStringLiteral("<br>")));

    // As found and as left side by side; a changed setting in bold.
    states_->setRowCount(0);
    for (const TParam* p : ReadingOrder()) {
        const std::optional<std::int32_t> found = HistoryStateValue(r.asFound, *p);
        const std::optional<std::int32_t> left = HistoryStateValue(r.asLeft, *p);
        const int row = states_->rowCount();
        states_->insertRow(row);
        setRow(states_, row,
               {caption_ ? caption_(*p) : QLatin1String(p->key), valueText(*p, found), valueText(*p, left)});
        // Found 0 and left 2 is bold, and so is left 2 with nothing found; a missing left value is
        // not taken as a change.
        if (found != left && left) {
            QFont bold = states_->font();
            bold.setBold(true);
            for (int col = 0; col < 3; ++col)
                states_->item(row, col)->setFont(bold);
        }
    }
    states_->resizeRowsToContents();

    writes_->setRowCount(int(r.writes.size()));
    for (int row = 0; row < int(r.writes.size()); ++row) {
        const HistoryWrite& w = r.writes[std::size_t(row)];
        setRow(writes_, row,
               {caption_ ? caption_(*w.param) : QLatin1String(w.param->key), valueText(*w.param, w.from),
                valueText(*w.param, w.to), outcomeText(w.outcome), valueText(*w.param, w.readBack)});
    }
    writes_->resizeRowsToContents();
}

bool THistoryDialog::exportCsv(const QString& path)
{
    std::vector<HistoryRecord> shown;
    for (const HistoryRecord* r : shownRecords())
        shown.push_back(*r);
    // With the system's list separator: the file is for a spreadsheet, not a script.
    const QByteArray csv = QByteArray::fromStdString(HistoryCsv(shown, false, WindowCsvSeparator()));
    // Written beside the target and put in its place whole.
    QSaveFile out(path);
    // The steps run in order and stop at the first failure, and a short write counts as one.
    // Without a successful commit() the target keeps its former content.
    if (!out.open(QIODevice::WriteOnly) || out.write(csv) != csv.size() || !out.commit()) {
        status_->setText(texts_.exportFailed.arg(path, out.errorString()));
        return false;
    }
    status_->setText(path);
    return true;
}

void THistoryDialog::exportClicked()
{
    QString caption = texts_.exportButton;
    caption.remove(u'&');
    if (caption.endsWith(u'…'))
        caption.chop(1);
    QString path = exportFileName ? exportFileName(caption, texts_.csvFilter)
                                  : QFileDialog::getSaveFileName(this, caption, QStringLiteral("history.csv"),
                                                                 texts_.csvFilter);
    if (path.isEmpty())
        return;
    // "list" becomes "list.csv", while "list.txt" and "v1.2" stay as given, since "txt" and "2"
    // count as suffixes.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".csv");
    exportCsv(path);
}
