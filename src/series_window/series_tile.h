#pragma once
// One slot of a series as a tile, readable from a step away: the port, the adapter, the
// state in large text with its icon and colour, and the last unit's outcome. The colour is
// never the only sign: each state has its word and its icon, and the tile's accessible
// name holds both the port and the state.

#include <QFrame>
#include <QString>

class QLabel;

// The series' words in the window's language (set by TFrmMain::SetLang).
struct TSeriesTexts {
    QString Title;
    QString FileGroup, ChooseFile, NoFile, FileSettings;
    QString SlotsGroup, Checking, Answers, SearchAgain, Checked, Unchecked, Locked, Available;
    QString Start, Stop, SaveCsv, Close, CsvFilter, CsvSaved, CsvNotSaved;
    QString Hint, NeedFile, NeedSlot, StartsAfterCheck, Running, Stopping, Ended, NotOpened;
    QString Counters, Elapsed;
    // The states of a tile; ProgrammingOf takes %1 of %2 settings.
    QString Idle, Waiting, Programming, ProgrammingOf, Done, Failed, Stopped, Refused, TakeOff;
    // The last unit: %1 its number, %2 the settings written / the reason, %3 seconds.
    QString LastDone, LastFailed;
    // Why a unit failed.
    QString NoAnswerWhile, LineLostWhile, Identifying, ReadingVersion, ReadingTemperature, Reading, Writing;
    QString WrittenBefore, NothingWritten, ReadBackDiffers, RefusedSetting;
    QString MayBeWritten;  // a write whose confirmation or read-back was lost
    // %1 the file's settings that the unit's firmware lacks, which were not written.
    QString LeftAlone;
    // The history: %1 why it cannot be opened (the run does not start), or written (it goes on).
    QString NoHistory, NoHistoryPlace, HistoryFault;
    // The window's own words that the series says too (set by the window with the others).
    QString ConfigFilter, FileNotLoaded, NoneWritten, NoEcho, OtherUnitType;
};

enum class TTileState { Idle, Waiting, Programming, Done, Failed, Stopped, Refused };

class TSeriesTile : public QFrame {
    Q_OBJECT
public:
    TSeriesTile(const TSeriesTexts& texts, const QString& port, const QString& adapter, QWidget* parent = nullptr);

    // `done` of `of` settings for Programming; the reason for Refused.
    void SetState(TTileState state, int done = 0, int of = 0, const QString& why = QString());
    // The line of the last unit; `failed` draws it as a failure.
    void SetLastOutcome(const QString& text);
    TTileState State() const { return state_; }
    QString StateText() const;
    QString Port() const { return port_; }
    // The texts changed: the tile takes them.
    void ApplyTexts();

    QLabel *LblPort = nullptr, *LblAdapter = nullptr, *LblIcon = nullptr, *LblState = nullptr,
           *LblOutcome = nullptr;

signals:
    // Each state the tile shows, as it shows it (a TTileState).
    void StateShown(int state);

private:
    void draw();

    const TSeriesTexts& t_;
    QString port_;
    TTileState state_ = TTileState::Idle;
    int done_ = 0, of_ = 0;
    QString why_;
};
