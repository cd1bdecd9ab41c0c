#pragma once
// The port box: an editable combo box whose list is read from the system again each time
// it drops down, in the system's order, each port with what the system knows of its device
// as the item's tooltip. The list is first read once the box has been drawn, so the window
// shows without waiting for it. What is typed in the box stays as it is through a new
// listing; the box's own tooltip is the whole text, which the box may be too narrow to show.
// The dropped-down list shows a port by the name the system shows people for it where there
// is one ("USB Serial Port (COM3)"), while the item's text, which the box takes when the port
// is picked and which is opened, stays the port's name ("COM3").

#include "core/probe/port_probe.h"
#include "core/serial/port_list.h"

#include <QComboBox>
#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

// Draws each item of the port list with its shown name (TPortComboBox::ShownNameRole) where
// it has one, its text otherwise.
class TPortItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class TPortComboBox : public QComboBox {
    Q_OBJECT
public:
    using PortLister = std::function<std::vector<SerialPortInfo>()>;
    // The item's data under this role is what the list shows for the port; none for a port
    // the system gives no friendly name.
    static constexpr int ShownNameRole = Qt::UserRole + 1;

    explicit TPortComboBox(QWidget* parent = nullptr);

    // Where the ports come from; the system's ports unless set.
    void SetPortLister(PortLister lister);
    // Offered after the system's ports, without a tooltip (the built-in unit).
    void SetExtraPorts(const QStringList& names);
    // The ports as the lister gives them now, and the extra names.
    std::vector<SerialPortInfo> Ports() const;
    const QStringList& ExtraPorts() const { return extra_; }
    // The ports `listed` (from Ports()) and the extra names, as a probe takes them.
    std::vector<ProbeCandidate> Candidates(const std::vector<SerialPortInfo>& listed) const;
    // Lists the ports again; the text in the box and its cursor stay.
    void ListPorts();
    // Lists the ports again, then drops down.
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PortLister lister_;
    QStringList extra_;
    bool listed_ = false;
};
