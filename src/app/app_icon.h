#pragma once
// The program's icon, data/icons/bh35q.svg compiled into the bh35gui library as a Qt
// resource. Drawing it needs Qt's SVG icon engine (Debian: libqt6svg6).
#include <QIcon>
#include <QString>

inline QIcon AppIcon()
{
    return QIcon(QStringLiteral(":/bh35q/bh35q.svg"));
}
