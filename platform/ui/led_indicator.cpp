/*
 * Paints the lamp as an antialiased circle centred in the widget, shaded by a radial gradient.
 */
#include "platform/ui/led_indicator.h"

#include <QPainter>
#include <QRadialGradient>

namespace ui {

LedIndicator::LedIndicator(QWidget* parent, QColor color) : QWidget(parent), color_(color) {}

void LedIndicator::setColor(const QColor& color) {
  // An equal colour queues no repaint.
  if (color == color_) return;
  color_ = color;
  update();
}

void LedIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Two pixels off leave room for the rim: at 18 by 18, side is 16, placed at (1, 1).
  const int side = qMin(width(), height()) - 2;
  const QRectF r((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  QRadialGradient shine(r.center() - QPointF(side / 5.0, side / 5.0), side / 1.5);
  shine.setColorAt(0, color_.lighter(170));
  shine.setColorAt(1, color_);
  p.setPen(QPen(color_.darker(250), 1));
  p.setBrush(shine);
  p.drawEllipse(r);
}

}  // namespace ui
