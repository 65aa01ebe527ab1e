#pragma once
// A chart of the tester's 16 line series that keeps every point and draws a
// reduced copy (per pixel column its lowest and highest point),
// redrawn at most every 40 ms however fast points come (every 120 ms once it
// holds more points than pixel columns). Charts fed together redraw half a
// period apart, so that the user-interface thread is never held for all of
// them at once.
// The chart's line series carry the names, colours, legend and axes; the
// lines themselves are painted over the plot area here, since a chart series
// lays out the whole outline of every line at each change, a cost that grows
// with the points far beyond what painting them costs.
// Axes are manual unless their "automatic" flags are set; an automatic
// limit follows the data. User-interface thread only.

#include <QChartView>
#include <QColor>
#include <QPointF>
#include <QString>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "diagnostics/tester/series_store.h"
#include "diagnostics/tester/tester_slots.h"

class QLineSeries;
class QTimer;
class QValueAxis;

class LiveChart : public QChartView {
  Q_OBJECT

 public:
  using Axis = ChartAxis;

  explicit LiveChart(QWidget* parent = nullptr);
  ~LiveChart() override;
  LiveChart(const LiveChart&) = delete;
  LiveChart& operator=(const LiveChart&) = delete;

  void AddPoint(int series, double x, double y);
  void ClearPoints();
  void SetActive(int series, bool active, const QString& title);
  bool IsActive(int series) const;
  bool AnyActive() const;
  QString Title(int series) const;
  void SetColor(int series, const QColor& color);
  QColor Color(int series) const;
  // Every stored point of the series divided by `divisor`.
  void DivideSeries(int series, double divisor);
  const SeriesStore& Points(int series) const { return stores_[static_cast<std::size_t>(series)]; }

  // Limits. Setting a limit does not change the automatic flags.
  double Minimum(Axis axis) const;
  double Maximum(Axis axis) const;
  void SetMinimum(Axis axis, double value);
  void SetMaximum(Axis axis, double value);
  // The bottom axis's range from the next redraw on: a window that moves with
  // every point costs one range change per redraw, not one per point. A limit
  // set before that redraw replaces it.
  void FollowBottomWindow(double start, double end);
  void SetAutoMinimum(Axis axis, bool on);
  void SetAutoMaximum(Axis axis, bool on);
  bool AutoMinimum(Axis axis) const;
  bool AutoMaximum(Axis axis) const;

  QValueAxis* AxisOf(Axis axis) const;
  QLineSeries* Line(int series) const { return lines_[static_cast<std::size_t>(series)]; }
  // The pending redraw now (tests, pictures, saving).
  void Redraw();
  // Which half of the redraw period the chart redraws in (0 or 1).
  int RedrawPhase() const { return phase_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void drawForeground(QPainter* painter, const QRectF& rect) override;

 private:
  void ScheduleRedraw();
  // The range an axis takes: its automatic limits from [lo, hi], the others kept.
  std::pair<double, double> RangeFor(Axis axis, double lo, double hi) const;

  std::array<SeriesStore, kTesterChartSeries> stores_;
  std::array<QLineSeries*, kTesterChartSeries> lines_{};
  std::array<bool, kTesterChartSeries> active_{};
  QValueAxis* axisX_ = nullptr;
  QValueAxis* axisY_ = nullptr;
  std::array<bool, 2> autoMin_{};
  std::array<bool, 2> autoMax_{};
  QTimer* redraw_ = nullptr;
  static constexpr int kRedrawMs = 40;
  int redrawPeriod_ = kRedrawMs;  // as the last redraw chose it
  // 0 or 1: which half of the redraw period this chart redraws in.
  int phase_ = 0;
  // The reduced copies painted, in values.
  std::array<std::vector<QPointF>, kTesterChartSeries> drawn_;
  bool settingRange_ = false;
  bool windowPending_ = false;
  double windowStart_ = 0, windowEnd_ = 0;
};

// Milliseconds from `nowMs` (a steady clock) to a chart's next redraw: the
// first moment of its half (`phase` 0 or 1) of the period at least half a
// period ahead, so that redraws stay a period apart.
int RedrawDelayMs(std::int64_t nowMs, int periodMs, int phase);

// The series colours of the tester chart, by series index.
QColor TesterSeriesColor(int series);
// The series' design names ("Series2", "Series3", ...) by index.
QString TesterSeriesName(int series);
