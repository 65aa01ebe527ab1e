#include "platform/ui/window_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QApplicationStateChangeEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <optional>

namespace ui {

namespace {

// The window system's last key release (by its native scan code and X time
// stamp). The X server sends a held key's repeats to the program as a
// release and a press stamped with one and the same time (Qt does not ask
// it for presses alone), which a person's second press never has. A release
// Qt drops (it went to a window a modal one blocks) goes with its repeat's
// press, dropped too; a press with no release seen before it is a new one,
// however soon it comes. Ends with the next press, or with the program losing
// the keyboard.
struct Release {
  std::uint32_t scanCode = 0;
  std::uint64_t timestamp = 0;
};

// The last press of the window system judged, so that its later deliveries
// (to the control with the keyboard, up to its parents) get the same verdict.
struct Judged {
  std::uint32_t scanCode = 0;
  std::uint64_t timestamp = 0;
  bool repeat = false;
};

// User-interface thread only.
std::optional<Release> g_lastRelease;
Judged g_lastPress;

bool FromWindowSystem(const QKeyEvent* event) { return event->nativeScanCode() != 0; }

bool Judge(const QKeyEvent* event) {
  if (event->isAutoRepeat()) return true;
  // A time stamp of 0 is none (a tool's made-up event).
  return FromWindowSystem(event) && g_lastRelease && event->timestamp() != 0 &&
         event->nativeScanCode() == g_lastRelease->scanCode && event->timestamp() == g_lastRelease->timestamp;
}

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

void NoteKeyEvent(const QObject* receiver, const QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::ApplicationStateChange) {
    if (static_cast<const QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive)
      g_lastRelease.reset();
    return;
  }
  if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !receiver->isWindowType()) return;
  const auto* key = static_cast<const QKeyEvent*>(event);
  if (!FromWindowSystem(key)) return;
  if (type == QEvent::KeyPress) {
    // The same press delivered to a window again: judged already.
    if (key->nativeScanCode() == g_lastPress.scanCode && key->timestamp() == g_lastPress.timestamp) return;
    g_lastPress = {key->nativeScanCode(), key->timestamp(), Judge(key)};
    g_lastRelease.reset();
    return;
  }
  // A release Qt marks as a repeat is no real release.
  if (key->isAutoRepeat()) return;
  g_lastRelease = Release{key->nativeScanCode(), key->timestamp()};
}

bool IsRepeatedKey(const QKeyEvent* event) {
  // The press judged as it reached its window, delivered on.
  if (event->type() == QEvent::KeyPress && FromWindowSystem(event) && event->nativeScanCode() == g_lastPress.scanCode &&
      event->timestamp() == g_lastPress.timestamp)
    return g_lastPress.repeat || event->isAutoRepeat();
  // A shortcut override comes before its press: judged as that press will be.
  return Judge(event);
}

bool IsHeldEnter(const QKeyEvent* event) {
  return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && IsRepeatedKey(event);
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
