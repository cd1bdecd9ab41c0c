#include "connection/unit_choice_dialog.h"

#include "connection/unit_search.h"
#include "core/unit/config_rules.h"
#include "core/unit/unit_info.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Where the unit is, for a person: the USB product, else the adapter's place (without the
// folder every such name shares; the tooltip holds all of it).
QString whereText(const ProbeCandidate& c)
{
    if (c.usb && !c.usb->product.empty())
        return QString::fromStdString(c.usb->product);
    QString location = QString::fromStdString(c.location);
    location.remove(QRegularExpression(QStringLiteral("^/dev/serial/by-path/")));
    return location;
}
}  // namespace

TUnitChoiceDialog::TUnitChoiceDialog(const std::vector<ProbeResult>& found, const TUnitSearchTexts& texts,
                                     QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("UnitChoiceDialog"));
    setWindowTitle(texts.ChoiceTitle);
    setAccessibleName(texts.ChoiceTitle);

    prompt_ = new QLabel(texts.ChoiceText, this);
    prompt_->setObjectName(QStringLiteral("LblUnitChoice"));
    prompt_->setWordWrap(true);

    List = new QTreeWidget(this);
    List->setObjectName(QStringLiteral("LstUnits"));
    List->setAccessibleName(texts.ChoiceText);
    List->setRootIsDecorated(false);
    List->setAllColumnsShowFocus(true);
    List->setHeaderLabels({texts.ColPort, texts.ColWhere, texts.ColFirmware, texts.ColChannel2});
    for (const ProbeResult& r : found) {
        auto* item = new QTreeWidgetItem(List);
        item->setText(0, QString::fromStdString(r.candidate.port));
        item->setText(1, whereText(r.candidate));
        item->setText(2, QString::fromStdString(VersionText(r.firmware)));
        item->setText(3, Channel2KindOf(r.channel2Range) == Channel2Kind::Voltage ? texts.Voltage : texts.Current);
        if (!r.candidate.location.empty())
            item->setToolTip(1, QString::fromStdString(r.candidate.location));
    }
    List->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    prompt_->setBuddy(List);

    auto* buttons = new QDialogButtonBox(this);
    BtnConnect = buttons->addButton(texts.Connect, QDialogButtonBox::AcceptRole);
    BtnConnect->setObjectName(QStringLiteral("BtnChoiceConnect"));
    BtnConnect->setAccessibleName(texts.Connect);
    BtnCancel = buttons->addButton(texts.Cancel, QDialogButtonBox::RejectRole);
    BtnCancel->setObjectName(QStringLiteral("BtnChoiceCancel"));
    BtnCancel->setAccessibleName(texts.Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(List, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    BtnConnect->setEnabled(false);
    connect(List, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { BtnConnect->setEnabled(current != nullptr); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt_);
    layout->addWidget(List);
    layout->addWidget(buttons);
    Choose(0);
    List->setFocus();
    // Wide enough for every column.
    int width = 0;
    for (int c = 0; c < List->columnCount(); ++c) {
        List->resizeColumnToContents(c);
        width += List->columnWidth(c);
    }
    resize(std::max(420, width + 60), 240);
}

int TUnitChoiceDialog::Chosen() const
{
    QTreeWidgetItem* item = List->currentItem();
    return item ? List->indexOfTopLevelItem(item) : -1;
}

void TUnitChoiceDialog::Choose(int row)
{
    if (QTreeWidgetItem* item = List->topLevelItem(row))
        List->setCurrentItem(item);
}
