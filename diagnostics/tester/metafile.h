#pragma once
// Windows metafiles of a widget's picture: what the widget paints is recorded
// as lines, polygons (rectangles, areas) with their pens and brushes, and
// texts with their fonts, then written as an enhanced metafile (EMF) or a
// placeable Windows metafile (WMF), one logical unit per pixel at 96 dpi.
// Pictures (pixmaps, images) inside the widget are left out.

#include <QByteArray>

class QWidget;

namespace metafile {

enum class Kind { Enhanced, Placeable };

// The bytes of the file; empty when the widget has no area.
QByteArray Render(QWidget& widget, Kind kind);

}  // namespace metafile
