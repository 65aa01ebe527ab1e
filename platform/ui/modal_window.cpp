#include "platform/ui/modal_window.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <functional>

#if defined(CORVAN_HAVE_XCB)
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <cstdlib>
#endif

#include "platform/ui/keyboard_record.h"
#include "platform/ui/x11_connection.h"

namespace ui {
namespace {

constexpr const char* kLifterName = "ModalLifter";

// Turns the window back into a plain one once it has hidden; by then Qt has
// taken it off the modal list, so nothing stays blocked.
class ModalLifter : public QObject {
 public:
  explicit ModalLifter(QWidget* window) : QObject(window), window_(window) {
    setObjectName(kLifterName);
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // A minimised window gets a hide event too, but stays shown and modal.
    if (watched == window_ && event->type() == QEvent::Hide && !window_->isVisible())
      window_->setWindowModality(Qt::NonModal);
    return false;
  }

 private:
  QWidget* window_;
};

constexpr const char* kOwnerWatchName = "OwnerWatch";

// Qt tells the window system which window a window is transient for only as
// it shows the window. An owner whose native window is made anew meanwhile
// (Qt does so as a shown window's flags change, the main window becoming its
// strip and back) leaves the window transient for one that is gone, and the
// window manager stacks it as any other: below the owner's new window, and
// below the owner after a click on it. So once the owner's new native window
// is on the screen, the window system is told again, and the window raised.
class OwnerWatch : public QObject {
 public:
  explicit OwnerWatch(QWidget* window) : QObject(window), window_(window) { setObjectName(kOwnerWatchName); }
  ~OwnerWatch() override { Watch(nullptr); }
  OwnerWatch(const OwnerWatch&) = delete;
  OwnerWatch& operator=(const OwnerWatch&) = delete;

  // `owner`: a top-level window with its native window made.
  void Watch(QWidget* owner) {
    QWindow* handle = owner != nullptr ? owner->windowHandle() : nullptr;
    if (owner == owner_ && handle == handle_) return;
    if (handle_) handle_->removeEventFilter(this);
    owner_ = owner;
    handle_ = handle;
    native_ = NativeWindowOf(owner);
    if (handle != nullptr) handle->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == handle_ && event->type() == QEvent::Expose && handle_->isExposed()) {
      const WId native = NativeWindowOf(owner_);
      if (native != native_) TellAgain(native);
      native_ = native;
    }
    return false;
  }

 private:
  void TellAgain([[maybe_unused]] WId native) const {
#if defined(CORVAN_HAVE_XCB)
    xcb_connection_t* c = X11Connection();
    const QWindow* handle = window_->windowHandle();
    const auto id = static_cast<xcb_window_t>(NativeWindowOf(window_));
    if (c == nullptr || native == 0 || id == 0 || handle->transientParent() != handle_ || !window_->isVisible())
      return;
    const auto owner = static_cast<xcb_window_t>(native);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t told = XCB_NONE;
    if (reply != nullptr && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply) >= 4)
      told = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    std::free(reply);
    // Qt tells none for a plain window: none is added.
    if (told == XCB_NONE || told == owner) return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner);
    xcb_flush(c);
    // The owner's new window came on top of it meanwhile.
    window_->raise();
#endif
  }

  QWidget* window_;
  QPointer<QWidget> owner_;
  QPointer<QWindow> handle_;  // the owner's window, which stays as its native window is made anew
  WId native_ = 0;            // the owner's native window when last looked at
};

OwnerWatch* OwnerWatchOf(const QWidget* window) {
  return static_cast<OwnerWatch*>(window->findChild<QObject*>(kOwnerWatchName, Qt::FindDirectChildrenOnly));
}

}  // namespace

bool IsKeptAbove(const QWidget* window, const QWidget* below) {
  if (window == nullptr || below == nullptr) return false;
  const QWindow* target = below->window()->windowHandle();
  const QWindow* w = window->window()->windowHandle();
  if (target == nullptr || w == nullptr) return false;
  // Bounded: a chain of transient windows is short, and must not loop.
  for (int depth = 0; depth < 32; ++depth) {
    w = w->transientParent();
    if (w == nullptr) return false;
    if (w == target) return true;
  }
  return false;
}

void KeepAbove(QWidget* window, QWidget* owner) {
  if (window == nullptr) return;
  if (owner == nullptr) owner = QApplication::activeWindow();
  if (owner != nullptr) owner = owner->window();
  if (owner == nullptr || owner == window) return;
  QWindow* ownerHandle = owner->windowHandle();
  if (ownerHandle == nullptr) return;
  window->winId();  // the native window the owner is set on
  QWindow* handle = window->windowHandle();
  if (handle == nullptr) return;
  // An owner kept above the window already stays so: a loop of transient
  // windows would never end the walks up the chain that Qt makes.
  if (IsKeptAbove(owner, window)) return;
  handle->setTransientParent(ownerHandle);
  OwnerWatch* watch = OwnerWatchOf(window);
  if (watch == nullptr) watch = new OwnerWatch(window);
  watch->Watch(owner);
}

void ReleaseFromOwner(QWidget* window) {
  if (window == nullptr) return;
  if (QWindow* handle = window->windowHandle()) handle->setTransientParent(nullptr);
  if (OwnerWatch* watch = OwnerWatchOf(window)) watch->Watch(nullptr);
}

namespace {

void ShowModalWith(QWidget* window, const std::function<void()>& beforeShow, const std::function<void()>& afterShow) {
  if (!window->isVisible()) {
    if (window->findChild<QObject*>(kLifterName, Qt::FindDirectChildrenOnly) == nullptr)
      new ModalLifter(window);
    beforeShow();
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    afterShow();
  } else {
    window->raise();
  }
  GiveKeyboardTo(window);
}

constexpr const char* kProgramWatchName = "ProgramWatch";

// Keeps the shown `window` above every window of the program, as the window
// manager stacks them. Transient for the root, a window is one of the
// program's window group (every window Qt makes names the same group leader)
// and, with its modal state, modal to the group: the window manager keeps it
// over each of them, whichever is clicked or raised. The group's on-top
// window (the main window's strip) is another layer, and the layer a window
// transient for the group gets depends on the order the window manager met
// the group's windows in: while one is shown, the window is transient for
// it instead, which puts it in that layer, above the others.
//
// Qt tells the window system which window a window is transient for as it
// shows it, and an on-top window comes and goes (its native window made anew
// as the main window becomes its strip and back): so the window system is
// told again after each showing and as the program's windows are shown,
// hidden or made anew, as long as the window is shown.
class ProgramWatch : public QObject {
 public:
  explicit ProgramWatch(QWidget* window) : QObject(window), window_(window) { setObjectName(kProgramWatchName); }
  ~ProgramWatch() override { Stop(); }
  ProgramWatch(const ProgramWatch&) = delete;
  ProgramWatch& operator=(const ProgramWatch&) = delete;

  // After each showing; until the window hides.
  void Start() {
    if (!watching_) qApp->installEventFilter(this);
    watching_ = true;
    told_ = 0;
    Tell();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::Expose && type != QEvent::Show && type != QEvent::Hide) return false;
    if (const auto* widget = qobject_cast<const QWidget*>(watched); widget != nullptr && !widget->isWindow())
      return false;
    if (watched == window_) {
      // A minimised window gets a hide event too, but stays shown.
      if (type == QEvent::Hide && !window_->isVisible()) Stop();
    } else {
      Tell();
    }
    return false;
  }

 private:
  void Stop() {
    if (watching_ && qApp != nullptr) qApp->removeEventFilter(this);
    watching_ = false;
  }

  // The program's on-top window, where one is shown; 0 where none is.
  WId OnTop() const {
    for (const QWidget* w : QApplication::topLevelWidgets())
      if (w != window_ && w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint))
        if (const WId native = NativeWindowOf(w)) return native;
    return 0;
  }

  void Tell() {
#if defined(CORVAN_HAVE_XCB)
    xcb_connection_t* c = X11Connection();
    const auto id = static_cast<xcb_window_t>(NativeWindowOf(window_));
    if (c == nullptr || id == 0 || !window_->isVisible()) return;
    auto target = static_cast<xcb_window_t>(OnTop());
    if (target == XCB_NONE) target = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (target == told_) return;
    const bool first = told_ == 0;
    told_ = target;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &target);
    xcb_flush(c);
    // An on-top window shown meanwhile came over it.
    if (!first) window_->raise();
#endif
  }

  QWidget* window_;
  bool watching_ = false;
  WId told_ = 0;  // the window it was last told transient for; 0: none since the showing
};

}  // namespace

void ShowModal(QWidget* window, QWidget* owner) {
  if (window == nullptr) return;
  ShowModalWith(window, [window, owner] { KeepAbove(window, owner); }, [] {});
}

void ShowModalOverTheProgram(QWidget* window) {
  if (window == nullptr) return;
  ShowModalWith(window, [window] { ReleaseFromOwner(window); },
                [window] {
                  auto* watch = window->findChild<ProgramWatch*>(kProgramWatchName, Qt::FindDirectChildrenOnly);
                  if (watch == nullptr) watch = new ProgramWatch(window);
                  watch->Start();
                });
}

int ExecModal(QDialog* dialog, QWidget* owner) {
  if (dialog == nullptr) return QDialog::Rejected;
  if (!dialog->isVisible()) KeepAbove(dialog, owner);
  return dialog->exec();
}

}  // namespace ui
