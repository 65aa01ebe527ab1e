#include "platform/ui/window_aside.h"

#include <QEvent>
#include <QObject>
#include <QVariant>
#include <QWidget>

namespace ui {
namespace {

constexpr const char* kAsideProperty = "corvanSetAside";
constexpr const char* kWatcherName = "AsideWatcher";

// Clears the mark when the window comes back; a child of it, so it goes with the window.
class AsideWatcher : public QObject {
 public:
  explicit AsideWatcher(QWidget* window) : QObject(window) {
    setObjectName(kWatcherName);
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Show) watched->setProperty(kAsideProperty, QVariant());
    return false;
  }
};

}  // namespace

void SetAside(QWidget* window) {
  if (window == nullptr) return;
  if (window->findChild<QObject*>(kWatcherName, Qt::FindDirectChildrenOnly) == nullptr) new AsideWatcher(window);
  // Marked before the hide, so that whoever watches the hide sees it.
  window->setProperty(kAsideProperty, true);
  window->hide();
}

bool IsSetAside(const QWidget* window) { return window != nullptr && window->property(kAsideProperty).toBool(); }

}  // namespace ui
