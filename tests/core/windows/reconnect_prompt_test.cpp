// The reconnect prompt through the window system: it opens over the main
// window that it disables (or the function window that stands for it), on
// the screen, and stays above every window of the program, whichever is
// clicked or brought forward, while those windows take no clicks; another
// program's window can still come over it. Return and Space answer with the
// button that has the keyboard. The stacking and the keyboard are the X
// server's, as the technician sees them, not Qt's idea of them; clicks and
// keys come through the X server too. Without a window manager only the
// place and the answers are checked.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#ifdef CORVAN_HAVE_XCB
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#endif

#include "core/remote/remote_session.h"
#include "core/remote/remote_transport.h"
#include "core/windows/main_commands.h"
#include "core/windows/main_housekeeping.h"
#include "core/windows/reconnect_form.h"
#include "diagnostics/bus_tools/monitor_canbus.h"
#include "diagnostics/pc_link/remote_link_form.h"
#include "platform/ui/screen_fit.h"
#include "platform/ui/x11_connection.h"
#include "tests/core/windows/command_window_fixture.h"
#include "tests/support/window_test.h"
#include "wiring/install_remote.h"

namespace reconnect_prompt_test {

const QRect kScreenArea(0, 0, 1024, 768);

std::string Describe(const QRect& r) {
  return std::to_string(r.left()) + "," + std::to_string(r.top()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

bool OnX() {
#ifdef CORVAN_HAVE_XCB
  return ui::X11Connection() != nullptr;
#else
  return false;
#endif
}

#ifdef CORVAN_HAVE_XCB
xcb_window_t Root(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// The window of the root that holds `window`: the window manager's frame
// around it, or the window itself where none is.
xcb_window_t TopOf(xcb_connection_t* c, xcb_window_t window) {
  for (int depth = 0; depth < 16; ++depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (tree == nullptr) return XCB_NONE;
    const xcb_window_t parent = tree->parent;
    const bool top = parent == tree->root;
    std::free(tree);
    if (top) return window;
    window = parent;
  }
  return XCB_NONE;
}

// Where the X server stacks the window's frame among the root's windows,
// from the bottom; -1 where it has none.
int StackPlaceOf(xcb_window_t window) {
  xcb_connection_t* c = ui::X11Connection();
  const xcb_window_t top = TopOf(c, window);
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, Root(c)), nullptr);
  if (tree == nullptr) return -1;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  int place = -1;
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
    if (children[i] == top) place = i;
  std::free(tree);
  return place;
}
int StackPlace(const QWidget* window) { return StackPlaceOf(ui::NativeWindowOf(window)); }

// The window's inside (its frame's without the title bar and borders) where
// the X server has it on the screen.
QRect XInside(const QWidget* window) {
  xcb_connection_t* c = ui::X11Connection();
  xcb_translate_coordinates_reply_t* inner = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, ui::NativeWindowOf(window), Root(c), 0, 0), nullptr);
  const QRect inside = inner != nullptr ? QRect(QPoint(inner->dst_x, inner->dst_y), window->size()) : QRect();
  std::free(inner);
  return inside;
}

// The window's frame as the X server has it (Qt's idea of a frame it has
// only just been put in can stay wrong): the window manager's frame around
// it once that holds it whole and decorated; none before.
std::optional<QRect> XFrame(const QWidget* window) {
  xcb_connection_t* c = ui::X11Connection();
  const xcb_window_t id = ui::NativeWindowOf(window);
  const xcb_window_t top = TopOf(c, id);
  xcb_get_geometry_reply_t* outer = xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr);
  xcb_translate_coordinates_reply_t* inner =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, Root(c), 0, 0), nullptr);
  std::optional<QRect> frame;
  if (outer != nullptr && inner != nullptr) {
    const QRect around(outer->x, outer->y, outer->width + 2 * outer->border_width,
                       outer->height + 2 * outer->border_width);
    const QRect inside(QPoint(inner->dst_x, inner->dst_y), window->size());
    const bool frameless = window->windowFlags() & Qt::FramelessWindowHint;
    if (around.contains(inside) && (frameless || around != inside)) frame = around;
  }
  std::free(outer);
  std::free(inner);
  return frame;
}

// The X server's test extension, whose input the window manager takes as
// the technician's own. Its one request is written out here: the extension's
// client library is not part of the build.
xcb_extension_t g_xtest{"XTEST", 0};

bool CanClick() {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(ui::X11Connection(), &g_xtest);
  return ext != nullptr && ext->present != 0;
}

void FakeInput(std::uint8_t type, std::uint8_t detail, QPoint at) {
  struct {
    std::uint8_t major, minor;
    std::uint16_t length;
    std::uint8_t type, detail, pad0[2];
    std::uint32_t time;
    xcb_window_t root;
    std::uint8_t pad1[8];
    std::int16_t x, y;
    std::uint8_t pad2[7], device;
  } request{};
  static_assert(sizeof(request) == 36);
  xcb_connection_t* c = ui::X11Connection();
  request.type = type;
  request.detail = detail;
  request.root = Root(c);
  request.x = static_cast<std::int16_t>(at.x());
  request.y = static_cast<std::int16_t>(at.y());
  iovec parts[4] = {};
  parts[2] = {&request, sizeof(request)};
  const xcb_protocol_request_t info{2, &g_xtest, 2 /* FakeInput */, 1};
  xcb_send_request(c, 0, parts + 2, &info);
}

// The key with this key symbol on the X server's keyboard; 0 where none is.
std::uint8_t KeyCodeOf(std::uint32_t symbol) {
  xcb_connection_t* c = ui::X11Connection();
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
  std::uint8_t code = 0;
  if (map != nullptr) {
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map);
    const int perKey = map->keysyms_per_keycode;
    for (int i = 0; i < count && code == 0; ++i)
      for (int j = 0; j < perKey; ++j)
        if (symbols[i * perKey + j] == symbol) code = static_cast<std::uint8_t>(setup->min_keycode + i);
  }
  std::free(map);
  return code;
}

// A key pressed and let go where the window system has the keyboard.
void PressKeyThere(std::uint8_t code) {
  FakeInput(XCB_KEY_PRESS, code, {});
  FakeInput(XCB_KEY_RELEASE, code, {});
  xcb_flush(ui::X11Connection());
}

// Where the window system has the keyboard.
xcb_window_t KeyboardWindow() {
  xcb_connection_t* c = ui::X11Connection();
  xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  const xcb_window_t focus = reply != nullptr ? reply->focus : XCB_NONE;
  std::free(reply);
  return focus;
}

// A click of the left button at `at`, the pointer taken there.
void ClickAt(QPoint at) {
  FakeInput(XCB_MOTION_NOTIFY, 0, at);
  FakeInput(XCB_BUTTON_PRESS, 1, {});
  FakeInput(XCB_BUTTON_RELEASE, 1, {});
  xcb_flush(ui::X11Connection());
}

QPoint PointerAt() {
  xcb_connection_t* c = ui::X11Connection();
  xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, Root(c)), nullptr);
  const QPoint at = reply != nullptr ? QPoint(reply->root_x, reply->root_y) : QPoint();
  std::free(reply);
  return at;
}

void PutPointer(QPoint at) {
  xcb_connection_t* c = ui::X11Connection();
  const auto x = static_cast<std::int16_t>(at.x());
  const auto y = static_cast<std::int16_t>(at.y());
  xcb_warp_pointer(c, XCB_NONE, Root(c), 0, 0, 0, 0, x, y);
  xcb_flush(c);
}

xcb_atom_t Atom(const char* name) {
  xcb_connection_t* c = ui::X11Connection();
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

// Waits until the window manager has handled what the X server sent it so
// far: it answers a request for a window's frame extents, sent after it, in
// turn.
bool WindowManagerCaughtUp() {
  xcb_connection_t* c = ui::X11Connection();
  const xcb_window_t probe = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, Root(c), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t extents = Atom("_NET_FRAME_EXTENTS");
  xcb_client_message_event_t request{};
  request.response_type = XCB_CLIENT_MESSAGE;
  request.format = 32;
  request.window = probe;
  request.type = Atom("_NET_REQUEST_FRAME_EXTENTS");
  xcb_send_event(c, 0, Root(c), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&request));
  xcb_flush(c);
  const bool answered = test::WaitFor([&] {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, probe, extents, XCB_ATOM_ANY, 0, 4), nullptr);
    const bool set = reply != nullptr && reply->type != XCB_NONE;
    std::free(reply);
    return set;
  });
  xcb_destroy_window(c, probe);
  xcb_flush(c);
  return answered;
}

// Asks the window manager, as a task bar or pager does for the technician,
// to bring `window` forward and give it the keyboard.
void BringForward(xcb_connection_t* c, xcb_window_t window) {
  xcb_client_message_event_t request{};
  request.response_type = XCB_CLIENT_MESSAGE;
  request.format = 32;
  request.window = window;
  request.type = Atom("_NET_ACTIVE_WINDOW");
  request.data.data32[0] = 2;  // asked by a pager, for the technician
  xcb_send_event(c, 0, Root(c), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&request));
  xcb_flush(c);
}

// A window of another program: on a connection of its own, so not of the
// program's window group. Goes when it ends.
class AnotherProgram {
 public:
  explicit AnotherProgram(const QRect& place) : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_) != 0) return;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, Root(c_), static_cast<std::int16_t>(place.x()),
                      static_cast<std::int16_t>(place.y()), static_cast<std::uint16_t>(place.width()),
                      static_cast<std::uint16_t>(place.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
  }
  ~AnotherProgram() { xcb_disconnect(c_); }
  AnotherProgram(const AnotherProgram&) = delete;
  AnotherProgram& operator=(const AnotherProgram&) = delete;

  // Once the window manager has framed it.
  bool Framed() const {
    return window_ != XCB_NONE && test::WaitFor([this] { return TopOf(c_, window_) != window_; });
  }
  void BringForward() const { reconnect_prompt_test::BringForward(c_, window_); }
  xcb_window_t Window() const { return window_; }

 private:
  xcb_connection_t* c_;
  xcb_window_t window_ = XCB_NONE;
};

// Counts the clicks that reach a window.
class ClickCount : public QObject {
 public:
  explicit ClickCount(QWindow* window) : window_(window) {
    if (window_ != nullptr) window_->installEventFilter(this);
  }
  ~ClickCount() override {
    if (window_ != nullptr) window_->removeEventFilter(this);
  }
  ClickCount(const ClickCount&) = delete;
  ClickCount& operator=(const ClickCount&) = delete;

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) ++count;
    return false;
  }
  int count = 0;

 private:
  QPointer<QWindow> window_;
};
#endif

// Where the housekeeping finds the pointer: off the strip until a case
// rests it there.
QPoint g_pointer;
QPoint Pointer() { return g_pointer; }

class ReconnectPrompt : public commands_test::CommandWindows {
 protected:
  void SetUp() override {
    // The program's screen, its windows fitted to it as they are shown.
    ui::SetScreenArea(kScreenArea);
    ui::SetFitWindowsToScreen(true);
    CommandWindows::SetUp();
    Own(FormReConnect);
    Own(MonitorCanbus);
    Own(FRemoteConnection);
    commands_test::LinkWindowOnLoopback();
    remote::ResetTransportForTesting();
    remote::ResetSessionForTesting();
    InstallRemoteProtocol();
    g_pointer = kScreenArea.bottomRight();
    SetCursorPositionSource(&Pointer);
#ifdef CORVAN_HAVE_XCB
    if (OnX()) pointer_ = PointerAt();
#endif
  }
  void TearDown() override {
#ifdef CORVAN_HAVE_XCB
    if (OnX()) PutPointer(pointer_);
#endif
    SetCursorPositionSource(nullptr);
    UninstallRemoteProtocol();
    remote::ResetTransportForTesting();
    remote::ResetSessionForTesting();
    CommandWindows::TearDown();
    ui::SetFitWindowsToScreen(false);
    ui::SetScreenArea({});
  }

  // A function window open: with Multi Window on, the main window is its
  // strip; off, the function window stands for the hidden main window.
  void OpenFunctionWindow(bool multiWindow) {
    form->MultiWindows->setChecked(multiWindow);
    OpenByCommand("Parameter", ParamForm);
    ASSERT_EQ(MainReduced, multiWindow ? 1 : 0);
    ASSERT_EQ(form->isVisible(), multiWindow);
  }

  // The controller stays silent through the reply timer's time-outs: the
  // prompt opens.
  void Silence() {
    Config.ForceRemoteProt = 1;
    SavedForceRemoteProt = 0;
    remote::StartReplyTimer();
    for (int tick = 0; tick < 4; ++tick) remote::OutTimerTick();
    ASSERT_TRUE(FormReConnect->isVisible());
    ASSERT_FALSE(form->isEnabled());
  }

  // "No": the prompt goes, the main window is usable again.
  void AnswerNo() {
    FormReConnect->cmdOk->click();
    test::Pump();
    EXPECT_FALSE(FormReConnect->isVisible());
    EXPECT_TRUE(form->isEnabled());
    if (ParamForm->isVisible()) ParamForm->close();
    test::Pump();
  }

  // Rests the pointer at `at` for the housekeeping's ticks until the main
  // window is `reduced`.
  bool RestPointerUntil(QPoint at, int reduced) {
    g_pointer = at;
    for (int tick = 0; tick < 10 && MainReduced != reduced; ++tick) EngineTimer100ms();
    return MainReduced == reduced;
  }

  // The window's frame where it rests, framed by the window manager (where
  // there is one) and no longer moved by the program. A move asked of the
  // window manager (the main window becoming its strip) reaches the X server
  // only once the window manager has done it: read after that.
  static QRect Resting(const QWidget* window) {
    std::optional<QRect> frame;
    const auto rests = [&] {
      if (window->windowHandle() == nullptr || !window->windowHandle()->isExposed() || ui::MovesPending() != 0)
        return false;
#ifdef CORVAN_HAVE_XCB
      if (OnX() && !WindowManagerCaughtUp()) return false;
#endif
      frame = Framed(window);
      return frame.has_value();
    };
    EXPECT_TRUE(test::WaitFor(rests)) << window->objectName().toStdString() << " never rested framed on the screen";
    return frame.value_or(window->frameGeometry());
  }

  static std::optional<QRect> Framed(const QWidget* window) {
#ifdef CORVAN_HAVE_XCB
    if (OnX()) return XFrame(window);
#endif
    if (!(window->windowFlags() & Qt::FramelessWindowHint) && window->frameGeometry() == window->geometry())
      return std::nullopt;
    return window->frameGeometry();
  }

  // The window system stacks the prompt above `owner`, and a click on the
  // owner beside the prompt (at `click`) leaves it there.
  void ExpectAboveAfterAClickAt([[maybe_unused]] const QWidget* owner, [[maybe_unused]] QPoint click) {
#ifdef CORVAN_HAVE_XCB
    if (!OnX()) return;
    ASSERT_TRUE(CanClick()) << "the X server has no test extension";
    const auto above = [owner] {
      const int below = StackPlace(owner);
      return below >= 0 && StackPlace(FormReConnect) > below;
    };
    // Once the window manager has them both.
    EXPECT_TRUE(test::WaitFor(above)) << "stacked below " << owner->objectName().toStdString();
    ASSERT_FALSE(Resting(FormReConnect).contains(click));
    ASSERT_TRUE(Resting(owner).contains(click));
    ClickAt(click);
    ASSERT_TRUE(WindowManagerCaughtUp()) << "the window manager never answered";
    EXPECT_TRUE(above()) << "buried by a click on " << owner->objectName().toStdString();
#endif
  }

  // The program's windows shown beside the prompt.
  static std::vector<QWidget*> ProgramWindows() {
    std::vector<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != FormReConnect && w->isVisible()) shown.push_back(w);
    return shown;
  }

#ifdef CORVAN_HAVE_XCB
  // The X server stacks the prompt above every window of the program shown;
  // where not, `under` names the one it lies under.
  static bool AboveEveryWindow(std::string& under) {
    const int prompt = StackPlace(FormReConnect);
    for (const QWidget* w : ProgramWindows())
      if (StackPlace(w) >= prompt) {
        under = w->objectName().toStdString();
        return false;
      }
    return true;
  }

  // A point inside `window` where a click lands on it: clear of the prompt
  // and of the program's windows stacked above it.
  static std::optional<QPoint> OpenPointOf(const QWidget* window) {
    const QRect inside = XInside(window) & kScreenArea;
    const int place = StackPlace(window);
    std::vector<QRect> over{Resting(FormReConnect)};
    for (const QWidget* w : ProgramWindows())
      if (w != window && StackPlace(w) > place) over.push_back(Resting(w));
    for (int i = 1; i < 8; ++i)
      for (int j = 1; j < 8; ++j) {
        const QPoint at(inside.left() + inside.width() * i / 8, inside.top() + inside.height() * j / 8);
        if (std::none_of(over.begin(), over.end(), [at](const QRect& r) { return r.contains(at); })) return at;
      }
    return std::nullopt;
  }

  // Once the window manager has done what it was asked so far, the prompt
  // is above every window of the program; `after` says what was done.
  void ExpectAboveEveryWindowAfter(const std::string& after) {
    ASSERT_TRUE(WindowManagerCaughtUp()) << "the window manager never answered";
    std::string under;
    EXPECT_TRUE(test::WaitFor([&] { return AboveEveryWindow(under); })) << "under " << under << " after " << after;
  }

  QPoint pointer_;
#endif

  // "Yes" starts a connection: counted instead.
  int starts_ = 0;
  void CountStarts() {
    OpenPeak();
    commands::CommandHooks().StartConnection = [this] { ++starts_; };
  }
};

// With the whole main window, and with its strip: the prompt opens over the
// main window, centred on it side to side, on the screen; below the strip,
// clear of the zone under it that brings the whole window back; the window
// system stacks it above the main window, and a click there leaves it so.
// With the main window hidden behind a function window (Multi Window off),
// the same over the function window.
TEST_F(ReconnectPrompt, OpensOverTheMainWindowAndAClickThereLeavesItAbove) {
  enum Over { kWholeMainWindow, kStrip, kFunctionWindow };
  const char* const named[] = {"the whole main window", "the strip", "a function window"};
  for (const Over over : {kWholeMainWindow, kStrip, kFunctionWindow}) {
    SCOPED_TRACE(named[over]);
    if (over != kWholeMainWindow) OpenFunctionWindow(over == kStrip);
    if (HasFatalFailure()) return;
    const QWidget* owner = over == kFunctionWindow ? static_cast<QWidget*>(ParamForm) : form.get();
    const QRect below = Resting(owner);
    Silence();
    if (HasFatalFailure()) return;
    const QRect prompt = Resting(FormReConnect);
    EXPECT_TRUE(kScreenArea.contains(prompt)) << Describe(prompt);
    EXPECT_NEAR(prompt.center().x(), below.center().x(), 1) << Describe(prompt) << " over " << Describe(below);
    if (over == kStrip) {
      EXPECT_GT(prompt.top(), form->HoverZone().bottom()) << Describe(prompt) << " on the strip";
      ExpectAboveAfterAClickAt(owner, below.topLeft() + QPoint(20, 20));
    } else {
      EXPECT_NEAR(prompt.center().y(), below.center().y(), 1) << Describe(prompt) << " over " << Describe(below);
      ExpectAboveAfterAClickAt(owner, below.bottomLeft() + QPoint(40, -40));
    }
    AnswerNo();
    if (HasFailure()) return;
  }
}

// The prompt open beside the strip, the pointer rests on the strip (the
// whole main window comes back) and moves away (the strip comes back): the
// main window is made anew each time, and the prompt stays above it.
TEST_F(ReconnectPrompt, StaysAboveTheMainWindowComingBackWholeAndGoingBackToItsStrip) {
  if (!OnX()) GTEST_SKIP() << "the stacking is the window system's";
  OpenFunctionWindow(true);
  Silence();
  if (HasFatalFailure()) return;
  ExpectAboveAfterAClickAt(form.get(), Resting(form.get()).topLeft() + QPoint(20, 20));
  ASSERT_TRUE(RestPointerUntil(form->HoverZone().center(), 0));
  ExpectAboveAfterAClickAt(form.get(), Resting(form.get()).bottomLeft() + QPoint(40, -40));
  ASSERT_TRUE(RestPointerUntil(kScreenArea.bottomRight(), 1));
  ExpectAboveAfterAClickAt(form.get(), Resting(form.get()).topLeft() + QPoint(20, 20));
  AnswerNo();
}


// The CAN monitor or the link window open beside the main window, Multi
// Window off and on (the main window its strip beside the monitor): the
// prompt opens above every window of the program. A click on each of them,
// each brought forward through the window manager (as a task bar does) and
// each raised by the program, leave it above them all, and those clicks
// reach no window: the prompt is modal to the program. A click where "No"
// is answers it.
TEST_F(ReconnectPrompt, StaysAboveEveryWindowOfTheProgramWhateverIsClickedOrBroughtForward) {
  if (!OnX()) GTEST_SKIP() << "the stacking is the window system's";
#ifdef CORVAN_HAVE_XCB
  ASSERT_TRUE(CanClick()) << "the X server has no test extension";
  struct Case {
    const char* name;
    bool multiWindow;
    QAction* TMainForm::*command;
    QWidget* window;
  };
  const Case cases[] = {
      {"the CAN monitor, Multi Window off", false, &TMainForm::MonitorCanbus1, MonitorCanbus},
      {"the link window, Multi Window off", false, &TMainForm::RemoteControl, FRemoteConnection},
      {"the CAN monitor beside the strip", true, &TMainForm::MonitorCanbus1, MonitorCanbus},
      {"the link window, Multi Window on", true, &TMainForm::RemoteControl, FRemoteConnection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form->MultiWindows->setChecked(c.multiWindow);
    (form.get()->*c.command)->trigger();
    test::Pump();
    ASSERT_TRUE(c.window->isVisible());
    ASSERT_TRUE(form->isVisible());
    ASSERT_EQ(MainReduced, c.multiWindow && c.window == MonitorCanbus ? 1 : 0);
    // Moved aside, as the technician does, where it would cover the whole
    // main window.
    c.window->setGeometry(QRect(kScreenArea.center() + QPoint(40, -60), QSize(440, 400)));
    Resting(c.window);
    Resting(form.get());
    Silence();
    if (HasFatalFailure()) return;
    ExpectAboveEveryWindowAfter("opening");
    for (QWidget* window : ProgramWindows()) {
      const std::string name = window->objectName().toStdString();
      const std::optional<QPoint> at = OpenPointOf(window);
      ASSERT_TRUE(at.has_value()) << name << " lies under the others";
      ClickCount clicks(window->windowHandle());
      ClickAt(*at);
      ExpectAboveEveryWindowAfter("a click on " + name);
      // The click came from the X server before the window manager's
      // answer: handed on now, where the window takes it.
      test::Pump();
      EXPECT_EQ(clicks.count, 0) << "a click taken by " << name;
      BringForward(ui::X11Connection(), ui::NativeWindowOf(window));
      ExpectAboveEveryWindowAfter(name + " brought forward");
      window->raise();
      window->activateWindow();
      ExpectAboveEveryWindowAfter(name + " raised by the program");
    }
    // Where the technician sees "No".
    ClickAt(XInside(FormReConnect).topLeft() + FormReConnect->cmdOk->geometry().center());
    EXPECT_TRUE(test::WaitFor([] { return !FormReConnect->isVisible(); })) << "No not answered by a click on it";
    EXPECT_TRUE(form->isEnabled());
    EXPECT_EQ(ConnectionState.load(), 0);
    c.window->close();
    form->ReduceForm(false);
    test::Pump();
    if (HasFailure()) return;
  }
#endif
}

// The prompt is kept above the program's windows only: another program's
// window brought forward comes over it.
TEST_F(ReconnectPrompt, AnotherProgramsWindowBroughtForwardComesOverIt) {
  if (!OnX()) GTEST_SKIP() << "the stacking is the window system's";
#ifdef CORVAN_HAVE_XCB
  Silence();
  if (HasFatalFailure()) return;
  AnotherProgram other(Resting(FormReConnect).adjusted(-20, -20, 20, 20));
  ASSERT_TRUE(other.Framed()) << "the other program's window never framed";
  other.BringForward();
  ASSERT_TRUE(WindowManagerCaughtUp()) << "the window manager never answered";
  EXPECT_TRUE(test::WaitFor([&] { return StackPlaceOf(other.Window()) > StackPlace(FormReConnect); }))
      << "kept under the prompt";
  AnswerNo();
#endif
}

// Keys where the window system has the keyboard, as the technician presses
// them: the prompt opens with the keyboard on "Yes"; Return or Space answers
// with the button that has the keyboard, and Tab goes from one button to the
// other and back; Escape answers No, wherever the keyboard is.
TEST_F(ReconnectPrompt, ReturnOrSpaceAnswersWithTheButtonThatHasTheKeyboard) {
  if (!OnX()) GTEST_SKIP() << "keys as the window system sends them";
#ifdef CORVAN_HAVE_XCB
  ASSERT_TRUE(CanClick()) << "the X server has no test extension";
  // Key symbols.
  constexpr std::uint32_t kTab = 0xff09;
  constexpr std::uint32_t kReturn = 0xff0d;
  constexpr std::uint32_t kSpace = 0x20;
  constexpr std::uint32_t kEscape = 0xff1b;
  struct Case {
    const char* keys;
    std::vector<std::uint32_t> pressed;
    bool yes;
  };
  const Case cases[] = {
      {"Return", {kReturn}, true},
      {"Space", {kSpace}, true},
      {"Tab, Return", {kTab, kReturn}, false},
      {"Tab, Space", {kTab, kSpace}, false},
      {"Tab, Tab, Return", {kTab, kTab, kReturn}, true},
      {"Escape", {kEscape}, false},
      {"Tab, Escape", {kTab, kEscape}, false},
  };
  CountStarts();
  if (HasFatalFailure()) return;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const int before = starts_;
    Silence();
    if (HasFatalFailure()) return;
    const xcb_window_t prompt = ui::NativeWindowOf(FormReConnect);
    QPushButton* focused = FormReConnect->cmdReconnect;
    ASSERT_TRUE(test::WaitFor([&] { return KeyboardWindow() == prompt && QApplication::focusWidget() == focused; }))
        << "the keyboard not on Yes";
    for (std::size_t i = 0; i < c.pressed.size(); ++i) {
      const std::uint8_t code = KeyCodeOf(c.pressed[i]);
      ASSERT_NE(code, 0) << "no such key";
      PressKeyThere(code);
      if (i + 1 == c.pressed.size()) break;
      // A Tab.
      focused = focused == FormReConnect->cmdReconnect ? FormReConnect->cmdOk : FormReConnect->cmdReconnect;
      ASSERT_TRUE(test::WaitFor([&] { return QApplication::focusWidget() == focused; }))
          << "Tab did not reach " << focused->text().toStdString();
    }
    ASSERT_TRUE(test::WaitFor([] { return !FormReConnect->isVisible(); })) << "not answered";
    EXPECT_EQ(starts_ - before, c.yes ? 1 : 0) << (c.yes ? "Yes" : "No") << " expected";
    EXPECT_TRUE(form->isEnabled());
  }
#endif
}

// Each showing asks anew: closed by its title bar's close button, the
// prompt answers No, also where the last showing was answered Yes.
TEST_F(ReconnectPrompt, ClosedByItsTitleBarItAnswersNoWhateverWasAnsweredBefore) {
  CountStarts();
  if (HasFatalFailure()) return;
  Silence();
  if (HasFatalFailure()) return;
  FormReConnect->cmdReconnect->click();
  test::Pump();
  ASSERT_EQ(starts_, 1);
  Silence();
  if (HasFatalFailure()) return;
  test::CloseByWindowSystem(FormReConnect);
  EXPECT_TRUE(test::WaitFor([] { return !FormReConnect->isVisible(); }));
  EXPECT_EQ(starts_, 1) << "a connection started by the close";
  EXPECT_TRUE(form->isEnabled());
  EXPECT_EQ(ConnectionState.load(), 0);
}

}  // namespace reconnect_prompt_test
