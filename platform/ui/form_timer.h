#pragma once
// A window timer switched by an enabled flag and an interval: it runs only
// while it is enabled and its interval is above 0 (a QTimer with interval 0
// would fire on every pass of the event loop).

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
    enabled_ = enabled;
    Apply();
  }
  void SetInterval(int intervalMs) {
    QTimer::setInterval(intervalMs);
    Apply();
  }

 private:
  void Apply() {
    if (enabled_ && interval() > 0)
      start();
    else
      stop();
  }
  bool enabled_ = false;
};
