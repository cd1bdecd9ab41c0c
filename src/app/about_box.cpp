// Help › About BH35_Q: the version line of the window, then the table of the libraries it is
// built with, each with its version and Debian source, and the versions running. Plain text
// throughout, in a fixed-width font so that the columns stand, and selectable to be copied.
#include "app/about_box.h"
#include "app/frm_main.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>
#include <QtGlobal>

std::vector<RunningLibrary> WindowRunningLibraries()
{
    std::vector<RunningLibrary> running{{"Qt", qVersion()}};
    for (RunningLibrary& library : RunningLibraries())
        running.push_back(std::move(library));
    return running;
}

void TFrmMain::MHelpAboutClick() { ShowAbout(); }

void TFrmMain::ShowAbout(const std::function<void(QDialog&)>& shown)
{
    QDialog box(this);
    box.setObjectName(QStringLiteral("AboutBox"));
    box.setWindowTitle(MsgAboutTitle);
    auto* layout = new QVBoxLayout(&box);

    auto* program = new QLabel(LblProgVersion->text(), &box);
    program->setObjectName(QStringLiteral("AboutProgram"));
    program->setTextFormat(Qt::PlainText);
    layout->addWidget(program);

    const std::string builtWith = MsgAboutBuiltWith.toStdString(), running = MsgAboutRunning.toStdString(),
                      builtAs = MsgAboutBuiltAs.toStdString();
    QStringList lines;
    for (const std::string& line : BuiltWithLines(WindowRunningLibraries(), {builtWith, running, builtAs}))
        lines << QString::fromStdString(line);
    auto* table = new QLabel(lines.join(QLatin1Char('\n')), &box);
    table->setObjectName(QStringLiteral("AboutComponents"));
    table->setTextFormat(Qt::PlainText);
    table->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    table->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(table);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &box);
    connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    if (shown)
        shown(box);
    else
        box.exec();
}
