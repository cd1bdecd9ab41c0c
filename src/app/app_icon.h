#pragma once
// The program's icon, data/icons/bh35q.svg compiled into the bh35gui library as a Qt
// resource. Drawing it needs Qt's SVG icon engine (Debian: libqt6svg6), which is loaded
// only once a platform asks for the icon's images: a window system that shows it does so
// as the window is created, before it appears; one that does not never pays for it.
#include "widgets/lazy_icon.h"

#include <QIcon>
#include <QString>

inline QIcon AppIcon()
{
    return LazyIcon([] { return QIcon(QStringLiteral(":/bh35q/bh35q.svg")); });
}
