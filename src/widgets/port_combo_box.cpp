#include "widgets/port_combo_box.h"

#include <QLineEdit>
#include <QSignalBlocker>

#include <utility>

TPortComboBox::TPortComboBox(QWidget* parent) : QComboBox(parent)
{
    connect(this, &QComboBox::editTextChanged, this, [this](const QString& text) { setToolTip(text); });
}

void TPortComboBox::SetPortLister(PortLister lister) { lister_ = std::move(lister); }

void TPortComboBox::SetExtraPorts(const QStringList& names) { extra_ = names; }

std::vector<SerialPortInfo> TPortComboBox::Ports() const { return lister_ ? lister_() : ListSerialPorts(); }

std::vector<ProbeCandidate> TPortComboBox::Candidates(const std::vector<SerialPortInfo>& listed) const
{
    std::vector<ProbeCandidate> candidates = CandidatesFromList(listed);
    for (const QString& extra : extra_)
        candidates.push_back({extra.toStdString(), std::nullopt, {}, false});
    return candidates;
}

void TPortComboBox::ListPorts()
{
    listed_ = true;
    std::vector<std::pair<QString, QString>> items;  // name, tooltip
    for (const SerialPortInfo& port : Ports())
        items.emplace_back(QString::fromStdString(port.name), QString::fromStdString(port.description));
    for (const QString& name : extra_)
        items.emplace_back(name, QString());

    bool same = items.size() == static_cast<std::size_t>(count());
    for (int i = 0; same && i < count(); ++i)
        same = itemText(i) == items[i].first && itemData(i, Qt::ToolTipRole).toString() == items[i].second;
    if (same)
        return;  // nothing to redo, and the edit's undo history stays

    // Rebuilding the list passes through other texts and indexes; nobody outside sees them.
    const QSignalBlocker quiet(this);
    const QString typed = currentText();
    const bool picked = currentIndex() >= 0;
    QLineEdit* edit = lineEdit();
    const int cursor = edit ? edit->cursorPosition() : 0;
    clear();
    for (const auto& [name, tip] : items) {
        addItem(name);
        if (!tip.isEmpty())
            setItemData(count() - 1, tip, Qt::ToolTipRole);
    }
    // An item stays selected only if the text is still the one picked from the list.
    setCurrentIndex(picked ? findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive) : -1);
    if (edit) {
        setEditText(typed);
        edit->setCursorPosition(cursor);
    }
}

void TPortComboBox::showPopup()
{
    ListPorts();
    QComboBox::showPopup();
}

void TPortComboBox::paintEvent(QPaintEvent* event)
{
    QComboBox::paintEvent(event);
    if (!listed_) {
        listed_ = true;
        QMetaObject::invokeMethod(this, &TPortComboBox::ListPorts, Qt::QueuedConnection);
    }
}
