#include "platform/ui/window_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace ui {

namespace {

// Watches the application's key presses for the controls of one window: key
// events go to the control that holds the keyboard, so a filter on the window
// alone would not see them.
class HeldEnterFilter : public QObject {
 public:
  explicit HeldEnterFilter(QWidget* window) : QObject(window), window_(window) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !IsHeldEnter(static_cast<QKeyEvent*>(event))) return false;
    const auto* widget = qobject_cast<QWidget*>(watched);
    return widget != nullptr && widget->window() == window_;
  }

 private:
  QPointer<QWidget> window_;
};

}  // namespace

bool IsHeldEnter(const QKeyEvent* event) {
  return event->isAutoRepeat() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter);
}

bool TakeWindowKey(QWidget* window, QKeyEvent* event, QAbstractButton* okButton) {
  // Ctrl or Alt with these keys means something else to someone else.
  const Qt::KeyboardModifiers plain = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
  if (window == nullptr || plain != Qt::NoModifier) return false;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (IsHeldEnter(event)) return true;
      if (okButton == nullptr || !okButton->isVisibleTo(window) || !okButton->isEnabled()) return false;
      okButton->click();
      return true;
    case Qt::Key_Escape: window->close(); return true;
    default: return false;
  }
}

void IgnoreHeldEnter(QWidget* window) {
  if (window != nullptr) new HeldEnterFilter(window);
}

}  // namespace ui
