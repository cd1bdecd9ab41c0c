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

#include "series_window/series_run.h"
#include "series_window/series_tile.h"
#include "core/files/config_file.h"
#include "core/probe/port_probe.h"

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
class TFrmMain;

class TSeriesDialog : public QDialog {
    Q_OBJECT
public:
    explicit TSeriesDialog(TFrmMain& window);
    ~TSeriesDialog() override;

    // Reads the configuration file (once) and shows its settings; false, saying why in the
    // dialog, when it cannot be read or holds a value no unit takes.
    bool SetFile(const QString& path);
    // Lists the ports again and probes them; the ports where an RD14 answers get checked.
    void CheckPorts();
    // Start: refused, saying why, without a file or a slot.
    void StartRun();
    void StopRun();
    // Writes the CSV of the run to `path`; false, saying why in the dialog, when it cannot.
    bool SaveCsv(const QString& path);
    // The CSV of the run as text: a header and one row per unit.
    QString Csv() const;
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
    void buildUi();
    void showPorts();
    void probeDone(std::vector<ProbeResult> results);
    void slotState(int slot, int state);
    void unitFinished(int index);
    void runEnded();
    void lockSetUp(bool locked);
    void showCounters();
    void say(const QString& text);
    void askCsv();
    QString adapterText(const ProbeCandidate& c) const;
    // The file's settings the unit's firmware lacks, as its line and the CSV say them.
    QString leftAloneText(const ApplyReport& report) const;
    // The adapter's USB identity for the records; empty when it is not on USB.
    static std::string usbText(const ProbeCandidate& c);
    QString portStatus(const Port& p) const;
    void nameControls();

    TFrmMain& w_;
    std::optional<ConfigFile> file_;
    QString filePath_;
    std::string fileSha256_;  // of the file's bytes when it was read, for the records
    std::vector<Port> ports_;
    std::unique_ptr<PortProbe> probe_;
    bool startWhenChecked_ = false;
    std::unique_ptr<TSeriesRun> run_;
    std::vector<std::string> runPorts_;  // the slots of the run, in order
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
    enum class Note { None, NeedFile, NeedSlot, StartsAfterCheck, Running, Stopping, Ended, NotOpened, Csv, Other };
    Note note_ = Note::None;
    QString noteArg_;
};
