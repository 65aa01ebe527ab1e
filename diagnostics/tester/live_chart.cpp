#include "diagnostics/tester/live_chart.h"

#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QPointF>
#include <QResizeEvent>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// A chart holding more points than it has pixel columns moves by less than a
// pixel per new point, and with 14 slots in use each series gets a value only
// every 121 ms: redrawn that often, it shows the same and costs a third.
constexpr int kDenseRedrawMs = 120;

std::size_t At(int series) { return static_cast<std::size_t>(series); }

// The charts alive in each half of the redraw period (user-interface thread
// only): a new chart takes the emptier half. The tester's chart and the graph
// window's mirror get every point together; redrawn in the same moment, the
// two would hold the user-interface thread for longer than a tick of the
// engine's timer, whose event then waits and the tick is lost.
std::array<int, 2> chartsInPhase{};

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

QColor TesterSeriesColor(int series) {
  static const std::array<QColor, kTesterChartSeries> colors = {
      QColor(0, 128, 0),   QColor(255, 0, 0),     QColor(0, 0, 0),       QColor(0, 0, 255),
      QColor(0, 255, 255), QColor(128, 128, 128), QColor(255, 0, 255),   QColor(0, 128, 128),
      QColor(0, 0, 128),   QColor(128, 0, 0),     QColor(0, 255, 0),     QColor(128, 128, 0),
      QColor(128, 0, 128), QColor(192, 192, 192), QColor(0, 255, 255),   QColor(0, 0, 0)};
  return colors[At(series)];
}

QString TesterSeriesName(int series) {
  static const std::array<int, kTesterChartSeries> numbers = {2, 3, 4, 5, 1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  return QStringLiteral("Series%1").arg(numbers[At(series)]);
}

// The view is built on our chart: a view built without one makes a chart of
// its own, which setChart would hand back to us to delete.
LiveChart::LiveChart(QWidget* parent) : QChartView(new QChart(), parent) {
  QChart* chart = this->chart();
  chart->legend()->setAlignment(Qt::AlignTop);
  chart->setMargins(QMargins(4, 4, 4, 4));
  axisX_ = new QValueAxis(chart);
  axisY_ = new QValueAxis(chart);
  axisX_->setRange(0, 100);
  axisY_->setRange(0, 100);
  chart->addAxis(axisX_, Qt::AlignBottom);
  chart->addAxis(axisY_, Qt::AlignLeft);
  for (int i = 0; i < kTesterChartSeries; ++i) {
    auto* line = new QLineSeries(chart);
    line->setObjectName(TesterSeriesName(i));
    line->setPointsVisible(false);
    chart->addSeries(line);
    // After adding: the chart's theme recolours a series whose pen is still
    // the default black, which two of the tester's colours are.
    line->setColor(TesterSeriesColor(i));
    line->attachAxis(axisX_);
    line->attachAxis(axisY_);
    line->setVisible(false);
    lines_[At(i)] = line;
  }
  // Inactive series stay out of the legend.
  for (int i = 0; i < kTesterChartSeries; ++i)
    for (auto* marker : chart->legend()->markers(lines_[At(i)])) marker->setVisible(false);
  setRenderHint(QPainter::Antialiasing, false);
  phase_ = chartsInPhase[1] < chartsInPhase[0] ? 1 : 0;
  ++chartsInPhase[static_cast<std::size_t>(phase_)];
  redraw_ = new QTimer(this);
  redraw_->setSingleShot(true);
  connect(redraw_, &QTimer::timeout, this, [this] { Redraw(); });
  // A zoom changes the axes: the reduced copy is made again for the new range.
  for (QValueAxis* axis : {axisX_, axisY_})
    connect(axis, &QValueAxis::rangeChanged, this, [this] {
      if (!settingRange_) ScheduleRedraw();
    });
}

LiveChart::~LiveChart() { --chartsInPhase[static_cast<std::size_t>(phase_)]; }

void LiveChart::AddPoint(int series, double x, double y) {
  if (series < 0 || series >= kTesterChartSeries) return;
  stores_[At(series)].Add(x, y);
  ScheduleRedraw();
}

void LiveChart::ClearPoints() {
  for (auto& store : stores_) store.Clear();
  for (auto& points : drawn_) points.clear();
  ScheduleRedraw();
}

void LiveChart::SetActive(int series, bool active, const QString& title) {
  if (series < 0 || series >= kTesterChartSeries) return;
  active_[At(series)] = active;
  QLineSeries* line = lines_[At(series)];
  line->setName(title);
  line->setVisible(active);
  for (auto* marker : chart()->legend()->markers(line)) marker->setVisible(active);
  ScheduleRedraw();
}

bool LiveChart::IsActive(int series) const { return active_[At(series)]; }

bool LiveChart::AnyActive() const { return std::any_of(active_.begin(), active_.end(), [](bool a) { return a; }); }

QString LiveChart::Title(int series) const { return lines_[At(series)]->name(); }

void LiveChart::SetColor(int series, const QColor& color) { lines_[At(series)]->setColor(color); }

QColor LiveChart::Color(int series) const { return lines_[At(series)]->color(); }

void LiveChart::DivideSeries(int series, double divisor) {
  if (series < 0 || series >= kTesterChartSeries || divisor == 0) return;
  stores_[At(series)].Divide(divisor);
  ScheduleRedraw();
}

QValueAxis* LiveChart::AxisOf(Axis axis) const { return axis == Axis::Left ? axisY_ : axisX_; }

double LiveChart::Minimum(Axis axis) const { return AxisOf(axis)->min(); }
double LiveChart::Maximum(Axis axis) const { return AxisOf(axis)->max(); }

void LiveChart::SetMinimum(Axis axis, double value) {
  if (axis == Axis::Bottom) windowPending_ = false;
  AxisOf(axis)->setMin(value);
  ScheduleRedraw();
}

void LiveChart::SetMaximum(Axis axis, double value) {
  if (axis == Axis::Bottom) windowPending_ = false;
  AxisOf(axis)->setMax(value);
  ScheduleRedraw();
}

void LiveChart::FollowBottomWindow(double start, double end) {
  windowPending_ = true;
  windowStart_ = start;
  windowEnd_ = end;
  ScheduleRedraw();
}

void LiveChart::SetAutoMinimum(Axis axis, bool on) {
  autoMin_[static_cast<std::size_t>(axis)] = on;
  ScheduleRedraw();
}

void LiveChart::SetAutoMaximum(Axis axis, bool on) {
  autoMax_[static_cast<std::size_t>(axis)] = on;
  ScheduleRedraw();
}

bool LiveChart::AutoMinimum(Axis axis) const { return autoMin_[static_cast<std::size_t>(axis)]; }
bool LiveChart::AutoMaximum(Axis axis) const { return autoMax_[static_cast<std::size_t>(axis)]; }

void LiveChart::ScheduleRedraw() {
  if (!redraw_->isActive()) redraw_->start(RedrawDelayMs(SteadyMs(), redrawPeriod_, phase_));
}

int RedrawDelayMs(std::int64_t nowMs, int periodMs, int phase) {
  const std::int64_t period = std::max(1, periodMs), offset = phase * period / 2;
  const std::int64_t earliest = nowMs + period / 2;
  const std::int64_t due = earliest + ((offset - earliest) % period + period) % period;
  return static_cast<int>(due - nowMs);
}

std::pair<double, double> LiveChart::RangeFor(Axis axis, double lo, double hi) const {
  const auto a = static_cast<std::size_t>(axis);
  const QValueAxis* value = AxisOf(axis);
  double min = autoMin_[a] ? lo : value->min();
  double max = autoMax_[a] ? hi : value->max();
  if (!(max > min)) {
    // One value (or none): keep a visible span round it.
    if (autoMax_[a]) max = min + 1;
    else if (autoMin_[a]) min = max - 1;
  }
  return {min, max};
}

void LiveChart::Redraw() {
  redraw_->stop();
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  // The bottom axis first: the left axis follows the points it shows.
  double xmin = axisX_->min(), xmax = axisX_->max();
  if (windowPending_) {
    xmin = windowStart_;
    xmax = windowEnd_;
    windowPending_ = false;
  }
  if (autoMin_[1] || autoMax_[1]) {
    double lo = kNone, hi = kNone;
    for (int i = 0; i < kTesterChartSeries; ++i) {
      const auto& points = stores_[At(i)].Points();
      if (!active_[At(i)] || points.empty()) continue;
      lo = std::isnan(lo) ? points.front().x : std::min(lo, points.front().x);
      hi = std::isnan(hi) ? points.back().x : std::max(hi, points.back().x);
    }
    if (!std::isnan(lo)) std::tie(xmin, xmax) = RangeFor(Axis::Bottom, lo, hi);
  }
  const int columns = std::max(1, static_cast<int>(chart()->plotArea().width()));
  bool dense = false;
  for (int i = 0; i < kTesterChartSeries; ++i)
    dense = dense || (active_[At(i)] && stores_[At(i)].Size() > static_cast<std::size_t>(columns) * 2);
  redrawPeriod_ = dense ? kDenseRedrawMs : kRedrawMs;
  double lo = kNone, hi = kNone;
  std::array<std::vector<QPointF>, kTesterChartSeries> drawn;
  for (int i = 0; i < kTesterChartSeries; ++i) {
    if (!active_[At(i)]) continue;
    const std::vector<ChartPoint> reduced = stores_[At(i)].Reduced(xmin, xmax, columns);
    std::vector<QPointF>& points = drawn[At(i)];
    points.reserve(reduced.size());
    for (const ChartPoint& p : reduced) {
      points.emplace_back(p.x, p.y);
      if (p.x < xmin || p.x > xmax) continue;
      lo = std::isnan(lo) ? p.y : std::min(lo, p.y);
      hi = std::isnan(hi) ? p.y : std::max(hi, p.y);
    }
  }
  double ymin = axisY_->min(), ymax = axisY_->max();
  if ((autoMin_[0] || autoMax_[0]) && !std::isnan(lo)) std::tie(ymin, ymax) = RangeFor(Axis::Left, lo, hi);

  settingRange_ = true;
  if (xmin != axisX_->min() || xmax != axisX_->max()) axisX_->setRange(xmin, xmax);
  if (ymin != axisY_->min() || ymax != axisY_->max()) axisY_->setRange(ymin, ymax);
  settingRange_ = false;
  drawn_ = std::move(drawn);
  viewport()->update();
}

void LiveChart::drawForeground(QPainter* painter, const QRectF& rect) {
  QChartView::drawForeground(painter, rect);
  const QRectF plot = chart()->mapRectToScene(chart()->plotArea());
  const double xmin = axisX_->min(), xmax = axisX_->max(), ymin = axisY_->min(), ymax = axisY_->max();
  if (plot.isEmpty() || !(xmax > xmin) || !(ymax > ymin)) return;
  const double sx = plot.width() / (xmax - xmin), sy = plot.height() / (ymax - ymin);
  painter->save();
  painter->setClipRect(plot);
  painter->setRenderHint(QPainter::Antialiasing, false);
  QPolygonF polyline;
  for (int i = 0; i < kTesterChartSeries; ++i) {
    const std::vector<QPointF>& points = drawn_[At(i)];
    if (!active_[At(i)] || points.empty()) continue;
    polyline.resize(static_cast<qsizetype>(points.size()));
    for (std::size_t k = 0; k < points.size(); ++k)
      polyline[static_cast<qsizetype>(k)] =
          QPointF(plot.left() + (points[k].x() - xmin) * sx, plot.bottom() - (points[k].y() - ymin) * sy);
    // A one-pixel cosmetic pen: the fast path of the raster painter.
    QPen pen(lines_[At(i)]->color(), 0);
    pen.setCosmetic(true);
    painter->setPen(pen);
    if (polyline.size() == 1)
      painter->drawPoint(polyline.front());
    else
      painter->drawPolyline(polyline);
  }
  painter->restore();
}

void LiveChart::resizeEvent(QResizeEvent* event) {
  QChartView::resizeEvent(event);
  ScheduleRedraw();
}
