#include "series_window/series_dialog.h"

#include "app/frm_main.h"
#include "core/files/atomic_file.h"
#include "core/history/history_recorder.h"
#include "widgets/port_combo_box.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QString plain(QString text) { return text.remove(QLatin1Char('&')); }

// One field of a CSV row, quoted when it holds a separator, a quote or a line break.
QString csvField(QString text)
{
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n'))) {
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QString elapsedText(qint64 ms)
{
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

TSeriesDialog::TSeriesDialog(TFrmMain& window) : QDialog(&window), w_(window)
{
    setObjectName(QStringLiteral("SeriesDialog"));
    setModal(false);
    setSizeGripEnabled(true);
    // The captions and values of the settings come from the configuration panel.
    w_.EnsureConfigPanel();
    clock_ = new QTimer(this);
    clock_->setInterval(1000);
    connect(clock_, &QTimer::timeout, this, &TSeriesDialog::showCounters);
    buildUi();
    ApplyTexts();
    resize(1100, 720);
    CheckPorts();
}

// The run and the probe go first: once they are destroyed no event of them comes any more.
TSeriesDialog::~TSeriesDialog()
{
    run_.reset();
    probe_.reset();
}

void TSeriesDialog::buildUi()
{
    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    fileGroup_ = new QGroupBox(this);
    fileGroup_->setObjectName(QStringLiteral("GrpSeriesFile"));
    auto* fileColumn = new QVBoxLayout(fileGroup_);
    auto* fileRow = new QHBoxLayout;
    LblFile = new QLabel(fileGroup_);
    LblFile->setObjectName(QStringLiteral("LblSeriesFile"));
    LblFile->setWordWrap(true);
    BtnFile = new QPushButton(fileGroup_);
    BtnFile->setObjectName(QStringLiteral("BtnSeriesFile"));
    fileRow->addWidget(LblFile, 1);
    fileRow->addWidget(BtnFile);
    LblSettings = new QLabel(fileGroup_);
    LblSettings->setObjectName(QStringLiteral("LblSeriesSettings"));
    LblSettings->setTextFormat(Qt::RichText);
    LblSettings->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fileColumn->addLayout(fileRow);
    fileColumn->addWidget(LblSettings, 1);

    slotsGroup_ = new QGroupBox(this);
    slotsGroup_->setObjectName(QStringLiteral("GrpSeriesSlots"));
    auto* slotsColumn = new QVBoxLayout(slotsGroup_);
    slotList_ = new QVBoxLayout;
    slotsColumn->addLayout(slotList_);
    slotsColumn->addStretch(1);
    auto* checkRow = new QHBoxLayout;
    BtnCheck = new QPushButton(slotsGroup_);
    BtnCheck->setObjectName(QStringLiteral("BtnSeriesCheck"));
    checkRow->addWidget(BtnCheck);
    checkRow->addStretch(1);
    slotsColumn->addLayout(checkRow);
    top->addWidget(fileGroup_, 3);
    top->addWidget(slotsGroup_, 2);
    root->addLayout(top);

    LblMessage = new QLabel(this);
    LblMessage->setObjectName(QStringLiteral("LblSeriesMessage"));
    LblMessage->setWordWrap(true);
    QFont bold = font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    LblMessage->setFont(bold);
    root->addWidget(LblMessage);

    tileArea_ = new QWidget(this);
    tileArea_->setObjectName(QStringLiteral("SeriesTiles"));
    tileGrid_ = new QGridLayout(tileArea_);
    tileGrid_->setContentsMargins(0, 0, 0, 0);
    root->addWidget(tileArea_, 1);

    LblCounters = new QLabel(this);
    LblCounters->setObjectName(QStringLiteral("LblSeriesCounters"));
    QFont large = font();
    large.setBold(true);
    large.setPointSizeF(large.pointSizeF() * 1.8);
    LblCounters->setFont(large);
    root->addWidget(LblCounters);

    auto* buttons = new QHBoxLayout;
    BtnStart = new QPushButton(this);
    BtnStart->setObjectName(QStringLiteral("BtnSeriesStart"));
    BtnStop = new QPushButton(this);
    BtnStop->setObjectName(QStringLiteral("BtnSeriesStop"));
    BtnCsv = new QPushButton(this);
    BtnCsv->setObjectName(QStringLiteral("BtnSeriesCsv"));
    BtnClose = new QPushButton(this);
    BtnClose->setObjectName(QStringLiteral("BtnSeriesClose"));
    for (QPushButton* b : {BtnStart, BtnStop, BtnCsv, BtnClose}) {
        b->setAutoDefault(false);
        b->setMinimumHeight(40);
    }
    buttons->addWidget(BtnStart);
    buttons->addWidget(BtnStop);
    buttons->addStretch(1);
    buttons->addWidget(BtnCsv);
    buttons->addWidget(BtnClose);
    root->addLayout(buttons);

    connect(BtnFile, &QPushButton::clicked, this, [this] {
        const QString path = OpenFileName ? OpenFileName()
                                          : QFileDialog::getOpenFileName(this, plain(BtnFile->text()),
                                                                         w_.LastFileFolder, w_.MsgConfigFilter);
        if (!path.isEmpty())
            SetFile(path);
    });
    connect(BtnCheck, &QPushButton::clicked, this, &TSeriesDialog::CheckPorts);
    connect(BtnStart, &QPushButton::clicked, this, &TSeriesDialog::StartRun);
    connect(BtnStop, &QPushButton::clicked, this, &TSeriesDialog::StopRun);
    connect(BtnCsv, &QPushButton::clicked, this, &TSeriesDialog::askCsv);
    connect(BtnClose, &QPushButton::clicked, this, &TSeriesDialog::close);
    lockSetUp(false);
}

void TSeriesDialog::ApplyTexts()
{
    const TSeriesTexts& t = w_.SeriesTexts;
    setWindowTitle(plain(t.Title));
    fileGroup_->setTitle(t.FileGroup);
    slotsGroup_->setTitle(t.SlotsGroup);
    BtnFile->setText(t.ChooseFile);
    BtnCheck->setText(t.SearchAgain);
    BtnStart->setText(t.Start);
    BtnStop->setText(t.Stop);
    BtnCsv->setText(t.SaveCsv);
    BtnClose->setText(t.Close);
    if (file_) {
        // The file's settings in the window's own captions and values, in the order people read them.
        QString rows;
        int n = 0;
        for (const TParam* param : ReadingOrder())
            for (const ConfigSetting& s : file_->settings)
                if (s.param == param) {
                    rows += QStringLiteral("<tr><td>%1:</td><td><b>%2</b></td></tr>")
                                .arg(w_.SettingCaption(*param).toHtmlEscaped(),
                                     w_.SettingValueText(*param, s.value).toHtmlEscaped());
                    ++n;
                }
        LblFile->setText(t.FileSettings.arg(QFileInfo(filePath_).fileName()).arg(n));
        LblSettings->setText(QStringLiteral("<table cellspacing=\"2\">") + rows + QStringLiteral("</table>"));
    } else {
        LblFile->setText(t.NoFile);
        LblSettings->clear();
    }
    showPorts();
    for (TSeriesTile* tile : tiles_)
        tile->ApplyTexts();
    // The message in force, in the new language.
    switch (note_) {
    case Note::None: LblMessage->setText(t.Hint); break;
    case Note::NeedFile: LblMessage->setText(t.NeedFile); break;
    case Note::NeedSlot: LblMessage->setText(t.NeedSlot); break;
    case Note::StartsAfterCheck: LblMessage->setText(t.StartsAfterCheck); break;
    case Note::Running: LblMessage->setText(t.Running); break;
    case Note::Stopping: LblMessage->setText(t.Stopping); break;
    case Note::Ended: LblMessage->setText(t.Ended); break;
    case Note::NotOpened: LblMessage->setText(t.NotOpened); break;
    case Note::Csv: LblMessage->setText(t.CsvSaved.arg(noteArg_)); break;
    case Note::Other: LblMessage->setText(noteArg_); break;
    }
    showCounters();
}

void TSeriesDialog::say(const QString& text)
{
    LblMessage->setText(text);
    LblMessage->setAccessibleName(text);
}

bool TSeriesDialog::SetFile(const QString& path)
{
    if (Running())
        return false;
    const QString name = QFileInfo(path).fileName();
    const ConfigFileRead read = ReadConfigFilePath(path.toStdString());
    std::optional<FileMessage> why;
    if (!read.file)
        why = read.error.message;
    else
        for (const ConfigSetting& s : read.file->settings)
            if (!why)
                why = UnwritableValue(s);
    if (why) {
        file_.reset();
        filePath_.clear();
        ApplyTexts();
        note_ = Note::Other;
        noteArg_ = w_.MsgFileNotLoaded.arg(name) + QLatin1Char(' ') + w_.FileMessageText(*why);
        say(noteArg_);
        return false;
    }
    file_ = *read.file;
    filePath_ = path;
    fileSha256_ = FileSha256(std::filesystem::path(path.toStdWString()));
    w_.LastFileFolder = QFileInfo(path).absolutePath();
    note_ = Note::None;
    ApplyTexts();
    nameControls();
    return true;
}

QString TSeriesDialog::adapterText(const ProbeCandidate& c) const
{
    QStringList parts;
    if (c.usb && !c.usb->product.empty())
        parts << QString::fromStdString(c.usb->product);
    if (!c.location.empty())
        parts << QString::fromStdString(c.location);
    return parts.isEmpty() ? QStringLiteral("—") : parts.join(QStringLiteral(" · "));
}

QString TSeriesDialog::leftAloneText(const ApplyReport& report) const
{
    if (report.leftAlone.empty())
        return {};
    QStringList captions;
    for (const ConfigSetting& s : report.leftAlone)
        captions << w_.SettingCaption(*s.param);
    return w_.SeriesTexts.LeftAlone.arg(captions.join(QStringLiteral(", ")));
}

std::string TSeriesDialog::usbText(const ProbeCandidate& c)
{
    if (!c.usb)
        return {};
    // One fact after another, joined by ';' as the other records hold the adapter.
    std::string text;
    for (const std::string& part : {c.usb->manufacturer, c.usb->product,
                                    c.usb->vid.empty() ? std::string() : c.usb->vid + ":" + c.usb->pid,
                                    c.usb->serial.empty() ? std::string() : "serial " + c.usb->serial})
        if (!part.empty())
            text += (text.empty() ? "" : ";") + part;
    return text;
}

QString TSeriesDialog::portStatus(const Port& p) const
{
    if (!p.result)
        return w_.SeriesTexts.Checking;
    if (p.result->found())
        return w_.SeriesTexts.Answers;
    return w_.UnitSearch->ReasonText(*p.result);
}

void TSeriesDialog::CheckPorts()
{
    if (Running())
        return;
    probe_.reset();
    auto* box = static_cast<TPortComboBox*>(w_.CmbBxPort);
    std::vector<ProbeCandidate> candidates = CandidatesFromList(box->Ports());
    for (const QString& extra : box->ExtraPorts())
        candidates.push_back({extra.toStdString(), std::nullopt, {}, false});
    // What was checked stays checked.
    std::vector<std::string> checked;
    for (std::size_t i = 0; i < SlotBoxes.size() && i < ports_.size(); ++i)
        if (SlotBoxes[i]->isChecked())
            checked.push_back(ports_[i].candidate.port);
    ports_.clear();
    for (const ProbeCandidate& c : candidates)
        ports_.push_back({c, std::nullopt});
    for (QCheckBox* b : SlotBoxes)
        delete b;
    SlotBoxes.clear();
    for (const Port& p : ports_) {
        auto* b = new QCheckBox(slotsGroup_);
        b->setObjectName(QStringLiteral("ChkSlot_") + QString::fromStdString(p.candidate.port));
        b->setChecked(std::find(checked.begin(), checked.end(), p.candidate.port) != checked.end());
        connect(b, &QCheckBox::toggled, this, &TSeriesDialog::nameControls);
        slotList_->addWidget(b);
        SlotBoxes.push_back(b);
    }

    ProbeOptions options;
    options.session.backends = w_.Options().backendFactory;
    options.session.demoLine = w_.Options().demoLine;
    options.onResult = [this](const ProbeResult& r, std::size_t index) {
        QMetaObject::invokeMethod(this, [this, r, index] {
            if (index < ports_.size() && probe_)
                ports_[index].result = r;
            showPorts();
        }, Qt::QueuedConnection);
    };
    options.onDone = [this](const std::vector<ProbeResult>& results) {
        QMetaObject::invokeMethod(this, [this, results] { probeDone(results); }, Qt::QueuedConnection);
    };
    probe_ = std::make_unique<PortProbe>(std::move(options));
    showPorts();
    lockSetUp(false);
    probe_->start(std::move(candidates));
}

void TSeriesDialog::probeDone(std::vector<ProbeResult> results)
{
    if (!probe_)
        return;
    probe_.reset();
    for (std::size_t i = 0; i < results.size() && i < ports_.size(); ++i) {
        ports_[i].result = results[i];
        if (results[i].found())
            SlotBoxes[i]->setChecked(true);
    }
    showPorts();
    lockSetUp(false);
    emit PortsChecked();
    if (startWhenChecked_) {
        startWhenChecked_ = false;
        StartRun();
    }
}

void TSeriesDialog::showPorts()
{
    // The port and what it holds on the first line; the adapter, shortened to the box, below.
    for (std::size_t i = 0; i < ports_.size() && i < SlotBoxes.size(); ++i) {
        const QString adapter = adapterText(ports_[i].candidate);
        const QString shown = SlotBoxes[i]->fontMetrics().elidedText(adapter, Qt::ElideMiddle, 420);
        SlotBoxes[i]->setText(QStringLiteral("%1 — %2\n%3").arg(QString::fromStdString(ports_[i].candidate.port),
                                                                 portStatus(ports_[i]), shown));
        SlotBoxes[i]->setToolTip(adapter);
    }
    nameControls();
}

void TSeriesDialog::lockSetUp(bool locked)
{
    // Stop also takes back a start that waits for the ports to be checked.
    const bool running = locked;
    BtnFile->setEnabled(!locked);
    BtnCheck->setEnabled(!locked && !Probing());
    for (QCheckBox* b : SlotBoxes)
        b->setEnabled(!locked);
    BtnStart->setEnabled(!locked);
    BtnStop->setEnabled(running);
    BtnCsv->setEnabled(run_ && !run_->Units().empty());
    nameControls();
}

void TSeriesDialog::nameControls()
{
    const TSeriesTexts& t = w_.SeriesTexts;
    auto state = [&t](const QWidget* c) { return c->isEnabled() ? t.Available : t.Locked; };
    for (QPushButton* b : {BtnFile, BtnCheck, BtnStart, BtnStop, BtnCsv, BtnClose})
        b->setAccessibleName(plain(b->text()) + QStringLiteral(" – ") + state(b));
    for (QCheckBox* b : SlotBoxes)
        b->setAccessibleName(b->text().replace(QLatin1Char('\n'), QStringLiteral(", ")) + QStringLiteral(" – ") + (b->isChecked() ? t.Checked : t.Unchecked) +
                             (b->isEnabled() ? QString() : QStringLiteral(", ") + t.Locked));
    LblFile->setAccessibleName(LblFile->text() + QStringLiteral(" – ") + state(BtnFile));
    LblMessage->setAccessibleName(LblMessage->text());
    LblCounters->setAccessibleName(LblCounters->text());
}

void TSeriesDialog::StartRun()
{
    if (Running())
        return;
    const TSeriesTexts& t = w_.SeriesTexts;
    if (!file_) {
        note_ = Note::NeedFile;
        say(t.NeedFile);
        return;
    }
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < SlotBoxes.size(); ++i)
        if (SlotBoxes[i]->isChecked())
            chosen.push_back(i);
    if (chosen.empty()) {
        note_ = Note::NeedSlot;
        say(t.NeedSlot);
        return;
    }
    // A production run must leave its record: without a history that opens, it does not
    // start (the program started with --no-history records nothing).
    const TFrmMainOptions& options = w_.Options();
    if (options.recordHistory) {
        QString why;
        if (options.historyFile.empty())
            why = t.NoHistoryPlace;
        else if (const HistoryStore::Opened opened = HistoryStore::open(options.historyFile); !opened.store)
            why = QString::fromStdString(HistoryMessage(opened.error, options.historyFile));
        if (!why.isEmpty()) {
            note_ = Note::Other;
            noteArg_ = t.NoHistory.arg(why);
            say(noteArg_);
            return;
        }
    }
    if (Probing()) {
        // The probe holds the ports for a moment: the run starts when it is done.
        startWhenChecked_ = true;
        note_ = Note::StartsAfterCheck;
        say(t.StartsAfterCheck);
        lockSetUp(true);
        return;
    }

    for (TSeriesTile* tile : tiles_)
        delete tile;
    tiles_.clear();
    runPorts_.clear();
    const int columns = chosen.size() <= 2 ? int(chosen.size()) : chosen.size() <= 4 ? 2 : chosen.size() <= 6 ? 3 : 4;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const ProbeCandidate& c = ports_[chosen[k]].candidate;
        runPorts_.push_back(c.port);
        auto* tile = new TSeriesTile(w_.SeriesTexts, QString::fromStdString(c.port), adapterText(c), tileArea_);
        tileGrid_->addWidget(tile, int(k) / columns, int(k) % columns);
        tiles_.push_back(tile);
    }

    TSeriesRun::Setup setup;
    setup.ports = runPorts_;
    setup.wanted = file_->settings;
    setup.session.backends = w_.Options().backendFactory;
    setup.session.demoLine = w_.Options().demoLine;
    setup.askEvery = AskEvery;
    setup.removedAfter = RemovedAfter;
    if (options.recordHistory)
        setup.historyFile = options.historyFile;
    setup.record.tool = "window";
    setup.record.command = "series";
    setup.record.version = QCoreApplication::applicationVersion().toStdString();
    setup.record.operatorName = SystemUserName();
    setup.record.host = SystemHostName();
    setup.record.file = QFileInfo(filePath_).fileName().toStdString();
    setup.record.fileSha256 = fileSha256_;
    for (std::size_t i : chosen)
        setup.adapters.emplace_back(usbText(ports_[i].candidate), ports_[i].candidate.location);
    run_ = std::make_unique<TSeriesRun>(std::move(setup));
    connect(run_.get(), &TSeriesRun::SlotStateChanged, this, &TSeriesDialog::slotState);
    connect(run_.get(), &TSeriesRun::Progress, this, [this](int slot, int done, int of) {
        tiles_.at(slot)->SetState(TTileState::Programming, done, of);
    });
    connect(run_.get(), &TSeriesRun::UnitFinished, this, &TSeriesDialog::unitFinished);
    connect(run_.get(), &TSeriesRun::Ended, this, &TSeriesDialog::runEnded);
    programmed_ = failed_ = 0;
    historyWarned_ = false;
    elapsedMs_ = 0;
    elapsed_.start();
    clock_->start();
    note_ = Note::Running;
    say(t.Running);
    run_->Start();
    lockSetUp(true);
    showCounters();
}

void TSeriesDialog::StopRun()
{
    if (startWhenChecked_) {
        startWhenChecked_ = false;
        note_ = Note::None;
        say(w_.SeriesTexts.Hint);
        lockSetUp(false);
        return;
    }
    if (!Running())
        return;
    run_->Stop();
    note_ = Note::Stopping;
    say(w_.SeriesTexts.Stopping);
    BtnStop->setEnabled(false);
    nameControls();
}

void TSeriesDialog::slotState(int slot, int state)
{
    TSeriesTile* tile = tiles_.at(slot);
    switch (SlotState(state)) {
    case SlotState::Idle: tile->SetState(TTileState::Idle); break;
    case SlotState::Asking: tile->SetState(TTileState::Waiting); break;
    case SlotState::Programming: tile->SetState(TTileState::Programming); break;
    case SlotState::AwaitingRemoval: {
        // The unit's event came before this state: the slot's last unit says how it went.
        bool failed = false;
        for (const TSeriesUnit& u : run_->Units())
            if (u.slot == std::size_t(slot))
                failed = u.failed();
        tile->SetState(failed ? TTileState::Failed : TTileState::Done);
        break;
    }
    case SlotState::Stopped: tile->SetState(TTileState::Stopped); break;
    }
}

void TSeriesDialog::unitFinished(int index)
{
    const TSeriesUnit& u = run_->Units().at(index);
    const TSeriesTexts& t = w_.SeriesTexts;
    QString line;
    if (u.failed()) {
        ++failed_;
        line = t.LastFailed.arg(u.number).arg(ReasonText(u.report));
    } else {
        ++programmed_;
        line = t.LastDone.arg(u.number).arg(u.report.written.size()).arg(u.seconds, 0, 'f', 1);
        if (!u.report.leftAlone.empty())
            line += QStringLiteral("; ") + leftAloneText(u.report);
    }
    tiles_.at(u.slot)->SetLastOutcome(line);
    // Told once a run, in the message line: the run goes on, and no box waits for a click.
    if (!u.historyFault.empty() && !historyWarned_) {
        historyWarned_ = true;
        note_ = Note::Other;
        noteArg_ = t.HistoryFault.arg(QString::fromStdString(u.historyFault));
        say(noteArg_);
    }
    BtnCsv->setEnabled(true);
    showCounters();
}

void TSeriesDialog::showCounters()
{
    if (run_ && run_->Running())
        elapsedMs_ = elapsed_.elapsed();
    LblCounters->setText(w_.SeriesTexts.Counters.arg(programmed_).arg(failed_).arg(elapsedText(elapsedMs_)));
    LblCounters->setAccessibleName(LblCounters->text());
}

void TSeriesDialog::runEnded()
{
    showCounters();
    clock_->stop();
    const TSeriesTexts& t = w_.SeriesTexts;
    if (!run_->Refusals().empty()) {
        for (const auto& [slot, why] : run_->Refusals())
            tiles_.at(slot)->SetState(TTileState::Refused, 0, 0, w_.PortRefusalText(why));
        note_ = Note::NotOpened;
        say(t.NotOpened);
    } else {
        note_ = Note::Ended;
        say(t.Ended);
    }
    lockSetUp(false);
    if (!run_->Units().empty())
        askCsv();
    emit RunEnded();
    if (closeWhenEnded_) {
        closeWhenEnded_ = false;
        close();
    }
}

void TSeriesDialog::askCsv()
{
    if (!run_ || run_->Units().empty())
        return;
    const QString proposed = QStringLiteral("RD14_series_%1.csv")
                                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HHmm")));
    const QString folder = w_.LastFileFolder.isEmpty() ? QDir::homePath() : w_.LastFileFolder;
    const QString path = SaveFileName ? SaveFileName()
                                      : QFileDialog::getSaveFileName(this, plain(w_.SeriesTexts.SaveCsv),
                                                                     QDir(folder).filePath(proposed),
                                                                     w_.SeriesTexts.CsvFilter);
    if (!path.isEmpty())
        SaveCsv(path);
}

QString TSeriesDialog::Csv() const
{
    QString text = QStringLiteral("number,time,port,location,firmware,outcome,settings written,reason\r\n");
    if (!run_)
        return text;
    for (const TSeriesUnit& u : run_->Units()) {
        QString location;
        for (const Port& p : ports_)
            if (p.candidate.port == u.report.port)
                location = adapterText(p.candidate);
        QStringList written;
        for (const AppliedChange& c : u.report.written)
            written << QString::fromLatin1(c.param->key);
        const QStringList row = {QString::number(u.number),
                                 u.time.toString(Qt::ISODate),
                                 QString::fromStdString(u.report.port),
                                 location,
                                 QString::fromStdString(u.report.firmware),
                                 u.failed() ? QStringLiteral("failed") : QStringLiteral("done"),
                                 written.join(QLatin1Char(' ')),
                                 u.failed() ? ReasonText(u.report) : leftAloneText(u.report)};
        QStringList fields;
        for (const QString& f : row)
            fields << csvField(f);
        text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return text;
}

bool TSeriesDialog::SaveCsv(const QString& path)
{
    // UTF-8 with its mark, so that a spreadsheet reads the window's words right.
    const QByteArray data = QByteArrayLiteral("\xEF\xBB\xBF") + Csv().toUtf8();
    const FileWriteResult written =
        WriteFileAtomically(PathFromUtf8(path.toStdString()), std::string_view(data.constData(), data.size()));
    if (!written.ok()) {
        note_ = Note::Other;
        noteArg_ = w_.SeriesTexts.CsvNotSaved.arg(QFileInfo(path).fileName(), QString::fromStdString(FileWriteText(written)));
        say(noteArg_);
        return false;
    }
    note_ = Note::Csv;
    noteArg_ = QDir::toNativeSeparators(path);
    say(w_.SeriesTexts.CsvSaved.arg(noteArg_));
    return true;
}

QString TSeriesDialog::ReasonText(const ApplyReport& report) const
{
    if (!report.failure)
        return {};
    const ApplyFailure& f = *report.failure;
    const TSeriesTexts& t = w_.SeriesTexts;
    QStringList written;
    for (const AppliedChange& c : report.written)
        written << w_.SettingCaption(*c.param);
    const QString before = t.WrittenBefore.arg(written.isEmpty() ? w_.MsgNoneWritten : written.join(QStringLiteral(", ")));
    switch (f.fault) {
    case ApplyFault::PortRefused: return w_.PortRefusalText(f.opened);
    case ApplyFault::WrongReply: return w_.SearchTexts.NoEcho;
    case ApplyFault::OtherUnitType: return w_.SearchTexts.OtherUnitType.arg(f.unitType);
    case ApplyFault::Held: return t.Stopped;
    case ApplyFault::Refused: {
        const ConfigSetting& s = f.refusal->setting;
        return t.RefusedSetting.arg(w_.SettingCaption(*s.param), w_.SettingValueText(*s.param, s.value)) +
               t.NothingWritten;
    }
    case ApplyFault::ReadBackDiffers:
        return t.ReadBackDiffers.arg(w_.SettingCaption(*f.param), w_.SettingValueText(*f.param, f.value),
                                     w_.SettingValueText(*f.param, f.readBack)) +
               before;
    case ApplyFault::NoAnswer: break;
    }
    QString what;
    switch (f.step) {
    case ApplyStep::Identify: what = t.Identifying; break;
    case ApplyStep::Version: what = t.ReadingVersion; break;
    case ApplyStep::Temperature: what = t.ReadingTemperature; break;
    case ApplyStep::Read: what = t.Reading.arg(w_.SettingCaption(*f.param)); break;
    case ApplyStep::Write: what = t.Writing.arg(w_.SettingCaption(*f.param)); break;
    }
    const QString mayBe = f.mayBeWritten ? t.MayBeWritten.arg(w_.SettingCaption(*f.param)) : QString();
    return (f.lineLost() ? t.LineLostWhile : t.NoAnswerWhile).arg(what) + mayBe +
           (f.step == ApplyStep::Write ? before : t.NothingWritten);
}

TSeriesTile* TSeriesDialog::Tile(const QString& port) const
{
    for (TSeriesTile* tile : tiles_)
        if (tile->Port() == port)
            return tile;
    return nullptr;
}

void TSeriesDialog::closeEvent(QCloseEvent* event)
{
    if (Running()) {
        // The unit under way finishes; the dialog closes when every slot has stopped.
        closeWhenEnded_ = true;
        StopRun();
        event->ignore();
        return;
    }
    probe_.reset();
    startWhenChecked_ = false;
    QDialog::closeEvent(event);
}

void TSeriesDialog::reject()
{
    // Esc never ends a run by a slip of the hand.
    if (Running())
        return;
    QDialog::reject();
}
