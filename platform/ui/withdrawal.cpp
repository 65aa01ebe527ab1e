#include "platform/ui/withdrawal.h"

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#ifdef CORVAN_HAVE_XCB
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#endif

#include "platform/ui/keyboard_record.h"
#include "platform/ui/x11_connection.h"

namespace ui {

#ifdef CORVAN_HAVE_XCB
namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  const Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : XCB_ATOM_NONE;
}

// Whether the window manager still holds `window`: its WM_STATE is there
// and not Withdrawn (0).
bool Held(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state) {
  const Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ANY, 0, 1), nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return false;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())) != 0;
}

}  // namespace

bool AwaitWithdrawn(const QWidget* window, std::chrono::milliseconds deadline) {
  // Other platforms (the offscreen one among them) may offer an X11
  // interface of their own: only windows on an X server are withdrawn.
  if (window == nullptr || !window->testAttribute(Qt::WA_WState_Created)) return true;
  xcb_connection_t* own = X11Connection();
  if (own == nullptr) return true;
  // The hide may still wait in Qt's output buffer: until the server has it,
  // the window manager cannot answer it.
  xcb_flush(own);
  const auto id = static_cast<xcb_window_t>(window->internalWinId());
  static const xcb_atom_t state = Atom(own, "WM_STATE");
  if (id == 0 || state == XCB_ATOM_NONE || !Held(own, id, state)) return true;
  // Its answer is a change of the property. The events of Qt's connection
  // are Qt's: the change is watched on a connection of its own.
  const std::unique_ptr<xcb_connection_t, Disconnect> watch(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(watch.get()) != 0) return false;
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(watch.get(), id, XCB_CW_EVENT_MASK, &mask);
  const auto end = std::chrono::steady_clock::now() + deadline;
  // Asked after the watch began: a change before it is seen here.
  while (Held(watch.get(), id, state)) {
    bool changed = false;
    while (!changed) {
      while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(watch.get())})
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->atom == state)
          changed = true;
      if (changed) break;
      if (xcb_connection_has_error(watch.get()) != 0) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{xcb_get_file_descriptor(watch.get()), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    }
  }
  return true;
}
#else
// Built without the X client library: nothing to wait for that can be seen.
bool AwaitWithdrawn(const QWidget*, std::chrono::milliseconds) { return true; }
#endif

namespace {

// How long a showing waits at most for the window manager to let go of the
// window hidden before; it answers within milliseconds.
constexpr std::chrono::milliseconds kWithdrawalDeadline{1000};
// When a shown window must be on the screen, and how often it is shown anew
// where a window manager lost it.
constexpr int kExposureCheckMs = 300;
constexpr int kMaxRemaps = 3;

class ShowingKeeper : public QObject {
 public:
  explicit ShowingKeeper(QWidget* window) : QObject(window), window_(window) {
    setObjectName("ShowingKeeper");
    check_.setSingleShot(true);
    check_.setInterval(kExposureCheckMs);
    connect(&check_, &QTimer::timeout, this, [this] { CheckExposed(); });
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The show event comes before the window is mapped.
    if (watched == window_ && event->type() == QEvent::Show && !event->spontaneous()) {
      AwaitWithdrawn(window_, kWithdrawalDeadline);
      remaps_ = 0;
      check_.start();
    }
    return false;
  }

 private:
  void CheckExposed() {
    // A window manager still letting go of the window hidden before can
    // take the new showing for part of that hide and leave the window
    // unmapped while Qt counts it shown.
    QWindow* handle = window_->windowHandle();
    if (!window_->isVisible() || handle == nullptr || handle->isExposed() || remaps_ >= kMaxRemaps) return;
    ++remaps_;
    const bool hadKeyboard = window_->isActiveWindow() || AwaitsKeyboard(window_);
    handle->setVisible(false);
    AwaitWithdrawn(window_, kWithdrawalDeadline);
    handle->setVisible(true);
    if (hadKeyboard) GiveKeyboardTo(window_);
    check_.start();
  }

  QWidget* window_;
  QTimer check_;
  int remaps_ = 0;
};

}  // namespace

void KeepShowingsOnScreen(QWidget* window) {
  if (window != nullptr && window->findChild<QObject*>("ShowingKeeper", Qt::FindDirectChildrenOnly) == nullptr)
    new ShowingKeeper(window);
}

}  // namespace ui
