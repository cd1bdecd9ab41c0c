#pragma once
// Communication › Find unit: every port probed at once while the window goes on. The probe
// runs on threads of its own; its events come to the window's thread queued, so the window
// never waits. The connect panel shows the search under way with a Cancel button (Esc too).
// One RD14 found: the port box takes its port and the window connects as the Connect button
// does. Several: a box to choose one. None: a box with each port and why it is none.

#include "core/probe/port_probe.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QShortcut;
class TFrmMain;
class TUnitChoiceDialog;

// The search's words in the window's language (set by TFrmMain::SetLang).
struct TUnitSearchTexts {
    QString Find;                // the menu item
    QString Searching;           // %1 the number of ports
    QString Progress;            // %1 ports answered of %2
    QString Cancel;
    QString ChoiceTitle, ChoiceText, ColPort, ColWhere, ColFirmware, ColChannel2, Current, Voltage, Connect;
    QString NoneTitle, NoneText;
    // Why a port holds no RD14.
    QString Silent, BadCheckBytes, OtherCommand, NoEcho, OtherUnitType, LaterRead, Skipped;
};

class TUnitSearch : public QObject {
    Q_OBJECT
public:
    explicit TUnitSearch(TFrmMain& window);
    ~TUnitSearch() override;

    // Starts a search of the listed ports (and the one typed, when not listed).
    void Start();
    // Ends a search under way: no box, nothing connected.
    void Cancel();
    bool Running() const { return probe_ != nullptr; }
    // The texts changed: the panel's controls take them.
    void ApplyTexts();

    // Why a port holds no RD14, in the window's language.
    QString ReasonText(const ProbeResult& result) const;

    // For tests: shows the choice box and returns its result (QDialog::Accepted to connect
    // the chosen unit); exec() when empty.
    std::function<int(TUnitChoiceDialog&)> ExecChoice;

    QLabel* LblSearch = nullptr;
    QPushButton* BtnSearchCancel = nullptr;

signals:
    // The search has ended, whatever its outcome, after its box (if any) was answered.
    void Finished();

private:
    void portConcluded(std::size_t index);
    void probeDone(std::vector<ProbeResult> results);
    void endUi();

    TFrmMain& w_;
    std::unique_ptr<PortProbe> probe_;
    QShortcut* escape_ = nullptr;
    std::size_t ports_ = 0;
    std::size_t concluded_ = 0;
};
