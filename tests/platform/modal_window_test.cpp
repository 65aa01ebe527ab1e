#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "platform/ui/modal_window.h"
#include "tests/support/window_test.h"

namespace {

// The window the dialog's native window is kept above, read while the
// dialog runs.
QWindow* OwnerSeenDuringExec(QDialog& dialog, QWidget* owner) {
  QWindow* seen = nullptr;
  QTimer::singleShot(0, &dialog, [&] {
    if (QWindow* handle = dialog.windowHandle()) seen = handle->transientParent();
    dialog.accept();
  });
  EXPECT_EQ(ui::ExecModal(&dialog, owner), QDialog::Accepted);
  return seen;
}

TEST(ExecModal, KeepsTheDialogAboveItsOwnerOrTheActiveWindow) {
  QWidget owner(nullptr, Qt::Window);
  owner.setWindowTitle("owner");
  owner.show();

  struct Case {
    const char* what;
    QWidget* given;
  } cases[] = {{"named owner", &owner}, {"a control of the owner", nullptr}, {"no owner: the active window", nullptr}};
  QWidget child(&owner);
  cases[1].given = &child;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    owner.activateWindow();
    ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == &owner; }));
    // Without a parent nothing else keeps it there.
    QDialog dialog;
    EXPECT_EQ(OwnerSeenDuringExec(dialog, c.given), owner.windowHandle());
  }
}

TEST(ShowModal, KeepsTheWindowAboveItsOwnerAndLiftsTheBlockWhenItHides) {
  QWidget owner(nullptr, Qt::Window);
  owner.show();
  QWidget window(nullptr, Qt::Window);
  ui::ShowModal(&window, &owner);
  ASSERT_NE(window.windowHandle(), nullptr);
  EXPECT_EQ(window.windowHandle()->transientParent(), owner.windowHandle());
  EXPECT_EQ(QApplication::activeModalWidget(), &window);
  window.close();
  EXPECT_EQ(window.windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Modal to the whole program rather than kept above one window: a window
// kept above another before lets go of it; at each showing every other
// window is blocked until it hides.
TEST(ShowModalOverTheProgram, BlocksTheOtherWindowsUntilItHidesAndKeepsAboveNoOneWindow) {
  QWidget owner(nullptr, Qt::Window);
  owner.show();
  QWidget window(nullptr, Qt::Tool);
  window.show();
  ui::KeepAbove(&window, &owner);
  window.hide();
  for (int showing = 1; showing <= 2; ++showing) {
    SCOPED_TRACE(showing);
    ui::ShowModalOverTheProgram(&window);
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), &window);
    window.close();
    EXPECT_EQ(window.windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

// A window is never kept above one that is kept above it: Qt walks the chain
// of transient windows up to its end to decide what a modal window blocks,
// and a loop would never end.
TEST(KeepAbove, NeverLoopsTheChainOfTransientWindows) {
  QWidget bottom(nullptr, Qt::Window), middle(nullptr, Qt::Window), top(nullptr, Qt::Window);
  for (QWidget* w : {&bottom, &middle, &top}) w->show();
  ui::KeepAbove(&middle, &bottom);
  ui::KeepAbove(&top, &middle);
  ASSERT_EQ(top.windowHandle()->transientParent(), middle.windowHandle());
  ui::KeepAbove(&bottom, &top);
  ui::KeepAbove(&middle, &top);
  EXPECT_EQ(bottom.windowHandle()->transientParent(), nullptr);
  EXPECT_EQ(middle.windowHandle()->transientParent(), bottom.windowHandle());
  // Let go, it may be kept above the other way round.
  ui::ReleaseFromOwner(&top);
  ui::KeepAbove(&middle, &top);
  EXPECT_EQ(middle.windowHandle()->transientParent(), top.windowHandle());
}

// The one walk up a chain of transient windows: a window transient for
// another, or for a window that is, is kept above it; nothing else is.
TEST(IsKeptAbove, FollowsTheChainOfTransientWindowsUpward) {
  QWidget bottom(nullptr, Qt::Window), middle(nullptr, Qt::Window), top(nullptr, Qt::Window),
      apart(nullptr, Qt::Window), unshown(nullptr, Qt::Window);
  for (QWidget* w : {&bottom, &middle, &top, &apart}) w->show();
  ui::KeepAbove(&middle, &bottom);
  ui::KeepAbove(&top, &middle);
  QWidget control(&bottom);
  struct Case {
    const char* what;
    const QWidget* window;
    const QWidget* below;
    bool kept;
  } cases[] = {
      {"transient for it", &middle, &bottom, true},
      {"transient for one that is", &top, &bottom, true},
      {"below a control of the window", &top, &control, true},
      {"the other way round", &bottom, &top, false},
      {"itself", &middle, &middle, false},
      {"a window apart", &apart, &bottom, false},
      {"a window never shown", &unshown, &bottom, false},
      {"no window", nullptr, &bottom, false},
      {"above no window", &top, nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::IsKeptAbove(c.window, c.below), c.kept) << c.what;
}

}  // namespace
