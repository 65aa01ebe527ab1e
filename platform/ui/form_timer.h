#pragma once
// A window timer switched by an enabled flag and an interval: it runs only
// while it is enabled and its interval is above 0 (a QTimer with interval 0
// would fire on every pass of the event loop). Switching on a timer that runs
// leaves it running on its own beat: a caller that switches it on at every
// event arriving faster than the interval would otherwise never see it fire.

#include <QTimer>

class FormTimer : public QTimer {
 public:
  FormTimer(QObject* parent, const char* name, int intervalMs, bool enabled) : QTimer(parent) {
    setObjectName(QString::fromLatin1(name));
    QTimer::setInterval(intervalMs);
    SetEnabled(enabled);
  }

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled) {
    if (enabled == enabled_ && isActive() == Runs()) return;
    enabled_ = enabled;
    Apply();
  }
  void SetInterval(int intervalMs) {
    QTimer::setInterval(intervalMs);
    Apply();
  }

 private:
  bool Runs() const { return enabled_ && interval() > 0; }
  void Apply() {
    if (Runs())
      start();
    else
      stop();
  }
  bool enabled_ = false;
};
