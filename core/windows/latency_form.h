#pragma once
// The latency window: how often the connection engine's timer thread runs.

#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

class TFLatencyTask : public QWidget {
  Q_OBJECT

 public:
  explicit TFLatencyTask(QWidget* parent = nullptr);

  // A value from the configuration file: taken as the track bar takes it.
  void SetLatency(std::int32_t value);
  // Called every 100 ms by the main window while the engine runs, with the
  // engine runs of the last 100 ms (at least 1).
  void ShowEstimates(std::int32_t calls);

  void TrackBarChange();
  void BCloseClick();
  void Timer1Timer();

  QSlider* TrackBar = nullptr;
  QLabel* StaticText1 = nullptr;
  QLabel* LabelFaster = nullptr;
  QLabel* LabelSlower = nullptr;
  QPushButton* BClose = nullptr;
  QLabel* LabelRate = nullptr;
  QLabel* LestimatedLatency = nullptr;
  QLabel* LabelBaseTime = nullptr;
  QLabel* LestimatedBaseTime = nullptr;
  QTimer* Timer1 = nullptr;

  std::int32_t SelectionEnd() const { return selectionEnd_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::int32_t selectionEnd_ = 100;
  double previousDisplay_ = 0.0;  // days, as a date-time value
};

inline TFLatencyTask* FLatencyTask = nullptr;
