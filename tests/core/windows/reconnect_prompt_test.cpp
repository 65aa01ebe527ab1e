// The reconnect prompt through the window system: it opens over the main
// window that it disables (or the function window that stands for it), on
// the screen, and stays above it; a click on the greyed main window (or on
// its strip) does not bury it. The stacking is the X server's, as the
// technician sees it, not Qt's idea of it. Without a window manager only the
// place is checked.

#include <gtest/gtest.h>

#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <optional>
#include <string>

#ifdef CORVAN_HAVE_XCB
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#endif

#include "core/remote/remote_session.h"
#include "core/remote/remote_transport.h"
#include "core/windows/main_housekeeping.h"
#include "core/windows/reconnect_form.h"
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
int StackPlace(const QWidget* window) {
  xcb_connection_t* c = ui::X11Connection();
  const xcb_window_t top = TopOf(c, ui::NativeWindowOf(window));
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, Root(c)), nullptr);
  if (tree == nullptr) return -1;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  int place = -1;
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
    if (children[i] == top) place = i;
  std::free(tree);
  return place;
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
  // there is one) and no longer moved by the program.
  static QRect Resting(const QWidget* window) {
    std::optional<QRect> frame;
    const auto rests = [&] {
      if (window->windowHandle() == nullptr || !window->windowHandle()->isExposed() || ui::MovesPending() != 0)
        return false;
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

#ifdef CORVAN_HAVE_XCB
  QPoint pointer_;
#endif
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

}  // namespace reconnect_prompt_test
