#pragma once
// An analogue meter: a needle over an arc from 0 to the maximum, the arc in
// three zones (low up to LowZone % of the scale, high from HighZone %, the OK
// zone between them), each with its colour, and a caption under the needle.

#include <QColor>
#include <QString>
#include <QWidget>

namespace ui {

class AnalogMeter : public QWidget {
 public:
  explicit AnalogMeter(QWidget* parent = nullptr);

  void SetMaximum(double maximum);
  double Maximum() const { return maximum_; }
  void SetMinimum(double minimum);
  double Minimum() const { return minimum_; }
  void SetValue(double value);
  double Value() const { return value_; }
  // Zone bounds in per cent of the scale.
  void SetZones(int lowZone, int highZone);
  int LowZone() const { return lowZone_; }
  int HighZone() const { return highZone_; }
  void SetZoneColors(const QColor& low, const QColor& ok, const QColor& high);
  QColor LowColor() const { return low_; }
  QColor OkColor() const { return ok_; }
  QColor HighColor() const { return high_; }
  void SetCaption(const QString& caption);
  void SetTicks(int ticks);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double maximum_ = 10;
  double minimum_ = 0;
  double value_ = 0;
  int lowZone_ = 0;
  int highZone_ = 100;
  int ticks_ = 20;
  QColor low_ = Qt::green, ok_ = Qt::white, high_ = Qt::green;
  QString caption_ = QStringLiteral("V");
};

}  // namespace ui
