#include "widgets/lazy_icon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>

#include <optional>
#include <utility>

namespace {

// Answers each request as the engine of the icon it stands for does: images are asked for
// in device pixels (the QIcon around this engine scales them), and drawing and sizes
// follow from the images as in Qt's own pixmap and SVG engines.
class LazyIconEngine final : public QIconEngine {
public:
    explicit LazyIconEngine(std::function<QIcon()> load) : load_(std::move(load)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPaintDevice* device = painter->device();
        const qreal ratio = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
        painter->drawPixmap(rect, pixmap(rect.size() * ratio, mode, state));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, 1.0, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        const QPixmap image = pixmap(size, mode, state);
        return image.isNull() ? QSize() : image.size();
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }
    bool isNull() override { return false; }
    void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override
    {
        icon().addPixmap(pixmap, mode, state);
    }
    void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        icon().addFile(fileName, size, mode, state);
    }
    QString key() const override { return QStringLiteral("LazyIconEngine"); }
    QIconEngine* clone() const override { return new LazyIconEngine(*this); }

private:
    QIcon& icon()
    {
        if (!icon_)
            icon_ = load_();
        return *icon_;
    }

    std::function<QIcon()> load_;
    std::optional<QIcon> icon_;
};

}  // namespace

QIcon LazyIcon(std::function<QIcon()> load) { return QIcon(new LazyIconEngine(std::move(load))); }
