/*
 * Draws one slot as a coloured frame with its port, adapter, state and last outcome. SetState,
 * SetLastOutcome and ApplyTexts change or re-read what is shown and end in draw(), which rebuilds
 * the colours, the icon, the words and the accessible texts from the stored state and the labels.
 * The words are read through a reference to the shared texts at each drawing, so those texts must
 * outlive the tile, and a change of language needs no more than a redraw.
 */
#include "series_window/series_tile.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// The colours point to string literals, so a Look can be copied and returned freely.
struct Look {
    const char* background;
    const char* border;
    QStyle::StandardPixmap icon;
};

// Neutral while waiting, blue while programming, green for done, red for failed; dark text
// on light colours, so the words stay readable whatever the colour.
Look lookOf(TTileState s)
{
    // Some states share colours and differ by icon: Failed and Refused are both red, Idle and
    // Stopped both grey. Idle and Waiting share even the icon, so the border and the word tell
    // them apart.
    switch (s) {
    case TTileState::Idle: return {"#eeeeee", "#9e9e9e", QStyle::SP_MediaPause};
    case TTileState::Waiting: return {"#eeeeee", "#616161", QStyle::SP_MediaPause};
    case TTileState::Programming: return {"#bbdefb", "#1565c0", QStyle::SP_BrowserReload};
    case TTileState::Done: return {"#c8e6c9", "#2e7d32", QStyle::SP_DialogApplyButton};
    case TTileState::Failed: return {"#ffcdd2", "#c62828", QStyle::SP_MessageBoxCritical};
    case TTileState::Stopped: return {"#eeeeee", "#9e9e9e", QStyle::SP_MediaStop};
    case TTileState::Refused: return {"#ffcdd2", "#c62828", QStyle::SP_MessageBoxWarning};
    }
    // Reached only by a value outside the enum; it looks like Idle.
    return {"#eeeeee", "#9e9e9e", QStyle::SP_MediaPause};
}
}  // namespace

TSeriesTile::TSeriesTile(const TSeriesTexts& texts, const QString& port, const QString& adapter, QWidget* parent)
    : QFrame(parent), t_(texts), port_(port)
{
    setObjectName(QStringLiteral("Tile_") + port);
    setMinimumSize(300, 210);
    auto* column = new QVBoxLayout(this);
    LblPort = new QLabel(port, this);
    QFont big = font();
    // Sizes are relative to the widget's font: with a base of 10 points the port is drawn at 16,
    // the state at 24 and the outcome at 11.5.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    LblPort->setFont(big);
    LblAdapter = new QLabel(adapter, this);
    LblAdapter->setWordWrap(true);
    auto* stateRow = new QHBoxLayout;
    LblIcon = new QLabel(this);
    LblIcon->setFixedSize(48, 48);
    LblState = new QLabel(this);
    QFont huge = font();
    huge.setPointSizeF(huge.pointSizeF() * 2.4);
    huge.setBold(true);
    LblState->setFont(huge);
    LblState->setWordWrap(true);
    stateRow->addWidget(LblIcon);
    stateRow->addWidget(LblState, 1);
    LblOutcome = new QLabel(this);
    LblOutcome->setWordWrap(true);
    LblOutcome->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont outcome = font();
    outcome.setPointSizeF(outcome.pointSizeF() * 1.15);
    LblOutcome->setFont(outcome);
    column->addWidget(LblPort);
    column->addWidget(LblAdapter);
    column->addLayout(stateRow);
    // The stretch gives the outcome the spare height, so a long reason has room to wrap.
    column->addWidget(LblOutcome, 1);
    setFocusPolicy(Qt::TabFocus);  // a screen reader reaches each tile
    // Must come after the labels are made, since draw() writes to the icon, state and outcome
    // labels and reads the adapter's.
    draw();
}

QString TSeriesTile::StateText() const
{
    switch (state_) {
    case TTileState::Idle: return t_.Idle;
    case TTileState::Waiting: return t_.Waiting;
    // The count is shown only once a total is known; until then the plain word stands, rather than
    // 0 of 0.
    case TTileState::Programming: return of_ > 0 ? t_.ProgrammingOf.arg(done_).arg(of_) : t_.Programming;
    case TTileState::Done: return t_.Done;
    case TTileState::Failed: return t_.Failed;
    case TTileState::Stopped: return t_.Stopped;
    case TTileState::Refused: return t_.Refused;
    }
    return {};
}

void TSeriesTile::SetState(TTileState state, int done, int of, const QString& why)
{
    // Compared before the state is overwritten. Progress within Programming therefore redraws the
    // tile without sending StateShown again, and setting Idle on a new tile sends nothing.
    const bool changed = state != state_;
    state_ = state;
    done_ = done;
    of_ = of;
    // `why` is used for Refused only; in other states the last unit's outcome stays as it was.
    if (state == TTileState::Refused)
        SetLastOutcome(why);
    draw();
    if (changed)
        emit StateShown(int(state));
}

void TSeriesTile::SetLastOutcome(const QString& text)
{
    LblOutcome->setText(text);
    // The description, the outcome's accessible name and the tooltip are copies of this text, so
    // they have to be renewed with it.
    draw();
}

void TSeriesTile::ApplyTexts() { draw(); }

void TSeriesTile::draw()
{
    const Look look = lookOf(state_);
    // The frame rule names the class, so the border does not spread to the labels inside; their
    // transparent background lets the tile's colour through.
    setStyleSheet(QStringLiteral("TSeriesTile { background: %1; border: 3px solid %2; border-radius: 6px; }"
                                 "QLabel { color: #111111; background: transparent; }")
                      .arg(QLatin1String(look.background), QLatin1String(look.border)));
    LblIcon->setPixmap(style()->standardIcon(look.icon).pixmap(48, 48));
    QString text = StateText();
    // Added here and not in StateText(), so that callers of StateText() get the bare word of the
    // state.
    if (state_ == TTileState::Done || state_ == TTileState::Failed)
        text += QLatin1Char('\n') + t_.TakeOff;
    LblState->setText(text);
    // replace() changes `text` itself, so the label must have taken it first. The two lines become
    // one for a screen reader: port, colon, state, comma, the request to take the unit off.
    const QString name = port_ + QStringLiteral(": ") + text.replace(QLatin1Char('\n'), QStringLiteral(", "));
    setAccessibleName(name);
    setAccessibleDescription(LblAdapter->text() + QLatin1Char('\n') + LblOutcome->text());
    LblState->setAccessibleName(name);
    LblOutcome->setAccessibleName(LblOutcome->text());
    setToolTip(LblOutcome->text());
}
