#pragma once
// A strip-chart scope: a fixed number of channels, each keeping the last
// BufferSize values, drawn left to right over a grid within a fixed range.
// Values arrive at any rate; the picture is redrawn at most every Interval
// milliseconds, so a fast source costs one repaint per interval.

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <vector>

namespace ui {

class Scope : public QWidget {
  Q_OBJECT
 public:
  explicit Scope(QWidget* parent = nullptr, int channels = 1);

  void SetChannelCount(int channels);
  int ChannelCount() const { return static_cast<int>(channels_.size()); }
  void SetChannelColor(int channel, const QColor& color);
  QColor ChannelColor(int channel) const;
  // Values kept per channel (at least 2).
  void SetBufferSize(int size);
  int BufferSize() const { return bufferSize_; }
  void SetRange(double minimum, double maximum);
  double Minimum() const { return minimum_; }
  double Maximum() const { return maximum_; }
  // Milliseconds between repaints; 0 repaints on every value.
  void SetInterval(int milliseconds);
  int Interval() const { return interval_; }
  void SetColors(const QColor& background, const QColor& base, const QColor& grid);

  void AddValue(int channel, double value);
  void Clear();
  // The values of a channel, oldest first.
  std::vector<double> Values(int channel) const;

  QSize sizeHint() const override { return {200, 120}; }
  QSize minimumSizeHint() const override { return {40, 30}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Channel {
    QColor color = Qt::red;
    std::vector<double> ring;  // BufferSize slots
    int next = 0;              // slot the next value goes to
    int count = 0;             // values held
  };
  void ScheduleRepaint();

  std::vector<Channel> channels_;
  int bufferSize_ = 100;
  double minimum_ = 0;
  double maximum_ = 100;
  int interval_ = 100;
  QColor background_ = Qt::black;
  QColor base_ = Qt::black;
  QColor grid_ = QColor(0x40, 0x40, 0x40);
  QTimer repaint_;
};

}  // namespace ui
