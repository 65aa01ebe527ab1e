#include "platform/ui/keyboard_record.h"

#include <QApplication>
#include <QApplicationStateChangeEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#ifdef CORVAN_HAVE_XCB
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xproto.h>

#include <cstdlib>
#include <optional>
#endif

#include "platform/ui/first_input.h"
#include "platform/ui/screen_fit.h"
#include "platform/ui/window_keys.h"
#include "platform/ui/x11_connection.h"

namespace ui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPassThrough = "corvanKeyboardPassThrough";
// How long a request for the keyboard, or the program handing it between two
// of its windows, waits for the window manager once the window is on the
// screen: far longer than a starved window manager takes to answer (beside
// busy loops, over 1.5 s), short enough that nothing stays wrong for long.
constexpr std::chrono::milliseconds kBound{5000};
// A window the window manager has not put on the screen yet cannot have
// been given the keyboard: the wait for it starts over while the window is
// not there, up to this long in all.
constexpr std::chrono::milliseconds kLongest{20000};
// How often the window system is asked where the keyboard is meanwhile.
constexpr std::chrono::milliseconds kLook{100};

// When a window was last used (activated, shown, given the keyboard), on the
// record's own clock. User-interface thread only.
struct Mark {
  QPointer<QWidget> window;
  std::uint64_t at;
  // Shown or given the keyboard by the program, not reported activated.
  bool byProgram = false;
};
struct Request {
  QPointer<QWidget> window;
  std::uint64_t at;
  Clock::time_point until;
  Clock::time_point latest;  // the end of `until` however late the window comes
  // Runs when the request ends at its bound unanswered; cleared when a
  // newer request supersedes it.
  std::function<void()> unanswered;
};
std::vector<Mark> g_uses;
std::vector<Request> g_requests;
std::uint64_t g_clock = 0;
// The program holds the keyboard (as Qt or the window system last said).
bool g_hasKeyboard = true;
// A window of ours is taking the keyboard over until then: at least until
// `g_handOverTo` (where known) is on the screen, by `g_handOverLatest`.
Clock::time_point g_handOverUntil{};
QPointer<QWidget> g_handOverTo;
Clock::time_point g_handOverLatest{};
// Qt reported the keyboard lost: the window system is looked at until then.
Clock::time_point g_lookUntil{};
WindowSystemFocusSource g_source = nullptr;
QPointer<QTimer> g_watch;

bool Framed(const QWidget* w) {
  const Qt::WindowType type = w->windowType();
  return w->isWindow() && (type == Qt::Window || type == Qt::Dialog);
}

bool PassesThrough(const QWidget* w) { return w->property(kPassThrough).toBool(); }

template <typename Marks>
void Forget(Marks& marks, const QWidget* window) {
  std::erase_if(marks, [window](const auto& m) { return !m.window || m.window == window; });
}

void Use(QWidget* window, bool byProgram) {
  Forget(g_uses, window);
  g_uses.push_back({window, ++g_clock, byProgram});
}

template <typename Marks>
auto* Find(Marks& marks, const QWidget* window) {
  const auto it = std::find_if(marks.begin(), marks.end(), [window](const auto& m) { return m.window == window; });
  return it == marks.end() ? nullptr : &*it;
}

const Request* Live(const QWidget* window) {
  const Request* request = Find(g_requests, window);
  return request != nullptr && request->until > Clock::now() ? request : nullptr;
}

bool HandingOver() { return Clock::now() < g_handOverUntil; }

// The end of a wait for the window manager to give `window` the keyboard:
// `until`, or kBound after the window comes on the screen, by `latest`.
Clock::time_point Stretched(const QWidget* window, Clock::time_point until, Clock::time_point latest,
                            Clock::time_point now) {
  if (window == nullptr || !window->isVisible() || ShownByWindowSystem(window)) return until;
  return std::max(until, std::min(now + kBound, latest));
}

// The newest use of a shown window that `counts` accepts.
template <typename Counts>
const Mark* Newest(Counts counts) {
  const Mark* newest = nullptr;
  for (const Mark& m : g_uses)
    if (m.window && m.window->isVisible() && counts(m.window.data()) && (!newest || m.at > newest->at)) newest = &m;
  return newest;
}

#ifdef CORVAN_HAVE_XCB
// X's input focus, asked on Qt's own connection without waiting: the answer
// to one tick's question is read at the next.
std::optional<unsigned> g_asked;

QWidget* OurWindow(xcb_window_t id) {
  if (id == XCB_NONE) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (NativeWindowOf(w) == id) return w;
  return nullptr;
}

FocusAnswer XFocus() {
  xcb_connection_t* c = X11Connection();
  if (c == nullptr) return {};
  FocusAnswer answer;
  if (g_asked) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(c, *g_asked, &reply, &error) == 0) return {};
    if (reply != nullptr) answer = {true, OurWindow(static_cast<xcb_get_input_focus_reply_t*>(reply)->focus)};
    std::free(reply);
    std::free(error);
    g_asked.reset();
  }
  g_asked = xcb_get_input_focus(c).sequence;
  xcb_flush(c);
  return answer;
}

void StopAsking() {
  if (xcb_connection_t* c = X11Connection(); c != nullptr && g_asked) xcb_discard_reply(c, *g_asked);
  g_asked.reset();
}
#else
FocusAnswer XFocus() { return {}; }
void StopAsking() {}
#endif

void Activated(QWidget* window);

// The window system's own answer: where Qt never reported the activation
// that answers a request of ours, it counts all the same, and Qt is told.
void LookAtWindowSystem() {
  const FocusAnswer answer = g_source != nullptr ? g_source() : XFocus();
  if (!answer.answered) return;
  QWidget* window = answer.window;
  if (window == nullptr || !Framed(window) || !window->isVisible()) return;
  g_hasKeyboard = true;
  g_lookUntil = {};
  // Qt, that counts no window active, is told (not against a window it
  // reports, nor under a menu that holds the keys): it may have missed the
  // activation that answers a request, or taken a late loss of the keyboard
  // for the last word. The latter only where no window of ours is to take
  // the keyboard: else the window system may name the one it is leaving.
  const bool qtSaysNone = QApplication::activeWindow() == nullptr && QApplication::activePopupWidget() == nullptr;
  if (Live(window) == nullptr && !(qtSaysNone && g_requests.empty() && !HandingOver())) return;
  Activated(window);
  if (qtSaysNone) QApplication::setActiveWindow(window);
}

void Tick() {
  const Clock::time_point now = Clock::now();
  for (Request& r : g_requests) r.until = Stretched(r.window, r.until, r.latest, now);
  if (HandingOver()) g_handOverUntil = Stretched(g_handOverTo, g_handOverUntil, g_handOverLatest, now);
  std::vector<std::function<void()>> unanswered;
  for (auto it = g_requests.begin(); it != g_requests.end();) {
    if (it->window && it->until > now) {
      ++it;
      continue;
    }
    if (it->window && it->unanswered) unanswered.push_back(std::move(it->unanswered));
    it = g_requests.erase(it);
    // Unanswered where Qt counts none of ours active: the keyboard may be
    // in a window of ours all the same, which Qt is told.
    if (QApplication::activeWindow() == nullptr) g_lookUntil = now + kBound;
  }
  // After the ends: the callers act on where the keyboard really is.
  LookAtWindowSystem();
  if (g_requests.empty() && !HandingOver() && now >= g_lookUntil) {
    if (g_watch) g_watch->stop();
    StopAsking();
  }
  for (const auto& act : unanswered) act();
}

// Watches the requests' ends and the window system meanwhile.
void Watch() {
  if (qApp == nullptr) return;
  if (!g_watch) {
    g_watch = new QTimer(qApp);
    g_watch->setInterval(kLook);
    QObject::connect(g_watch, &QTimer::timeout, g_watch, &Tick);
  }
  if (!g_watch->isActive()) g_watch->start();
}

// `to`: the window taking the keyboard (null: whichever the window manager
// chooses).
void HandOver(QWidget* to, Clock::time_point now = Clock::now()) {
  g_handOverUntil = now + kBound;
  g_handOverTo = to;
  g_handOverLatest = now + kLongest;
  Watch();
}

// The technician's clicks and new key presses in windows of ours.
std::uint64_t g_inputs = 0;

// The technician's own click or key: every request ends, none answered.
void EndRequests() {
  ++g_inputs;
  g_requests.clear();
}

void Activated(QWidget* window) {
  g_hasKeyboard = true;
  g_handOverUntil = {};
  const Request* request = Find(g_requests, window);
  const std::uint64_t askedAt = request ? request->at : 0;
  Forget(g_requests, window);
  if (PassesThrough(window)) return;
  // The answer to a request of ours that a window the program showed or
  // gave the keyboard since overtook: not the technician's turn; that
  // window takes the keyboard again. (An activation reported meanwhile may
  // itself be a late one: it overtakes nothing.)
  if (askedAt != 0) {
    const Mark* newest = nullptr;
    for (const Mark& m : g_uses)
      if (m.window && m.window != window && m.byProgram && m.window->isVisible() && m.at > askedAt &&
          (!newest || m.at > newest->at))
        newest = &m;
    if (newest != nullptr) {
      GiveKeyboardTo(newest->window);
      return;
    }
  }
  Use(window, false);
}

}  // namespace

QWidget* WindowInUse(const std::function<bool(const QWidget*)>& counts) {
  const Mark* newest = Newest([&counts](const QWidget* w) { return !PassesThrough(w) && (!counts || counts(w)); });
  return newest != nullptr ? newest->window.data() : nullptr;
}

bool ProgramHasKeyboard() {
  const Clock::time_point now = Clock::now();
  return g_hasKeyboard || HandingOver() ||
         std::any_of(g_requests.begin(), g_requests.end(), [now](const Request& r) { return r.window && r.until > now; });
}

void GiveKeyboardTo(QWidget* window, std::function<void()> unanswered) {
  if (window == nullptr) return;
  window = window->window();
  if (!window->isVisible()) return;
  Forget(g_requests, window);
  if (!PassesThrough(window)) Use(window, true);
  window->raise();
  // Qt reports no answer for the window it counts active: no request. It
  // is asked of the window manager all the same: Qt may count it so on its
  // own (a window transient for it hiding) where the window system has not
  // given it the keyboard.
  if (QApplication::activeWindow() != window) {
    // Older requests stay to tell their late answers, but only the newest
    // acts if unanswered.
    for (Request& r : g_requests) r.unanswered = nullptr;
    // The hand-over ends with the request, not a moment after it.
    const Clock::time_point now = Clock::now();
    g_requests.push_back({window, g_clock, now + kBound, now + kLongest, std::move(unanswered)});
    HandOver(window, now);
  }
  if (QWindow* handle = window->windowHandle()) handle->requestActivate();
}

bool AwaitsKeyboard(const QWidget* window) {
  return window != nullptr && Find(g_requests, window->window()) != nullptr;
}

std::uint64_t TechnicianInputs() { return g_inputs; }

QWidget* WindowWithKeyboard() { return QApplication::activeWindow(); }

void SetWindowSystemFocusSource(WindowSystemFocusSource source) { g_source = source; }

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
      // Lost between two windows of ours, it is still the program's, for a
      // while (ProgramHasKeyboard). Qt may also report a loss the window
      // system has undone already (its report of a window of ours that had
      // the keyboard, come after the next one's): the window system is
      // looked at for a while, where the keyboard really is.
      g_hasKeyboard =
          static_cast<const QApplicationStateChangeEvent*>(event)->applicationState() == Qt::ApplicationActive;
      if (!g_hasKeyboard) {
        g_lookUntil = Clock::now() + kBound;
        Watch();
      }
      return;
    case QEvent::KeyPress:
      // A key held down from before is not the technician's new turn.
      if (receiver->isWindowType() && !IsRepeatedKey(static_cast<const QKeyEvent*>(event))) EndRequests();
      return;
    case QEvent::MouseButtonPress:
      if (receiver->isWindowType()) EndRequests();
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
      Use(window, true);
      HandOver(window);
      return;
    }
    case QEvent::Hide: {
      // The window in use going: the keyboard goes to another of ours.
      if (!receiver->isWidgetType() || event->spontaneous()) return;
      const auto* window = static_cast<const QWidget*>(receiver);
      Forget(g_requests, window);
      const auto newest = std::max_element(g_uses.begin(), g_uses.end(),
                                           [](const Mark& a, const Mark& b) { return a.at < b.at; });
      if (Framed(window) && newest != g_uses.end() && newest->window == window) HandOver(nullptr);
      return;
    }
    default: return;
  }
}

}  // namespace ui
