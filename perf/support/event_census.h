#pragma once
// What wakes the user-interface thread and what it repaints: an application
// event filter that counts timer events per timer, socket notifications (the
// hand-off from other threads arrives so), posted calls, and paint events per
// widget with the area painted. For finding idle cost; it costs a
// little itself, so a bench measures with it only when asked. Header-only.

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRect>
#include <QString>
#include <QTimerEvent>
#include <QWidget>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace bench {

class EventCensus : public QObject {
 public:
  EventCensus() { qApp->installEventFilter(this); }
  ~EventCensus() override { qApp->removeEventFilter(this); }

  void Clear() {
    timers_.clear();
    sockets_.clear();
    paints_.clear();
    posted_ = 0;
  }

  // The counts since the last Clear, over `seconds`, the busiest first.
  void Print(double seconds, std::size_t rows = 12) const {
    std::printf("    wake-ups per second: posted calls %.1f\n", posted_ / seconds);
    PrintTable("timer", timers_, seconds, rows, false);
    PrintTable("socket", sockets_, seconds, rows, false);
    PrintTable("paint", paints_, seconds, rows, true);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Timer: {
        Count& c = timers_[Name(watched)];
        ++c.events;
        break;
      }
      case QEvent::SockAct: ++sockets_[Name(watched)].events; break;
      case QEvent::MetaCall: ++posted_; break;
      case QEvent::Paint: {
        Count& c = paints_[Name(watched)];
        ++c.events;
        const QRect r = static_cast<QPaintEvent*>(event)->rect();
        c.pixels += static_cast<double>(r.width()) * r.height();
        break;
      }
      default: break;
    }
    return false;
  }

 private:
  struct Count {
    long events = 0;
    double pixels = 0;
  };
  using Table = std::map<QString, Count>;

  // The object's path of names up to its window, its class where it has no name.
  static QString Name(const QObject* o) {
    QString path;
    for (int depth = 0; o && depth < 4; ++depth, o = o->parent()) {
      const QString part = o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName();
      path = path.isEmpty() ? part : part + "/" + path;
      if (o->isWidgetType() && static_cast<const QWidget*>(o)->isWindow()) break;
    }
    return path;
  }

  static void PrintTable(const char* what, const Table& table, double seconds, std::size_t rows, bool area) {
    std::vector<std::pair<QString, Count>> sorted(table.begin(), table.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.events > b.second.events; });
    for (std::size_t i = 0; i < sorted.size() && i < rows; ++i) {
      const auto& [name, c] = sorted[i];
      if (area)
        std::printf("    %s %7.2f/s %9.0f px/s  %s\n", what, c.events / seconds, c.pixels / seconds,
                    name.toLocal8Bit().constData());
      else
        std::printf("    %s %7.2f/s  %s\n", what, c.events / seconds, name.toLocal8Bit().constData());
    }
  }

  Table timers_, sockets_, paints_;
  long posted_ = 0;
};

}  // namespace bench
