#include "widgets/port_combo_box.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QSignalBlocker>

#include <utility>

namespace {

// What the list shows for a port: its friendly name, with the port's name added where the
// friendly name does not hold it, so the list always says which port it is.
QString shownName(const SerialPortInfo& port)
{
    if (port.friendlyName.empty())
        return {};
    const QString friendly = QString::fromStdString(port.friendlyName);
    const QString name = QString::fromStdString(port.name);
    return friendly.contains(name, Qt::CaseInsensitive) ? friendly : friendly + QStringLiteral(" (") + name + u')';
}

struct PortItem {
    QString name, tip, shown;
    bool operator==(const PortItem&) const = default;
};

}  // namespace

void TPortItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (const QString shown = index.data(TPortComboBox::ShownNameRole).toString(); !shown.isEmpty())
        option->text = shown;
}

TPortComboBox::TPortComboBox(QWidget* parent) : QComboBox(parent)
{
    // The list draws the shown names; the model's text stays the ports' names, which the
    // edit, findText and the completer go by.
    setItemDelegate(new TPortItemDelegate(this));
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
    std::vector<PortItem> items;
    for (const SerialPortInfo& port : Ports())
        items.push_back({QString::fromStdString(port.name), QString::fromStdString(port.description), shownName(port)});
    for (const QString& name : extra_)
        items.push_back({name, {}, {}});

    bool same = items.size() == static_cast<std::size_t>(count());
    for (int i = 0; same && i < count(); ++i)
        same = items[i] == PortItem{itemText(i), itemData(i, Qt::ToolTipRole).toString(),
                                    itemData(i, ShownNameRole).toString()};
    if (same)
        return;  // nothing to redo, and the edit's undo history stays

    // Rebuilding the list passes through other texts and indexes; nobody outside sees them.
    const QSignalBlocker quiet(this);
    const QString typed = currentText();
    const bool picked = currentIndex() >= 0;
    QLineEdit* edit = lineEdit();
    const int cursor = edit ? edit->cursorPosition() : 0;
    clear();
    for (const PortItem& item : items) {
        addItem(item.name);
        if (!item.tip.isEmpty())
            setItemData(count() - 1, item.tip, Qt::ToolTipRole);
        if (!item.shown.isEmpty())
            setItemData(count() - 1, item.shown, ShownNameRole);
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
    // The box measures its list by the items' texts; the shown names are longer.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 2 * view()->frameWidth());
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
