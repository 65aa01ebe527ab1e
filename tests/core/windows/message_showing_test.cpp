// The message window on the screen, as the X server has it: Qt counts a
// window shown from its own request, and a window the window manager lost,
// or minimised with the window it stands above, stays counted shown. Every
// message shown must still come on the screen, and one that cannot, or that
// no window is there to show, leaves a line on standard error. Under a
// window manager only: the offscreen platform loses no showing.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScopeGuard>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <string>

#ifdef CORVAN_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

#include "core/windows/form7.h"
#include "platform/ui/ui_handoff.h"
#include "platform/ui/withdrawal.h"
#include "platform/ui/x11_connection.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"

namespace {

#ifdef CORVAN_HAVE_XCB
xcb_connection_t* Connection() {
  if (QGuiApplication::platformName() != "xcb") return nullptr;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

// Mapped with its frame, as the X server has it, not as Qt counts it.
bool Viewable(const QWidget* window) {
  xcb_connection_t* c = Connection();
  const xcb_window_t id = ui::NativeWindowOf(window);
  xcb_get_window_attributes_reply_t* reply =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
  const bool viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return viewable;
}

// What a window manager that drops a showing leaves: the window withdrawn
// (unmapped, and the notice a client sends for it), while Qt knows nothing.
void WithdrawBehindQt(const QWidget* window) {
  xcb_connection_t* c = Connection();
  const xcb_window_t id = ui::NativeWindowOf(window);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_unmap_window(c, id);
  union {
    xcb_unmap_notify_event_t notice;
    char bytes[32];
  } event{};
  event.notice.response_type = XCB_UNMAP_NOTIFY;
  event.notice.event = root;
  event.notice.window = id;
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, event.bytes);
  xcb_flush(c);
}
bool OnX() { return Connection() != nullptr; }

// Let go of by the window manager: no longer in a frame of its.
bool InTheRoot(const QWidget* window) {
  xcb_connection_t* c = Connection();
  const xcb_window_t id = ui::NativeWindowOf(window);
  xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr);
  const bool inRoot = reply != nullptr && reply->parent == reply->root;
  std::free(reply);
  return inRoot;
}

// Keeps the window off the screen whatever is asked for it while it lives:
// it is moved into an unmapped window of the test's own, where mapping it
// shows nothing. Put back when it ends.
class HiddenInside {
 public:
  explicit HiddenInside(const QWidget* window)
      : c_(Connection()),
        window_(ui::NativeWindowOf(window)),
        root_(xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root),
        box_(xcb_generate_id(c_)) {
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, box_, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_reparent_window(c_, window_, box_, 0, 0);
    xcb_flush(c_);
  }
  ~HiddenInside() {
    xcb_unmap_window(c_, window_);
    xcb_reparent_window(c_, window_, root_, 0, 0);
    xcb_destroy_window(c_, box_);
    xcb_flush(c_);
  }
  HiddenInside(const HiddenInside&) = delete;
  HiddenInside& operator=(const HiddenInside&) = delete;

 private:
  xcb_connection_t* c_;
  xcb_window_t window_, root_, box_;
};
#else
bool OnX() { return false; }
bool InTheRoot(const QWidget*) { return false; }
struct HiddenInside {
  explicit HiddenInside(const QWidget*) {}
};
bool Viewable(const QWidget*) { return false; }
void WithdrawBehindQt(const QWidget*) {}
#endif

// On the screen: mapped for the X server, exposed for Qt, and no longer
// watched (the watch has an end).
bool OnTheScreen(const TForm7& form) {
  return form.isVisible() && Viewable(&form) && form.windowHandle()->isExposed() && !ui::WatchesShowing(&form);
}

class MessageOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnX()) GTEST_SKIP() << "needs an X server and a window manager";
    Form7 = &form;
    InstallMessageWindowSink();
  }
  void TearDown() override {
    form.HideStatus();
    ui::SetMessageWindowSink(nullptr);
  }

  test::Saved<TForm7*> pointer_{Form7};
  TForm7 form;
};

// Each way a message leaves the screen while Qt still counts it shown; the
// next message (an SDO abort, a repeat, a report, a status) is on the
// screen all the same.
TEST_F(MessageOnScreen, AMessageShownAfterItsWindowLeftTheScreenIsOnTheScreen) {
  QWidget owner;
  owner.setObjectName("Owner");
  owner.resize(300, 200);
  const auto closeOwner = qScopeGuard([&] { owner.close(); });
  // Shown above it from the start, as the window manager then knows.
  const auto shownAboveOwner = [&] {
    form.HideStatus();
    owner.showNormal();
    ASSERT_TRUE(test::WaitFor([&] { return Viewable(&owner); }));
    form.ShowErrorFor(&owner, "There are errors ", "Input error");
    ASSERT_TRUE(test::WaitFor([&] { return OnTheScreen(form); }));
  };
  struct Away {
    const char* what;
    std::function<void()> away;
  };
  const Away ways[] = {
      {"withdrawn behind Qt's back", [&] { WithdrawBehindQt(&form); }},
      {"minimised", [&] { form.showMinimized(); }},
      {"minimised with the window it stands above",
       [&] {
         shownAboveOwner();
         if (HasFatalFailure()) return;
         owner.showMinimized();
       }},
      {"minimised with the window it stands above, which then closed",
       [&] {
         shownAboveOwner();
         if (HasFatalFailure()) return;
         // A later message is the message window's own: it stays as the window closes.
         form.ShowError("SDO Abort: value too high", "SDO Abort");
         owner.showMinimized();
         ASSERT_TRUE(test::WaitFor([&] { return !Viewable(&form); }));
         owner.close();
       }},
  };
  struct Next {
    const char* what;
    std::function<void()> show;
  };
  const Next nexts[] = {
      {"the same SDO abort again", [&] { form.ShowError("SDO Abort: value too high", "SDO Abort"); }},
      {"another message", [&] { form.ShowError("Chopper not responding", "Error"); }},
      {"a report", [] { ui::ShowInMessageWindow("The parameter cache could not be written"); }},
      {"a status that may not be closed", [&] { form.ShowStatus("Finalizing File...", "Please Wait", 1); }},
  };
  for (const Away& way : ways)
    for (const Next& next : nexts) {
      SCOPED_TRACE(std::string(next.what) + " after the message was " + way.what);
      form.ShowError("SDO Abort: value too high", "SDO Abort");
      ASSERT_TRUE(test::WaitFor([&] { return OnTheScreen(form); })) << "the first message never came on the screen";
      way.away();
      if (HasFatalFailure()) return;
      ASSERT_TRUE(test::WaitFor([&] { return !Viewable(&form); })) << "the message never left the screen";
      ASSERT_TRUE(form.isVisible());
      next.show();
      ASSERT_TRUE(test::WaitFor([&] { return OnTheScreen(form); })) << "the message is not on the screen";
      form.HideStatus();
    }
}

// A showing the window manager drops (the window withdrawn as it maps it,
// which a hide and show in one pass can make) comes on the screen by
// itself, nothing shown after it; so does one dropped a second time.
TEST_F(MessageOnScreen, AShowingTheWindowManagerDropsComesOnTheScreen) {
  for (const int drops : {1, 2}) {
    SCOPED_TRACE(std::to_string(drops) + " showings dropped");
    form.HideStatus();
    form.ShowError("SDO Abort: value too high", "SDO Abort");
    for (int drop = 0; drop < drops; ++drop) {
      if (drop > 0) ASSERT_TRUE(test::WaitFor([&] { return Viewable(&form); }));
      WithdrawBehindQt(&form);
    }
    EXPECT_TRUE(test::WaitFor([&] { return OnTheScreen(form); })) << "the message never came on the screen";
  }
}

// A message the window system never lets on the screen is still told:
// on standard error, with its caption and text, once the watch gives up.
TEST_F(MessageOnScreen, AMessageThatNeverReachesTheScreenIsWrittenToStandardError) {
  form.ShowError("Chopper not responding", "Error");
  ASSERT_TRUE(test::WaitFor([&] { return OnTheScreen(form); }));
  form.HideStatus();
  // Taken from the window manager's frame, it would go back to the root.
  ASSERT_TRUE(test::WaitFor([&] { return InTheRoot(&form); }));
  {
    const HiddenInside hidden(&form);
    testing::internal::CaptureStderr();
    form.ShowError("SDO Abort: value too high", "SDO Abort");
    const bool ended = test::WaitFor([&] { return !ui::WatchesShowing(&form); });
    const std::string written = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << "the watch never ended";
    EXPECT_FALSE(Viewable(&form));
    EXPECT_NE(written.find("SDO Abort: SDO Abort: value too high"), std::string::npos) << written;
    form.HideStatus();
  }
  // Back where a window manager has it, the next message is on the screen.
  form.ShowError("SDO Abort: value too high", "SDO Abort");
  EXPECT_TRUE(test::WaitFor([&] { return OnTheScreen(form); }));
}

// No message window to show it (before the program made one, or after it
// went): the text goes to standard error rather than nowhere.
TEST(Form7, AReportWithoutAMessageWindowIsWrittenToStandardError) {
  const test::Saved<TForm7*> pointer{Form7};
  Form7 = nullptr;
  InstallMessageWindowSink();
  const auto uninstall = qScopeGuard([] { ui::SetMessageWindowSink(nullptr); });
  testing::internal::CaptureStderr();
  ui::ShowInMessageWindow("timer event failed");
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("timer event failed"), std::string::npos) << written;
}

}  // namespace
