/*
 * Keeps the dialog's file, its message line and its closing. SetFile reads a configuration file
 * and puts it in force once it has passed the checks, and ApplyTexts repaints the captions, file,
 * slots, tiles, message and counters from what the dialog holds, so the same path serves a new
 * file and a new language. The message is kept as a kind and an argument, not as finished text.
 * Closing during a run is put off: closeEvent asks for a stop, and the end of the run closes the
 * window.
 */
#include "series_window/series_dialog.h"

#include "app/window_files.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

TSeriesDialog::TSeriesDialog(TSeriesHost host, QWidget* parent) : QDialog(parent), host_(std::move(host))
{
    setObjectName(QStringLiteral("SeriesDialog"));
    setModal(false);
    setSizeGripEnabled(true);
    clock_ = new QTimer(this);
    clock_->setInterval(1000);
    connect(clock_, &QTimer::timeout, this, &TSeriesDialog::showCounters);
    // The controls must exist before ApplyTexts writes on them, and CheckPorts comes last because
    // it fills the slot list that buildUi makes.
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

void TSeriesDialog::ApplyTexts()
{
    const TSeriesTexts& t = texts();
    // The text carries a mnemonic mark, which a window title would show as a plain '&'.
    setWindowTitle(QString(t.Title).remove(QLatin1Char('&')));
    fileGroup_->setTitle(t.FileGroup);
    slotsGroup_->setTitle(t.SlotsGroup);
    BtnFile->setText(t.ChooseFile);
    BtnCheck->setText(t.SearchAgain);
    BtnStart->setText(t.Start);
    BtnStop->setText(t.Stop);
    BtnCsv->setText(t.SaveCsv);
    BtnClose->setText(t.Close);
    showFile();
    showPorts();
    for (TSeriesTile* tile : tiles_)
        tile->ApplyTexts();
    showNote();
    showCounters();
}

void TSeriesDialog::showFile()
{
    if (!file_) {
        LblFile->setText(texts().NoFile);
        LblSettings->clear();
        return;
    }
    // The file's settings in the window's own captions and values, in the order people read them.
    QString rows;
    int n = 0;
    // The outer loop sets the order of the rows, whatever the order in the file. A setting whose
    // parameter is not in ReadingOrder gets no row and is not counted in n.
    for (const TParam* param : ReadingOrder())
        for (const ConfigSetting& s : file_->config.settings)
            if (s.param == param) {
                rows += QStringLiteral("<tr><td>%1:</td><td><b>%2</b></td></tr>")
                            .arg(host_.caption(*param).toHtmlEscaped(), host_.valueText(*param, s.value).toHtmlEscaped());
                ++n;
            }
    LblFile->setText(texts().FileSettings.arg(QFileInfo(file_->path).fileName()).arg(n));
    LblSettings->setText(QStringLiteral("<table cellspacing=\"2\">") + rows + QStringLiteral("</table>"));
}

void TSeriesDialog::showNote()
{
    const TSeriesTexts& t = texts();
    switch (note_) {
    case Note::None: say(t.Hint); break;
    case Note::NeedFile: say(t.NeedFile); break;
    case Note::NeedSlot: say(t.NeedSlot); break;
    case Note::StartsAfterCheck: say(t.StartsAfterCheck); break;
    case Note::Running: say(t.Running); break;
    case Note::Stopping: say(t.Stopping); break;
    case Note::Ended: say(t.Ended); break;
    case Note::NotOpened: say(t.NotOpened); break;
    case Note::Csv: say(t.CsvSaved.arg(noteArg_)); break;
    case Note::Other: say(noteArg_); break;
    }
}

void TSeriesDialog::note(Note which, const QString& arg)
{
    // Both parts are stored before showing, so that ApplyTexts can say the same message again
    // later.
    note_ = which;
    noteArg_ = arg;
    showNote();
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
    // Read, hashed and checked whole before anything of the dialog changes.
    const TConfigFileRead read = ReadConfigFileAt(path);
    // The first reason found is the one told: a file that cannot be read, or else its first value
    // that cannot be written.
    std::optional<FileMessage> why;
    if (!read.read.file)
        why = read.read.error.message;
    else
        for (const ConfigSetting& s : read.read.file->settings)
            if (!why)
                why = UnwritableValue(s);
    if (why) {
        note(Note::Other, texts().FileNotLoaded.arg(QFileInfo(path).fileName()) + QLatin1Char(' ') +
                              host_.fileMessage(*why));
        return false;
    }
    file_ = File{*read.read.file, path, read.sha256};
    host_.setLastFolder(QFileInfo(path).absolutePath());
    // Set directly, without note(): ApplyTexts shows the hint a moment later along with the rest.
    note_ = Note::None;
    ApplyTexts();
    // Called after ApplyTexts because LblFile's accessible name is built from the text just set.
    nameControls();
    return true;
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
        // Leads to runEnded, which finds closeWhenEnded_ set and calls close() again, this time
        // with no run under way.
        StopRun();
        event->ignore();
        return;
    }
    // Dropping the probe makes a probeDone still queued return at once, and clearing the flag
    // gives up a start that was waiting for it.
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
