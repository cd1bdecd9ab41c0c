// The commissioning report: one A4 page in the window's language with the program, the
// moment, the port, the unit, the settings its firmware has and a picture of the signal path drawn
// by the window itself. When the connection wrote to the unit, the settings show the state
// found and the state left side by side, and the page names the history's record; lines
// for the technician's and the customer's signatures close it.
#include "app/frm_main.h"
#include "app/window_files.h"

#include "core/files/atomic_file.h"
#include "core/history/history_json.h"
#include "core/history/record_hash.h"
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

    // Rows of columns starting at the given fractions of the width; the first row, a header,
    // in bold. Long texts wrap.
    void columns(const std::vector<QStringList>& rows, const std::vector<qreal>& starts)
    {
        const QFont regular = reportFont(9), bold = reportFont(9, true);
        p_.setFont(regular);
        const int gap = p_.fontMetrics().height() / 2;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            p_.setFont(r == 0 ? bold : regular);
            int height = 0;
            std::vector<QRect> cells;
            for (std::size_t c = 0; c < starts.size(); ++c) {
                const int left = area_.left() + int(area_.width() * starts[c]);
                const int right = c + 1 < starts.size() ? area_.left() + int(area_.width() * starts[c + 1]) - gap
                                                        : area_.right();
                cells.emplace_back(left, y_ + gap / 2, right - left, area_.height());
                height = std::max(height, p_.boundingRect(cells.back(), Qt::TextWordWrap, rows[r].value(int(c))).height());
            }
            for (std::size_t c = 0; c < cells.size(); ++c)
                p_.drawText(cells[c], Qt::TextWordWrap, rows[r].value(int(c)));
            y_ += height + gap;
            p_.setPen(QPen(QColor(160, 160, 160), r == 0 ? 4 : 2));
            p_.drawLine(area_.left(), y_, area_.right(), y_);
            p_.setPen(Qt::black);
        }
        p_.setFont(regular);
        space(1.2);
    }

    // Lines to sign on, side by side at the foot of the page, each with its caption below.
    static int signaturesHeight(QPainter& p)
    {
        p.setFont(reportFont(9));
        return p.fontMetrics().height() * 6;
    }
    void signatures(const QStringList& captions)
    {
        p_.setFont(reportFont(9));
        const int lineHeight = p_.fontMetrics().height();
        const int top = area_.bottom() - signaturesHeight(p_);
        const int gap = lineHeight * 3;
        const int width = (area_.width() - gap * int(captions.size() - 1)) / int(captions.size());
        const int lineY = top + lineHeight * 4;
        for (int i = 0; i < captions.size(); ++i) {
            const int left = area_.left() + i * (width + gap);
            p_.setPen(QPen(Qt::black, 2));
            p_.drawLine(left, lineY, left + width, lineY);
            p_.drawText(QRect(left, lineY + lineHeight / 3, width, lineHeight * 2), Qt::TextWordWrap, captions[i]);
        }
    }

    void picture(const QImage& image, int keepBelow = 0)
    {
        // The page's width, or less when the rest of the page is not high enough.
        const QSizeF size = image.deviceIndependentSize();
        const qreal aspect = size.width() / size.height();
        const int width = std::min(area_.width(), int((area_.bottom() - keepBelow - y_) * aspect));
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
    std::vector<std::pair<QString, QString>> about = {
        {w.MsgReportProgram, w.LblProgVersion->text()},
        {w.MsgReportDate, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
        {w.MsgReportPort, w.StatusText(1)},
        {w.MsgReportUnit, w.StatusText(0)},
        {w.MsgReportTemperature, w.StatusText(3)}};
    if (!w.History.tag().empty())
        about.emplace_back(w.MsgReportTag, QString::fromStdString(w.History.tag()));
    if (w.History.recordId() != 0)
        about.emplace_back(w.MsgReportRecord, QString::number(w.History.recordId()));
    // The record's hash, shortened: the printed report checked against the history.
    if (const std::string hash = w.History.recordHash(); !hash.empty())
        about.emplace_back(w.MsgReportHash, QString::fromStdString(ShortRecordHash(hash)));
    page.table(about, 0.25, false);
    page.heading(w.MsgReportSettings, 12);
    if (w.History.wrote()) {
        // What the connection found beside what the unit holds now.
        std::vector<QStringList> rows = {{QString(), w.MsgReportAsFound, w.MsgReportAsLeft}};
        for (const TParam* param : ReadingOrder()) {
            if (!w.Session.capabilities.has(*param))
                continue;
            const std::optional<std::int32_t> found = HistoryStateValue(w.History.asFound(), *param);
            rows.push_back({w.SettingCaption(*param), found ? w.SettingValueText(*param, *found) : QStringLiteral("–"),
                            w.SettingValueText(*param, w.DeviceConfig.*param->field)});
        }
        page.columns(rows, {0, 0.36, 0.68});
    } else {
        std::vector<std::pair<QString, QString>> settings;
        for (const TParam* param : ReadingOrder())
            if (w.Session.capabilities.has(*param))
                settings.emplace_back(w.SettingCaption(*param), w.SettingValueText(*param, w.DeviceConfig.*param->field));
        page.table(settings, 0.55, true);
    }
    page.heading(w.PgControl->tabText(w.PgControl->indexOf(w.TbSignals)), 12);
    page.picture(picture, PageWriter::signaturesHeight(painter));
    page.signatures({w.MsgReportTechnician + QStringLiteral(" – ") + w.MsgReportSignature,
                     w.MsgReportCustomer + QStringLiteral(" – ") + w.MsgReportSignature});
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
