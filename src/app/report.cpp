// The commissioning report: one A4 page in the window's language with the program, the
// moment, the port, the unit, the settings its firmware has and a picture of the signal
// path drawn by the window itself.
#include "app/frm_main.h"

#include "core/files/atomic_file.h"
#include "widgets/error_box.h"
#include "widgets/spin_edit.h"

#include <QAction>
#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalBlocker>
#include <QTabWidget>

#include <algorithm>
#include <vector>

namespace {
constexpr int Dpi = 300;
constexpr qreal MarginMm = 18;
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

QFont reportFont(qreal points, bool bold = false)
{
    QFont f(QStringLiteral("Liberation Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// Writes down the page: each piece at the left margin below the last.
class PageWriter {
public:
    PageWriter(QPainter& p, const QRect& area) : p_(p), area_(area), y_(area.top()) {}

    void heading(const QString& text, qreal points)
    {
        p_.setFont(reportFont(points, true));
        const QRect r(area_.left(), y_, area_.width(), area_.height());
        y_ += p_.boundingRect(r, Qt::TextWordWrap, text).height();
        p_.drawText(r, Qt::TextWordWrap, text);
        space(0.6);
    }

    // Rows of two columns; the first column takes `split` of the width. Long texts wrap.
    void table(const std::vector<std::pair<QString, QString>>& rows, qreal split, bool ruled)
    {
        p_.setFont(reportFont(10));
        const int gap = p_.fontMetrics().height() / 2;
        const int firstWidth = int(area_.width() * split) - gap;
        const int secondLeft = area_.left() + int(area_.width() * split);
        const int secondWidth = area_.right() - secondLeft;
        for (const auto& [first, second] : rows) {
            const QRect a(area_.left(), y_ + gap / 2, firstWidth, area_.height());
            const QRect b(secondLeft, y_ + gap / 2, secondWidth, area_.height());
            const int height = std::max(p_.boundingRect(a, Qt::TextWordWrap, first).height(),
                                        p_.boundingRect(b, Qt::TextWordWrap, second).height()) + gap;
            p_.drawText(a, Qt::TextWordWrap, first);
            p_.drawText(b, Qt::TextWordWrap, second);
            y_ += height;
            if (ruled) {
                p_.setPen(QPen(QColor(160, 160, 160), 2));
                p_.drawLine(area_.left(), y_, area_.right(), y_);
                p_.setPen(Qt::black);
            }
        }
        space(1.2);
    }

    void picture(const QImage& image)
    {
        // The page's width, or less when the rest of the page is not high enough.
        const QSizeF size = image.deviceIndependentSize();
        const qreal aspect = size.width() / size.height();
        const int width = std::min(area_.width(), int((area_.bottom() - y_) * aspect));
        const QRect target(area_.left(), y_, width, int(width / aspect));
        p_.drawImage(target, image);
        p_.setPen(QPen(QColor(160, 160, 160), 2));
        p_.drawRect(target);
        p_.setPen(Qt::black);
        y_ = target.bottom();
    }

    int bottom() const { return y_; }

private:
    void space(qreal lines) { y_ += int(p_.fontMetrics().height() * lines); }

    QPainter& p_;
    QRect area_;
    int y_;
};
void writeReport(TFrmMain& w, QIODevice& out)
{
    QPdfWriter writer(&out);
    writer.setResolution(Dpi);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(MarginMm, MarginMm, MarginMm, MarginMm), QPageLayout::Millimeter);
    writer.setTitle(w.MsgReportTitle);
    writer.setCreator(w.LblProgVersion->text());

    const QImage picture = signalPathPicture(w);
    QPainter painter(&writer);
    PageWriter page(painter, painter.viewport());
    page.heading(w.MsgReportTitle, 16);
    page.table({{w.MsgReportProgram, w.LblProgVersion->text()},
                {w.MsgReportDate, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
                {w.MsgReportPort, w.StatusText(1)},
                {w.MsgReportUnit, w.StatusText(0)},
                {w.MsgReportTemperature, w.StatusText(3)}},
               0.25, false);
    page.heading(w.MsgReportSettings, 12);
    std::vector<std::pair<QString, QString>> settings;
    for (const TParam* param : ReadingOrder())
        if (w.Session.capabilities.has(*param))
            settings.emplace_back(w.SettingCaption(*param), w.SettingValueText(*param, w.DeviceConfig.*param->field));
    page.table(settings, 0.55, true);
    page.heading(w.PgControl->tabText(w.PgControl->indexOf(w.TbSignals)), 12);
    page.picture(picture);
}
}  // namespace

QByteArray TFrmMain::ReportPdf()
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    writeReport(*this, buffer);
    return pdf;
}

void TFrmMain::SaveReport()
{
    const QString path = AskSaveFileName(MFileSaveReport, ProposedFileName(QStringLiteral("pdf")), MsgReportFilter);
    if (path.isEmpty() || !ReadUnitAfresh())
        return;
    // The radio buttons follow what was just read; nothing is written.
    Loading = true;
    DrawForm();
    Loading = false;

    // Rendered in memory, then written as the configuration files are: flushed, and put in
    // the target's place whole.
    const QByteArray pdf = ReportPdf();
    const FileWriteResult written =
        WriteFileAtomically(PathFromUtf8(path.toStdString()), std::string_view(pdf.constData(), pdf.size()));
    if (!written.ok())
        ShowErrorBox(this, MsgFileNotSaved.arg(QFileInfo(path).fileName()),
                     QString::fromStdString(written.systemMessage));
}
