#include "platform/ui/window_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QApplicationStateChangeEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <unordered_map>

namespace ui {

namespace {

// The X server's delay before a held key repeats, at its default. A press
// that follows the same key's last press, with no release seen between,
// sooner than this is a repeat; later, its release was lost (it went to a
// window the program no longer had, a menu that closed on the press) and
// the press is a new one. A server set to a longer delay sends its repeats
// with releases, which the other clauses tell.
constexpr std::uint32_t kRepeatDelayMs = 660;

// What the window system last told of one key (by its native scan code).
struct KeyState {
  bool down = false;             // pressed, and no release seen since
  std::uint64_t pressedAt = 0;   // its last press's time stamp
  std::uint64_t releasedAt = 0;  // its last release's time stamp
};

// The last press of the window system judged, so that its later deliveries
// (to the control with the keyboard, up to its parents) get the same verdict.
struct Judged {
  std::uint32_t scanCode = 0;
  std::uint64_t timestamp = 0;
  bool repeat = false;
};

// User-interface thread only.
std::unordered_map<std::uint32_t, KeyState> g_keys;
Judged g_lastPress;

bool FromWindowSystem(const QKeyEvent* event) { return event->nativeScanCode() != 0; }

bool Judge(const QKeyEvent* event) {
  if (event->isAutoRepeat()) return true;
  if (!FromWindowSystem(event)) return false;
  const auto it = g_keys.find(event->nativeScanCode());
  if (it == g_keys.end()) return false;
  const KeyState& key = it->second;
  if (key.releasedAt != 0 && event->timestamp() == key.releasedAt) return true;
  // X time stamps are milliseconds that wrap at 32 bits.
  const auto since = static_cast<std::uint32_t>(event->timestamp() - key.pressedAt);
  return key.down && since <= kRepeatDelayMs;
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
      for (auto& [scanCode, key] : g_keys) key.down = false;
    return;
  }
  if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !receiver->isWindowType()) return;
  const auto* key = static_cast<const QKeyEvent*>(event);
  if (!FromWindowSystem(key)) return;
  if (type == QEvent::KeyPress) {
    g_lastPress = {key->nativeScanCode(), key->timestamp(), Judge(key)};
    KeyState& state = g_keys[key->nativeScanCode()];
    state.down = true;
    state.pressedAt = key->timestamp();
    return;
  }
  // A release Qt marks as a repeat is no real release.
  if (key->isAutoRepeat()) return;
  KeyState& state = g_keys[key->nativeScanCode()];
  state.down = false;
  state.releasedAt = key->timestamp();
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
