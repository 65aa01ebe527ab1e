#include "platform/ui/withdrawal.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <optional>
#include <utility>

#ifdef CORVAN_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#endif

#include "platform/ui/x11_connection.h"

namespace ui {
namespace {

// What the X server and the window manager have of a window.
struct XState {
  bool viewable = false;  // mapped, its frame and every window it lies in too
  // The window manager's WM_STATE: none (it does not hold the window),
  // withdrawn, normal or iconic.
  enum class Held { None, Withdrawn, Normal, Iconic } held = Held::None;
};

#ifdef CORVAN_HAVE_XCB
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t WmStateAtom(xcb_connection_t* c) {
  static const xcb_atom_t atom = [c] {
    const char* name = "WM_STATE";
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
  }();
  return atom;
}

// The X window of a shown top-level widget and Qt's connection to it; none
// where the platform is not X11 or the window has no native window yet.
std::optional<std::pair<xcb_connection_t*, xcb_window_t>> NativeOf(const QWidget* window) {
  xcb_connection_t* c = X11Connection();
  const xcb_window_t id = NativeWindowOf(window);
  if (c == nullptr || id == 0) return std::nullopt;
  return std::make_pair(c, id);
}

// Both questions in one round trip; Qt's requests still buffered (its map,
// its unmap) go first.
std::optional<XState> QueryX(const QWidget* window) {
  const auto native = NativeOf(window);
  if (!native) return std::nullopt;
  const auto [c, id] = *native;
  const auto attributes = xcb_get_window_attributes(c, id);
  const xcb_atom_t atom = WmStateAtom(c);
  const auto property = xcb_get_property(c, 0, id, atom, XCB_ATOM_ANY, 0, 1);
  XState state;
  if (const Reply<xcb_get_window_attributes_reply_t> reply{xcb_get_window_attributes_reply(c, attributes, nullptr)})
    state.viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
  if (const Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(c, property, nullptr)};
      reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
    switch (*static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()))) {
      case 0: state.held = XState::Held::Withdrawn; break;
      case 3: state.held = XState::Held::Iconic; break;
      default: state.held = XState::Held::Normal; break;
    }
  }
  return state;
}

// Asks for the window on the screen: the window manager takes a withdrawn
// window anew and restores a minimised one.
void Map(const QWidget* window) {
  if (const auto native = NativeOf(window)) {
    xcb_map_window(native->first, native->second);
    xcb_flush(native->first);
  }
}

// Withdraws the window as a client does (an unmap and the notice to the
// root window), so that the window manager lets go of a window it holds
// unmapped.
void Withdraw(const QWidget* window) {
  const auto native = NativeOf(window);
  if (!native) return;
  const auto [c, id] = *native;
  const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
  if (!geometry) return;
  xcb_unmap_window(c, id);
  // An event is sent as 32 bytes, more than the unmap notice's own.
  union {
    xcb_unmap_notify_event_t notice;
    char bytes[32];
  } event{};
  event.notice.response_type = XCB_UNMAP_NOTIFY;
  event.notice.event = geometry->root;
  event.notice.window = id;
  xcb_send_event(c, 0, geometry->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 event.bytes);
  xcb_flush(c);
}
bool OnX(const QWidget* window) { return NativeOf(window).has_value(); }
#else
// Built without the X client library: nothing of the X server to ask.
std::optional<XState> QueryX(const QWidget*) { return std::nullopt; }
bool OnX(const QWidget*) { return false; }
void Map(const QWidget*) {}
void Withdraw(const QWidget*) {}
#endif

// How often a showing is looked at, and for how long at most; a window
// manager answers within milliseconds, a loaded machine within a second.
constexpr int kLookMs = 150;
constexpr int kShowingWatchMs = 4000;
// A window the window manager holds unmapped this long after a showing was
// dropped by it: withdrawn, to be taken anew.
constexpr int kHeldUnmappedMs = 600;
// How long a window withdrawn here waits for the window manager to let go.
constexpr int kWithdrawalMs = 1000;

constexpr const char* kKeeperName = "ShowingKeeper";

class ShowingKeeper : public QObject {
 public:
  ShowingKeeper(QWidget* window, std::function<void()> lost) : QObject(window), window_(window), lost_(std::move(lost)) {
    setObjectName(kKeeperName);
    look_.setSingleShot(true);
    look_.setInterval(kLookMs);
    connect(&look_, &QTimer::timeout, this, [this] { Look(); });
    window->installEventFilter(this);
  }

  // Only on an X server can a showing be lost after Qt made it.
  void Start() {
    if (!window_->isVisible() || !OnX(window_)) return;
    since_.start();
    heldUnmapped_.invalidate();
    withdrawn_.invalidate();
    look_.start();
  }

  bool Watching() const { return look_.isActive(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The show event comes before the window is mapped; a hide ends the watch.
    if (watched == window_ && !event->spontaneous()) {
      if (event->type() == QEvent::Show) Start();
      if (event->type() == QEvent::Hide && !window_->isVisible()) look_.stop();
    }
    return false;
  }

 private:
  void Look() {
    const std::optional<XState> state = window_->isVisible() ? QueryX(window_) : std::nullopt;
    if (!state || state->viewable) return;
    if (since_.hasExpired(kShowingWatchMs)) {
      if (lost_) lost_();
      return;
    }
    if (withdrawn_.isValid()) {
      // Withdrawn here: taken anew once the window manager let go of it.
      if (state->held == XState::Held::None || state->held == XState::Held::Withdrawn ||
          withdrawn_.hasExpired(kWithdrawalMs)) {
        withdrawn_.invalidate();
        Map(window_);
      }
    } else if (state->held == XState::Held::Normal) {
      // Held but unmapped: the window manager still lets go of the window
      // hidden before, or dropped the showing; past a bound it is withdrawn.
      if (!heldUnmapped_.isValid()) {
        heldUnmapped_.start();
      } else if (heldUnmapped_.hasExpired(kHeldUnmappedMs)) {
        heldUnmapped_.invalidate();
        withdrawn_.start();
        Withdraw(window_);
      }
    } else {
      // Not held (a showing lost) or minimised.
      Map(window_);
    }
    look_.start();
  }

  QWidget* window_;
  std::function<void()> lost_;
  QTimer look_;
  QElapsedTimer since_;
  QElapsedTimer heldUnmapped_;
  QElapsedTimer withdrawn_;
};

ShowingKeeper* KeeperOf(const QWidget* window) {
  // The name is ours alone; the class has no meta-object of its own to cast by.
  return window != nullptr
             ? static_cast<ShowingKeeper*>(window->findChild<QObject*>(kKeeperName, Qt::FindDirectChildrenOnly))
             : nullptr;
}

}  // namespace

bool IsOnScreen(const QWidget* window) {
  if (window == nullptr || !window->isVisible()) return false;
  if (const std::optional<XState> state = QueryX(window)) return state->viewable;
  const QWindow* handle = window->windowHandle();
  return handle != nullptr && handle->isExposed();
}

void KeepShowingsOnScreen(QWidget* window, std::function<void()> lost) {
  if (window != nullptr && KeeperOf(window) == nullptr) new ShowingKeeper(window, std::move(lost));
}

void BringBackOnScreen(QWidget* window) {
  if (ShowingKeeper* keeper = KeeperOf(window); keeper != nullptr && !keeper->Watching()) keeper->Start();
}

bool WatchesShowing(const QWidget* window) {
  const ShowingKeeper* keeper = KeeperOf(window);
  return keeper != nullptr && keeper->Watching();
}

}  // namespace ui
