// The commissioning report: one A4 page in the window's language with the program, the
// moment, the port, the unit, the settings its firmware has and a picture of the signal path drawn
// by the window itself. When the connection wrote to the unit, the settings show the state
// found and the state left side by side, and the page names the history's record; lines
// for the technician's and the customer's signatures close it. The page is laid out by
// report/report_page.h, which the web view's certificate of a record shares.
#include "app/frm_main.h"
#include "app/window_files.h"

#include "report/report_page.h"

#include "core/files/atomic_file.h"
#include "core/history/history_json.h"
#include "core/history/record_hash.h"
#include "widgets/error_box.h"
#include "widgets/spin_edit.h"

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTabWidget>

#include <algorithm>
#include <vector>

namespace {
// The signal-path picture is drawn at this many device pixels per window pixel.
constexpr qreal PictureScale = 4;

// While the picture is taken the value fields show what the unit holds, without marks;
// what was typed and not yet written comes back afterwards.
class UnitValuesShown {
public:
    UnitValuesShown(TFrmMain& w)
    {
        for (const TParam& param : ParamMap()) {
            TSpinEdit* field = w.ValueField(param);
            if (!field)
                continue;
            QLabel* mark = w.ValueMark(param);
            QLineEdit* edit = field->findChild<QLineEdit*>();
            kept_.push_back({field, edit, edit->text(), edit->cursorPosition(), mark, !mark->isHidden()});
            const QSignalBlocker quiet(field);
            field->SetValue(w.DeviceConfig.*param.field);
            mark->hide();
        }
    }
    ~UnitValuesShown()
    {
        for (const Kept& k : kept_) {
            const QSignalBlocker quiet(k.field);
            k.edit->setText(k.text);
            k.edit->setCursorPosition(k.cursor);
            k.mark->setVisible(k.marked);
        }
    }

private:
    struct Kept {
        TSpinEdit* field;
        QLineEdit* edit;
        QString text;
        int cursor;
        QLabel* mark;
        bool marked;
    };
    std::vector<Kept> kept_;
};

QImage signalPathPicture(TFrmMain& w)
{
    const UnitValuesShown unitValues(w);
    QWidget* tab = w.TbSignals;
    QImage picture(tab->size() * PictureScale, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(PictureScale);
    picture.fill(tab->palette().color(QPalette::Window));
    tab->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

// The page of this connection: the unit as read afresh, and what the connection found.
ReportPage reportPage(TFrmMain& w)
{
    ReportPage page;
    page.title = w.MsgReportTitle;
    page.creator = w.LblProgVersion->text();
    page.about = {{w.MsgReportProgram, w.LblProgVersion->text()},
                  {w.MsgReportDate, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
                  {w.MsgReportPort, w.StatusText(1)},
                  {w.MsgReportUnit, w.StatusText(0)},
                  {w.MsgReportTemperature, w.StatusText(3)}};
    if (!w.History.tag().empty())
        page.about.emplace_back(w.MsgReportTag, QString::fromStdString(w.History.tag()));
    if (w.History.recordId() != 0)
        page.about.emplace_back(w.MsgReportRecord, QString::number(w.History.recordId()));
    // The record's hash, shortened: the printed report checked against the history.
    if (const std::string hash = w.History.recordHash(); !hash.empty())
        page.about.emplace_back(w.MsgReportHash, QString::fromStdString(ShortRecordHash(hash)));
    page.settingsHeading = w.MsgReportSettings;
    if (w.History.wrote()) {
        // What the connection found beside what the unit holds now.
        page.states = {{QString(), w.MsgReportAsFound, w.MsgReportAsLeft}};
        for (const TParam* param : ReadingOrder()) {
            if (!w.Session.capabilities.has(*param))
                continue;
            const std::optional<std::int32_t> found = HistoryStateValue(w.History.asFound(), *param);
            page.states.push_back({w.SettingCaption(*param),
                                   found ? w.SettingValueText(*param, *found) : QStringLiteral("–"),
                                   w.SettingValueText(*param, w.DeviceConfig.*param->field)});
        }
    } else {
        for (const TParam* param : ReadingOrder())
            if (w.Session.capabilities.has(*param))
                page.settings.emplace_back(w.SettingCaption(*param),
                                           w.SettingValueText(*param, w.DeviceConfig.*param->field));
    }
    page.pictureHeading = w.PgControl->tabText(w.PgControl->indexOf(w.TbSignals));
    page.picture = signalPathPicture(w);
    page.signatures = {w.MsgReportTechnician + QStringLiteral(" – ") + w.MsgReportSignature,
                       w.MsgReportCustomer + QStringLiteral(" – ") + w.MsgReportSignature};
    return page;
}
}  // namespace

QByteArray TFrmMain::ReportPdf() { return ::ReportPdf(reportPage(*this)); }

void TFrmMain::SaveReport()
{
    QString tag = QString::fromStdString(History.tag());
    const QString path =
        AskSaveFileName(MFileSaveReport, ProposedFileName(QStringLiteral("pdf")), MsgReportFilter, &tag);
    if (path.isEmpty())
        return;
    History.setTag(tag.toStdString());
    if (!ReadUnitAfresh())
        return;
    // The report certifies the connection's record: it is closed now, so that the report
    // carries its hash; a later write begins the next record.
    History.closeRecord();
    // The radio buttons follow what was just read; nothing is written.
    Loading = true;
    DrawForm();
    Loading = false;

    // Rendered in memory, then written as the configuration files are: flushed, and put in
    // the target's place whole.
    const QByteArray pdf = ReportPdf();
    const FileWriteResult written =
        WriteFileAtomically(FilePath(path), std::string_view(pdf.constData(), pdf.size()));
    if (!written.ok())
        ShowErrorBox(this, MsgFileNotSaved.arg(QFileInfo(path).fileName()),
                     QString::fromStdString(written.systemMessage));
}
