#pragma once
// A horizontal line meter: a scale from minimum to maximum with coloured
// acceptance bands under it and a bar up to the value, as the sensor
// teaching shows the sensor's quality.

#include <QColor>
#include <QWidget>
#include <vector>

namespace tuningui {

class BandMeter : public QWidget {
 public:
  struct Band {
    double from, to;
    QColor color;
  };
  explicit BandMeter(QWidget* parent = nullptr);
  void SetRange(double minimum, double maximum);
  void SetBands(std::vector<Band> bands);
  void SetValue(double value);
  double Value() const { return value_; }
  double Minimum() const { return minimum_; }
  double Maximum() const { return maximum_; }
  const std::vector<Band>& Bands() const { return bands_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double X(double value) const;
  double minimum_ = 0, maximum_ = 100, value_ = 0;
  std::vector<Band> bands_;
};

}  // namespace tuningui
