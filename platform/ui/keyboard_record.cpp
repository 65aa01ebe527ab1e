#include "platform/ui/keyboard_record.h"

#include <QApplication>
#include <QApplicationStateChangeEvent>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/ui/first_input.h"

namespace ui {

namespace {

constexpr const char* kPassThrough = "corvanKeyboardPassThrough";

// When a window was last used (activated, shown, given the keyboard), or
// asked for the keyboard, on the record's own clock. User-interface thread
// only.
struct Mark {
  QPointer<QWidget> window;
  std::uint64_t at;
};
std::vector<Mark> g_uses;
std::vector<Mark> g_requests;
std::uint64_t g_clock = 0;
// The program holds the keyboard, or a window of ours is taking it over.
bool g_hasKeyboard = true;
bool g_handingOver = false;

bool Framed(const QWidget* w) {
  const Qt::WindowType type = w->windowType();
  return w->isWindow() && (type == Qt::Window || type == Qt::Dialog);
}

bool PassesThrough(const QWidget* w) { return w->property(kPassThrough).toBool(); }

void Forget(std::vector<Mark>& marks, const QWidget* window) {
  std::erase_if(marks, [window](const Mark& m) { return !m.window || m.window == window; });
}

void Use(QWidget* window) {
  Forget(g_uses, window);
  g_uses.push_back({window, ++g_clock});
}

const Mark* Find(const std::vector<Mark>& marks, const QWidget* window) {
  const auto it = std::find_if(marks.begin(), marks.end(), [window](const Mark& m) { return m.window == window; });
  return it == marks.end() ? nullptr : &*it;
}

// The newest use of a shown window that `counts` accepts.
template <typename Counts>
const Mark* Newest(Counts counts) {
  const Mark* newest = nullptr;
  for (const Mark& m : g_uses)
    if (m.window && m.window->isVisible() && counts(m.window.data()) && (!newest || m.at > newest->at)) newest = &m;
  return newest;
}

void Activated(QWidget* window) {
  g_hasKeyboard = true;
  g_handingOver = false;
  const Mark* request = Find(g_requests, window);
  const std::uint64_t askedAt = request ? request->at : 0;
  Forget(g_requests, window);
  if (PassesThrough(window)) return;
  // The answer to a request of ours that a newer window overtook: not the
  // technician's turn; the newer window takes the keyboard again.
  if (askedAt != 0)
    if (const Mark* newest = Newest([window](const QWidget* w) { return w != window; });
        newest != nullptr && newest->at > askedAt) {
      GiveKeyboardTo(newest->window);
      return;
    }
  Use(window);
}

}  // namespace

QWidget* WindowInUse(const std::function<bool(const QWidget*)>& counts) {
  const Mark* newest = Newest([&counts](const QWidget* w) { return !PassesThrough(w) && (!counts || counts(w)); });
  return newest != nullptr ? newest->window.data() : nullptr;
}

bool ProgramHasKeyboard() { return g_hasKeyboard; }

void GiveKeyboardTo(QWidget* window) {
  if (window == nullptr) return;
  window = window->window();
  if (!window->isVisible()) return;
  Forget(g_requests, window);
  if (!PassesThrough(window)) Use(window);
  g_requests.push_back({window, g_clock});
  g_handingOver = true;
  window->raise();
  if (QWindow* handle = window->windowHandle()) handle->requestActivate();
}

bool AwaitsKeyboard(const QWidget* window) { return window != nullptr && Find(g_requests, window->window()) != nullptr; }

void PassKeyboardThrough(QWidget* window) {
  if (window == nullptr) return;
  window->setProperty(kPassThrough, true);
  Forget(g_uses, window);
}

void GiveKeyboardBack(QWidget* control) {
  if (control == nullptr || !control->isVisible()) return;
  GiveKeyboardTo(control->window());
  GiveFirstInput(control);
}

void NoteWindowEvent(const QObject* receiver, const QEvent* event) {
  switch (event->type()) {
    case QEvent::ApplicationStateChange:
      // Lost between two windows of ours, it is still the program's.
      if (static_cast<const QApplicationStateChangeEvent*>(event)->applicationState() == Qt::ApplicationActive)
        g_hasKeyboard = true;
      else
        g_hasKeyboard = g_handingOver || !g_requests.empty();
      return;
    case QEvent::WindowActivate:
      if (receiver->isWidgetType() && Framed(static_cast<const QWidget*>(receiver)))
        Activated(const_cast<QWidget*>(static_cast<const QWidget*>(receiver)));
      return;
    case QEvent::Show: {
      // Shown by the program to take the keyboard, which the window manager
      // gives it a moment after.
      if (!receiver->isWidgetType() || event->spontaneous()) return;
      auto* window = const_cast<QWidget*>(static_cast<const QWidget*>(receiver));
      if (!Framed(window) || PassesThrough(window) || window->testAttribute(Qt::WA_ShowWithoutActivating)) return;
      Use(window);
      g_handingOver = true;
      return;
    }
    case QEvent::Hide: {
      // The window in use going: the keyboard goes to another of ours.
      if (!receiver->isWidgetType() || event->spontaneous()) return;
      const auto* window = static_cast<const QWidget*>(receiver);
      Forget(g_requests, window);
      const auto newest = std::max_element(g_uses.begin(), g_uses.end(),
                                           [](const Mark& a, const Mark& b) { return a.at < b.at; });
      if (Framed(window) && newest != g_uses.end() && newest->window == window) g_handingOver = true;
      return;
    }
    default: return;
  }
}

}  // namespace ui
