/*
 * Paints a horizontal meter: coloured bands across the lower third, a bar from zero to the value
 * above them and a one-pixel frame. Each setter stores its value and asks for a repaint, and X
 * maps a scale value to a pixel column for both bands and bar.
 */
#include "tuning/band_meter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

namespace tuningui {

BandMeter::BandMeter(QWidget* parent) : QWidget(parent) { setMinimumSize(40, 12); }

void BandMeter::SetRange(double minimum, double maximum) {
  minimum_ = minimum;
  // An empty or reversed range becomes one unit wide, so X never divides by zero: SetRange(5, 5)
  // keeps 5 to 6.
  maximum_ = maximum > minimum ? maximum : minimum + 1;
  update();
}

void BandMeter::SetBands(std::vector<Band> bands) {
  bands_ = std::move(bands);
  update();
}

void BandMeter::SetValue(double value) {
  if (value == value_) return;
  value_ = value;
  update();
}

double BandMeter::X(double value) const {
  const double v = std::clamp(value, minimum_, maximum_);
  return 1 + (width() - 2) * (v - minimum_) / (maximum_ - minimum_);
}

void BandMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int h = height();
  const int bandTop = h - h / 3;
  p.fillRect(rect(), palette().base());
  for (const Band& band : bands_) {
    const double a = X(band.from), b = X(band.to);
    p.fillRect(QRectF(a, bandTop, b - a, h - bandTop), band.color);
  }
  // The bar grows from zero (or the scale's start when zero is off it).
  const double zero = X(std::clamp(0.0, minimum_, maximum_));
  const double at = X(value_);
  p.fillRect(QRectF(std::min(zero, at), 2, std::max(std::abs(at - zero), 1.0), bandTop - 3), QColor(0x30, 0x30, 0xA0));
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tuningui
