/*
 * Draws each channel's values from a fixed-size ring buffer. AddValue writes at the channel's
 * `next` slot and wraps around, Values unrolls the ring oldest first, and paintEvent plots those
 * unrolled values. Setters that change the picture call update at once, but AddValue goes through
 * ScheduleRepaint and the single-shot timer. SetBufferSize rebuilds every ring from its unrolled
 * values, so a resize keeps the order of values.
 */
#include "platform/ui/scope.h"

#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace ui {

namespace {
const QColor kDefaultColors[] = {Qt::red, Qt::blue, Qt::green, Qt::yellow, Qt::cyan, Qt::magenta};
}

Scope::Scope(QWidget* parent, int channels) : QWidget(parent) {
  repaint_.setSingleShot(true);
  // qOverload<> selects the argument-less QWidget::update among its overloads.
  connect(&repaint_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  SetChannelCount(channels);
}

void Scope::SetChannelCount(int channels) {
  channels = std::max(1, channels);
  const int old = ChannelCount();
  channels_.resize(static_cast<size_t>(channels));
  // Only the newly added channels get a default colour and a zero-filled ring; existing channels
  // keep theirs. Colours cycle, so channel 7 gets 7 % 6 = 1, which is blue.
  for (int c = old; c < channels; ++c) {
    channels_[c].color = kDefaultColors[c % std::size(kDefaultColors)];
    channels_[c].ring.assign(static_cast<size_t>(bufferSize_), 0.0);
  }
  update();
}

void Scope::SetChannelColor(int channel, const QColor& color) {
  if (channel < 0 || channel >= ChannelCount()) return;
  channels_[channel].color = color;
  update();
}

QColor Scope::ChannelColor(int channel) const {
  if (channel < 0 || channel >= ChannelCount()) return {};
  return channels_[channel].color;
}

void Scope::SetBufferSize(int size) {
  size = std::max(2, size);
  if (size == bufferSize_) return;
  for (int c = 0; c < ChannelCount(); ++c) {
    // Keep the newest values that still fit.
    std::vector<double> kept = Values(c);
    // For example, 150 kept values and a new size of 100 erase the first 50.
    if (static_cast<int>(kept.size()) > size) kept.erase(kept.begin(), kept.end() - size);
    Channel& ch = channels_[c];
    ch.ring.assign(static_cast<size_t>(size), 0.0);
    std::copy(kept.begin(), kept.end(), ch.ring.begin());
    ch.count = static_cast<int>(kept.size());
    // With 30 values kept in 100 slots, next is 30. With a full ring (100 of 100), next wraps to
    // 0, the slot holding the oldest value.
    ch.next = ch.count % size;
  }
  bufferSize_ = size;
  update();
}

void Scope::SetRange(double minimum, double maximum) {
  if (maximum < minimum) std::swap(minimum, maximum);
  minimum_ = minimum;
  maximum_ = maximum;
  update();
}

void Scope::SetInterval(int milliseconds) { interval_ = std::max(0, milliseconds); }

void Scope::SetColors(const QColor& background, const QColor& base, const QColor& grid) {
  background_ = background;
  base_ = base;
  grid_ = grid;
  update();
}

void Scope::AddValue(int channel, double value) {
  // Non-finite values are dropped so NaN or infinity never reaches the plotted path.
  if (channel < 0 || channel >= ChannelCount() || !std::isfinite(value)) return;
  Channel& ch = channels_[channel];
  ch.ring[ch.next] = value;
  ch.next = (ch.next + 1) % bufferSize_;
  // The count stops growing at bufferSize_; from then on each new value overwrites the oldest.
  ch.count = std::min(ch.count + 1, bufferSize_);
  ScheduleRepaint();
}

void Scope::Clear() {
  for (Channel& ch : channels_) {
    std::fill(ch.ring.begin(), ch.ring.end(), 0.0);
    ch.next = 0;
    ch.count = 0;
  }
  update();
}

std::vector<double> Scope::Values(int channel) const {
  if (channel < 0 || channel >= ChannelCount()) return {};
  const Channel& ch = channels_[channel];
  std::vector<double> out;
  out.reserve(static_cast<size_t>(ch.count));
  // Adding bufferSize_ keeps the index non-negative. With 5 slots, next 2 and count 5, first is 2;
  // with next 2 and count 2, first is 0.
  const int first = (ch.next - ch.count + bufferSize_) % bufferSize_;
  for (int k = 0; k < ch.count; ++k) out.push_back(ch.ring[(first + k) % bufferSize_]);
  return out;
}

void Scope::ScheduleRepaint() {
  if (interval_ == 0) {
    update();
  } else if (!repaint_.isActive()) {
    repaint_.start(interval_);
  }
}

void Scope::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background_);
  const QRectF plot = QRectF(rect()).adjusted(2, 2, -2, -2);
  p.fillRect(plot, base_);
  p.setPen(QPen(grid_, 1));
  for (int k = 1; k < 10; ++k) {
    const double x = plot.left() + plot.width() * k / 10;
    const double y = plot.top() + plot.height() * k / 10;
    p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  const double span = maximum_ - minimum_;
  // Equal bounds would divide by zero below, so only the background and grid are drawn.
  if (span <= 0) return;
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setClipRect(plot);
  // Points are spaced for a full buffer, so a channel that is not yet full covers only the left
  // part. For example, 50 values in 100 slots reach about halfway across.
  const double dx = plot.width() / (bufferSize_ - 1);
  for (int c = 0; c < ChannelCount(); ++c) {
    const std::vector<double> values = Values(c);
    if (values.empty()) continue;
    QPainterPath path;
    for (size_t k = 0; k < values.size(); ++k) {
      // Values outside the range are drawn on the nearest edge of the plot.
      const double v = std::clamp(values[k], minimum_, maximum_);
      const QPointF pt(plot.left() + dx * static_cast<double>(k), plot.bottom() - (v - minimum_) / span * plot.height());
      if (k == 0) path.moveTo(pt); else path.lineTo(pt);
    }
    p.setPen(QPen(channels_[c].color, 1.5));
    p.drawPath(path);
  }
}

}  // namespace ui
