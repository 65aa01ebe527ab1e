/*
 * Paints a needle gauge: three coloured bands along a 120-degree arc, tick marks, a needle placed
 * by where the value lies between minimum and maximum, and a caption. Each setter only stores its
 * value and calls update(), so every change is drawn by the next paintEvent, which recomputes all
 * geometry from the current widget size.
 */
#include "platform/ui/analog_meter.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>

namespace ui {

namespace {
// The arc spans 120 degrees, centred on the vertical.
constexpr double kStartDegrees = 150;
constexpr double kSpanDegrees = 120;
}  // namespace

AnalogMeter::AnalogMeter(QWidget* parent) : QWidget(parent) { setMinimumSize(80, 60); }

void AnalogMeter::SetMaximum(double maximum) {
  maximum_ = maximum;
  update();
}

void AnalogMeter::SetMinimum(double minimum) {
  minimum_ = minimum;
  update();
}

void AnalogMeter::SetValue(double value) {
  value_ = value;
  update();
}

void AnalogMeter::SetZones(int lowZone, int highZone) {
  // Bounds outside 0..100 are clamped; a low bound above the high bound leaves the OK zone
  // undrawn, since drawZone skips empty ranges.
  lowZone_ = std::clamp(lowZone, 0, 100);
  highZone_ = std::clamp(highZone, 0, 100);
  update();
}

void AnalogMeter::SetZoneColors(const QColor& low, const QColor& ok, const QColor& high) {
  low_ = low;
  ok_ = ok;
  high_ = high;
  update();
}

void AnalogMeter::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void AnalogMeter::SetTicks(int ticks) {
  // At least one interval, since paintEvent divides by ticks_.
  ticks_ = std::max(ticks, 1);
  update();
}

void AnalogMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), palette().window());
  p.setPen(palette().dark().color());
  p.drawRect(rect().adjusted(0, 0, -1, -1));

  // The pivot sits near the bottom; the arc's radius fits the width and height.
  const QPointF pivot(width() / 2.0, height() - 12.0);
  // Example: a 200 by 100 widget gives min(92, 80) = 80; the floor of 10 keeps a tiny widget
  // drawable.
  const double radius = std::max(10.0, std::min(width() / 2.0 - 8, height() - 20.0));
  const QRectF arc(pivot.x() - radius, pivot.y() - radius, 2 * radius, 2 * radius);
  const double band = std::max(4.0, radius / 6);
  const auto drawZone = [&](int fromPercent, int toPercent, const QColor& color) {
    if (toPercent <= fromPercent) return;
    // Angles run counter-clockwise in Qt: 0 % at the left end.
    const double a0 = kStartDegrees - kSpanDegrees * fromPercent / 100.0;
    const double span = -kSpanDegrees * (toPercent - fromPercent) / 100.0;
    QPen pen(color, band, Qt::SolidLine, Qt::FlatCap);
    p.setPen(pen);
    const QRectF inner = arc.adjusted(band / 2, band / 2, -band / 2, -band / 2);
    // Qt takes arc angles in sixteenths of a degree and the negative span draws clockwise, so 0 to
    // 20 % runs from 150 to 126 degrees.
    p.drawArc(inner, qRound(a0 * 16), qRound(span * 16));
  };
  drawZone(0, lowZone_, low_);
  drawZone(lowZone_, highZone_, ok_);
  drawZone(highZone_, 100, high_);

  p.setPen(QPen(palette().windowText().color(), 1));
  for (int i = 0; i <= ticks_; ++i) {
    const double angle = qDegreesToRadians(kStartDegrees - kSpanDegrees * i / ticks_);
    const QPointF outer(pivot.x() + radius * std::cos(angle), pivot.y() - radius * std::sin(angle));
    const double inset = (i % 5 == 0) ? band * 1.6 : band;
    const QPointF inner(pivot.x() + (radius - inset) * std::cos(angle), pivot.y() - (radius - inset) * std::sin(angle));
    p.drawLine(inner, outer);
  }

  // Example: minimum 0, maximum 10, value 2.5 gives 0.25, so the needle points at 120 degrees;
  // values out of range pin to an end, and an empty range leaves the needle at the left.
  const double fraction = maximum_ > minimum_ ? std::clamp((value_ - minimum_) / (maximum_ - minimum_), 0.0, 1.0) : 0.0;
  const double needle = qDegreesToRadians(kStartDegrees - kSpanDegrees * fraction);
  p.setPen(QPen(Qt::red, 2));
  p.drawLine(pivot, QPointF(pivot.x() + (radius - 2) * std::cos(needle), pivot.y() - (radius - 2) * std::sin(needle)));
  p.setBrush(Qt::black);
  p.setPen(Qt::NoPen);
  p.drawEllipse(pivot, 3, 3);

  p.setPen(palette().windowText().color());
  p.drawText(QRectF(0, pivot.y() - radius / 2 - 8, width(), 16), Qt::AlignCenter, caption_);
}

}  // namespace ui
