#pragma once
// An icon read from its file the first time it is drawn or measured, rather than when it
// is made. Reading any image file loads Qt's image plugins (and an SVG file Qt's SVG
// module), which costs a window more to start than the window itself, for an icon the
// platform may never draw.
#include <QIcon>

#include <functional>

// Stands for the icon that load() makes, and makes it when first asked for an image, a
// size or the sizes it has. For icons that are never null.
QIcon LazyIcon(std::function<QIcon()> load);
