// Fonts of the windows: the Windows desktop's fonts the layout was drawn
// with first, then look-alikes that Linux desktops carry.
#pragma once

#include <QFont>
#include <QStringList>

// The first of the families the desktop has, at the size in points.
QFont Make_Font(const QStringList& families, double points, bool bold, QFont::StyleHint hint);

// Courier New or a fixed-pitch look-alike.
QFont Courier_Font(double points);
