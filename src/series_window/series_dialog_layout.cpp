// The series dialog's controls: the file and the slots side by side, the message line, the
// tiles, the counters and the buttons.
#include "series_window/series_dialog.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Called once, from the constructor. It makes the controls without captions, which ApplyTexts sets
// afterwards. The order of addWidget and addLayout is the order on the screen, from top to bottom.
void TSeriesDialog::buildUi()
{
    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    // The stretches 3 and 2 share the width: of 1000 pixels to share, the file gets about 600 and
    // the slots 400, as far as their minimum sizes allow.
    top->addWidget(buildFileGroup(), 3);
    top->addWidget(buildSlotsGroup(), 2);
    root->addLayout(top);
    LblMessage = buildLargeLabel("LblSeriesMessage", 1.15, true);
    root->addWidget(LblMessage);
    tileArea_ = new QWidget(this);
    tileArea_->setObjectName(QStringLiteral("SeriesTiles"));
    tileGrid_ = new QGridLayout(tileArea_);
    tileGrid_->setContentsMargins(0, 0, 0, 0);
    // The one stretch given in this column, so that height gained by enlarging the window goes to
    // the tiles first.
    root->addWidget(tileArea_, 1);
    LblCounters = buildLargeLabel("LblSeriesCounters", 1.8, false);
    root->addWidget(LblCounters);
    root->addLayout(buildButtons());
    connectButtons();
    // Must follow buildButtons and buildSlotsGroup, since it enables and names the buttons made
    // there. It leaves Stop and the CSV button disabled until there is something to stop or to
    // save.
    lockSetUp(false);
}

QWidget* TSeriesDialog::buildFileGroup()
{
    fileGroup_ = new QGroupBox(this);
    fileGroup_->setObjectName(QStringLiteral("GrpSeriesFile"));
    auto* column = new QVBoxLayout(fileGroup_);
    auto* row = new QHBoxLayout;
    LblFile = new QLabel(fileGroup_);
    LblFile->setObjectName(QStringLiteral("LblSeriesFile"));
    LblFile->setWordWrap(true);
    BtnFile = new QPushButton(fileGroup_);
    BtnFile->setObjectName(QStringLiteral("BtnSeriesFile"));
    row->addWidget(LblFile, 1);
    row->addWidget(BtnFile);
    LblSettings = new QLabel(fileGroup_);
    LblSettings->setObjectName(QStringLiteral("LblSeriesSettings"));
    // showFile hands over an HTML table, with captions and values escaped there; set as plain text
    // its tags would be seen.
    LblSettings->setTextFormat(Qt::RichText);
    LblSettings->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addLayout(row);
    column->addWidget(LblSettings, 1);
    return fileGroup_;
}

QWidget* TSeriesDialog::buildSlotsGroup()
{
    slotsGroup_ = new QGroupBox(this);
    slotsGroup_->setObjectName(QStringLiteral("GrpSeriesSlots"));
    auto* column = new QVBoxLayout(slotsGroup_);
    // A layout of its own for the check boxes, so that listSlots can append to it and the boxes
    // still stand above the stretch and the button row.
    slotList_ = new QVBoxLayout;
    column->addLayout(slotList_);
    column->addStretch(1);
    auto* row = new QHBoxLayout;
    BtnCheck = new QPushButton(slotsGroup_);
    BtnCheck->setObjectName(QStringLiteral("BtnSeriesCheck"));
    row->addWidget(BtnCheck);
    row->addStretch(1);
    column->addLayout(row);
    return slotsGroup_;
}

// A bold line, larger than the dialog's text, to be read from a step away.
QLabel* TSeriesDialog::buildLargeLabel(const char* name, double scale, bool wrap)
{
    auto* label = new QLabel(this);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(wrap);
    QFont large = font();
    large.setBold(true);
    // Scaled from the dialog's own font, so the line follows the system's text size: 10 points at
    // 1.8 become 18.
    large.setPointSizeF(large.pointSizeF() * scale);
    label->setFont(large);
    return label;
}

QLayout* TSeriesDialog::buildButtons()
{
    auto* row = new QHBoxLayout;
    // Takes the object name only; the caption comes from ApplyTexts.
    auto button = [this](const char* name) {
        auto* b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        // In a dialog a push button is auto-default unless told otherwise, and Enter could then
        // press it. Switched off here so that Enter does not start or stop a run.
        b->setAutoDefault(false);
        b->setMinimumHeight(40);
        return b;
    };
    BtnStart = button("BtnSeriesStart");
    BtnStop = button("BtnSeriesStop");
    BtnCsv = button("BtnSeriesCsv");
    BtnClose = button("BtnSeriesClose");
    row->addWidget(BtnStart);
    row->addWidget(BtnStop);
    row->addStretch(1);
    row->addWidget(BtnCsv);
    row->addWidget(BtnClose);
    return row;
}

void TSeriesDialog::connectButtons()
{
    connect(BtnFile, &QPushButton::clicked, this, &TSeriesDialog::chooseFile);
    connect(BtnCheck, &QPushButton::clicked, this, &TSeriesDialog::CheckPorts);
    connect(BtnStart, &QPushButton::clicked, this, &TSeriesDialog::StartRun);
    connect(BtnStop, &QPushButton::clicked, this, &TSeriesDialog::StopRun);
    connect(BtnCsv, &QPushButton::clicked, this, &TSeriesDialog::askCsv);
    // Goes through close(), and so through closeEvent, which holds the window open while a run is
    // under way.
    connect(BtnClose, &QPushButton::clicked, this, &TSeriesDialog::close);
}

void TSeriesDialog::chooseFile()
{
    // OpenFileName, when set, stands in for the file dialog, so SetFile can be reached without a
    // box. An empty path means that nothing was chosen, and the file in force stays.
    const QString path = OpenFileName ? OpenFileName()
                                      : QFileDialog::getOpenFileName(this, BtnFile->text().remove(QLatin1Char('&')),
                                                                     host_.lastFolder(), texts().ConfigFilter);
    if (!path.isEmpty())
        SetFile(path);
}
