#include "platform/ui/wheel.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <algorithm>
#include <cmath>

namespace ui {

namespace {
// Pixels of drag per step: fine enough for a range of 255 in one sweep,
// coarse enough that a click does not move the position.
constexpr int kPixelsPerStep = 2;
}  // namespace

Wheel::Wheel(QWidget* parent) : QAbstractSlider(parent) {
  setOrientation(Qt::Vertical);
  setFocusPolicy(Qt::StrongFocus);
  setRange(0, 100);
  setSingleStep(1);
  setPageStep(10);
}

QSize Wheel::sizeHint() const {
  return orientation() == Qt::Vertical ? QSize(28, 80) : QSize(80, 28);
}

void Wheel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  const bool vertical = orientation() == Qt::Vertical;

  // The roller: bright in the middle, dark at the edges, as a cylinder.
  QLinearGradient g(vertical ? r.topLeft() : r.topLeft(), vertical ? r.bottomLeft() : r.topRight());
  const QColor face = isEnabled() ? QColor(0xB8, 0xB8, 0xB8) : QColor(0xD8, 0xD8, 0xD8);
  g.setColorAt(0.0, face.darker(220));
  g.setColorAt(0.5, face.lighter(125));
  g.setColorAt(1.0, face.darker(220));
  p.setPen(QPen(palette().color(QPalette::Shadow), 1));
  p.setBrush(g);
  p.drawRoundedRect(r, 3, 3);

  // Ridges move with the position so that turning is visible; their spacing
  // shrinks towards the edges as on a real roller.
  const double length = vertical ? r.height() : r.width();
  const double radius = length / 2;
  const double phase = std::fmod(static_cast<double>(value() - minimum()) * 0.25, 1.0);
  p.setPen(QPen(face.darker(isEnabled() ? 260 : 160), 1));
  for (int k = -8; k <= 8; ++k) {
    const double angle = (k + phase) * (M_PI / 18);
    if (std::abs(angle) >= M_PI / 2) continue;
    const double offset = radius + std::sin(angle) * radius;
    if (vertical) {
      const double y = r.top() + offset;
      p.drawLine(QPointF(r.left() + 3, y), QPointF(r.right() - 3, y));
    } else {
      const double x = r.left() + offset;
      p.drawLine(QPointF(x, r.top() + 3), QPointF(x, r.bottom() - 3));
    }
  }
  if (hasFocus()) {
    p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 3, 3);
  }
}

void Wheel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    if (onRightClick) onRightClick(this);
    event->accept();
    return;
  }
  if (event->button() != Qt::LeftButton) return QAbstractSlider::mousePressEvent(event);
  dragging_ = true;
  dragOrigin_ = orientation() == Qt::Vertical ? event->position().toPoint().y() : event->position().toPoint().x();
  valueAtPress_ = value();
  setSliderDown(true);
  event->accept();
}

void Wheel::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QAbstractSlider::mouseMoveEvent(event);
  const int now = orientation() == Qt::Vertical ? event->position().toPoint().y() : event->position().toPoint().x();
  // Up or right turns the wheel towards its maximum.
  const int moved = orientation() == Qt::Vertical ? dragOrigin_ - now : now - dragOrigin_;
  const long long target = static_cast<long long>(valueAtPress_) + moved / kPixelsPerStep * singleStep();
  setValue(static_cast<int>(std::clamp<long long>(target, minimum(), maximum())));
  event->accept();
}

void Wheel::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_) return QAbstractSlider::mouseReleaseEvent(event);
  dragging_ = false;
  setSliderDown(false);
  event->accept();
}

}  // namespace ui
