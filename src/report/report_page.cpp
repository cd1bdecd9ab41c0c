#include "report/report_page.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>

namespace {
constexpr int Dpi = 300;
constexpr qreal MarginMm = 18;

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
        if (captions.isEmpty())
            return;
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
        if (image.isNull())
            return;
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

private:
    void space(qreal lines) { y_ += int(p_.fontMetrics().height() * lines); }

    QPainter& p_;
    QRect area_;
    int y_;
};
}  // namespace

void WriteReportPdf(const ReportPage& content, QIODevice& out)
{
    QPdfWriter writer(&out);
    writer.setResolution(Dpi);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(MarginMm, MarginMm, MarginMm, MarginMm), QPageLayout::Millimeter);
    writer.setTitle(content.title);
    writer.setCreator(content.creator);

    QPainter painter(&writer);
    PageWriter page(painter, painter.viewport());
    page.heading(content.title, 16);
    page.table(content.about, 0.25, false);
    page.heading(content.settingsHeading, 12);
    if (!content.states.empty())
        page.columns(content.states, {0, 0.36, 0.68});
    else
        page.table(content.settings, 0.55, true);
    page.heading(content.pictureHeading, 12);
    page.picture(content.picture, PageWriter::signaturesHeight(painter));
    page.signatures(content.signatures);
}

QByteArray ReportPdf(const ReportPage& page)
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    WriteReportPdf(page, buffer);
    return pdf;
}
