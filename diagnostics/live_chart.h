#pragma once
// A chart of the tester's 16 line series that keeps every point and draws a
// reduced copy (per pixel column the first, lowest, highest and last point),
// redrawn at most every few tens of milliseconds however fast points come.
// Axes are manual unless their "automatic" flags are set; an automatic
// limit follows the data. User-interface thread only.

#include <QChartView>
#include <QColor>
#include <QString>
#include <array>

#include "diagnostics/series_store.h"
#include "diagnostics/tester_slots.h"

class QLineSeries;
class QTimer;
class QValueAxis;

class LiveChart : public QChartView {
  Q_OBJECT

 public:
  using Axis = ChartAxis;

  explicit LiveChart(QWidget* parent = nullptr);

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
  void SetAutoMinimum(Axis axis, bool on);
  void SetAutoMaximum(Axis axis, bool on);
  bool AutoMinimum(Axis axis) const;
  bool AutoMaximum(Axis axis) const;

  QValueAxis* AxisOf(Axis axis) const;
  QLineSeries* Line(int series) const { return lines_[static_cast<std::size_t>(series)]; }
  // The pending redraw now (tests, pictures, saving).
  void Redraw();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ScheduleRedraw();
  void ApplyRange(Axis axis, double lo, double hi);

  std::array<SeriesStore, kTesterChartSeries> stores_;
  std::array<QLineSeries*, kTesterChartSeries> lines_{};
  std::array<bool, kTesterChartSeries> active_{};
  QValueAxis* axisX_ = nullptr;
  QValueAxis* axisY_ = nullptr;
  std::array<bool, 2> autoMin_{};
  std::array<bool, 2> autoMax_{};
  QTimer* redraw_ = nullptr;
};

// The series colours of the tester chart, by series index.
QColor TesterSeriesColor(int series);
// The series' design names ("Series2", "Series3", ...) by index.
QString TesterSeriesName(int series);
