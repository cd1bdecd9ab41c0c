#pragma once
// File › Program a series: a window of its own, apart from the connect panel, that programs
// one unit after another on several slots with the settings of one configuration file,
// through the same engine and the same apply as bh35q-cli apply --loop.
//
// Set-up: the file (read once, its settings shown in the window's captions and values) and
// the slots (the ports the probe lists, pre-checked where an RD14 answers now). Start locks
// both; each slot then loops: waiting, programming, done or failed, take the unit off. Stop
// ends the loop as Ctrl+C ends apply --loop. A tile per slot, the run's counters, and a CSV
// of the run with one row per unit. Nothing here waits on a unit or opens a box by itself
// while a run is under way.
//
// Its parts by job: the file and the messages (series_dialog.cpp), the controls
// (series_dialog_layout.cpp), the slots and their probe (series_dialog_ports.cpp), the run
// and its tiles (series_dialog_run.cpp), the CSV (series_dialog_csv.cpp) and a failure in
// words (series_reason.cpp).

#include "series_window/series_host.h"
#include "series_window/series_run.h"
#include "series_window/series_tile.h"

#include <QDialog>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class QVBoxLayout;

class TSeriesDialog : public QDialog {
    Q_OBJECT
public:
    TSeriesDialog(TSeriesHost host, QWidget* parent);
    ~TSeriesDialog() override;

    // Reads the configuration file (once) and shows its settings; false, saying why in the
    // dialog, when it cannot be read or holds a value no unit takes. The file in force stays
    // as it was until the new one is read whole.
    bool SetFile(const QString& path);
    // Lists the ports again and probes them; the ports where an RD14 answers get checked.
    void CheckPorts();
    // Start: refused, saying why, without a file, a slot or a history.
    void StartRun();
    // Stops the run: each slot ends after its unit under way. RunEnded comes when all have.
    void StopRun();
    // Writes the CSV of the run to `path`; false, saying why in the dialog, when it cannot.
    bool SaveCsv(const QString& path);
    // The CSV of the run: a header and one row per unit, as a spreadsheet takes it.
    std::string Csv() const;
    bool Running() const { return run_ && run_->Running(); }
    bool Probing() const { return probe_ != nullptr; }
    void ApplyTexts();

    // The slot's tile by its port; null when the slot is not in the run.
    TSeriesTile* Tile(const QString& port) const;
    // The reason a unit failed, in the window's language.
    QString ReasonText(const ApplyReport& report) const;
    const TSeriesRun* Run() const { return run_.get(); }

    // For tests and a quick bench: how often a slot asks, and how long a unit must be
    // silent to count as taken off.
    std::chrono::milliseconds AskEvery{500};
    std::chrono::milliseconds RemovedAfter{1000};
    // The questions for a path; empty ones ask with the standard dialogs.
    std::function<QString()> OpenFileName;
    std::function<QString()> SaveFileName;

    QLabel *LblFile = nullptr, *LblSettings = nullptr, *LblMessage = nullptr, *LblCounters = nullptr;
    QPushButton *BtnFile = nullptr, *BtnCheck = nullptr, *BtnStart = nullptr, *BtnStop = nullptr,
                *BtnCsv = nullptr, *BtnClose = nullptr;
    std::vector<QCheckBox*> SlotBoxes;

signals:
    // The set-up was checked (the probe's results are in).
    void PortsChecked();
    // The run ended and its CSV was offered.
    void RunEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    struct Port {
        ProbeCandidate candidate;
        std::optional<ProbeResult> result;
    };
    // The file in force: its settings, its name, and the SHA-256 of the bytes read.
    struct File {
        ConfigFile config;
        QString path;
        std::string sha256;
    };
    // The message line: what it says, kept so that it can be said again in another language.
    enum class Note { None, NeedFile, NeedSlot, StartsAfterCheck, Running, Stopping, Ended, NotOpened, Csv, Other };

    const TSeriesTexts& texts() const { return *host_.texts; }

    // series_dialog_layout.cpp
    void buildUi();
    QWidget* buildFileGroup();
    QWidget* buildSlotsGroup();
    QLabel* buildLargeLabel(const char* name, double scale, bool wrap);
    QLayout* buildButtons();
    void connectButtons();
    void chooseFile();

    // series_dialog.cpp
    void showFile();
    void showNote();
    void note(Note which, const QString& arg = {});
    void say(const QString& text);

    // series_dialog_ports.cpp
    void listSlots(const std::vector<ProbeCandidate>& candidates);
    void startProbe(std::vector<ProbeCandidate> candidates);
    void probeDone(std::vector<ProbeResult> results);
    void showPorts();
    void lockSetUp(bool locked);
    void nameControls();
    QString adapterText(const ProbeCandidate& c) const;
    QString portStatus(const Port& p) const;
    // The adapter's USB identity for the records; empty when it is not on USB.
    static std::string usbText(const ProbeCandidate& c);

    // series_dialog_run.cpp
    std::vector<std::size_t> chosenSlots() const;
    // Why the run cannot start now, said in the message line; false when it can.
    bool refuseStart(const std::vector<std::size_t>& chosen);
    void makeTiles(const std::vector<std::size_t>& chosen);
    TSeriesRun::Setup runSetup(const std::vector<std::size_t>& chosen) const;
    void beginRun(TSeriesRun::Setup setup);
    void slotState(int slot, int state);
    void unitFinished(int index);
    void runEnded();
    void showCounters();

    // series_dialog_csv.cpp
    void askCsv();

    // series_reason.cpp: the file's settings the unit's firmware lacks, as its line and the CSV say them.
    QString leftAloneText(const ApplyReport& report) const;

    TSeriesHost host_;
    std::optional<File> file_;
    std::vector<Port> ports_;
    std::unique_ptr<PortProbe> probe_;
    bool startWhenChecked_ = false;
    std::unique_ptr<TSeriesRun> run_;
    std::vector<TSeriesTile*> tiles_;
    QGroupBox *fileGroup_ = nullptr, *slotsGroup_ = nullptr;
    QWidget* tileArea_ = nullptr;
    QGridLayout* tileGrid_ = nullptr;
    QVBoxLayout* slotList_ = nullptr;
    QTimer* clock_ = nullptr;
    QElapsedTimer elapsed_;
    qint64 elapsedMs_ = 0;
    int programmed_ = 0, failed_ = 0;
    bool closeWhenEnded_ = false;
    bool historyWarned_ = false;  // a fault of the history is told once a run
    Note note_ = Note::None;
    QString noteArg_;
};
