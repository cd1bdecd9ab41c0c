#pragma once
// The box that lists the RD14 units a search found, one row a unit (port, USB product or
// location, firmware, channel-2 kind), for the user to choose the one to connect.

#include "core/probe/port_probe.h"

#include <QDialog>

#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

struct TUnitSearchTexts;

class TUnitChoiceDialog : public QDialog {
    Q_OBJECT
public:
    TUnitChoiceDialog(const std::vector<ProbeResult>& found, const TUnitSearchTexts& texts, QWidget* parent);

    // The row chosen (0-based, in the order given); -1 when none is.
    int Chosen() const;
    void Choose(int row);

    QTreeWidget* List = nullptr;
    QPushButton* BtnConnect = nullptr;
    QPushButton* BtnCancel = nullptr;

private:
    QLabel* prompt_ = nullptr;
};
