#include "report/record_report.h"

#include "core/history/history_json.h"
#include "core/history/record_hash.h"
#include "core/report/report_words.h"
#include "core/unit/unit_info.h"

#include <QDateTime>
#include <QPainter>

namespace {

// The signal path's picture is drawn at this many device pixels per point: enough for
// print, small enough to render in a few milliseconds.
constexpr qreal PictureScale = 3;

QString words(const Words& w, int language) { return QString::fromUtf8(w.in(language)); }

const TParam& paramOf(std::int32_t TDeviceConfig::*field) { return *ParamForField(field); }

// "2026-12-17 09:31" in this machine's time zone, as the window writes its moment.
QString momentText(const std::string& iso)
{
    QDateTime t = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODateWithMs);
    if (!t.isValid())
        return QString::fromStdString(iso);
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The picture's parts, placed as the window's tab places its controls (in points).
struct Group {
    QRect frame;
    std::int32_t TDeviceConfig::*choice;          // the range or operation chosen here
    std::int32_t TDeviceConfig::*begin = nullptr;  // its begin and end values, if any
    std::int32_t TDeviceConfig::*end = nullptr;
};
using C = TDeviceConfig;
const Group Groups[] = {
    {{40, 8, 185, 97}, &C::AI1Range, &C::IN1ZERO, &C::IN1END},
    {{40, 112, 185, 97}, &C::AI2Range, &C::IN2ZERO, &C::IN2END},
    {{256, 56, 97, 113}, &C::Operation},
    {{400, 56, 185, 113}, &C::AORange, &C::OUTZERO, &C::OUTEND},
};
// The lines between them: both channels into the operation, the operation into the output.
const QLine Wires[] = {{224, 32, 296, 32}, {296, 32, 296, 56}, {224, 184, 296, 184},
                       {296, 184, 296, 169}, {352, 112, 400, 112}};
constexpr QSize PictureSize(640, 218);

void drawGroup(QPainter& p, const Group& g, const PartialConfig& state, int language)
{
    const QFont titleFont(QStringLiteral("Liberation Sans"), 8, QFont::Bold);
    const QFont textFont(QStringLiteral("Liberation Sans"), 7);
    const TParam& choice = paramOf(g.choice);
    const SettingWords& w = WordsOfSetting(choice);
    const QString title = words(w.group, language).trimmed();
    p.setFont(titleFont);
    const int titleWidth = p.fontMetrics().horizontalAdvance(title) + 8;
    const int top = g.frame.top() + 6;
    // The frame, open where its title sits.
    p.setPen(QPen(QColor(160, 160, 160), 1));
    p.drawLine(g.frame.left(), top, g.frame.left() + 6, top);
    p.drawLine(g.frame.left() + 6 + titleWidth, top, g.frame.right(), top);
    p.drawLine(g.frame.right(), top, g.frame.right(), g.frame.bottom());
    p.drawLine(g.frame.left(), g.frame.bottom(), g.frame.right(), g.frame.bottom());
    p.drawLine(g.frame.left(), top, g.frame.left(), g.frame.bottom());
    p.setPen(Qt::black);
    p.drawText(QRect(g.frame.left() + 10, g.frame.top(), titleWidth, 12), Qt::AlignLeft | Qt::AlignVCenter, title);

    // Each choice with its round mark, the one held filled.
    p.setFont(textFont);
    const std::optional<std::int32_t> held = HistoryStateValue(state, choice);
    int y = g.frame.top() + (choice.choices.size() > 3 ? 16 : 24);
    for (std::size_t i = 0; i < choice.choices.size(); ++i, y += 24) {
        const QRect mark(g.frame.left() + 8, y + 2, 11, 11);
        p.setBrush(Qt::white);
        p.drawEllipse(mark);
        if (held && *held == choice.choices[i].value) {
            p.setBrush(Qt::black);
            p.drawEllipse(mark.adjusted(3, 3, -3, -3));
        }
        p.setBrush(Qt::NoBrush);
        p.drawText(QRect(mark.right() + 5, y, 90, 15), Qt::AlignLeft | Qt::AlignVCenter, words(w.choices[i], language));
    }
    // The begin and end values, each under its label in a field.
    std::int32_t TDeviceConfig::* const values[] = {g.begin, g.end};
    int fieldTop = g.frame.top() + (g.choice == &C::AORange ? 16 : 8);
    for (auto field : values) {
        if (!field)
            continue;
        const TParam& param = paramOf(field);
        const std::optional<std::int32_t> value = HistoryStateValue(state, param);
        p.drawText(QRect(g.frame.left() + 104, fieldTop, 70, 15), Qt::AlignLeft | Qt::AlignVCenter,
                   words(WordsOfSetting(param).label, language));
        const QRect box(g.frame.left() + 104, fieldTop + 16, 64, 20);
        p.setBrush(Qt::white);
        p.drawRect(box);
        p.setBrush(Qt::NoBrush);
        p.drawText(box.adjusted(4, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter,
                   value ? QString::number(*value) : QStringLiteral("–"));
        fieldTop += g.choice == &C::AORange ? 48 : 40;
    }
}

}  // namespace

QImage SignalPathPicture(const PartialConfig& state, int language, qreal scale)
{
    QImage picture(PictureSize * scale, QImage::Format_RGB32);
    picture.setDevicePixelRatio(scale);
    picture.fill(QColor(240, 240, 240));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(QPen(QColor(120, 120, 120), 1.5));
    for (const QLine& wire : Wires)
        p.drawLine(wire);
    for (const Group& g : Groups)
        drawGroup(p, g, state, language);
    return picture;
}

ReportPage RecordReportPage(const HistoryRecord& record, int language, const QString& program)
{
    const HistoryContext& c = record.context;
    ReportPage page;
    page.title = words(ReportWords::Title, language);
    page.creator = program;
    const std::optional<std::int32_t> channel2 = HistoryStateValue(record.asFound, paramOf(&C::AI2Range));
    page.about = {
        {words(ReportWords::Program, language), words(ReportWords::ProgramVersion, language) + QString::fromStdString(c.version)},
        {words(ReportWords::Date, language), momentText(record.ended.empty() ? record.started : record.ended)},
        {words(ReportWords::Port, language), QString::fromStdString(c.port)},
        {words(ReportWords::Unit, language),
         QString::fromStdString(UnitDescription(channel2.value_or(sr0_20mA), c.firmware))},
        {words(ReportWords::Temperature, language),
         c.temperature ? QString::number(*c.temperature) + QStringLiteral(" °C") : QString()}};
    if (!c.tag.empty())
        page.about.emplace_back(words(ReportWords::Tag, language), QString::fromStdString(c.tag));
    page.about.emplace_back(words(ReportWords::Record, language), QString::number(record.id));
    if (!record.hash.empty())
        page.about.emplace_back(words(ReportWords::Hash, language), QString::fromStdString(ShortRecordHash(record.hash)));

    page.settingsHeading = words(ReportWords::Settings, language);
    page.states = {{QString(), words(ReportWords::AsFound, language), words(ReportWords::AsLeft, language)}};
    const auto valueText = [language](const TParam& param, std::optional<std::int32_t> value) {
        return value ? QString::fromStdString(SettingValueIn(param, *value, language)) : QStringLiteral("–");
    };
    for (const TParam* param : ReadingOrder()) {
        const std::optional<std::int32_t> found = HistoryStateValue(record.asFound, *param);
        const std::optional<std::int32_t> left = HistoryStateValue(record.asLeft, *param);
        if (!found && !left)
            continue;  // not on this unit's firmware
        page.states.push_back({QString::fromStdString(SettingCaptionIn(*param, language)), valueText(*param, found),
                               valueText(*param, left)});
    }
    page.pictureHeading = words(ReportWords::SignalPath, language);
    page.picture = SignalPathPicture(record.asLeft.empty() ? record.asFound : record.asLeft, language, PictureScale);
    page.signatures = {words(ReportWords::Technician, language) + QStringLiteral(" – ") + words(ReportWords::Signature, language),
                       words(ReportWords::Customer, language) + QStringLiteral(" – ") + words(ReportWords::Signature, language)};
    return page;
}
