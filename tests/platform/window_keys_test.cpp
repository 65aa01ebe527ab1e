// A key held down acts once, however the window system reports its repeats:
// marked by Qt, or (as the X server sends them on a loaded machine, before
// Qt can tell) a release and a press stamped with one and the same time,
// neither marked. A person's second press acts again, however fast the tap,
// and however soon it follows a press whose release never reached the
// program.

#include <gtest/gtest.h>

#include <QApplicationStateChangeEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/window_keys.h"
#include "tests/support/window_test.h"

namespace window_keys_test {

// Return's key code on an X server: the window system's own events carry it.
constexpr std::uint32_t kReturnScanCode = 36;

// One event of a sequence: a press or a release of Return at an X time, as
// the window system delivers it (scan code 0: made up by a program), or the
// program losing the keyboard to another one.
struct Key {
  enum Kind { Press, Release, ProgramLeft } kind;
  std::uint64_t time = 0;
  bool markedRepeat = false;
  std::uint32_t scanCode = kReturnScanCode;
};

void Deliver(QWidget* window, const Key& key) {
  if (key.kind == Key::ProgramLeft) {
    QApplicationStateChangeEvent left(Qt::ApplicationInactive);
    QCoreApplication::sendEvent(qApp, &left);
    QApplicationStateChangeEvent back(Qt::ApplicationActive);
    QCoreApplication::sendEvent(qApp, &back);
    return;
  }
  QKeyEvent event(key.kind == Key::Press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier,
                  key.scanCode, 0, 0, "\r", key.markedRepeat);
  event.setTimestamp(key.time);
  QCoreApplication::sendEvent(window->windowHandle(), &event);
}

struct Sequence {
  const char* what;
  std::vector<Key> keys;
  int actions;
};

const Sequence kSequences[] = {
    {"held: Qt marks the repeats",
     {{Key::Press, 1000}, {Key::Release, 1669, true}, {Key::Press, 1669, true}, {Key::Release, 1709, true},
      {Key::Press, 1709, true}, {Key::Release, 1900}},
     1},
    {"held: each repeat's release and press stamped alike, neither marked, the first 669 ms after the press",
     {{Key::Press, 1000}, {Key::Release, 1669}, {Key::Press, 1669}, {Key::Release, 1709}, {Key::Press, 1709},
      {Key::Release, 1749}, {Key::Press, 1749}, {Key::Release, 1900}},
     1},
    {"held: some repeats marked, some not",
     {{Key::Press, 1000}, {Key::Release, 1669, true}, {Key::Press, 1669, true}, {Key::Release, 1709},
      {Key::Press, 1709}, {Key::Release, 1900}},
     1},
    {"pressed three times by a person",
     {{Key::Press, 1000}, {Key::Release, 1090}, {Key::Press, 1400}, {Key::Release, 1480}, {Key::Press, 1800},
      {Key::Release, 1870}},
     3},
    {"its release went to another program: the next press is a new one",
     {{Key::Press, 1000}, {Key::ProgramLeft}, {Key::Press, 5000}, {Key::Release, 5080}},
     2},
    {"its release dropped (it went to a window a modal one blocks): a press 491 ms later is a new one",
     {{Key::Press, 1000}, {Key::Press, 1491}, {Key::Release, 1570}},
     2},
    {"presses with no release seen between them, 40 ms apart: each a new one",
     {{Key::Press, 1000}, {Key::Press, 1040}, {Key::Press, 1080}, {Key::Release, 1150}},
     3},
    {"another key released with the press's stamp: a new press",
     {{Key::Press, 1000}, {Key::Release, 1080}, {Key::Release, 1400, false, 50}, {Key::Press, 1400},
      {Key::Release, 1480}},
     2},
    {"pressed and released 1 ms apart, as a remote desktop sends it, twice",
     {{Key::Press, 1000}, {Key::Release, 1001}, {Key::Press, 1400}, {Key::Release, 1401}},
     2},
    {"sent by a tool with no time stamp: each press a new one",
     {{Key::Press, 0}, {Key::Release, 0}, {Key::Press, 0}, {Key::Release, 0}},
     2},
    {"made up by a program, with no scan code: only Qt's mark counts",
     {{Key::Press, 0, false, 0}, {Key::Press, 0, false, 0}, {Key::Release, 0, false, 0}, {Key::Press, 0, false, 0},
      {Key::Press, 0, true, 0}},
     3},
};

// A window that writes on Return through its edit (its repeats dropped by
// ui::IgnoreHeldEnter), and one that takes Return itself (ui::TakeWindowKey).
class EditWindow : public QWidget {
 public:
  EditWindow() {
    auto* layout = new QVBoxLayout(this);
    edit = new QLineEdit(this);
    layout->addWidget(edit);
    connect(edit, &QLineEdit::returnPressed, this, [this] { ++writes; });
    ui::IgnoreHeldEnter(this);
  }
  QLineEdit* edit;
  int writes = 0;
};

class ButtonWindow : public QWidget {
 public:
  ButtonWindow() {
    auto* layout = new QVBoxLayout(this);
    ok = new QPushButton("OK", this);
    layout->addWidget(ok);
    ok->setFocusPolicy(Qt::NoFocus);
    connect(ok, &QPushButton::clicked, this, [this] { ++writes; });
  }
  QPushButton* ok;
  int writes = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (!ui::TakeWindowKey(this, event, ok)) QWidget::keyPressEvent(event);
  }
};

TEST(HeldKey, ActsOnceHoweverTheWindowSystemReportsItsRepeats) {
  for (const Sequence& sequence : kSequences) {
    SCOPED_TRACE(sequence.what);
    {
      EditWindow window;
      window.show();
      window.edit->setFocus();
      for (const Key& key : sequence.keys) Deliver(&window, key);
      EXPECT_EQ(window.writes, sequence.actions) << "a window whose edit writes on Return";
    }
    // Each run starts, and the test ends, with the key up.
    Deliver(nullptr, {Key::ProgramLeft});
    {
      ButtonWindow window;
      window.show();
      window.setFocus();
      for (const Key& key : sequence.keys) Deliver(&window, key);
      EXPECT_EQ(window.writes, sequence.actions) << "a window that takes Return itself";
    }
    Deliver(nullptr, {Key::ProgramLeft});
  }
}

}  // namespace window_keys_test
